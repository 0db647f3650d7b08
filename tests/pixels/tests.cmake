# The scene renderer for the native-versus-ARM pixel comparison
# (tests/pixels/compare.sh, run by tools/ci.d/60-armhf.sh).
add_executable(scenes ${CMAKE_CURRENT_LIST_DIR}/scenes.cpp)
target_link_libraries(scenes PRIVATE test_support)

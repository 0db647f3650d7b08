# The scene renderer for the native-versus-ARM pixel comparison
# (tests/pixels/compare.sh, run by tools/ci.d/60-armhf.sh), and the check
# that a frame shows the menu (compare.sh and tools/ci.d/65-package.sh).
add_executable(scenes ${CMAKE_CURRENT_LIST_DIR}/scenes.cpp)
target_link_libraries(scenes PRIVATE test_support)
add_executable(menu_check ${CMAKE_CURRENT_LIST_DIR}/menu_check.cpp)
target_link_libraries(menu_check PRIVATE test_support)

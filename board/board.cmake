# swallow and the xz index reader: the board's own C++ commands.
add_executable(swallow ${CMAKE_CURRENT_LIST_DIR}/swallow.cpp)
add_executable(xzindex ${CMAKE_CURRENT_LIST_DIR}/xzindex.cpp)
# The launcher's wait for the X server, through the same library the
# installer connects with.
find_package(X11 REQUIRED)
add_executable(xwait ${CMAKE_CURRENT_LIST_DIR}/xwait.cpp)
target_link_libraries(xwait PRIVATE X11::X11)

# getxzsize.sh, the announcer and the launcher are copied next to the programs
# so the simulator finds every board command in one build directory.
# The build's own values (the announcement's URL, the picture directory)
# are put into the scripts here, not written in them.
configure_file(${CMAKE_CURRENT_LIST_DIR}/getxzsize.sh ${CMAKE_BINARY_DIR}/board/getxzsize.sh COPYONLY)
foreach(script announcer launcher)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${script} ${CMAKE_BINARY_DIR}/board/${script} @ONLY)
endforeach()
set_target_properties(swallow xzindex xwait PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/board)

# swallow's SHA-256 (-d) is OpenSSL's libcrypto.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SWALLOW_CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_link_libraries(swallow PRIVATE PkgConfig::SWALLOW_CRYPTO)

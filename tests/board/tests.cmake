add_test(NAME board_scripts COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/scripts_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(board_scripts PROPERTIES TIMEOUT 60)
# The launcher against late and missing X servers, in the simulator for a
# display number of its own.
add_test(NAME board_launcher COMMAND ${CMAKE_SOURCE_DIR}/sim/sandbox --build ${CMAKE_BINARY_DIR} --
  bash ${CMAKE_CURRENT_LIST_DIR}/launcher_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(board_launcher PROPERTIES LABELS "sim" TIMEOUT 180)
# xzblocks' tests make their xz files with liblzma, block by block.
pkg_check_modules(XZTEST_LZMA REQUIRED IMPORTED_TARGET liblzma)
target_link_libraries(board_xzblocks_test PRIVATE PkgConfig::XZTEST_LZMA)

add_test(NAME board_scripts COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/scripts_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(board_scripts PROPERTIES TIMEOUT 60)

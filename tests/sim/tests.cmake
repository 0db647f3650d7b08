# The simulator's own test runs the sandbox from outside, so it is a script,
# not a NAME_sim_test program.
add_test(NAME sim_sandbox COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sandbox_test.sh)
set_tests_properties(sim_sandbox PROPERTIES LABELS "sim" TIMEOUT 300
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR} ENVIRONMENT "DEVKIT_BUILD=${CMAKE_BINARY_DIR}")

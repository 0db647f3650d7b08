# The simulator's own test runs the sandbox from outside, so it is a script,
# not a NAME_sim_test program. Its runs of the job's probe and pipeline take
# the commands from job_command, which formats them as the installer does.
add_executable(job_command ${CMAKE_CURRENT_LIST_DIR}/job_command.cpp)
target_link_libraries(job_command PRIVATE app)
target_include_directories(job_command PRIVATE ${CMAKE_SOURCE_DIR})
add_test(NAME sim_sandbox COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sandbox_test.sh)
set_tests_properties(sim_sandbox PROPERTIES LABELS "sim" TIMEOUT 300
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  ENVIRONMENT "DEVKIT_BUILD=${CMAKE_BINARY_DIR};DEVKIT_JOB_COMMAND=${DEVKIT_EMULATOR} $<TARGET_FILE:job_command>")
add_test(NAME sim_cardfault COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/cardfault_test.sh)
set_tests_properties(sim_cardfault PROPERTIES LABELS "sim" TIMEOUT 300
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR} ENVIRONMENT "DEVKIT_BUILD=${CMAKE_BINARY_DIR}")
add_test(NAME sim_netfault COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/netfault_test.sh)
set_tests_properties(sim_netfault PROPERTIES LABELS "sim" TIMEOUT 300
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR} ENVIRONMENT "DEVKIT_BUILD=${CMAKE_BINARY_DIR}")
# tools/run.sh runs the installer itself, so not with an ARM build's.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME sim_run COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_test.sh)
  set_tests_properties(sim_run PROPERTIES LABELS "sim" TIMEOUT 600
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR} ENVIRONMENT "DEVKIT_BUILD=${CMAKE_BINARY_DIR}")
endif()
add_test(NAME sim_writerfault COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/writerfault_test.sh)
set_tests_properties(sim_writerfault PROPERTIES LABELS "sim" TIMEOUT 300
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR} ENVIRONMENT "DEVKIT_BUILD=${CMAKE_BINARY_DIR}")

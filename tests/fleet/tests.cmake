# sim/fleet runs from outside, like the sandbox's own test. Only in a native
# build: it is about the serving side, and eight emulated installers would
# take the ARM stage's time for what the single-board runs there already show.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME sim_fleet COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/fleet_test.sh)
  set_tests_properties(sim_fleet PROPERTIES LABELS "sim" TIMEOUT 900
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    ENVIRONMENT "DEVKIT_BUILD=${CMAKE_BINARY_DIR}")
endif()

# The download job and its monitor once more, built for a server named by a
# host name rather than an IP address: wget's log then starts with its
# resolver's line. Run in the simulator, where the test gives the name its
# own /etc/hosts (or none, for a resolver failure).
function(devkit_hostname_job_test)
  set(SERVER_HOST devkit-server)
  set(dir ${CMAKE_BINARY_DIR}/generated-hostname)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in ${dir}/build_config.h @ONLY)
  set(target app_hostname_sim_test)
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/app/hostname_sim.cpp
    ${CMAKE_SOURCE_DIR}/app/download.cpp ${CMAKE_SOURCE_DIR}/app/monitor.cpp ${CMAKE_SOURCE_DIR}/app/wgetlog.cpp)
  target_include_directories(${target} BEFORE PRIVATE ${dir})
  target_link_libraries(${target} PRIVATE test_support GTest::gtest_main)
  add_test(NAME ${target} COMMAND ${CMAKE_SOURCE_DIR}/sim/sandbox -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES LABELS "sim" TIMEOUT 900 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
devkit_hostname_job_test()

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
    ${CMAKE_SOURCE_DIR}/app/download.cpp)
  target_include_directories(${target} BEFORE PRIVATE ${dir})
  target_link_libraries(${target} PRIVATE test_support GTest::gtest_main)
  add_test(NAME ${target} COMMAND ${CMAKE_SOURCE_DIR}/sim/sandbox -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES LABELS "sim" TIMEOUT 900 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
devkit_hostname_job_test()

# The self-update once more, built with a key pair of its own made here with
# minisign, so that the signature's refusals are tested in every build (the
# keyed update stage, tools/ci.d/70-update.sh, runs the whole program).
function(devkit_keyed_update_test)
  set(keys ${CMAKE_BINARY_DIR}/update-test-key)
  if(NOT EXISTS ${keys}/update.pub)
    find_program(MINISIGN minisign)
    if(NOT MINISIGN)
      message(FATAL_ERROR "minisign is missing (tools/deps.sh installs it): the update tests need a key")
    endif()
    file(MAKE_DIRECTORY ${keys})
    execute_process(COMMAND ${MINISIGN} -G -W -p ${keys}/update.pub -s ${keys}/update.sec
      OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "minisign -G failed in ${keys}")
    endif()
  endif()
  file(STRINGS ${keys}/update.pub lines)
  list(GET lines 1 UPDATE_PUBLIC_KEY)
  set(dir ${CMAKE_BINARY_DIR}/generated-keyed)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in ${dir}/build_config.h @ONLY)
  set(target app_update_keyed_sim_test)
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/app/update_keyed_sim.cpp ${CMAKE_SOURCE_DIR}/app/update.cpp)
  target_include_directories(${target} BEFORE PRIVATE ${dir})
  target_compile_definitions(${target} PRIVATE DEVKIT_TEST_UPDATE_SECRET="${keys}/update.sec")
  target_link_libraries(${target} PRIVATE test_support GTest::gtest_main)
  add_test(NAME ${target} COMMAND ${CMAKE_SOURCE_DIR}/sim/sandbox -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES LABELS "sim" TIMEOUT 300 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
devkit_keyed_update_test()

# The download job with its digest-list check and card verifier, built with
# the same test key, once as the default build and once with
# REQUIRE_SIGNED_IMAGES, so that every build sees the list's refusals and the
# stream's mismatch. The read-back is on in both, whatever this build says.
function(devkit_verify_keyed_test suffix require)
  set(keys ${CMAKE_BINARY_DIR}/update-test-key)
  file(STRINGS ${keys}/update.pub lines)
  list(GET lines 1 UPDATE_PUBLIC_KEY)
  set(VERIFY_CARD ON)
  set(REQUIRE_SIGNED_IMAGES ${require})
  set(dir ${CMAKE_BINARY_DIR}/generated-verify${suffix})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in ${dir}/build_config.h @ONLY)
  set(target app_verify_keyed${suffix}_sim_test)
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/app/verify_keyed_sim.cpp
    ${CMAKE_SOURCE_DIR}/app/download.cpp)
  target_include_directories(${target} BEFORE PRIVATE ${dir})
  target_compile_definitions(${target} PRIVATE DEVKIT_TEST_UPDATE_SECRET="${keys}/update.sec")
  target_link_libraries(${target} PRIVATE test_support GTest::gtest_main)
  add_test(NAME ${target} COMMAND ${CMAKE_SOURCE_DIR}/sim/sandbox -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES LABELS "sim" TIMEOUT 600 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
devkit_verify_keyed_test("" OFF)
devkit_verify_keyed_test("_required" ON)

# The monitor's test makes a block map and seals it with OpenSSL's SHA-256.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MONITOR_TEST_CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_link_libraries(app_monitor_sim_test PRIVATE PkgConfig::MONITOR_TEST_CRYPTO)

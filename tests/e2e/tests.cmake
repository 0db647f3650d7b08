# The installer built once more with the test key that tests/app/tests.cmake
# made at configure time (it is read before this file) and the read-back on,
# so that every build runs the signed digest list through the whole program.
function(devkit_signed_installer)
  set(keys ${CMAKE_BINARY_DIR}/update-test-key)
  file(STRINGS ${keys}/update.pub lines)
  list(GET lines 1 UPDATE_PUBLIC_KEY)
  set(VERIFY_CARD ON)
  set(REQUIRE_SIGNED_IMAGES OFF)
  set(dir ${CMAKE_BINARY_DIR}/generated-signed)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in ${dir}/build_config.h @ONLY)

  # the job takes its settings at run time: only the app is built again
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/*.cpp)
  add_executable(devkit-installer-signed ${sources})
  target_include_directories(devkit-installer-signed BEFORE PRIVATE ${dir})
  target_link_libraries(devkit-installer-signed PRIVATE ui job)
  set_target_properties(devkit-installer-signed PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  set(target e2e_verify_signed_sim_test)
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/verify_signed_sim.cpp)
  target_include_directories(${target} BEFORE PRIVATE ${dir})
  target_compile_definitions(${target} PRIVATE DEVKIT_TEST_UPDATE_SECRET="${keys}/update.sec")
  target_link_libraries(${target} PRIVATE test_support GTest::gtest_main)
  add_dependencies(${target} devkit-installer-signed)
  add_test(NAME ${target} COMMAND ${CMAKE_SOURCE_DIR}/sim/sandbox -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES LABELS "sim" TIMEOUT 600 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
devkit_signed_installer()

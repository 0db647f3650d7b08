# The block map test seals its edited maps and hashes the fixtures' ranges
# with OpenSSL's SHA-256, as the map's own checks do.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BLOCKMAP_TEST_CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_link_libraries(job_blockmap_test PRIVATE PkgConfig::BLOCKMAP_TEST_CRYPTO)
# The verifier's card test writes the writer's digests itself.
target_link_libraries(job_verify_sim_test PRIVATE PkgConfig::BLOCKMAP_TEST_CRYPTO)

# The job's sources built once more with another CARD_DEVICE, a file in the
# build directory, for the test that every part of the job follows it.
function(devkit_card_device_test)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/job/*.cpp)
  set(card ${CMAKE_BINARY_DIR}/card-device-test.card)
  set(target job_card_device_test)
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/job/card_device_check.cpp ${sources})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE DEVKIT_CARD_DEVICE="${card}" TEST_CARD_DEVICE="${card}"
    DEVKIT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  pkg_check_modules(CARD_TEST_SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(CARD_TEST_EXPAT REQUIRED IMPORTED_TARGET expat)
  target_link_libraries(${target} PRIVATE base GTest::gtest_main PkgConfig::BLOCKMAP_TEST_CRYPTO
    PkgConfig::CARD_TEST_SODIUM PkgConfig::CARD_TEST_EXPAT)
  add_test(NAME ${target} COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES TIMEOUT 120 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  # its values for the scripts, which job_values_test holds against its card
  devkit_values(${CMAKE_SOURCE_DIR}/job/values.h ${CMAKE_BINARY_DIR}/card-device-test ${target})
endfunction()
devkit_card_device_test()

# The read-back's tests on a card that is a file: reads come from memory, so
# a step is bounded by its time slice (hashing), not by a read still on its way.
set_property(TEST job_verify_sim_test APPEND PROPERTY ENVIRONMENT DEVKIT_FILE_CARD=1)

# The block map installs edit and seal maps and hash the image as the map does.
target_link_libraries(job_blockmap_sim_test PRIVATE PkgConfig::BLOCKMAP_TEST_CRYPTO)

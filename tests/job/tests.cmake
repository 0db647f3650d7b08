# The block map test seals its edited maps and hashes the fixtures' ranges
# with OpenSSL's SHA-256, as the map's own checks do.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BLOCKMAP_TEST_CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_link_libraries(job_blockmap_test PRIVATE PkgConfig::BLOCKMAP_TEST_CRYPTO)
# The verifier's card test writes the writer's digests itself.
target_link_libraries(job_verify_sim_test PRIVATE PkgConfig::BLOCKMAP_TEST_CRYPTO)

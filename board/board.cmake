# swallow, the xz index reader and the card writer: the board's own C++ commands.
add_executable(swallow ${CMAKE_CURRENT_LIST_DIR}/swallow.cpp)
add_executable(xzindex ${CMAKE_CURRENT_LIST_DIR}/xzindex.cpp)
# Decimal numbers and the xz index through the job's parsers.
target_link_libraries(swallow PRIVATE jobparse)
target_link_libraries(xzindex PRIVATE jobparse)
# The launcher's wait for the X server, through the same library the
# installer connects with.
find_package(X11 REQUIRED)
add_executable(xwait ${CMAKE_CURRENT_LIST_DIR}/xwait.cpp)
target_link_libraries(xwait PRIVATE X11::X11)

# getxzsize.sh, the announcer and the launcher are copied next to the programs
# so the simulator finds every board command in one build directory.
# The build's own values (the announcement's URL, the picture directory)
# are put into the scripts here, not written in them.
configure_file(${CMAKE_CURRENT_LIST_DIR}/getxzsize.sh ${CMAKE_BINARY_DIR}/board/getxzsize.sh COPYONLY)
foreach(script announcer launcher)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${script} ${CMAKE_BINARY_DIR}/board/${script} @ONLY)
endforeach()
# The decoder a resumed download goes through: liblzma's block decoder.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XZBLOCKS_LZMA REQUIRED IMPORTED_TARGET liblzma)
add_executable(xzblocks ${CMAKE_CURRENT_LIST_DIR}/xzblocks.cpp)
target_link_libraries(xzblocks PRIVATE PkgConfig::XZBLOCKS_LZMA jobparse)
target_include_directories(swallow PRIVATE ${CMAKE_SOURCE_DIR})
target_include_directories(xzblocks PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(swallow xzindex xzblocks xwait PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/board)

# The card writer ends the install pipeline; it shares the card's values with
# the job (job/values.h) and takes the stream's SHA-256 with OpenSSL's
# libcrypto, as the job's read-back does.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WRITER_CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
add_executable(devkit-write ${CMAKE_CURRENT_LIST_DIR}/devkit-write.cpp)
target_include_directories(devkit-write PRIVATE ${CMAKE_SOURCE_DIR})
# It reads block maps with the job's parser.
target_link_libraries(devkit-write PRIVATE jobparse PkgConfig::WRITER_CRYPTO)
set_target_properties(devkit-write PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/board)
# The archive's digest on its way to xzcat, for a signed list's archive line.
add_executable(devkit-digest ${CMAKE_CURRENT_LIST_DIR}/devkit-digest.cpp)
target_include_directories(devkit-digest PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(devkit-digest PRIVATE jobparse PkgConfig::WRITER_CRYPTO)
set_target_properties(devkit-digest PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/board)
# The same writer with O_DIRECT writes, only for bench/writer-bench.sh's
# comparison (built on request).
add_executable(devkit-write-direct EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/devkit-write.cpp)
target_compile_definitions(devkit-write-direct PRIVATE DEVKIT_WRITE_DIRECT=1)
target_include_directories(devkit-write-direct PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(devkit-write-direct PRIVATE jobparse PkgConfig::WRITER_CRYPTO)
set_target_properties(devkit-write-direct PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/board)

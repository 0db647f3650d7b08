// devkit-digest between wget and xzcat: the stream passes unchanged, its
// count and SHA-256 land in the file only whole and never through a link,
// and its exit status tells its own failure from the one behind it.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "job/values.h"
#include "tests/support/digest.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

// Under the build's emulator in the ARM build.
const std::string EMULATOR = DEVKIT_EMULATOR;
const std::string DIGEST =
    (EMULATOR.empty() ? "" : EMULATOR + " ") + std::string(DEVKIT_BINARY_DIR "/board/") + DIGEST_PROGRAM;

// The exit status of a shell line (bash, for PIPESTATUS).
int Bash(const std::string& line) {
    std::string command = "bash -c '" + line + "'";
    int rc = system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class Digest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(temp.path.empty()); }
    TempDir temp;
    const std::string& dir = temp.path;
};

TEST_F(Digest, PassesTheStreamAndKeepsItsDigest) {
    std::mt19937 rng(7);
    for (size_t size : {size_t(0), size_t(1), size_t(128 << 10), size_t((128 << 10) + 1), size_t(3 << 20)}) {
        SCOPED_TRACE(size);
        std::string data(size, 0);
        for (char& c : data) c = char(rng());
        std::ofstream(dir + "/in", std::ios::binary) << data;
        ASSERT_EQ(Bash(DIGEST + " " + dir + "/archive < " + dir + "/in > " + dir + "/out"), 0);
        EXPECT_TRUE(File_Text(dir + "/out") == data) << "the stream changed";
        EXPECT_EQ(File_Text(dir + "/archive"), std::to_string(size) + " " + Hex_Of(data) + "\n");
        struct stat st;
        ASSERT_EQ(stat((dir + "/archive").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_NE(access((dir + "/archive.tmp").c_str(), F_OK), 0);
    }
}

TEST_F(Digest, ALinkAtTheFileIsReplacedNotFollowed) {
    std::ofstream(dir + "/elsewhere") << "keep";
    ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), (dir + "/archive").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), (dir + "/archive.tmp").c_str()), 0);
    ASSERT_EQ(Bash("printf abc | " + DIGEST + " " + dir + "/archive > /dev/null"), 0);
    EXPECT_EQ(File_Text(dir + "/elsewhere"), "keep");
    EXPECT_EQ(File_Text(dir + "/archive"), "3 " + Hex_Of("abc") + "\n");
}

// Its exit status, as the job's verdict reads it (the digest stage's own
// failure, or the decoder behind it gone first).
TEST_F(Digest, ItsExitStatusSaysWhoFailed) {
    struct Case {
        const char* what;
        std::string line;
        int status;
    } cases[] = {
        {"no file named", "printf abc | " + DIGEST + " > /dev/null", 2},
        {"a file it cannot write", "printf abc | " + DIGEST + " " + dir + "/none/archive > /dev/null", 2},
        {"the reader behind it gone", "head -c 4000000 /dev/zero | " + DIGEST + " " + dir +
                                          "/archive | head -c 1 > /dev/null; exit ${PIPESTATUS[1]}",
         3},
        {"its input unreadable", DIGEST + " " + dir + "/archive < " + dir + " > /dev/null", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Bash(c.line + " 2>/dev/null"), c.status);
    }
    EXPECT_NE(access((dir + "/archive").c_str(), F_OK), 0) << "a digest of a stream that did not pass";
}

}  // namespace

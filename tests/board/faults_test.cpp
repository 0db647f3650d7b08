// xzindex against a hostile server's bytes: a footer that claims an index
// of gigabytes is refused at once, not fetched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/board/xzcraft.h"
#include "tests/support/program.h"

namespace {

const std::string XZINDEX = DEVKIT_BINARY_DIR "/board/xzindex";

struct Answer {
    int status = -1;
    std::string out;
};

// Runs xzindex once and collects its stdout. The pipe is read to its end before waitpid, so a
// child with more output than the pipe holds cannot block for good.
Answer Xzindex(const std::string& size, const std::string& dir) {
    int p[2];
    // Close-on-exec drops both pipe ends in the started program; the copy dup2 puts on descriptor
    // 1 does not carry the flag and stays open.
    if (pipe2(p, O_CLOEXEC) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        std::string a = size, b = dir;
        char* argv[] = {const_cast<char*>(XZINDEX.c_str()), a.data(), b.data(), nullptr};
        Program_Exec(XZINDEX.c_str(), argv);
    }
    // While the parent still held this write end, the read loop below would never see end of file.
    close(p[1]);
    Answer answer;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) answer.out.append(buf, size_t(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal maps above 128 (SIGSEGV, 11, gives 139), so a crash cannot pass for the
    // expected status 1.
    answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return answer;
}

// A file of size bytes that ends in a footer claiming indexBytes of index.
xzcraft::File Footer_Only(uint64_t size, uint64_t indexBytes) {
    std::vector<uint8_t> fields;
    // The field counts 4-byte units less one: 1 GiB is stored as 0x0FFFFFFF, and 1 << 34 as
    // 0xFFFFFFFF, the most it can hold.
    xzcraft::Le32(&fields, uint32_t(indexBytes / 4 - 1));
    fields.push_back(0x00);
    fields.push_back(0x04);
    std::vector<uint8_t> footer;
    // The checksum matches the six field bytes, so a refusal cannot be put down to a damaged
    // footer.
    xzcraft::Le32(&footer, xzcraft::Crc32(fields.data(), fields.size()));
    footer.insert(footer.end(), fields.begin(), fields.end());
    footer.push_back('Y');
    footer.push_back('Z');
    xzcraft::File file;
    file.Padding(size - footer.size());
    file.Put(footer);
    return file;
}

// Each range xzindex asks for is handed to it as getxzsize.sh would, up to
// a few rounds; the largest one asked for and the last answer's status.
TEST(FaultXzindex, AnIndexOfGigabytesIsRefusedUnfetched) {
    const uint64_t GiB = uint64_t(1) << 30;
    struct Case {
        uint64_t size;
        uint64_t indexBytes;
    } cases[] = {
        {64 * GiB, GiB},
        {64 * GiB, (uint64_t(1) << 34)},
        {8 * GiB, 17 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.indexBytes);
        xzcraft::File file = Footer_Only(c.size, c.indexBytes);
        char tmpl[] = "/tmp/faults-xzindex.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string dir = tmpl;
        Answer a;
        uint64_t largest = 0;
        for (int round = 0; round < 5; round++) {
            // Status 10 comes with another range to fetch; any other status ends the rounds.
            a = Xzindex(std::to_string(file.size), dir);
            if (a.status != 10) break;
            unsigned long long start = 0, last = 0, length = 0;
            ASSERT_EQ(sscanf(a.out.c_str(), "%llu %llu %llu", &start, &last, &length), 3) << a.out;
            largest = std::max<uint64_t>(largest, length);
            // Leaves before allocating that much; the status is still 10, so the check after the
            // loop fails.
            if (length > (64u << 20)) break;
            std::vector<uint8_t> bytes = file.Read(start, length);
            FILE* f = fopen((dir + "/" + std::to_string(start) + ".bin").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            fclose(f);
        }
        EXPECT_EQ(a.status, 1) << a.out;
        // Even the smallest claim, 17 MiB, is over this limit.
        EXPECT_LE(largest, uint64_t(1) << 20) << "asked for " << largest << " bytes";
        (void)system(("rm -rf " + dir).c_str());
    }
}

}  // namespace

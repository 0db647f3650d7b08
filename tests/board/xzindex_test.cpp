// xzindex, driven round by round as getxzsize.sh drives it, over made-up xz
// files whose sizes sit at the edges of 32 and 64 bits: the sums and the
// ranges it asks for must be exact (on the 32-bit board too), a sum past
// 2^64 - 1 and bad arguments must fail, and files of many tiny streams or of
// nothing but zeros must take few rounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/board/xzcraft.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string XZINDEX = DEVKIT_BINARY_DIR "/board/xzindex";
constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t MAX63 = (1ull << 63) - 1;  // the largest size an index record holds

struct Answer {
    int status = -1;
    std::string out;
};

Answer Xzindex(const std::vector<std::string>& args)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        std::vector<std::string> words = args;
        std::vector<char*> argv{const_cast<char*>(XZINDEX.c_str())};
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        Program_Exec(XZINDEX.c_str(), argv.data());
    }
    close(p[1]);
    Answer a;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        a.out.append(buf, size_t(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    a.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return a;
}

struct Walked {
    int status = -1;
    std::string out;  // the last answer
    int rounds = 0;
    uint64_t fetched = 0;
};

// Asks xzindex and hands it each range it names, as getxzsize.sh does.
Walked Drive(const xzcraft::File& file, int maxRounds = 100)
{
    TempDir dir;
    Walked run;
    while (run.rounds < maxRounds) {
        run.rounds++;
        Answer a = Xzindex({std::to_string(file.size), dir.path});
        run.status = a.status;
        run.out = a.out;
        if (a.status != 10)
            break;
        unsigned long long start, last, length;
        if (sscanf(a.out.c_str(), "%llu %llu %llu", &start, &last, &length) != 3 || last + 1 != start + length ||
            last >= file.size || length > 64ull << 20) {
            run.status = -2;  // a range that cannot be fetched
            break;
        }
        std::vector<uint8_t> bytes = file.Read(start, length);
        FILE* f = fopen((dir.path + "/" + std::to_string(start) + ".bin").c_str(), "wb");
        if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            run.status = -3;
            if (f)
                fclose(f);
            break;
        }
        fclose(f);
        run.fetched += length;
    }
    return run;
}

xzcraft::File Streams(const std::vector<std::vector<xzcraft::Block>>& streams)
{
    xzcraft::File f;
    for (const auto& s : streams)
        f.Stream(s);
    return f;
}

// Uncompressed sums and compressed offsets at the edges. The block areas are
// never read, so a stream may claim a 64 GiB block.
TEST(Xzindex, SumsAndOffsetsAtTheEdgesOf32And64Bits)
{
    struct Case {
        const char* name;
        xzcraft::File file;
        const char* size;  // expected output; null when it must fail
    };
    const Case cases[] = {
        {"2^32-1 in one block", Streams({{{8, (1ull << 32) - 1}}}), "4294967295\n"},
        {"2^32 from two blocks", Streams({{{8, 1ull << 31}, {8, 1ull << 31}}}), "4294967296\n"},
        {"2^32+1 from two streams", Streams({{{8, 1ull << 32}}, {{8, 1}}}), "4294967297\n"},
        {"64 GiB from 16 blocks", Streams({std::vector<xzcraft::Block>(16, {8, 4 * GiB})}), "68719476736\n"},
        {"2^64-1 over three streams", Streams({{{8, MAX63}}, {{8, MAX63}}, {{8, 1}}}), "18446744073709551615\n"},
        {"2^64 over two streams", Streams({{{8, MAX63}, {8, MAX63}}, {{8, 2}}}), nullptr},
        {"2^64 in one index", Streams({{{8, MAX63}, {8, MAX63}, {8, 2}}}), nullptr},
        {"block area of 2^32-4 bytes", Streams({{{(1ull << 32) - 4, 5}}, {{8, 6}}}), "11\n"},
        {"block area of 2^32+4 bytes", Streams({{{(1ull << 32) + 1, 5}}, {{8, 6}}}), "11\n"},
        {"64 GiB of blocks, then a stream", Streams({{{64 * GiB, 7}, {64 * GiB, 8}}, {{8, 9}}}), "24\n"},
    };
    for (const Case& c : cases) {
        Walked run = Drive(c.file);
        if (c.size) {
            EXPECT_EQ(run.status, 0) << c.name << ": " << run.out;
            EXPECT_EQ(run.out, c.size) << c.name;
        } else {
            EXPECT_EQ(run.status, 1) << c.name << ": " << run.out;
            EXPECT_EQ(run.out, "") << c.name;
        }
        // A few KiB per stream, however big the file claims to be.
        EXPECT_LE(run.fetched, 3 * 4096u) << c.name;
    }
}

// The first range asked for is the last 4 KiB, in exact 64-bit numbers; a
// size that is not plain decimal digits within 64 bits is refused.
TEST(Xzindex, FileSizeArgument)
{
    struct Case {
        std::string size;
        int status;
        const char* out;
    };
    const Case cases[] = {
        {"4294967296", 10, "4294963200 4294967295 4096\n"},
        {"4294967300", 10, "4294963204 4294967299 4096\n"},
        {"68719476736", 10, "68719472640 68719476735 4096\n"},
        {"18446744073709551612", 10, "18446744073709547516 18446744073709551611 4096\n"},
        {"4294967295", 1, ""},  // no xz file has a size that is not a multiple of 4
        {"18446744073709551616", 2, ""},
        {"99999999999999999999999", 2, ""},
        {"-4", 2, ""},
        {"+4096", 2, ""},
        {" 4096", 2, ""},
        {"4096x", 2, ""},
        {"0x1000", 2, ""},
        {"", 2, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Answer a = Xzindex({c.size, dir.path});
        EXPECT_EQ(a.status, c.status) << "'" << c.size << "'";
        EXPECT_EQ(a.out, c.out) << "'" << c.size << "'";
    }
    TempDir dir;
    EXPECT_EQ(Xzindex({"4096"}).status, 2);
    EXPECT_EQ(Xzindex({"4096", dir.path + "/missing"}).status, 2);
}

// Many tiny streams come in growing ranges and each byte is walked once: 64000
// empty streams (2 MB) in a dozen rounds. Zeros (a server answering every
// range with them, or padding without end) stop after a bounded walk.
TEST(Xzindex, ManyTinyStreamsAndZerosTakeFewRounds)
{
    xzcraft::File empties;
    for (int i = 0; i < 64000; i++)
        empties.Stream({});
    Walked run = Drive(empties, 1000);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "0\n");
    EXPECT_LE(run.rounds, 20);
    EXPECT_LE(run.fetched, empties.size + empties.size / 16);  // every header checked, hardly any twice

    xzcraft::File zeros;
    zeros.Padding(64 * GiB);
    run = Drive(zeros, 1000);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_LE(run.rounds, 20);
    EXPECT_LE(run.fetched, 4u << 20);

    // Some padding between and after streams is fine, however it falls
    // across the ranges fetched.
    xzcraft::File padded;
    padded.Stream({{8, 1}});
    padded.Padding(64 << 10);
    for (int i = 0; i < 1000; i++) {
        padded.Stream({{8, 2}});
        padded.Padding(4 * uint64_t(i % 3));
    }
    padded.Padding(1 << 20);
    run = Drive(padded, 1000);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "2001\n");
    EXPECT_LE(run.rounds, 20);
}

} // namespace

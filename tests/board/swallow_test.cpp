// swallow must pass any stream unchanged, keep a count a reader can trust at
// any moment, and say so through its exit status when either side fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "job/values.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string SWALLOW = DEVKIT_BINARY_DIR "/board/swallow";

std::vector<char> RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<char> v(n);
    for (auto& c : v)
        c = char(rng());
    return v;
}

void WriteFile(const std::string& path, const void* data, size_t n)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(data, 1, n, f), n);
    fclose(f);
}

// Starts swallow with the given descriptors as stdin and stdout.
pid_t Start(int in, int out, std::vector<std::string> args, int err = -1)
{
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        if (err >= 0)
            dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(SWALLOW.c_str())};
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        Program_Exec(SWALLOW.c_str(), argv.data());
    }
    return pid;
}

int Wait(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void WriteAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        ASSERT_GT(w, 0);
        p += w;
        n -= size_t(w);
    }
}

std::string ReadAll(int fd)
{
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, size_t(n));
    return s;
}

struct PassCase {
    const char* name;
    bool inPipe, outPipe;  // pipes give short reads and writes, files whole ones
};

class SwallowPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(SwallowPass, LargeRandomStreamArrivesByteForByteWithFinalCount)
{
    const PassCase c = GetParam();
    TempDir dir;
    const size_t size = (48u << 20) + 12345;  // not a multiple of any buffer
    std::vector<char> data = RandomBytes(size, 7);
    std::string inPath = dir.File("in"), outPath = dir.File("out"), count = dir.File("count");
    WriteFile(inPath, data.data(), size);

    int inFd, feed = -1;
    if (c.inPipe) {
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        inFd = p[0];
        feed = p[1];
    } else {
        inFd = open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
    }
    int outFd, drain = -1;
    if (c.outPipe) {
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        outFd = p[1];
        drain = p[0];
    } else {
        outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    pid_t pid = Start(inFd, outFd, {"-p", count});
    close(inFd);
    close(outFd);

    std::string received;
    std::thread reader([&] {
        if (drain >= 0) {
            received = ReadAll(drain);
            close(drain);
        }
    });
    if (feed >= 0) {
        WriteAll(feed, data.data(), size);
        close(feed);
    }
    reader.join();
    EXPECT_EQ(Wait(pid), 0);
    if (drain < 0)
        received = File_Text(outPath);
    ASSERT_EQ(received.size(), size);
    EXPECT_TRUE(received == std::string(data.data(), size));
    EXPECT_EQ(File_Text(count), std::to_string(size) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Paths, SwallowPass,
                         ::testing::Values(PassCase{"PipeToPipe", true, true},
                                           PassCase{"FileToFile", false, false},
                                           PassCase{"PipeToFile", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// While data flows, every read of the count file shows one whole number, never
// more than was fed and never going back; it moves before the end. The count
// is normally replaced whole; a name too long for the spare file beside it
// makes swallow write in place instead, where a reader may now and then catch
// an update half done (its read spans two writes), so only the end result and
// the movement are held to there. Either way nothing but the count file is
// left in its directory.
struct CountCase {
    const char* name;
    std::string file;
    bool wholeReads;
};

class SwallowCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(SwallowCount, ReadableAndRisingWhileStreaming)
{
    TempDir dir;
    std::string count = dir.File(GetParam().file.c_str());
    const char old[] = "999999999999\n";  // a longer count from an earlier job
    WriteFile(count, old, sizeof old - 1);

    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t pid = Start(in[0], out[1], {"-p", count});
    close(in[0]);
    close(out[1]);
    std::thread drain([&] { ReadAll(out[0]); close(out[0]); });

    // The old count is gone once swallow has started (it writes 0 first).
    for (int i = 0; i < 500 && File_Text(count) != "0\n"; i++)
        usleep(10000);
    ASSERT_EQ(File_Text(count), "0\n");

    std::atomic<unsigned long long> fed{0};
    std::atomic<bool> done{false};
    std::vector<std::string> bad;
    unsigned long long last = 0, midway = 0;
    std::thread watcher([&] {
        while (!done) {
            std::string s = File_Text(count);
            unsigned long long limit = fed;
            char* end = nullptr;
            unsigned long long v = strtoull(s.c_str(), &end, 10);
            if (s.empty() || end == s.c_str() || std::string(end) != "\n" || v < last || v > limit)
                bad.push_back(s);
            last = v;
            if (v > 0 && v < 4u << 20)
                midway = v;
            usleep(2000);
        }
    });
    std::vector<char> chunk = RandomBytes(1 << 20, 3);
    for (int i = 0; i < 4; i++) {
        fed += chunk.size();  // counted before written: the limit may run ahead, never behind
        WriteAll(in[1], chunk.data(), chunk.size());
        usleep(250 * 1000);
    }
    close(in[1]);
    drain.join();
    EXPECT_EQ(Wait(pid), 0);
    done = true;
    watcher.join();
    if (GetParam().wholeReads) {
        EXPECT_TRUE(bad.empty()) << "first bad read: '" << bad.front() << "'";
    }
    EXPECT_GT(midway, 0u) << "the count never moved during the run";
    EXPECT_EQ(File_Text(count), std::to_string(4u << 20) + "\n");
    std::vector<std::string> left;
    if (DIR* d = opendir(dir.path.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                left.push_back(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(left, std::vector<std::string>{GetParam().file});
}

INSTANTIATE_TEST_SUITE_P(Files, SwallowCount,
                         ::testing::Values(CountCase{"Replaced", "count", true},
                                           CountCase{"InPlace", std::string(250, 'c'), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that goes away early (dd failing on the card) is a failure, and the
// count still tells how far the stream got.
TEST(Swallow, OutputClosedEarlyFailsWithCountOfWhatPassed)
{
    TempDir dir;
    std::string count = dir.File("count");
    int in[2], out[2], err[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    pid_t pid = Start(in[0], out[1], {"-p", count}, err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);

    std::thread feeder([&] {
        std::vector<char> chunk = RandomBytes(1 << 20, 5);
        for (int i = 0; i < 64; i++)
            if (write(in[1], chunk.data(), chunk.size()) < 0)
                break;
        close(in[1]);
    });
    char buf[65536];
    size_t got = 0;
    while (got < (1u << 20)) {
        ssize_t n = read(out[0], buf, sizeof buf);
        ASSERT_GT(n, 0);
        got += size_t(n);
    }
    close(out[0]);
    EXPECT_EQ(Wait(pid), 1);
    feeder.join();
    std::string message = ReadAll(err[0]);
    close(err[0]);
    EXPECT_NE(message.find("write error"), std::string::npos) << message;
    unsigned long long passed = strtoull(File_Text(count).c_str(), nullptr, 10);
    EXPECT_GE(passed, got);
    EXPECT_LT(passed, 64ull << 20);
}

// A count that cannot be kept must not cost the card write: the stream still
// passes whole, and the exit status tells.
TEST(Swallow, UnwritableCountFileStillPassesTheStream)
{
    TempDir dir;
    std::vector<char> data = RandomBytes(3 << 20, 9);
    std::string inPath = dir.File("in"), outPath = dir.File("out");
    WriteFile(inPath, data.data(), data.size());
    int inFd = open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = Start(inFd, outFd, {"-p", dir.File("missing/dir/count")}, devnull);
    close(inFd);
    close(outFd);
    close(devnull);
    EXPECT_EQ(Wait(pid), 3);
    EXPECT_TRUE(File_Text(outPath) == std::string(data.data(), data.size()));
}

TEST(Swallow, InputErrorFails)
{
    int dirFd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // read() on it fails with EISDIR
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = Start(dirFd, devnull, {}, devnull);
    close(dirFd);
    close(devnull);
    EXPECT_EQ(Wait(pid), 1);
}

// -s and -spt: the end file gets the offset plus the count, in 64 bits; the
// stream is the same as without them. An offset that is not plain decimal
// digits within 64 bits is refused before anything flows; an end position
// past 2^64 - 1 is not written (wrapped, it would name a wrong place) but the
// stream still passes.
TEST(Swallow, EndPositionAndArguments)
{
    struct Case {
        std::vector<std::string> args;
        size_t bytes;     // fed through
        int status;
        const char* end;  // expected end-file content, or null when none is written
        bool passes;      // the stream reaches the output
    };
    TempDir dir;
    std::string endFile = dir.File("8M");
    const Case cases[] = {
        {{"-spt", endFile, "-s", "8388608"}, 1000, 0, "8389608\n", true},
        {{"-spt", endFile}, 1000, 0, "1000\n", true},
        {{"-spt", endFile, "-s", "4294967295"}, 0, 0, "4294967295\n", true},
        {{"-spt", endFile, "-s", "4294967295"}, 1, 0, "4294967296\n", true},
        {{"-spt", endFile, "-s", "4294967296"}, 1, 0, "4294967297\n", true},
        {{"-spt", endFile, "-s", "4294967297"}, 1000, 0, "4294968297\n", true},
        {{"-spt", endFile, "-s", "68719476736"}, 1000, 0, "68719477736\n", true},
        {{"-spt", endFile, "-s", "18446744073709550615"}, 1000, 0, "18446744073709551615\n", true},
        {{"-spt", endFile, "-s", "18446744073709551615"}, 0, 0, "18446744073709551615\n", true},
        {{"-spt", endFile, "-s", "18446744073709551615"}, 1, 3, nullptr, true},
        {{"-spt", endFile, "-s", "18446744073709551616"}, 1000, 2, nullptr, false},
        {{"-spt", endFile, "-s", "99999999999999999999999"}, 1000, 2, nullptr, false},
        {{"-spt", endFile, "-s", "-1"}, 1000, 2, nullptr, false},
        {{"-spt", endFile, "-s", "+5"}, 1000, 2, nullptr, false},
        {{"-spt", endFile, "-s", " 5"}, 1000, 2, nullptr, false},
        {{"-spt", endFile, "-s", "0x10"}, 1000, 2, nullptr, false},
        {{"-spt", endFile, "-s", ""}, 1000, 2, nullptr, false},
        {{"-s", "12x"}, 1000, 2, nullptr, false},
        {{"-p"}, 1000, 2, nullptr, false},
        {{"-q"}, 1000, 2, nullptr, false},
    };
    std::vector<char> data = RandomBytes(1000, 1);
    std::string inPath = dir.File("in"), outPath = dir.File("out");
    for (const Case& c : cases) {
        WriteFile(inPath, data.data(), c.bytes);
        unlink(endFile.c_str());
        int inFd = open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
        int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_t pid = Start(inFd, outFd, c.args, devnull);
        close(inFd);
        close(outFd);
        close(devnull);
        std::string label = "'" + c.args.back() + "' with " + std::to_string(c.bytes) + " bytes";
        EXPECT_EQ(Wait(pid), c.status) << label;
        if (c.end)
            EXPECT_EQ(File_Text(endFile), c.end) << label;
        else
            EXPECT_EQ(access(endFile.c_str(), F_OK), -1) << label;
        EXPECT_EQ(File_Text(outPath), c.passes ? std::string(data.data(), c.bytes) : "") << label;
    }
}

// Counts past 32 bits, from a sparse file so no memory holds them: the count
// file and the end position must not be cut to 32 bits (nor saturate, as an
// unsigned long would on the board). The three run side by side.
TEST(Swallow, CountsPastFourGiB)
{
    TempDir dir;
    const uint64_t sizes[] = {(1ull << 32) - 1, 1ull << 32, (1ull << 32) + 1};
    const uint64_t offset = 64ull << 30;
    std::vector<pid_t> pids;
    for (size_t i = 0; i < 3; i++) {
        std::string n = std::to_string(i);
        std::string in = dir.File(("in" + n).c_str());
        int fd = open(in.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(sizes[i])), 0);
        lseek(fd, 0, SEEK_SET);
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        pids.push_back(Start(fd, devnull,
                             {"-p", dir.File(("count" + n).c_str()), "-s", std::to_string(offset),
                              "-spt", dir.File(("end" + n).c_str())}));
        close(fd);
        close(devnull);
    }
    for (size_t i = 0; i < 3; i++) {
        std::string n = std::to_string(i);
        EXPECT_EQ(Wait(pids[i]), 0) << sizes[i];
        EXPECT_EQ(File_Text(dir.File(("count" + n).c_str())), std::to_string(sizes[i]) + "\n");
        EXPECT_EQ(File_Text(dir.File(("end" + n).c_str())), std::to_string(offset + sizes[i]) + "\n");
    }
}

// Symlinks planted at the count file and the end file (as anyone may in
// /tmp) are never followed: the file they point at stays as it was. Where the
// file can be replaced, the link is replaced by the number; where swallow has
// to write in place (a name too long for a file beside it) it refuses the
// link, which costs the count but not the stream.
TEST(Swallow, PlantedSymlinksAreNotFollowed)
{
    struct Case {
        const char* name;
        std::string file;  // name of the planted link
        bool isCount;      // -p, else -spt
        int status;
    };
    const Case cases[] = {
        {"CountReplaced", "progress.log", true, 0},
        {"EndReplaced", "8M", false, 0},
        {"CountInPlace", std::string(250, 'p'), true, 3},
        {"EndInPlace", std::string(250, 'e'), false, 3},
    };
    std::vector<char> data = RandomBytes(3 << 20, 4);
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_EQ(mkdir(dir.File("outside").c_str(), 0755), 0);
        std::string target = dir.File("outside/precious");
        WriteFile(target, "keep\n", 5);
        std::string link = dir.File(c.file.c_str());
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        std::string inPath = dir.File("in"), outPath = dir.File("out");
        WriteFile(inPath, data.data(), data.size());
        int inFd = open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
        int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::vector<std::string> args = c.isCount ? std::vector<std::string>{"-p", link}
                                                  : std::vector<std::string>{"-s", std::to_string(CARD_OFFSET), "-spt", link};
        pid_t pid = Start(inFd, outFd, args, devnull);
        close(inFd);
        close(outFd);
        close(devnull);
        EXPECT_EQ(Wait(pid), c.status) << c.name;
        EXPECT_EQ(File_Text(target), "keep\n") << c.name;
        EXPECT_TRUE(File_Text(outPath) == std::string(data.data(), data.size())) << c.name;
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0) << c.name;
        if (c.status == 0) {
            EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
            uint64_t want = c.isCount ? data.size() : CARD_OFFSET + data.size();
            EXPECT_EQ(File_Text(link), std::to_string(want) + "\n") << c.name;
        } else {
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.name;
        }
    }
}

// The count tells what the reader has been given, never more. The input
// comes in 16 KiB pieces 150 ms apart (each one due for a count update) and
// the reader takes a little and then stops. Once swallow is stuck in a write,
// the count may be at most what the reader took plus what waits in the pipe;
// a count taken before the write would include the piece still being pushed.
TEST(Swallow, CountNeverRunsAheadOfTheReader)
{
    TempDir dir;
    std::string count = dir.File("count");
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(out[1], F_SETPIPE_SZ, 65536), 65536);
    pid_t pid = Start(in[0], out[1], {"-p", count});
    close(in[0]);
    close(out[1]);

    std::vector<char> piece = RandomBytes(16 << 10, 8);
    size_t got = 0;
    char buf[20000];
    for (int i = 0; i < 10; i++) {
        WriteAll(in[1], piece.data(), piece.size());
        if (i == 1) {  // the reader takes 20000 bytes, then no more
            while (got < sizeof buf) {
                ssize_t n = read(out[0], buf + got, sizeof buf - got);
                ASSERT_GT(n, 0);
                got += size_t(n);
            }
        }
        usleep(150 * 1000);
    }
    usleep(300 * 1000);
    int waiting = 0;
    ASSERT_EQ(ioctl(out[0], FIONREAD, &waiting), 0);
    uint64_t shown = strtoull(File_Text(count).c_str(), nullptr, 10);
    EXPECT_GT(shown, 16u << 10) << "the count never moved";
    EXPECT_LE(shown, got + uint64_t(waiting)) << "the reader got " << got << ", " << waiting << " wait in the pipe";

    close(in[1]);
    close(out[0]);
    EXPECT_EQ(Wait(pid), 1);  // the reader went away
    EXPECT_LE(strtoull(File_Text(count).c_str(), nullptr, 10), got + uint64_t(waiting));
}


} // namespace

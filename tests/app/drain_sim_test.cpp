// The progress monitor against a log that comes faster than a pipe can hold
// between two looks: wget must never wait on its own log. The log is the pipe
// the job itself made and opened: Download_Start runs the real pipeline with
// a wget that only says one line and then waits (so the job's dd waits too
// and each pass runs its full length); the job is then taken as past the
// header (length known) and the test writes wget's dot log into that pipe.
// Runs in the simulator, on its card, server and private /tmp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/installer.h"
#include "app/job.h"

namespace {

constexpr int PIPE_BYTES = 1 << 20;            // what the job asks of the kernel for its log
constexpr int32_t LOG_LENGTH = 2000000000;     // far beyond any count written here
constexpr double BLOCKED_LIMIT = 0.1;          // a write held longer than this waited on the monitor

// One dot line; counts rise by 1 KiB a line so that a long run stays below the length.
std::string Dot_Line(int32_t kib) {
    char line[128];
    int percent = int(int64_t(kib) * 1024 * 100 / LOG_LENGTH);
    snprintf(line, sizeof line, "%7dK .......... .......... .......... .......... .......... %2d%% 12.3M 5s\n",
             kib, percent);
    return line;
}

int Pipe_Held(int fd) {
    int n = -1;
    ioctl(fd, FIONREAD, &n);
    return n;
}

// A wget for the job's pipeline (the one with -a LOG): one line into the log,
// then nothing until the job is stopped. Any other wget (the size probe's) is
// the real one.
constexpr const char* QUIET_WGET =
    "mkdir -p /dev/shm/quietwget && cat > /dev/shm/quietwget/wget <<'EOF' && chmod +x /dev/shm/quietwget/wget\n"
    "#!/bin/sh\n"
    "prev=; for a in \"$@\"; do [ \"$prev\" = -a ] && log=$a; prev=$a; done\n"
    "[ -n \"$log\" ] || exec /usr/bin/wget \"$@\"\n"
    "echo 'http://127.0.0.1/ (quiet wget)' >> \"$log\"\n"
    "exec sleep 600\n"
    "EOF\n";

struct DrainTest : ::testing::Test {
    Installer installer;
    int writeEnd = -1;
    std::string path;

    void SetUp() override {
        ASSERT_EQ(system("[ -e /dev/mmcblk0 ] || simctl card insert; simctl network up >/dev/null"), 0);
        ASSERT_EQ(system(QUIET_WGET), 0);
        path = getenv("PATH");
        setenv("PATH", ("/dev/shm/quietwget:" + path).c_str(), 1);
        Installer_Init(&installer);
        Target_Setup(&installer);
        installer.selectedIndex = 2;
        installer.state = STATE_BEGIN_DOWNLOAD;
        ASSERT_EQ(Download_Start(&installer), 0) << installer.jobError;
        ASSERT_NE(installer.progressPipe, nullptr);
        ASSERT_TRUE(Job_WriterRunning(&installer)) << "the job's dd has gone: the passes would end early";
        EXPECT_GE(fcntl(fileno(installer.progressPipe), F_GETPIPE_SZ), PIPE_BYTES)
            << "the job's log pipe is no bigger than the kernel's default";
        Log_Drain(&installer);  // the quiet wget's line
        writeEnd = open("/tmp/progress", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writeEnd, 0);
        // a job in state 3 whose log header has been read
        installer.state = STATE_DOWNLOADING;
        installer.selectedIndex = 0;
        installer.logHeaderRead = 1;
        installer.logLength = LOG_LENGTH;
        installer.logBytes = 0;
        installer.downloadStart = Time_Now();
        installer.lastActivity = Time_Now();
    }
    void TearDown() override {
        if (writeEnd >= 0) close(writeEnd);
        if (installer.pipeline || installer.progressPipe) Job_Abort(&installer, 0.0);
        if (!path.empty()) setenv("PATH", path.c_str(), 1);
        DArray_Free(installer.backStack, nullptr);
        Memory_Free(installer.latestText);
    }
    void Expect_StillRunning() {
        EXPECT_EQ(installer.state, STATE_DOWNLOADING);
        EXPECT_STREQ(installer.jobError, "");
        EXPECT_NE(installer.progressPipe, nullptr);
    }
};

// Far more log than one line per pass could keep up with, plus the start of
// the next line: one pass takes all of it and keeps the newest complete count.
TEST_F(DrainTest, OnePassTakesAllTheLogHoldsAndKeepsTheNewest) {
    fcntl(writeEnd, F_SETFL, O_NONBLOCK);
    std::string log;
    int32_t kib = 0;
    while (log.size() < 900u * 1024) log += Dot_Line(kib += 1);
    std::string next = Dot_Line(kib + 1);
    size_t cut = next.size() / 2;  // "   NNK .......... .." : a count if taken too early
    log += next.substr(0, cut);
    ASSERT_EQ(write(writeEnd, log.data(), log.size()), ssize_t(log.size())) << "the pipe holds it all";

    Progress_Monitor(&installer);
    Expect_StillRunning();
    EXPECT_EQ(Pipe_Held(fileno(installer.progressPipe)), 0) << "the pass left log in the pipe";
    EXPECT_EQ(installer.logBytes, kib * 1024);

    std::string rest = next.substr(cut);
    ASSERT_EQ(write(writeEnd, rest.data(), rest.size()), ssize_t(rest.size()));
    Progress_Monitor(&installer);
    Expect_StillRunning();
    EXPECT_EQ(installer.logBytes, (kib + 1) * 1024) << "the line finished in the next pass";
}

// wget writing its log at 4 MB/s (a download far faster than any card) into
// the enlarged pipe, which then holds about a quarter of a second: through
// passes with their count phase and its pauses, no write of the log may be
// held up, and every pass shows a newer count.
TEST_F(DrainTest, WriterIsNeverHeldUpDuringPasses) {
    installer.totalBytes = 4000000000u;  // the count phase runs its full time: no count file
    constexpr double RATE = 4e6;
    fcntl(writeEnd, F_SETFL, O_NONBLOCK);
    std::atomic<bool> stop{false};
    std::atomic<int32_t> newest{0};
    double longestBlock = 0;
    std::thread writer([&] {
        using Clock = std::chrono::steady_clock;
        auto start = Clock::now();
        double sent = 0;
        int32_t kib = 0;
        std::string chunk;
        while (!stop) {
            double due = RATE * std::chrono::duration<double>(Clock::now() - start).count();
            if (sent >= due) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // about wget's pace, in pieces no larger than an atomic pipe write
            chunk.clear();
            while (chunk.size() + 90 < 4096) chunk += Dot_Line(kib += 1);
            // a blocking write, but one that gives up when the test ends
            // (a monitor that stopped reading would hold it for ever)
            auto before = Clock::now();
            ssize_t n;
            while ((n = write(writeEnd, chunk.data(), chunk.size())) < 0 && errno == EAGAIN && !stop) {
                pollfd p = {writeEnd, POLLOUT, 0};
                poll(&p, 1, 20);
            }
            double held = std::chrono::duration<double>(Clock::now() - before).count();
            longestBlock = std::max(longestBlock, held);
            if (n < 0 && stop) break;
            if (n != ssize_t(chunk.size())) {
                ADD_FAILURE() << "write of the log failed";
                return;
            }
            sent += double(n);
            newest = kib;
        }
    });
    std::vector<int32_t> seen;
    for (int pass = 0; pass < 3; pass++) {
        Progress_Monitor(&installer);
        seen.push_back(installer.logBytes);
    }
    stop = true;
    writer.join();
    EXPECT_LT(longestBlock, BLOCKED_LIMIT) << "wget would have waited on its log for " << longestBlock << " s";
    Expect_StillRunning();
    EXPECT_GT(seen.front(), 0);
    EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end(), std::greater_equal<int32_t>()) == seen.end())
        << "a pass without a newer count";

    installer.totalBytes = 0;  // one short pass for what is left
    Progress_Monitor(&installer);
    EXPECT_EQ(Pipe_Held(fileno(installer.progressPipe)), 0);
    EXPECT_EQ(installer.logBytes, newest.load() * 1024);
}

}  // namespace

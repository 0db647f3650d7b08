// The progress monitor against a log that comes faster than a pipe can hold
// between two looks: wget must never wait on its own log. The log is the pipe
// the job itself made and opened: the job runs the real pipeline with a wget
// that only says one line and then waits (so the job's dd waits too); the
// job is then taken as past the header (length known) and the test writes
// wget's dot log into that pipe, the passes coming as the frame loop's would.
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
#include "job/record.h"
#include "job/values.h"
#include "tests/support/quiet_wget.h"
#include "tests/support/shell.h"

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

struct DrainTest : ::testing::Test {
    Installer installer;
    Job* job = nullptr;
    int writeEnd = -1;
    std::string path;

    void SetUp() override {
        ASSERT_EQ(Shell("[ -e \"$CARD_DEVICE\" ] || simctl card insert; simctl network up >/dev/null"), 0);
        ASSERT_EQ(system(QUIET_WGET), 0);
        path = getenv("PATH");
        setenv("PATH", ("/dev/shm/quietwget:" + path).c_str(), 1);
        Installer_Init(&installer);
        Target_Setup(&installer);
        installer.selectedIndex = 2;
        ASSERT_EQ(Download_Start(&installer, Time_Now()), DOWNLOAD_STARTED);
        installer.state = STATE_DOWNLOADING;
        job = installer.job;
        for (double start = Time_Now(); job->phase < JOB_HEADER && Time_Now() - start < 60;) {
            Job_Wait(job, 0.5);
            ASSERT_EQ(Progress_Monitor(&installer, Time_Now()), JOB_RUNNING) << job->message;
        }
        ASSERT_EQ(job->phase, JOB_HEADER) << "wget did not open its log";
        ASSERT_TRUE(Job_WriterRunning(job)) << "the job's dd has gone: the passes would end early";
        EXPECT_GE(fcntl(job->logFd, F_GETPIPE_SZ), PIPE_BYTES)
            << "the job's log pipe is no bigger than the kernel's default";
        writeEnd = open(PROGRESS_PIPE, O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writeEnd, 0);
        // a job in state 3 whose log header has been read
        job->phase = JOB_STREAM;
        job->logLength = LOG_LENGTH;
        job->logBytes = 0;
        job->downloadStart = Time_Now();
        job->lastActivity = Time_Now();
        job->lastCount = Time_Now();
    }
    void TearDown() override {
        if (writeEnd >= 0) close(writeEnd);
        Job_Free(installer.job);
        if (!path.empty()) setenv("PATH", path.c_str(), 1);
        DArray_Free(installer.backStack, nullptr);
        Memory_Free(installer.latestText);
    }
    int Pass() {
        Job_Wait(job, 0.5);
        return Progress_Monitor(&installer, Time_Now());
    }
    void Expect_StillRunning() {
        EXPECT_EQ(job->phase, JOB_STREAM) << job->message;
        EXPECT_GE(job->logFd, 0);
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

    Pass();
    Expect_StillRunning();
    EXPECT_EQ(Pipe_Held(job->logFd), 0) << "the pass left log in the pipe";
    EXPECT_EQ(job->logBytes, kib * 1024);

    std::string rest = next.substr(cut);
    ASSERT_EQ(write(writeEnd, rest.data(), rest.size()), ssize_t(rest.size()));
    Pass();
    Expect_StillRunning();
    EXPECT_EQ(job->logBytes, (kib + 1) * 1024) << "the line finished in the next pass";
}

// wget writing its log at 4 MB/s (a download far faster than any card) into
// the enlarged pipe, which then holds about a quarter of a second: through a
// second and a half of passes, each waiting as the frame loop does, no write
// of the log may be held up, and every pass shows a newer count.
TEST_F(DrainTest, WriterIsNeverHeldUpDuringPasses) {
    job->totalBytes = 4000000000u;  // the count is looked for: no count file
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
    for (double start = Time_Now(); Time_Now() - start < 1.5;) {
        Pass();
        seen.push_back(int32_t(job->logBytes));
    }
    stop = true;
    writer.join();
    EXPECT_LT(longestBlock, BLOCKED_LIMIT) << "wget would have waited on its log for " << longestBlock << " s";
    Expect_StillRunning();
    EXPECT_GT(seen.front(), 0);
    EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end(), std::greater_equal<int32_t>()) == seen.end())
        << "a pass without a newer count";

    job->totalBytes = 0;  // one pass for what is left
    job->lastDrain = 0;
    Progress_Monitor(&installer, Time_Now());
    EXPECT_EQ(Pipe_Held(job->logFd), 0);
    EXPECT_EQ(job->logBytes, newest.load() * 1024);
}

}  // namespace

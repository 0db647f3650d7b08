// The job's decisions as pure functions of facts and a time, in
// milliseconds: when a stream counts as stalled, where a resumed try
// starts, and a paused job's clocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "job/record.h"

namespace {

constexpr uint64_t KiB = 1024;

// The estimate's worked cases: the prior rate, whole seconds, past 32 bits.
TEST(EtaEstimate, WorkedCases) {
    constexpr uint64_t GiB = 1ull << 30;
    struct Case {
        uint64_t total, written;
        double elapsed;
        uint32_t eta;
    };
    const Case cases[] = {
        {2000000000u, 100000000u, 20, 407},  // 4 666 666 B/s: 06:47
        {2000000000u, 0, 0, 500},            // the prior alone: 4 MB/s
        {2000000000u, 100000000u, 20.9, 407},  // whole seconds
        {1000, 2000, 5, 0},                  // more than the total: nothing left
        // past 32 bits nothing wraps: (2^32 + 40e6) B in 30 s, then the rest
        {(1ull << 32) - 1, (1ull << 32) - 2, 20, 0},
        {(1ull << 32) + 1, 1ull << 32, 20, 0},
        {8 * GiB, 4 * GiB, 20, 29},  // 144 498 909 B/s
        {64 * GiB, 0, 0, 17179},     // 4.8 hours at the prior rate
        {64 * GiB, 32 * GiB, 1e12, ETA_FALLBACK},  // so slow that the rate is below a byte a second
        // a clock that went back never gives a negative duration
        {2000000000u, 0, -3600, 500},
        {UINT64_MAX, 0, 0, UINT32_MAX},  // more seconds than 32 bits hold: the most there is
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eta_Estimate(c.total, c.written, c.elapsed), c.eta) << c.total << " " << c.written << " " << c.elapsed;
}

// The no-data limit (20 s) and the trickle window (64 KiB in 60 s), at
// either side of each limit, in a window that began at 1000.
TEST(StreamJudge, SilenceAndATrickleAreStallsAndEnoughOpensTheNextWindow) {
    struct Case {
        const char* what;
        double now, lastActivity;
        uint64_t from, written;
        StreamMoves moves;
    } cases[] = {
        {"just begun", 1000, 1000, 0, 0, STREAM_MOVING},
        {"quiet 19.9 s", 1019.9, 1000, 0, 0, STREAM_MOVING},
        {"quiet 20 s", 1020, 1000, 0, 0, STREAM_SILENT},
        {"quiet long after data", 1050, 1029, 0, 10 * KiB, STREAM_SILENT},
        {"silence first, though the window is over too", 1060, 1030, 0, 0, STREAM_SILENT},
        {"a trickle, window not over", 1059.9, 1059, 0, 10 * KiB, STREAM_MOVING},
        {"a trickle at the window's end", 1060, 1059, 0, 64 * KiB - 1, STREAM_TRICKLE},
        {"enough at the window's end", 1060, 1059, 0, 64 * KiB, STREAM_NEXT_WINDOW},
        {"enough since the window's count", 1061, 1060, 1 << 20, (1 << 20) + 64 * KiB, STREAM_NEXT_WINDOW},
        {"the count from before the window", 1061, 1060, 1 << 20, (1 << 20) + 1, STREAM_TRICKLE},
        // a resumed stream whose count starts below the window's: no wrap-around
        {"count below the window's", 1061, 1060, 1 << 20, 4 * KiB, STREAM_TRICKLE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Stream_Judge(c.now, c.lastActivity, 1000, c.from, c.written), c.moves) << c.what;
}

// An image of four xz blocks of 1 MiB each (decoded), packed at 12, 4000,
// 9000, 15000: the try starts at the block holding the card's first missing
// byte, or over where the index or the list allow nothing else.
TEST(ResumeChoose, TheTryStartsAtTheBlockTheCardLacks) {
    uint64_t packed[] = {12, 4000, 9000, 15000};
    uint64_t unpacked[] = {0, 1 << 20, 2 << 20, 3 << 20};
    XzBlocks four = {4, packed, unpacked, 4};
    uint64_t onePacked[] = {12}, oneUnpacked[] = {0};
    XzBlocks one = {1, onePacked, oneUnpacked, 4};
    ListCheck none{}, archiveOnly{}, imageOnly{}, both{};
    strcpy(archiveOnly.archive, "aa");
    strcpy(imageOnly.image, "bb");
    strcpy(both.archive, "aa");
    strcpy(both.image, "bb");
    struct Case {
        const char* what;
        const XzBlocks* xz;
        uint64_t written;
        const ListCheck* list;
        ResumeFrom at;
    } cases[] = {
        {"nothing written", &four, 0, &none, {RESUME_AT_BLOCK, 12, 0}},
        {"inside the first block", &four, 1000, &none, {RESUME_AT_BLOCK, 12, 0}},
        {"at the second block's start", &four, 1 << 20, &none, {RESUME_AT_BLOCK, 4000, 1 << 20}},
        {"inside the third", &four, (2 << 20) + 5, &none, {RESUME_AT_BLOCK, 9000, 2 << 20}},
        {"past the last block's start", &four, 5 << 20, &none, {RESUME_AT_BLOCK, 15000, 3 << 20}},
        {"the image's line checks what is written", &four, (2 << 20) + 5, &both, {RESUME_AT_BLOCK, 9000, 2 << 20}},
        {"only the image's line", &four, (2 << 20) + 5, &imageOnly, {RESUME_AT_BLOCK, 9000, 2 << 20}},
        {"only the archive's line", &four, (2 << 20) + 5, &archiveOnly, {RESUME_WHOLE_ARCHIVE, 0, 0}},
        {"one block", &one, 5000, &none, {RESUME_ONE_BLOCK, 0, 0}},
        {"one block, archive's line", &one, 5000, &archiveOnly, {RESUME_ONE_BLOCK, 0, 0}},
        {"no index", nullptr, 5000, &none, {RESUME_NO_INDEX, 0, 0}},
    };
    for (const Case& c : cases) {
        ResumeFrom at = Resume_Choose(c.xz, c.written, c.list);
        EXPECT_EQ(at.start, c.at.start) << c.what;
        EXPECT_EQ(at.packed, c.at.packed) << c.what;
        EXPECT_EQ(at.from, c.at.from) << c.what;
    }
}

// A job made by hand in the given phase, nothing of it running.
Job Job_Still(JobPhase phase) {
    Job job{};
    job.phase = phase;
    for (Process* p : {&job.probe, &job.fetch, &job.pipeline}) p->out = -1;
    job.fetchFile = job.logFd = job.control = job.lockFd = -1;
    job.logLength = job.logBytes = -1;
    return job;
}

// While paused, a job is not stepped and shows the moment it was paused;
// after it, every clock has moved on by the pause, the unset ones stay
// unset, and a stream that was 19 s quiet is not taken for stalled.
TEST(JobPause, EveryClockStandsStillForThePause) {
    Job job = Job_Still(JOB_STREAM);
    double* clocks[] = {&job.phaseStart, &job.downloadStart, &job.verifyStart, &job.lastActivity,
                        &job.progressSince, &job.fetchDeadline, &job.headerDeadline, &job.lastDrain,
                        &job.lastCount, &job.deadline, &job.stop.termAt, &job.stop.killAt, &job.stop.giveUpAt};
    double t = 100;
    for (double* clock : clocks) *clock = t++;
    job.verifyStart = 0;  // not begun
    job.lastActivity = 981;
    job.progressSince = 990;
    Job_Pause(&job, 1000);
    JobProgress p;
    Job_Progress(&job, 1500, &p);
    EXPECT_DOUBLE_EQ(p.stillSeconds, 19) << "the pause's time is no time of the job's";
    EXPECT_EQ(Job_Step(&job, 1500), JOB_RUNNING);
    EXPECT_EQ(job.phase, JOB_STREAM) << "a paused job is not stepped";
    Job_Continue(&job, 1600);
    for (size_t i = 0; i < sizeof clocks / sizeof clocks[0]; i++) {
        double was = clocks[i] == &job.lastActivity    ? 981
                     : clocks[i] == &job.progressSince ? 990
                     : clocks[i] == &job.verifyStart   ? 0
                                                       : 100.0 + double(i);
        EXPECT_DOUBLE_EQ(*clocks[i], was ? was + 600 : 0) << "clock " << i;
    }
    Job_Progress(&job, 1600, &p);
    EXPECT_DOUBLE_EQ(p.stillSeconds, 19);
    EXPECT_EQ(Stream_Judge(1600, job.lastActivity, job.progressSince, 0, 64 * KiB), STREAM_MOVING);
}

}  // namespace

namespace {

// The write's estimate over recorded runs, each a series of (seconds,
// received, written) of an 80 MB image in a 40 MB archive: it is never below
// the card's own, and it is the network's when the archive comes slower than
// the card writes what came (an image whose first half is zeros packs into
// almost nothing: the card races ahead of the archive).
TEST(EtaWrite, TheSlowerOfTheCardAndTheNetworkTells) {
    constexpr uint64_t TOTAL = 80000000, LENGTH = 40000000;
    struct Point {
        double seconds;
        uint64_t received, written;
    };
    struct Run {
        const char* what;
        std::vector<Point> points;
        bool networkSlower;  // the archive lags the card at every point
    } runs[] = {
        {"even: the archive as far as the card", {{2, 4000000, 8000000}, {6, 12000000, 24000000}, {10, 20000000, 40000000}},
         false},
        {"the card behind what came", {{2, 8000000, 8000000}, {6, 24000000, 24000000}, {10, 36000000, 40000000}},
         false},
        {"zeros first: the card ahead of the archive",
         {{2, 8000000, 48000000}, {6, 24000000, 64000000}, {9, 36000000, 76000000}}, true},
    };
    for (const Run& run : runs) {
        for (const Point& p : run.points) {
            uint32_t card = Eta_Estimate(TOTAL, p.written, p.seconds);
            uint32_t eta = Eta_Write(TOTAL, p.written, LENGTH, p.received, p.seconds);
            EXPECT_GE(eta, card) << run.what << " at " << p.seconds << " s";
            if (run.networkSlower) EXPECT_GT(eta, card) << run.what << " at " << p.seconds << " s";
            else EXPECT_EQ(eta, card) << run.what << " at " << p.seconds << " s";
            // what the network alone says, in the image's bytes
            uint64_t share = TOTAL / LENGTH * p.received;
            EXPECT_EQ(eta, std::max(card, Eta_Estimate(TOTAL, share, p.seconds))) << run.what;
        }
    }
    // no length known (wget called it unspecified), or nothing received yet:
    // the card's alone
    EXPECT_EQ(Eta_Write(TOTAL, 48000000, 0, 8000000, 2), Eta_Estimate(TOTAL, 48000000, 2));
    EXPECT_EQ(Eta_Write(TOTAL, 48000000, LENGTH, 0, 2), Eta_Estimate(TOTAL, 48000000, 2));
    // all of it in: the network has nothing left to say
    EXPECT_EQ(Eta_Write(TOTAL, 60000000, LENGTH, LENGTH + 5, 10), Eta_Estimate(TOTAL, 60000000, 10));
}

}  // namespace

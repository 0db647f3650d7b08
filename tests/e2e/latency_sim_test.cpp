// The screen keeps following the pointer in every phase of an install and of
// the self-update: the real program (the build with the test key) in the
// simulator, each phase made long enough to be seen (tests/e2e/latency_run.h),
// the pointer moved every 150 ms along the header. While a phase still runs,
// the crosshair must stand at each of several successive positions the pointer
// was moved to, none skipped. No time is asserted; the figures are printed
// (bench/latency.sh measures them).
//
// A pass that waits inside the frame (the size probe, the fetches, the
// monitor's passes, the sync, the update) skips positions and fails here.
#include "tests/e2e/latency_run.h"

namespace {

using namespace e2e;

constexpr double INTERVAL = 0.15;
constexpr int FOLLOWED = 3;  // successive positions shown within the phase

// Runs the plan and checks each phase it is made to show.
void Latency_Check(const LatencyPlan& plan) {
    LatencyResult r = Latency_Run(plan, INTERVAL, 3.0);
    ASSERT_EQ(r.failure, "") << "the run '" << plan.name << "' did not go through";
    for (int phase : plan.shown) {
        TrailFigures f = Latency_Figures({r}, phase);
        int followed = Latency_Followed(r, phase);
        printf("%-26s %3d moves, median %s ms, p90 %s ms, max %s ms, %d unanswered, followed %d\n",
               PhaseName(phase), f.samples, PointerTrail_Ms(f.median, f.medianOpen).c_str(),
               PointerTrail_Ms(f.p90, f.p90Open).c_str(), PointerTrail_Ms(f.max, f.maxOpen).c_str(), f.unanswered,
               followed);
        EXPECT_GE(followed, FOLLOWED) << PhaseName(phase) << ": the crosshair did not follow the pointer at "
                                      << FOLLOWED << " successive positions while the phase ran";
    }
}

// The Android tile's image: big enough for the read-back to last a second or more.
const std::vector<LatencyPlan> PLANS = Latency_Plans(DEVKIT_EMULATED ? 128 * MiB : 1536 * MiB);

TEST(Latency, AnInstallAnswersInEveryPhase) { Latency_Check(PLANS[0]); }

TEST(Latency, TheEndOfAWriteOntoASlowCardAnswers) { Latency_Check(PLANS[1]); }

TEST(Latency, TheSelfUpdateAnswers) { Latency_Check(PLANS[2]); }

// The stretches that froze the screen before (the probe with no answer, a
// server that accepts and never answers, stopping a stalled job, a list that
// never comes, a card that stops answering while read back): the longest a
// pointer move waited for a frame in each, which is the longest gap between
// frames to within the pace of the moves. Each ends as it should (its dialog,
// or the install going on), and the screen follows the pointer meanwhile.
TEST(Latency, TheScreenLivesThroughEveryStretchThatFrozeIt) {
    constexpr double PACE = 0.1;
    for (const GapCase& c : Gap_Cases()) {
        SCOPED_TRACE(c.name);
        LatencyResult r = Gap_Run(c, PACE);
        EXPECT_EQ(r.failure, "");
        TrailFigures f = Latency_Figures({r}, PHASE_STRETCH);
        int followed = Latency_Followed(r, PHASE_STRETCH);
        printf("gap: %-30s %4d moves over %5.1f s, longest wait %s ms, median %s ms, followed %d\n", c.name,
               f.samples, f.samples * PACE, PointerTrail_Ms(f.max, f.maxOpen).c_str(),
               PointerTrail_Ms(f.median, f.medianOpen).c_str(), followed);
        fflush(stdout);
        // a stretch over in a move or two (the stop) has no more to follow
        EXPECT_GE(followed, std::min(FOLLOWED, f.samples - 1))
            << "the crosshair did not follow the pointer through the stretch";
    }
}

}  // namespace

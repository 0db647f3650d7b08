// The stepped stop every child of ours goes through (the probe, a failed
// job's processes, the update's unpack and script): TERM once, KILL from the
// grace on, then no more waiting; the clock is the caller's, so a table
// steps through the deadlines in no time.
#include <gtest/gtest.h>

#include <signal.h>

#include "base/darray.h"

namespace {

TEST(ProcessStop, TermOnceThenKillAtEveryStepThenGivenUp) {
    ProcessStop stop{};
    EXPECT_EQ(ProcessStop_Next(&stop, 100.0), 0);  // no stop under way
    EXPECT_FALSE(ProcessStop_GivenUp(&stop, 1e9));
    ProcessStop_Begin(&stop, 100.0, 3.0, 2.0);
    struct Step {
        double now;
        int signal;
        int givenUp;
    } steps[] = {
        {100.0, 0, 0},       {102.9, 0, 0},       // TERM due only after the delay
        {103.0, SIGTERM, 0}, {103.5, 0, 0},       // once: a script's trap runs undisturbed
        {104.9, 0, 0},       {105.0, SIGKILL, 0}, // KILL from the grace on, at every step
        {106.0, SIGKILL, 0}, {107.0, SIGKILL, 1}, // and no more waiting a grace later
    };
    for (const Step& s : steps) {
        EXPECT_EQ(ProcessStop_Next(&stop, s.now), s.signal) << s.now;
        EXPECT_EQ(ProcessStop_GivenUp(&stop, s.now), s.givenUp) << s.now;
    }
}

TEST(ProcessStop, AGroupThatIgnoresTermIsKilled) {
    Process process{};
    ASSERT_EQ(Process_Start(&process, "trap '' TERM; sleep 30 & wait; sleep 30", 0), 0);
    Time_Sleep(0.2);  // the trap set
    ProcessStop stop{};
    double now = Time_Now();
    ProcessStop_Begin(&stop, now, 0, 1.0);
    EXPECT_EQ(Process_StopStep(&process, &stop, now), 0);  // TERM sent, ignored
    Time_Sleep(0.2);
    EXPECT_EQ(Process_StopStep(&process, &stop, now + 0.5), 0);
    EXPECT_TRUE(Process_GroupAlive(&process));
    int stopped = 0;
    for (int i = 0; i < 200 && !stopped; i++) {  // KILL at each step from the grace on
        stopped = Process_StopStep(&process, &stop, now + 1.0);
        if (!stopped) Time_Sleep(0.01);
    }
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(process.pid, 0);  // released
}

}  // namespace

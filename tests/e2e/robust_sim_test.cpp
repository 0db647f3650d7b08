// The job on a real board, run for real in the simulator: it stands on its own
// processes (another dd on the board changes nothing), its own clock (the
// wall clock may jump as NTP syncs), bounded waits (a size probe that never
// gets its answer), and files it makes itself (whatever was planted at the
// board's shared names beforehand).
#include <cinttypes>

#include "job/values.h"
#include "tests/e2e/verify_run.h"

namespace {

using namespace e2e;

// Ubuntu from the menu to the reboot question, answered with OK.
void Install_Ubuntu(InstallerRun& run, double questionTimeout) {
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    ASSERT_EQ(run.WaitFor(Seen::Progress, 40), Seen::Progress);
    ASSERT_TRUE(Question().Answer(true, questionTimeout)) << "no reboot question";
    EXPECT_EQ(run.WaitExit(10), 0);
    EXPECT_TRUE(EndsWith(run.Stdout(), "Returning 0\n")) << run.Stdout();
    EXPECT_TRUE(CardHolds("ubuntu-12.04.xz"));
}

TEST(Robust, ADdOfSomeoneElseOnTheBoardChangesNothing) {
    BoardReady();
    // A backup's dd, waiting on its input for the whole job.
    ASSERT_EQ(Shell("{ sleep 300 | dd of=/dev/null 2>/dev/null & echo $! > /dev/shm/other-dd; }"), 0);
    for (int i = 0; i < 100 && Shell("pidof dd >/dev/null") != 0; i++) Time_Sleep(0.02);
    ASSERT_EQ(Shell("pidof dd >/dev/null"), 0);
    {
        InstallerRun run;
        // Taken for the job's writer, it kept the job "running" until the
        // stall watchdog's 20 s ended it as a failure.
        Install_Ubuntu(run, 15);
    }
    EXPECT_EQ(Shell("pidof dd >/dev/null"), 0) << "the other dd was touched";
    Shell("kill $(cat /dev/shm/other-dd)");
}

TEST(Robust, ASizeProbeThatNeverGetsItsAnswerIsGivenUp) {
    BoardReady();
    // The Range requests of the probe trickle at a byte a second; the image
    // itself comes at full speed.
    ASSERT_EQ(Shell("simctl fault slow:1 ranges"), 0);
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    double start = Now();
    ClickTile(0);
    ASSERT_EQ(run.WaitFor(Seen::Progress, 60), Seen::Progress);
    double waited = Now() - start;
    EXPECT_LT(waited, 30.0) << "the probe was not bounded";
    ASSERT_TRUE(Question().Answer(true, 60)) << "no reboot question";
    EXPECT_EQ(run.WaitExit(10), 0);
    std::string out = run.Stdout();
    EXPECT_EQ(out.find("Aquire size"), std::string::npos) << out;
    EXPECT_NE(out.find("Size probe gave up"), std::string::npos) << out;
    EXPECT_TRUE(CardHolds("ubuntu-12.04.xz"));
    EXPECT_NE(Shell("pgrep -f '[g]etxzsize' >/dev/null"), 0) << "the probe was left running";
    BoardReady();
}

// A stale log file or a link at the log's name is replaced by a pipe of the
// job's own, an old end file is rewritten; a link at the end file is refused
// before anything is written (a board's swallow might write through it).
TEST(Robust, FilesPlantedAtTheSharedNamesAreNeitherReadNorWrittenThrough) {
    struct Case {
        const char* what;
        const char* plant;
        bool refused;
    } cases[] = {
        {"a stale log file and a link at the end file",
         "printf 'Length: 5 (\\n 100%%\\n' > \"$PROGRESS_PIPE\" && ln -s /dev/shm/outside \"$SWALLOW_END_FILE\"", true},
        {"a link at the log and a file at the end file",
         "ln -s /dev/shm/outside \"$PROGRESS_PIPE\" && printf 'old' > \"$SWALLOW_END_FILE\"", false},
    };
    for (const Case& c : cases) {
        BoardReady();
        Shell("rm -f \"$PROGRESS_PIPE\" \"$SWALLOW_END_FILE\" && printf 'keep' > /dev/shm/outside");
        ASSERT_EQ(Shell(c.plant), 0) << c.what;
        if (c.refused) {
            InstallerRun run;
            ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
            ClickTile(0);
            EXPECT_TRUE(Job_DialogAnswer(std::string("Something unexpected is in the installer's way. Restart the board and try again. (") + SWALLOW_END_FILE + ")", 30));
            EXPECT_EQ(Output("cat /dev/shm/outside"), "keep") << c.what << ": written through a link";
            EXPECT_EQ(Shell("[ -L \"$SWALLOW_END_FILE\" ]"), 0) << c.what << ": the planted link was not left to its owner";
            continue;
        }
        {
            InstallerRun run;
            Install_Ubuntu(run, 60);
        }
        EXPECT_EQ(Output("cat /dev/shm/outside"), "keep") << c.what << ": written through a link";
        uint64_t size = strtoull(Output("xzcat \"$SIM_IMAGES\"/ubuntu-12.04.xz | wc -c").c_str(), nullptr, 10);
        EXPECT_EQ(Output("cat \"$SWALLOW_END_FILE\""), std::to_string(CARD_OFFSET + size)) << c.what;
        EXPECT_EQ(Shell("[ -f \"$SWALLOW_END_FILE\" ] && [ ! -L \"$SWALLOW_END_FILE\" ]"), 0) << c.what;
    }
    Shell("rm -f /dev/shm/outside");
}

// The wall clock steps an hour ahead mid-job, then two hours back (boards
// without a real-time clock jump as NTP syncs). Every duration of the job is
// on the monotonic clock: no stall is seen, nothing goes negative.
TEST(Robust, WallClockStepsMidJob) {
    const char* lib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    ASSERT_EQ(access(lib, R_OK), 0) << "faketime is missing: tools/deps.sh installs it";
    BoardReady();
    ASSERT_EQ(Shell("simctl fault slow:300000"), 0);
    const char* stamp = "/dev/shm/faketime";
    ASSERT_EQ(Shell(std::string("echo +0 > ") + stamp), 0);
    setenv("LD_PRELOAD", lib, 1);
    setenv("FAKETIME_TIMESTAMP_FILE", stamp, 1);
    setenv("FAKETIME_NO_CACHE", "1", 1);
    setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    {
        InstallerRun run;
        unsetenv("LD_PRELOAD");
        ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
        ClickTile(0);
        ASSERT_EQ(run.WaitFor(Seen::Progress, 40), Seen::Progress);
        Time_Sleep(2.0);
        Shell(std::string("echo +3600 > ") + stamp);
        EXPECT_TRUE(run.Stays(Seen::Progress, 2.0)) << "the step forward ended the job";
        Shell(std::string("echo -3600 > ") + stamp);
        ASSERT_TRUE(Question().Answer(true, 60)) << "no reboot question";
        EXPECT_EQ(run.WaitExit(10), 0) << "status " << run.status;
        EXPECT_TRUE(EndsWith(run.Stdout(), "Returning 0\n")) << run.Stdout();
        EXPECT_TRUE(CardHolds("ubuntu-12.04.xz"));
    }
    for (const char* name : {"FAKETIME_TIMESTAMP_FILE", "FAKETIME_NO_CACHE", "FAKETIME_DONT_FAKE_MONOTONIC"})
        unsetenv(name);
    BoardReady();
}

}  // namespace

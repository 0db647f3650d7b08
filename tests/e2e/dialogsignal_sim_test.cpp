// TERM and INT end the installer from whichever dialog is up, as they do
// from the menu: status 1, nothing of the job left running, the image's
// start never on a card that was being written, and a card that was written
// whole left as it is.
#include <signal.h>

#include "tests/e2e/installer_run.h"

namespace {

using namespace e2e;

enum class Up { StopQuestion, Failure, RebootQuestion };

// Clicks the Ubuntu tile and brings the dialog up; false when it did not come.
bool Dialog_Bring(InstallerRun& run, Up up) {
    switch (up) {
    case Up::StopQuestion:
        Shell("simctl fault slow:200000 >/dev/null");
        ClickTile(0);
        // the size probe reads through the slow server too
        if (run.WaitFor(Seen::Progress, 90) != Seen::Progress) return false;
        PressEscape();
        return Dialog_Wait(STOP_QUESTION_TEXT, {"Stop", "Continue"}, 10).window != 0;
    case Up::Failure:
        Shell("simctl fault 404 >/dev/null");
        ClickTile(0);
        return Dialog_Wait("File not found (Error 404)", {"OK"}, 30).window != 0;
    case Up::RebootQuestion:
        ClickTile(0);
        return Dialog_Wait(REBOOT_QUESTION, {"OK", "Cancel"}, 60).window != 0;
    }
    return false;
}

// No download and no writer left; the brackets keep the shell that runs
// pgrep, whose command line holds the pattern, from matching it.
bool Job_Ended(double timeout) {
    double end = Now() + timeout;
    while (Shell("pgrep -f '^[w]get .*-a /tmp/progress|[d]evkit-write' >/dev/null") == 0) {
        if (Now() >= end) return false;
        Time_Sleep(0.05);
    }
    return true;
}

TEST(DialogSignal, TermOrIntEndsTheInstallerFromAnyDialog) {
    struct Case {
        const char* name;
        Up up;
        int signal;
    } cases[] = {
        {"TERM at the Stop question, the job still running", Up::StopQuestion, SIGTERM},
        {"INT at the Stop question, the job still running", Up::StopQuestion, SIGINT},
        {"TERM at a failure", Up::Failure, SIGTERM},
        {"INT at the reboot question", Up::RebootQuestion, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardReady();
        ASSERT_EQ(Shell("dd if=/dev/zero of=/dev/mmcblk0 bs=1M count=16 conv=notrunc 2>/dev/null"), 0);
        InstallerRun run;
        ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
        ASSERT_TRUE(Dialog_Bring(run, c.up)) << "the dialog did not come: " << run.Stdout();
        Time_Sleep(0.3);
        ASSERT_FALSE(run.Exited()) << "it ended before the signal";
        kill(run.pid, c.signal);
        EXPECT_EQ(run.WaitExit(15), 1) << "the signal was not heeded";
        EXPECT_TRUE(EndsWith(run.Stdout(), "Returning 1\n")) << run.Stdout();
        std::string told = "Stopped by signal " + std::to_string(c.signal);
        EXPECT_NE(run.Stderr().find(told), std::string::npos) << run.Stderr();
        EXPECT_TRUE(Job_Ended(10)) << "the job runs on";
        if (c.up == Up::RebootQuestion) {
            EXPECT_TRUE(CardHolds("ubuntu-12.04.xz")) << "a written card was touched";
        } else {
            EXPECT_EQ(Shell("cmp -s -n 1048576 -i 8388608:0 /dev/mmcblk0 /dev/zero"), 0)
                << "the image's start is on the card";
        }
        Shell("simctl fault none >/dev/null");
    }
}

}  // namespace

// A card taken out while it is read back, run for real in the simulator:
// another card put in its place is never wiped nor read back as the one
// written, and a card just taken out is told so, not as a write that failed.
#include "build_config.h"
#include "tests/e2e/verify_run.h"

namespace {

using namespace e2e;

constexpr const char* UBUNTU = "ubuntu-12.04.xz";

// The card's first MiB at the image's start against the marks put there.
bool Head_Marked() {
    return Shell("yes NEWCARD | head -c 1048576 | cmp -s -n 1048576 -i 0:8388608 - /dev/mmcblk0") == 0;
}
bool Head_Zero() { return Shell("cmp -s -n 1048576 -i 8388608:0 /dev/mmcblk0 /dev/zero") == 0; }

TEST(VerifySwap, ACardTakenOutDuringTheReadBackIsNeverWipedNorCalledWritten) {
    if (!VERIFY_CARD) GTEST_FAIL() << "this build reads no card back (VERIFY_CARD OFF)";
    struct Case {
        const char* what;
        const char* swap;  // done while the installer is held in the read-back
        const char* told;
        bool other;        // another card is in the slot at the end
    } cases[] = {
        {"another card put in", "simctl card remove && simctl card insert 300M && yes NEWCARD | head -c 16M | "
                                "dd of=/dev/mmcblk0 conv=notrunc status=none",
         "This is not the card that was written. Put that card back, or start again.", true},
        {"the card taken out", "simctl card remove",
         "The card was taken out while it was read back. Put it back and install again.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoardReady();
        Big_Serve(UBUNTU);
        InstallerRun run;
        ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
        ClickTile(0);
        double end = Now() + 120;
        while (run.Stdout().find(" ++++ Verifying the card ++++") == std::string::npos && Now() < end && !run.Exited())
            Time_Sleep(0.01);
        kill(run.pid, SIGSTOP);
        ASSERT_EQ(run.Stdout().find(" ++++ Card verified ++++"), std::string::npos) << "the read-back was over";
        ASSERT_NE(run.Stdout().find(" ++++ Verifying the card ++++"), std::string::npos) << run.Stdout();
        ASSERT_EQ(Shell(c.swap), 0);
        kill(run.pid, SIGCONT);
        EXPECT_TRUE(Job_DialogAnswer(c.told, 120)) << run.Stdout();
        EXPECT_EQ(run.WaitFor(Seen::Menu, 20), Seen::Menu);
        if (c.other) {
            EXPECT_TRUE(Head_Marked()) << "the other card was written or wiped";
            continue;
        }
        ASSERT_EQ(Shell("simctl card insert"), 0);
        EXPECT_TRUE(Head_Zero()) << "the card written boots";
    }
    BoardReady();
}

}  // namespace

// The road of one installation, run for real in the simulator: pick a tile,
// watch the progress screen, answer the reboot question.
#include "job/values.h"
#include "tests/e2e/installer_run.h"

namespace {

using namespace e2e;

TEST(Install, UbuntuThenOkReboots) {
    BoardReady();
    // These 16 MiB of zeros cover the 8 MiB before the image and the first 8 MiB of its place, so
    // the comparison at the end has a known start and an image left by an earlier run cannot
    // satisfy CardHolds. notrunc keeps the size if the card is a plain file.
    Shell("dd if=/dev/zero of=\"$CARD_DEVICE\" bs=1M count=16 conv=notrunc 2>/dev/null");
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    ASSERT_EQ(run.WaitFor(Seen::Progress, 20), Seen::Progress);
    ASSERT_TRUE(Question().Answer(true, 60)) << "no reboot question";
    // WaitExit gives -1 while the program still runs, so 0 shows both that it ended in time and
    // how.
    EXPECT_EQ(run.WaitExit(10), 0);
    std::string out = run.Stdout();
    EXPECT_TRUE(EndsWith(out, "Returning 0\n")) << out;
    EXPECT_NE(out.find("Aquire size"), std::string::npos) << out;
    EXPECT_TRUE(CardHolds("ubuntu-12.04.xz"));
    EXPECT_EQ(Shell("cmp -s -n $CARD_OFFSET \"$CARD_DEVICE\" /dev/zero"), 0) << "the first 8 MiB were touched";
    EXPECT_NE(access(PROGRESS_PIPE, F_OK), 0) << PROGRESS_PIPE << " left behind";
}

TEST(Install, CancelBringsTheMenuBackAndASecondInstallWorks) {
    BoardReady();
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    ASSERT_EQ(run.WaitFor(Seen::Progress, 20), Seen::Progress);
    ASSERT_TRUE(Question().Answer(false, 60)) << "no reboot question";
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    // WaitFor returns at the first sight of the menu; an exit just after it would show here as
    // Seen::Gone.
    EXPECT_TRUE(run.Stays(Seen::Menu, 1.0)) << "Cancel must not end the program";

    // The same process installs a different archive, so the image from the first round cannot pass
    // the last check.
    ClickTile(1);
    ASSERT_EQ(run.WaitFor(Seen::Progress, 20), Seen::Progress);
    ASSERT_TRUE(Question().Answer(true, 60)) << "no second reboot question";
    EXPECT_EQ(run.WaitExit(10), 0);
    EXPECT_TRUE(EndsWith(run.Stdout(), "Returning 0\n")) << run.Stdout();
    EXPECT_TRUE(CardHolds("android-4.2.2.xz"));
}

TEST(Install, RescueCardEndsWithTakingTheCardOut) {
    BoardReady();
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(2);
    // This tile asks no reboot question, so the wait spans the whole download and write.
    ASSERT_EQ(run.WaitFor(Seen::TakeOutCard, 60), Seen::TakeOutCard);
    EXPECT_TRUE(CardHolds("rescue.xz"));
    PressEscape();
    EXPECT_TRUE(run.Stays(Seen::TakeOutCard, 1.0)) << "Escape must do nothing here";

    ASSERT_EQ(Shell("simctl card remove"), 0);
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    PressEscape();
    EXPECT_EQ(run.WaitExit(10), 1);
    EXPECT_TRUE(EndsWith(run.Stdout(), "Returning 1\n")) << run.Stdout();
    // The card is still out here; this puts it back for the next test.
    BoardReady();
}

// Escape on the progress screen asks first: "Continue" and the download goes
// on to the reboot question; "Stop" stops it, says so, and the menu is back,
// with the card's image start never written.
TEST(Install, EscapeAsksWhetherToStop) {
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "Stop" : "Continue");
        BoardReady();
        // The Continue round leaves a whole image behind; on the same card the Stop round's
        // comparison with zeros would fail.
        ASSERT_EQ(Shell("simctl card new 64M"), 0);
        ASSERT_EQ(Shell("simctl fault slow:200000"), 0);
        InstallerRun run;
        ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
        ClickTile(0);
        // the size probe reads through the slow server too
        ASSERT_EQ(run.WaitFor(Seen::Progress, 90), Seen::Progress);
        PressEscape();
        ASSERT_TRUE(Stop_Answer(stop, 10)) << "Escape asked nothing";
        if (!stop) {
            EXPECT_TRUE(run.Stays(Seen::Progress, 2.0)) << "Continue left the download";
            // Lifted only after the two seconds above, so that a fast download could not leave the
            // progress screen during them.
            Shell("simctl fault none");
            ASSERT_TRUE(Question().Answer(true, 60)) << "no reboot question";
            EXPECT_EQ(run.WaitExit(10), 0);
            // The installer has exited by now, so the menu checks below are for Stop alone.
            continue;
        }
        EXPECT_TRUE(AnswerNotice("The installation was stopped. Install again before using the card.", 15)) << "the stop was not told";
        EXPECT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
        // cmp skips CARD_OFFSET bytes on the card and none of /dev/zero, then compares HELD_BYTES.
        EXPECT_EQ(Shell("cmp -s -n $HELD_BYTES -i $CARD_OFFSET:0 \"$CARD_DEVICE\" /dev/zero"), 0) << "the image's start is on the card";
        // pgrep gives 0 on a match. The ^ keeps it from matching the shell that runs it, whose
        // command line holds the pattern further in.
        EXPECT_NE(Shell("pgrep -f \"^wget .*-a $PROGRESS_PIPE\" >/dev/null"), 0) << "the download runs on";
        PressEscape();
        EXPECT_EQ(run.WaitExit(10), 1);
        Shell("simctl fault none");
    }
}

}  // namespace

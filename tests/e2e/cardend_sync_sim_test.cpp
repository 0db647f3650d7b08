// The end of an install waits for the card only, run for real in the
// simulator: the writer's own sync of the card, the image's first MiB and its
// read-back. The board's global sync of every file system (here one that
// takes two minutes) is neither waited for nor holds the card's lock.
#include "tests/e2e/installer_run.h"

namespace {

using namespace e2e;

TEST(CardEndSync, TheEndWaitsForTheCardNotForTheBoardsSync) {
    BoardReady();
    ASSERT_EQ(Shell("simctl card sync 120"), 0);
    {
        InstallerRun run;
        ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
        ClickTile(0);
        // the job's own last steps are given 60 s: a sync waited for would end it first
        ASSERT_TRUE(Question().Answer(true, 55)) << "no reboot question: " << run.Stdout();
        EXPECT_EQ(run.WaitExit(10), 0);
        EXPECT_TRUE(CardHolds("ubuntu-12.04.xz"));
        EXPECT_EQ(Shell("pgrep -f '^sleep 120$' >/dev/null"), 0) << "no sync was started beside the end";
        EXPECT_EQ(Shell("flock -n /run/devkit-installer.lock true"), 0) << "the sync holds the card's lock";
    }
    Shell("simctl card sync 0; pkill -f '^sleep 120$'");
    BoardReady();
}

}  // namespace

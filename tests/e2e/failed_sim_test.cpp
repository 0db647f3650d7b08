// A failed install as the user meets it, run for real in the simulator: the
// progress screen behind the dialog keeps the bar where the write stopped
// (never full for a write that was not), and the dialog says what happened
// and what to do.
#include "tests/e2e/verify_run.h"

namespace {

using namespace e2e;

constexpr int T = 962;                   // the bar's centre column at 1024 x 768
constexpr int TROUGH_TOP = 198, FILL_BOTTOM = H - 26;
constexpr uint32_t PROGRESS_GREEN = 0x1A9003;

// Rows of the bar's fill at its centre column in a grab: 0 for none.
int Fill_Height(const Surface* shot, int x0) {
    int f = 0;
    while (FILL_BOTTOM - f > TROUGH_TOP && (Surface_GetPixel(shot, x0 + T, FILL_BOTTOM - f) & 0xffffff) == PROGRESS_GREEN)
        f++;
    return f;
}

TEST(Failed, ACutDownloadLeavesTheBarWhereTheWriteStopped) {
    BoardReady();
    // a card of 1 MB/s: the part of the image that came before the cut is
    // written while the screen follows it
    ASSERT_EQ(Shell("simctl fault cut:1000000 && simctl card fault slow:1000000"), 0);
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    ASSERT_EQ(run.WaitFor(Seen::Progress, 30), Seen::Progress);
    const std::string text = "The download was cut off. Check the network and try again. (wget exit 4)";
    Font* font = Font_CreateBuiltin();
    int width = std::max(Font_TextWidth(font, "OK") + 26, Font_TextWidth(font, text.c_str())) + 32;
    Font_Free(font);
    unsigned long dialog = X_FindWindowBySize(width, 2 * 16 + 56, 60);
    if (!dialog) InstallerRun::SaveRoot("no-dialog");
    ASSERT_NE(dialog, 0u) << "no dialog saying the download was cut off";
    Time_Sleep(0.3);
    // the installer's last frame, under the dialog, on the root window
    Surface* shot = X_Grab(0);
    ASSERT_NE(shot, nullptr);
    int x0 = 0, y0 = 0;
    ASSERT_TRUE(X_WindowOrigin(run.window, &x0, &y0));
    int f = Fill_Height(shot, x0);
    Surface_Free(shot);
    InstallerRun::SaveRoot("failed-bar");
    EXPECT_GT(f, 0) << "no bar for what was written";
    EXPECT_LT(f, H - 52 - 174) << "the bar is full for a write that was cut";
    ASSERT_TRUE(Job_DialogAnswer(text, 10));
    EXPECT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    EXPECT_FALSE(CardHolds("ubuntu-12.04.xz"));
    Shell("simctl card fault none");
    BoardReady();
}

}  // namespace

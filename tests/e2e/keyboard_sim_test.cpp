// The installer worked without a pointer, and tapped the way VNC clients,
// xdotool and quick touch screens do it (press and release sent together),
// run for real in the simulator.
#include <vector>

#include "tests/e2e/installer_run.h"
#include "tests/support/xtap.h"

namespace {

using namespace e2e;

// Tile centres at 1024x768 (slots (285, 232), (285, 470), (807, 232)).
const int TILE_CENTRES[3][2] = {{309, 256}, {309, 494}, {831, 256}};

void TapTile(int index) {
    XTest_Tap(TILE_CENTRES[index][0], TILE_CENTRES[index][1]);
    XTest_Move(600, 140);  // keep the crosshair off the sampled pixels
}

// Key taps by name, a little apart, as typed.
void Type(const std::vector<const char*>& keys) {
    for (const char* name : keys) {
        unsigned keycode = X_Keycode(name);
        ASSERT_NE(keycode, 0u) << name;
        XTest_KeyTap(keycode);
        Time_Sleep(0.15);
    }
}

// A dialog window of the message's size with the given labels, 0 if none comes.
unsigned long WaitDialog(const char* message, const std::vector<const char*>& labels, double timeout) {
    unsigned long window = Dialog_Wait(message, labels, timeout).window;
    if (window) Time_Sleep(0.2);  // drawn and holding the keyboard
    return window;
}

const char* const QUESTION = "Installation Complete. Press OK to reboot devkit.";

// Ring pixels inside the box, from a fresh grab; -1 when none could be taken.
int RingPixels(const InstallerRun& run, int x0, int y0, int x1, int y1) {
    Surface* shot = X_Grab(run.window);
    if (!shot) return -1;
    int n = 0;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) n += (Surface_GetPixel(shot, x, y) & 0xffffff) == FOCUS_RING_COLOUR;
    Surface_Free(shot);
    return n;
}

// The ring around tile i (picture and caption), within a margin of the slot.
bool RingOnTile(const InstallerRun& run, int i) {
    int cx = TILE_CENTRES[i][0], cy = TILE_CENTRES[i][1];
    for (double end = Now() + 3; Now() < end; Time_Sleep(0.05))
        if (RingPixels(run, cx - 80, cy - 40, cx + 80, cy + 80) > 100) return true;
    return false;
}

TEST(Tap, OnATileStartsTheInstallAndAKeyAnswersTheQuestion) {
    BoardReady();
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    Time_Sleep(0.3);
    TapTile(0);
    ASSERT_EQ(run.WaitFor(Seen::Progress, 20), Seen::Progress) << "the tap was lost";
    ASSERT_NE(WaitDialog(QUESTION, {"OK", "Cancel"}, 60), 0u) << "no reboot question";
    Type({"Return"});
    EXPECT_EQ(run.WaitExit(10), 0);
    EXPECT_TRUE(EndsWith(run.Stdout(), "Returning 0\n")) << run.Stdout();
    EXPECT_TRUE(CardHolds("ubuntu-12.04.xz"));
}

TEST(Tap, OnTheQuestionsButtons) {
    BoardReady();
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    Time_Sleep(0.3);
    TapTile(2);  // the rescue card: no question, the card comes out
    ASSERT_EQ(run.WaitFor(Seen::TakeOutCard, 60), Seen::TakeOutCard);
    ASSERT_EQ(Shell("simctl card remove"), 0);
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ASSERT_EQ(Shell("simctl card insert"), 0);

    Question question;
    for (bool ok : {false, true}) {
        TapTile(1);
        unsigned long dialog = WaitDialog(QUESTION, {"OK", "Cancel"}, 60);
        ASSERT_NE(dialog, 0u) << "no reboot question";
        int x = 0, y = 0;
        ASSERT_TRUE(X_WindowOrigin(dialog, &x, &y));
        XTest_Tap(x + (ok ? question.okX : question.cancelX), y + question.buttonY);
        XTest_Move(600, 140);
        if (!ok) {
            ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu) << "Cancel tapped, no menu";
        }
    }
    EXPECT_EQ(run.WaitExit(10), 0);
    EXPECT_TRUE(CardHolds("android-4.2.2.xz"));
}

// Escape pressed and released together, read in one pass, is still Escape.
TEST(Keyboard, EscapeTappedOnTheMenuQuits) {
    BoardReady();
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    Time_Sleep(0.3);
    XTest_KeyTap(KEY_ESCAPE);
    EXPECT_EQ(run.WaitExit(10), 1) << "the tapped Escape was lost";
    EXPECT_TRUE(EndsWith(run.Stdout(), "Returning 1\n")) << run.Stdout();
}

// Plain keys change nothing on the screen; the first navigation key shows the
// ring and changes nothing else.
TEST(Keyboard, MenuUnchangedUntilTheFirstNavigationKey) {
    BoardReady();
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    Time_Sleep(0.5);
    Surface* before = X_Grab(run.window);
    ASSERT_NE(before, nullptr);
    Type({"a", "q", "1"});
    Time_Sleep(0.3);
    Surface* after = X_Grab(run.window);
    ASSERT_NE(after, nullptr);
    int changed = 0;
    for (int i = 0; i < W * H; i++) changed += before->pixels[i] != after->pixels[i];
    EXPECT_EQ(changed, 0) << "plain keys changed the menu";

    Type({"Down"});  // the first navigation key only shows the ring
    ASSERT_TRUE(RingOnTile(run, 0));
    InstallerRun::SaveRoot("focus-ring");
    Surface* ringed = X_Grab(run.window);
    ASSERT_NE(ringed, nullptr);
    int other = 0;
    for (int i = 0; i < W * H; i++)
        other += before->pixels[i] != ringed->pixels[i] && (ringed->pixels[i] & 0xffffff) != FOCUS_RING_COLOUR;
    EXPECT_EQ(other, 0) << "the ring changed more than its own pixels";
    Surface_Free(before);
    Surface_Free(after);
    Surface_Free(ringed);
    EXPECT_EQ(run.Look(), Seen::Menu);
    Type({"Escape"});
    EXPECT_EQ(run.WaitExit(10), 1);
}

TEST(Keyboard, EveryTileFromTheKeyboard) {
    BoardReady();
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    Time_Sleep(0.3);

    // Ubuntu: Tab shows the ring on it, Enter picks it; Cancel by Right, Enter.
    Type({"Tab"});
    ASSERT_TRUE(RingOnTile(run, 0));
    Type({"Return"});
    ASSERT_NE(WaitDialog(QUESTION, {"OK", "Cancel"}, 60), 0u) << "no reboot question";
    Type({"Right", "Return"});
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu) << "Cancel by keys";
    EXPECT_TRUE(CardHolds("ubuntu-12.04.xz"));

    // The rescue card: Right from Ubuntu, Space picks.
    Type({"Right"});
    ASSERT_TRUE(RingOnTile(run, 2));
    Type({"space"});
    ASSERT_EQ(run.WaitFor(Seen::TakeOutCard, 60), Seen::TakeOutCard);
    EXPECT_TRUE(CardHolds("rescue.xz"));
    ASSERT_EQ(Shell("simctl card remove"), 0);
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ASSERT_EQ(Shell("simctl card insert"), 0);

    // Android: Left back to Ubuntu, Down to Android; Escape is the question's Cancel.
    Type({"Left", "Down"});
    ASSERT_TRUE(RingOnTile(run, 1));
    Type({"Return"});
    ASSERT_NE(WaitDialog(QUESTION, {"OK", "Cancel"}, 60), 0u) << "no reboot question";
    Type({"Escape"});
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu) << "Escape in the question";
    EXPECT_TRUE(CardHolds("android-4.2.2.xz"));

    // Once more, and Enter for OK.
    Type({"Return"});
    ASSERT_NE(WaitDialog(QUESTION, {"OK", "Cancel"}, 60), 0u) << "no reboot question";
    Type({"Return"});
    EXPECT_EQ(run.WaitExit(10), 0);
    EXPECT_TRUE(EndsWith(run.Stdout(), "Returning 0\n")) << run.Stdout();
}

TEST(Keyboard, AnErrorIsAnsweredFromTheKeyboard) {
    BoardReady();
    ASSERT_EQ(Shell("simctl fault 404 >/dev/null"), 0);
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    Time_Sleep(0.3);
    Type({"Tab", "Return"});
    unsigned long dialog = WaitDialog("File not found (Error 404)", {"OK"}, 30);
    if (!dialog) InstallerRun::SaveRoot("no-error-dialog");
    ASSERT_NE(dialog, 0u) << "no error dialog";
    Type({"Escape"});  // no Cancel to press
    Time_Sleep(0.3);
    int x = 0, y = 0;
    EXPECT_TRUE(X_WindowOrigin(dialog, &x, &y)) << "Escape closed a dialog without Cancel";
    Type({"Return"});
    Shell("simctl fault none >/dev/null");
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    Type({"Escape"});
    EXPECT_EQ(run.WaitExit(10), 1);
}

}  // namespace

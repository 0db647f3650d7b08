// The modal dialog under a private Xvfb: the dialog runs in a child process
// (it blocks until answered) while the test finds its window by the size the
// layout rule gives, clicks it with XTest and reads its pixels back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/hand_screen.h"
#include "tests/support/xserver.h"
#include "tests/support/xtap.h"

namespace {

using SurfacePtr = std::unique_ptr<Surface, SurfaceDeleter>;

// One server for the whole suite, started before its first test and stopped after its last.
XvfbServer* server;

// Saves a window's picture into <build>/ui-shots/ for a look.
void Window_Shot(const std::string& name, unsigned long window) {
    std::string dir = std::string(DEVKIT_BINARY_DIR) + "/ui-shots";
    // The result is ignored because the directory usually exists already. A window that cannot be
    // grabbed just leaves no picture and fails nothing.
    mkdir(dir.c_str(), 0755);
    if (Surface* shot = X_Grab(window)) {
        Image_SavePng(shot, (dir + "/" + name + ".png").c_str(), true);
        Surface_Free(shot);
    }
}

struct DialogTest : ::testing::Test {
    static void SetUpTestSuite() { server = new XvfbServer(1024, 768); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // A server that did not start leaves its display name empty; the assertion stops each test
    // here instead of letting it wait for windows.
    void SetUp() override { ASSERT_FALSE(server->display.empty()); }
};

int Run(Screen* parent, const char* message, const std::vector<const char*>& labels) {
    // Dialog_Run takes its labels as variable arguments, so a vector has to be spelled out by
    // count. With more than three labels the first three are used.
    switch (labels.size()) {
        case 0: return Dialog_Run(parent, message, 0);
        case 1: return Dialog_Run(parent, message, 1, labels[0]);
        case 2: return Dialog_Run(parent, message, 2, labels[0], labels[1]);
        default: return Dialog_Run(parent, message, 3, labels[0], labels[1], labels[2]);
    }
}

// Layout by the dialog's rule, for finding and clicking it.
struct Layout {
    int width, height, widest;
    explicit Layout(const Screen* parent, const char* message, const std::vector<const char*>& labels) {
        widest = 0;
        for (const char* l : labels) widest = std::max(widest, Font_TextWidth(parent->font, l));
        int n = int(labels.size());
        // All buttons share the width of the widest label. With labels up to 40 pixels and a
        // message of 300, two buttons need 2 * 66 = 132, so the message decides and the width is
        // 332. A cellHeight of 16 gives a height of 88.
        width = std::max(n * (widest + 26), Font_TextWidth(parent->font, message)) + 32;
        height = 2 * parent->font->cellHeight + 56;
    }
    // Window coordinates of a point inside button i (from 1), on row 56.
    int ButtonX(int n, int i) const {
        // Two buttons sit at the two ends, other counts in a row from the left. In a window 332
        // wide with 40 pixel labels, the second of two starts at 242 and is clicked at 252; the
        // third of three is clicked at 24 + 132 + 10 = 166.
        if (n == 2) return i == 1 ? 20 + 10 : width - widest - 50 + 10;
        return 24 + (i - 1) * (widest + 26) + 10;
    }
};

// A dialog running in a forked child, with its window found from outside by size. Members take
// window coordinates and add the origin, since XTest works in root coordinates. The child ends
// through Result(), or is killed by the destructor when a test stops early.
struct Dialog {
    pid_t pid = -1;
    unsigned long window = 0;
    int x = 0, y = 0;
    int width, height;

    Dialog(Screen* parent, const char* message, const std::vector<const char*>& labels, const Layout& layout)
        : width(layout.width), height(layout.height) {
        pid = fork();
        // An exit status cannot be negative, so the result travels 2 higher: -1 leaves as 1 and
        // the first button as 2. With _exit the child skips the cleanup it inherited from the test
        // program, which would otherwise run twice.
        if (pid == 0) _exit(Run(parent, message, labels) + 2);
        // The window stays 0 when none appears in 10 seconds, and the tests assert on it before
        // they click.
        window = X_FindWindowBySize(layout.width, layout.height, 10.0);
        if (window) X_WindowOrigin(window, &x, &y);
    }
    ~Dialog() {
        // Result() sets pid to -1 once it has collected the child, so a finished one is not
        // signalled again.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Button 1 held over three dialog passes, so press and release never share one.
    void Click(int wx, int wy) {
        XTest_Move(x + wx, y + wy);
        Time_Sleep(0.05);
        XTest_Button(1, true);
        Time_Sleep(0.15);
        XTest_Button(1, false);
        Time_Sleep(0.05);
    }
    // Press and release sent together, as a VNC client or a quick tap does.
    void Tap(int wx, int wy) { XTest_Tap(x + wx, y + wy); }
    // Key taps sent back to back; the dialog has taken the keyboard by the time it shows.
    void Keys(const std::vector<const char*>& names) {
        Time_Sleep(0.1);
        for (const char* name : names) {
            unsigned keycode = X_Keycode(name);
            EXPECT_NE(keycode, 0u) << name;
            // This keysym is what Tab gives with Shift held, so it is typed as the Tab key with
            // Shift around it.
            if (std::string(name) == "ISO_Left_Tab")
                XTest_ShiftKeyTap(X_Keycode("Tab"));
            else
                XTest_KeyTap(keycode);
        }
    }
    // With WNOHANG, waitpid returns 0 only while the child exists and has not ended.
    bool Running() { return waitpid(pid, nullptr, WNOHANG) == 0; }
    // The dialog's result, or -100 when it has not returned within 10 s.
    int Result() {
        int status = 0;
        for (int i = 0; i < 1000; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Marks the child as collected for the destructor.
                pid = -1;
                // Let the server drop the window, so the next dialog of this size is not mistaken for it.
                for (int j = 0; j < 200 && X_FindWindowBySize(width, height, 0); j++) Time_Sleep(0.01);
                // Takes the 2 off again: status 3 is result 1, the second button. A child ended by
                // a signal gives -101, which no test expects.
                return WIFEXITED(status) ? WEXITSTATUS(status) - 2 : -101;
            }
            Time_Sleep(0.01);
        }
        return -100;
    }
};

TEST_F(DialogTest, ButtonsGiveTheirIndexOtherClicksDoNothing) {
    struct Point {
        int x, y;  // window coordinates; x < 0: inside button -x
    };
    struct Case {
        const char* name;
        int panelStyle;
        const char* message;
        std::vector<const char*> labels;
        std::vector<Point> ignored;  // clicks that must not end it
        int button;                  // then this one (from 1)
    };
    const Case cases[] = {
        {"OK of two", 0, "Installation Complete. Press OK to reboot devkit.", {"OK", "Cancel"}, {}, 1},
        {"Cancel of two", 0, "Installation Complete. Press OK to reboot devkit.", {"OK", "Cancel"}, {}, 2},
        {"single OK", 0, "Connection timed out", {"OK"}, {}, 1},
        {"third of three", 0, "Pick one", {"One", "Two", "Three"}, {}, 3},
        {"message and background ignored, shaded look",
         1,
         "Connection timed out",
         {"OK", "Cancel"},
         {{0, 27}, {5, 5}, {12, 80}, {-1, 0}},
         1},
    };
    for (const Case& c : cases) {
        // The child gets its own copy of this screen at the fork, so everything about its look
        // must be set before the Dialog is made.
        HandScreen parent(1024, 768);
        parent->panelStyle = int16_t(c.panelStyle);
        Layout layout(parent, c.message, c.labels);
        Dialog dialog(parent, c.message, c.labels, layout);
        ASSERT_NE(dialog.window, 0u) << c.name << ": no window of " << layout.width << "x" << layout.height;
        // The dialog stands centred on a parent of 1024x768, whose middle is 512, 384.
        EXPECT_EQ(dialog.x, 512 - layout.width / 2) << c.name;
        EXPECT_EQ(dialog.y, 384 - layout.height / 2) << c.name;
        for (Point p : c.ignored) {
            // An x of 0 stands for the middle, and a negative one for the column 6 pixels from the
            // right edge, which lies beyond the last button. A y of 0 stands for the button row,
            // 56.
            int x = p.x == 0 ? layout.width / 2 : p.x < 0 ? layout.width - 6 : p.x;
            dialog.Click(x, p.y == 0 ? 56 : p.y);
            // Click() sleeps after the release, which gives a dialog that wrongly took the click
            // time to end before this looks.
            EXPECT_TRUE(dialog.Running()) << c.name << ": click at " << x << "," << p.y << " ended it";
        }
        int n = int(c.labels.size());
        dialog.Click(layout.ButtonX(n, c.button), 56);
        // Buttons count from 1 in the table and from 0 in the result.
        EXPECT_EQ(dialog.Result(), c.button - 1) << c.name;
    }
}

TEST_F(DialogTest, TapOnAButtonAnswersIt) {
    const char* message = "Installation Complete. Press OK to reboot devkit.";
    std::vector<const char*> labels = {"OK", "Cancel"};
    for (int button : {1, 2}) {
        HandScreen parent(1024, 768);
        parent->panelStyle = 1;
        Layout layout(parent, message, labels);
        Dialog dialog(parent, message, labels, layout);
        ASSERT_NE(dialog.window, 0u);
        Time_Sleep(0.1);
        dialog.Tap(layout.width / 2, 27);  // the message: nothing
        // Time for a dialog that took the tap on the message as an answer to exit, so that the
        // check below can notice it.
        Time_Sleep(0.15);
        EXPECT_TRUE(dialog.Running());
        dialog.Tap(layout.ButtonX(2, button), 56);
        EXPECT_EQ(dialog.Result(), button - 1) << "button " << button;
    }
}

// The focus starts on the first button. Arrows stop at the ends, so three times Right over three
// buttons goes 1, 2, 2; Tab wraps, so twice Tab over two goes 1, 0.
TEST_F(DialogTest, KeysMoveBetweenTheButtonsAndPressTheFocusedOne) {
    struct Case {
        const char* name;
        std::vector<const char*> labels;
        std::vector<const char*> keys;
        int result;  // -100: still running
    } cases[] = {
        {"Enter presses OK at first", {"OK", "Cancel"}, {"Return"}, 0},
        {"Space too", {"OK", "Cancel"}, {"space"}, 0},
        {"Right, Enter", {"OK", "Cancel"}, {"Right", "Return"}, 1},
        {"Right, Left, Enter", {"OK", "Cancel"}, {"Right", "Left", "Return"}, 0},
        {"Left stops at the first", {"OK", "Cancel"}, {"Left", "Return"}, 0},
        {"Tab wraps round", {"OK", "Cancel"}, {"Tab", "Tab", "Return"}, 0},
        {"Shift+Tab goes back round", {"OK", "Cancel"}, {"ISO_Left_Tab", "Return"}, 1},
        {"Escape is Cancel", {"OK", "Cancel"}, {"Escape"}, 1},
        {"Escape where no Cancel", {"OK"}, {"Escape"}, -100},
        {"other keys do nothing", {"OK", "Cancel"}, {"a", "Up", "Down"}, -100},
        {"Right stops at the last", {"One", "Two", "Three"}, {"Right", "Right", "Right", "Return"}, 2},
        {"Cancel found among three", {"Retry", "Cancel", "OK"}, {"Escape"}, 1},
    };
    for (const Case& c : cases) {
        HandScreen parent(1024, 768);
        Layout layout(parent, "Pick one", c.labels);
        Dialog dialog(parent, "Pick one", c.labels, layout);
        ASSERT_NE(dialog.window, 0u) << c.name;
        dialog.Keys(c.keys);
        // For keys that must not answer, the dialog has to be alive a moment later. Return must
        // then still give the first button, which shows that the focus did not move and that keys
        // are still taken.
        if (c.result == -100) {
            Time_Sleep(0.3);
            EXPECT_TRUE(dialog.Running()) << c.name;
            dialog.Keys({"Return"});
            EXPECT_EQ(dialog.Result(), 0) << c.name << ": then Enter";
        } else {
            EXPECT_EQ(dialog.Result(), c.result) << c.name;
        }
    }
}

// No ring until a key moves the focus; then one around the focused button
// only, outside its outline.
TEST_F(DialogTest, FocusRingShowsFromTheFirstKey) {
    const char* message = "Installation Complete. Press OK to reboot devkit.";
    std::vector<const char*> labels = {"OK", "Cancel"};
    HandScreen parent(1024, 768);
    parent->panelStyle = 1;
    Screen_SetColour(parent, 208, 208, 208);
    Layout layout(parent, message, labels);
    Dialog dialog(parent, message, labels, layout);
    ASSERT_NE(dialog.window, 0u);
    // Counts pixels of the ring's colour between two columns over the full height. A failed grab
    // gives -1, which ends the waiting loops below and fails each check.
    auto ringPixels = [&](int x0, int x1) {
        int n = 0;
        SurfacePtr grab(X_Grab(dialog.window));
        if (!grab) return -1;
        for (int y = 0; y < grab->height; y++)
            for (int x = x0; x < x1 && x < grab->width; x++) n += grab->pixels[y * grab->width + x] == FOCUS_RING_COLOUR;
        return n;
    };
    // OK lies in the left half and Cancel in the right, so counting by halves tells whose ring is
    // showing.
    int w = layout.width, split = w / 2;
    // Leaves the dialog time to draw; a window still empty would pass the next check for the wrong
    // reason.
    Time_Sleep(0.3);
    EXPECT_EQ(ringPixels(0, w), 0) << "a ring before any key";
    dialog.Keys({"Right"});
    int right = 0;
    // The child draws in its own time, so the ring is polled for up to about 2 seconds. The other
    // half is checked only after the ring has shown up.
    for (int i = 0; i < 100 && right == 0; i++, Time_Sleep(0.02)) right = ringPixels(split, w);
    EXPECT_GT(right, 0) << "no ring around Cancel";
    EXPECT_EQ(ringPixels(0, split), 0) << "ring near OK too";
    Window_Shot("dialog-focus-cancel", dialog.window);
    dialog.Keys({"Left"});
    int left = 0;
    // Waiting for the new ring first means the repaint has happened when the right half is checked
    // for remains of the old one.
    for (int i = 0; i < 100 && left == 0; i++, Time_Sleep(0.02)) left = ringPixels(0, split);
    EXPECT_GT(left, 0) << "no ring around OK";
    EXPECT_EQ(ringPixels(split, w), 0) << "ring left behind at Cancel";
    dialog.Keys({"Return"});
    EXPECT_EQ(dialog.Result(), 0);
}

TEST_F(DialogTest, WidthFollowsTheWiderOfMessageAndButtons) {
    struct Case {
        const char* name;
        const char* message;
        std::vector<const char*> labels;
        bool messageSets;
    };
    const Case cases[] = {
        {"wide message", "This message is a good deal wider than both of the buttons", {"OK", "Cancel"}, true},
        {"wide labels", "Sure?", {"OK", "Cancel the whole installation"}, false},
    };
    for (const Case& c : cases) {
        HandScreen parent(1024, 768);
        Layout layout(parent, c.message, c.labels);
        int m = Font_TextWidth(parent->font, c.message);
        // Checks the table itself: the message must decide the width exactly in the case that says
        // so. That the dialog agrees is shown by finding its window at this size.
        EXPECT_EQ(layout.width == m + 32, c.messageSets) << c.name;
        Dialog dialog(parent, c.message, c.labels, layout);
        ASSERT_NE(dialog.window, 0u) << c.name << ": no window of " << layout.width << "x" << layout.height;
        // The place of the second button depends on the width, so this click also checks the
        // layout at the right end.
        dialog.Click(layout.ButtonX(2, 2), 56);
        EXPECT_EQ(dialog.Result(), 1) << c.name;
    }
}

TEST_F(DialogTest, WideSecondButtonEndsAtWidthMinus38) {
    HandScreen parent(1024, 768);
    Screen_SetColour(parent, 208, 208, 208);
    std::vector<const char*> labels = {"OK", "Cancel the whole installation"};
    Layout layout(parent, "Sure?", labels);
    Dialog dialog(parent, "Sure?", labels, layout);
    ASSERT_NE(dialog.window, 0u);
    int w = layout.width;
    // Right ring of the button is dark (grey 208 halved), the face beyond it the base.
    uint32_t edge = 0, beyond = 0;
    // The button starts at w - widest - 50 and is widest + 12 wide, so its right edge falls on w -
    // 38. Grey 208 is 0xd0, and half of it, 104, is 0x68. The loop waits for the drawing.
    for (int i = 0; i < 100 && edge != 0x686868; i++, Time_Sleep(0.02)) edge = X_Pixel(dialog.window, w - 38, 56);
    // Read after the edge has appeared, when the dialog has been drawn.
    beyond = X_Pixel(dialog.window, w - 37, 56);
    EXPECT_EQ(edge, 0x686868u);
    EXPECT_EQ(beyond, 0xd0d0d0u);
    // The last column that still belongs to the button, so the click must answer Cancel.
    dialog.Click(w - 39, 56);  // the region's right edge is exclusive
    EXPECT_EQ(dialog.Result(), 1);
}

TEST_F(DialogTest, PercentSignShownUnchanged) {
    HandScreen parent(1024, 768);
    Screen_SetColour(parent, 130, 60, 0);
    // If the message were used as a format, %s and %d would ask for arguments that were not
    // passed, and the picture would differ.
    const char* message = "Wrote 100% of %s %d";
    std::vector<const char*> labels = {"OK", "Cancel"};
    Layout layout(parent, message, labels);
    Dialog dialog(parent, message, labels, layout);
    ASSERT_NE(dialog.window, 0u);

    // The frame as the dialog should draw it, the message as literal text.
    int w = layout.width, h = layout.height;
    // The expected picture is built in this process at the dialog's size, with the same drawing
    // calls and colour, so it can be compared pixel by pixel.
    HandScreen expected(w, h);
    Screen_SetColour(expected, 130, 60, 0);
    Screen_Background(expected);
    int m = Font_TextWidth(expected->font, message);
    // Centred 3 pixels right of the middle: a width of 332 and a message of 300 put the text at
    // 166 + 3 - 150 = 19.
    Font_DrawText(expected->font, expected->target, w / 2 + 3 - (m + 1) / 2, 27 - 8, message, 0);
    Screen_Button(expected, 1, 20, -44, "OK");
    // The left edge that ButtonX assumes for the second of two buttons, without its 10 pixels
    // inward.
    Screen_Button(expected, 2, w - layout.widest - 50, -44, "Cancel");
    std::vector<uint32_t> want = expected.Pixels();
    // X_Grab clears the top byte, so it must be cleared here too or equal colours would compare
    // unequal.
    for (uint32_t& p : want) p &= 0xffffff;

    std::vector<uint32_t> got;
    // A grab can catch a half-drawn frame, so it is repeated until the pictures match or about 2
    // seconds have passed.
    for (int i = 0; i < 100 && got != want; i++, Time_Sleep(0.02)) {
        SurfacePtr grab(X_Grab(dialog.window));
        if (grab) got = Hand_Pixels(grab.get());
    }
    EXPECT_TRUE(got == want) << "dialog picture differs from the expected frame";
    dialog.Click(layout.ButtonX(2, 1), 56);
    EXPECT_EQ(dialog.Result(), 0);
}

TEST_F(DialogTest, NoButtonsReturnsAtOnce) {
    HandScreen parent(1024, 768);
    // Called without a child process, because with no buttons the dialog must return instead of
    // waiting; if it did wait, the test program would hang here. A negative count is treated like
    // zero.
    EXPECT_EQ(Dialog_Run(parent, "nothing to ask", 0), -1);
    EXPECT_EQ(Dialog_Run(parent, "nothing to ask", -3), -1);
}

// A plain TEST, since it needs no server and must not depend on the suite's. Without a display the
// dialog returns instead of blocking, so it too runs in this process.
TEST(DialogNoServer, ReturnsMinusOne) {
    // Copied into a string because setenv may invalidate the pointer getenv returned. The value is
    // put back at the end for whatever runs next.
    std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    setenv("DISPLAY", X_UnusedDisplay().c_str(), 1);
    HandScreen parent(1024, 768);
    EXPECT_EQ(Dialog_Run(parent, "Connection timed out", 1, "OK"), -1);
    setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace

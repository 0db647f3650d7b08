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
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/hand_screen.h"
#include "tests/support/xserver.h"
#include "tests/support/xtap.h"

namespace {

using SurfacePtr = std::unique_ptr<Surface, SurfaceDeleter>;

// Each dialog test works out a layout in the test process, forks a child that blocks in
// Dialog_Run, drives its window through XTest and reads the answer from the child's exit status.
// The geometry tests need no server and check Dialog_Geometry's numbers directly. This pointer is
// the state the two server fixtures share: SetUpTestSuite sets it, and TearDownTestSuite deletes
// and clears it before the other suite starts one of another size. Starting the server also points
// DISPLAY at it, and the forked children inherit that, so a fork must come after the server is up.
XvfbServer* server;

// Saves a window's picture into <build>/ui-shots/ for a look.
void Window_Shot(const std::string& name, unsigned long window) {
    std::string dir = std::string(DEVKIT_BINARY_DIR) + "/ui-shots";
    // The result is ignored because the directory usually exists already from an earlier shot. If
    // it cannot be made, only the picture is lost; no expectation depends on it.
    mkdir(dir.c_str(), 0755);
    // X_Grab hands over a new Surface or null, so this function frees it, and a window that cannot
    // be read just leaves no file.
    if (Surface* shot = X_Grab(window)) {
        Image_SavePng(shot, (dir + "/" + name + ".png").c_str(), true);
        Surface_Free(shot);
    }
}

// The suite shares one server because starting Xvfb for every test would be slow. Tests must
// therefore leave no dialog window behind, or the next search by size could find the old one.
struct DialogTest : ::testing::Test {
    static void SetUpTestSuite() { server = new XvfbServer(1024, 768); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // A failed server leaves display empty. A fatal failure in SetUp makes gtest skip the test
    // body, so no dialog is forked without a server to show it on.
    void SetUp() override { ASSERT_FALSE(server->display.empty()); }
};

// Dialog_Run takes its labels as separate trailing arguments, so the vector is spelled out by
// count. More than three labels would show just the first three; a case that needs more has to add
// a branch here.
int Run(Screen* parent, const char* message, const std::vector<const char*>& labels) {
    switch (labels.size()) {
        case 0: return Dialog_Run(parent, message, 0);
        case 1: return Dialog_Run(parent, message, 1, labels[0]);
        case 2: return Dialog_Run(parent, message, 2, labels[0], labels[1]);
        default: return Dialog_Run(parent, message, 3, labels[0], labels[1], labels[2]);
    }
}

// Where the dialog puts things over this parent, for finding and clicking it.
struct Layout {
    // Has to stay declared before width, height and widest: members are initialised in declaration
    // order, and those three are read from it.
    DialogGeometry g;
    int width, height, widest;
    // Uses the parent's font and target size, so the parent must be as large as the server's
    // screen. Otherwise the size worked out here would not match the window that Dialog searches
    // for.
    explicit Layout(const Screen* parent, const char* message, const std::vector<const char*>& labels)
        : g(Dialog_Geometry(parent->font, parent->target->width, parent->target->height, message,
                            int(labels.size()), labels.data())),
          width(g.width), height(g.height), widest(g.widest) {}
    // Window coordinates of the middle of button i (from 1).
    int ButtonX(int i) const { return (g.buttons[i - 1].x0 + g.buttons[i - 1].x1) / 2; }
    // The buttons stand in one row, so the first one serves for all. With a single line of text
    // they run from 44 to 69, and (44 + 69) / 2 = 56, the height that several tests click at
    // directly.
    int ButtonY() const { return (g.buttons[0].y0 + g.buttons[0].y1) / 2; }
};

// Owns one child process that shows a dialog. The constructor forks it and finds its window,
// Result collects its exit status, and the destructor kills it if nobody did. A window of 0 means
// that none appeared, so tests assert on it before they click.
struct Dialog {
    pid_t pid = -1;
    unsigned long window = 0;
    int x = 0, y = 0;
    int width, height;

    // childSetup runs in the dialog's process before it asks.
    Dialog(Screen* parent, const char* message, const std::vector<const char*>& labels, const Layout& layout,
           void (*childSetup)() = nullptr)
        : width(layout.width), height(layout.height) {
        // The child works on a copy of the parent Screen as it is at this moment, so style and
        // colour have to be set before a Dialog is constructed. If the fork fails, the search
        // below finds no window and the test's assertion reports it.
        pid = fork();
        if (pid == 0) {
            // Runs before the window exists, so a test that has seen the window knows the signal
            // handlers are already in place.
            if (childSetup) childSetup();
            // An exit status holds 0 to 255, so the result is shifted by 2: -1 unanswered becomes
            // 1, the first button 2, the second 3. _exit leaves without running the test program's
            // exit handlers or flushing its copied output buffers a second time.
            _exit(Run(parent, message, labels) + 2);
        }
        window = X_FindWindowBySize(layout.width, layout.height, 10.0);
        // The origin is read once, and clicks are given relative to it, so the window must not
        // move afterwards.
        if (window) X_WindowOrigin(window, &x, &y);
    }
    // Runs also when an ASSERT leaves the test early, which is how a dialog nobody answered gets
    // ended.
    ~Dialog() {
        // The check matters: kill with pid -1 would signal every process this user may signal. The
        // pid is -1 after a failed fork or once Result has collected the child.
        if (pid > 0) {
            // SIGKILL cannot be caught, whereas the stop tests install a handler for SIGTERM. The
            // waitpid after it keeps a zombie from staying behind.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Button 1 held over three dialog passes, so press and release never share one.
    void Click(int wx, int wy) {
        // Converts window coordinates to the root coordinates XTest needs. The pointer arrives
        // first and rests a moment, so the press is a separate event for the dialog.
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
            // A key name missing from the keymap fails here by name, instead of showing up later
            // as a dialog that did not answer.
            EXPECT_NE(keycode, 0u) << name;
            // ISO_Left_Tab is what the Tab key gives with Shift held. XTest sends bare keycodes
            // without modifiers, so Shift has to be pressed as well or the dialog would see a
            // plain Tab.
            if (std::string(name) == "ISO_Left_Tab")
                XTest_ShiftKeyTap(X_Keycode("Tab"));
            else
                XTest_KeyTap(keycode);
        }
    }
    // With WNOHANG, waitpid returns 0 while the child is still alive. If the child has ended, this
    // call collects its status, so a Result after it has nothing left to read and gives -100.
    bool Running() { return waitpid(pid, nullptr, WNOHANG) == 0; }
    // The dialog's result, or -100 when it has not returned within 10 s.
    int Result() {
        int status = 0;
        // 1000 passes of 10 ms make the 10 s limit. Polling keeps a dialog that hangs from hanging
        // the whole test program.
        for (int i = 0; i < 1000; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // The child is collected and the system may reuse its number, so the destructor
                // must no longer signal it.
                pid = -1;
                // Let the server drop the window, so the next dialog of this size is not mistaken for it.
                for (int j = 0; j < 200 && X_FindWindowBySize(width, height, 0); j++) Time_Sleep(0.01);
                // Undoes the shift made in the child: status 3 gives 1, status 1 gives -1. A child
                // that died from a signal gives -101, which keeps it apart from a dialog that
                // returned unanswered.
                return WIFEXITED(status) ? WEXITSTATUS(status) - 2 : -101;
            }
            Time_Sleep(0.01);
        }
        // pid is left as it was, so the destructor still ends the child.
        return -100;
    }
};

// Clicks a button by its place in the layout and expects its index from 0. The last case first
// clicks on the message, the background and the margin beside the last button, and checks after
// each click that the dialog is still up.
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
        HandScreen parent(1024, 768);
        // Set before the Dialog is made, since the fork copies the parent and later changes would
        // not reach the child.
        parent->panelStyle = int16_t(c.panelStyle);
        Layout layout(parent, c.message, c.labels);
        Dialog dialog(parent, c.message, c.labels, layout);
        ASSERT_NE(dialog.window, 0u) << c.name << ": no window of " << layout.width << "x" << layout.height;
        // The dialog is centred on the 1024x768 screen. The halves are integer divisions, so a
        // width of 401 gives 512 - 200 = 312.
        EXPECT_EQ(dialog.x, 512 - layout.width / 2) << c.name;
        EXPECT_EQ(dialog.y, 384 - layout.height / 2) << c.name;
        for (Point p : c.ignored) {
            // Turns a case's point into a click: x 0 is the middle of the window, a negative x is
            // 6 pixels in from the right edge, and y 0 is 56, the middle of the button row. So
            // {-1, 0} lands level with the buttons but in the 16-pixel margin to their right.
            int x = p.x == 0 ? layout.width / 2 : p.x < 0 ? layout.width - 6 : p.x;
            dialog.Click(x, p.y == 0 ? 56 : p.y);
            EXPECT_TRUE(dialog.Running()) << c.name << ": click at " << x << "," << p.y << " ended it";
        }
        dialog.Click(layout.ButtonX(c.button), layout.ButtonY());
        // Cases count buttons from 1, while the dialog's result counts from 0.
        EXPECT_EQ(dialog.Result(), c.button - 1) << c.name;
    }
}

// The same answers as with Click, but with motion, press and release sent together. A dialog that
// looked just at the button's present state once per pass would find it already up and miss the
// tap.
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
        // Gives the dialog time to act on the tap. Asked at once, Running could be true merely
        // because the events had not been read yet.
        Time_Sleep(0.15);
        EXPECT_TRUE(dialog.Running());
        dialog.Tap(layout.ButtonX(button), layout.ButtonY());
        EXPECT_EQ(dialog.Result(), button - 1) << "button " << button;
    }
}

// Each row starts from a fresh dialog with the focus on the first button, sends its keys back to
// back and compares the index returned. A result of -100 in a row means the keys must leave the
// dialog open.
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
        if (c.result == -100) {
            // A wrong answer needs time to show; without the pause the dialog would look open
            // simply because it had not read the keys.
            Time_Sleep(0.3);
            EXPECT_TRUE(dialog.Running()) << c.name;
            // Enter then shows that the dialog still responds and that the ignored keys left the
            // focus on the first button, which gives 0.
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
    // Counts ring-coloured pixels in columns x0 up to but not including x1, over the full height.
    // A failed grab gives -1 rather than 0, so the checks for no ring fail instead of passing on a
    // picture that was never read.
    auto ringPixels = [&](int x0, int x1) {
        int n = 0;
        SurfacePtr grab(X_Grab(dialog.window));
        if (!grab) return -1;
        for (int y = 0; y < grab->height; y++)
            for (int x = x0; x < x1 && x < grab->width; x++) n += grab->pixels[y * grab->width + x] == FOCUS_RING_COLOUR;
        return n;
    };
    // The message is wide enough to put OK left of the middle and Cancel right of it, so counting
    // each half tells which button has the ring.
    int w = layout.width, split = w / 2;
    // That no ring is there can be judged only once the dialog has had time to draw itself.
    Time_Sleep(0.3);
    EXPECT_EQ(ringPixels(0, w), 0) << "a ring before any key";
    dialog.Keys({"Right"});
    int right = 0;
    // Polls for up to 100 x 0.02 = 2 s, since the redraw happens in another process some time
    // after the key. It stops at the first nonzero count, and a failed grab's -1 then fails the
    // check below.
    for (int i = 0; i < 100 && right == 0; i++, Time_Sleep(0.02)) right = ringPixels(split, w);
    EXPECT_GT(right, 0) << "no ring around Cancel";
    EXPECT_EQ(ringPixels(0, split), 0) << "ring near OK too";
    Window_Shot("dialog-focus-cancel", dialog.window);
    dialog.Keys({"Left"});
    int left = 0;
    for (int i = 0; i < 100 && left == 0; i++, Time_Sleep(0.02)) left = ringPixels(0, split);
    EXPECT_GT(left, 0) << "no ring around OK";
    EXPECT_EQ(ringPixels(split, w), 0) << "ring left behind at Cancel";
    dialog.Keys({"Return"});
    EXPECT_EQ(dialog.Result(), 0);
}

// The width is the wider of the message and the row of buttons, plus 32 for margins. One case lets
// each side decide, and the click on the second button shows that the real window follows the same
// layout.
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
        // Compares two truths: the width equals message plus 32 exactly when the message is meant
        // to set it. With the long label the buttons need more room, so the equality must be
        // false.
        EXPECT_EQ(layout.width == m + 32, c.messageSets) << c.name;
        Dialog dialog(parent, c.message, c.labels, layout);
        ASSERT_NE(dialog.window, 0u) << c.name << ": no window of " << layout.width << "x" << layout.height;
        dialog.Click(layout.ButtonX(2), layout.ButtonY());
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
    // Polls until the dark edge is drawn, and only then reads the pixel beyond it, so both come
    // from a finished picture. 208 is 0xd0 and its half, 104, is 0x68.
    for (int i = 0; i < 100 && edge != 0x686868; i++, Time_Sleep(0.02)) edge = X_Pixel(dialog.window, w - 38, 56);
    beyond = X_Pixel(dialog.window, w - 37, 56);
    EXPECT_EQ(edge, 0x686868u);
    EXPECT_EQ(beyond, 0xd0d0d0u);
    dialog.Click(w - 39, 56);  // the region's right edge is exclusive
    EXPECT_EQ(dialog.Result(), 1);
}

// Were the message used as a printf format, %s and %d would read arguments that were not passed.
// The picture is compared with one whose text is drawn literally.
TEST_F(DialogTest, PercentSignShownUnchanged) {
    HandScreen parent(1024, 768);
    Screen_SetColour(parent, 130, 60, 0);
    const char* message = "Wrote 100% of %s %d";
    std::vector<const char*> labels = {"OK", "Cancel"};
    Layout layout(parent, message, labels);
    Dialog dialog(parent, message, labels, layout);
    ASSERT_NE(dialog.window, 0u);

    // The frame as the dialog should draw it, the message as literal text.
    int w = layout.width, h = layout.height;
    // A screen the size of the dialog, painted in this process. The colour has to be set before
    // the background is painted, and the background before text and buttons, which it would
    // otherwise cover.
    HandScreen expected(w, h);
    Screen_SetColour(expected, 130, 60, 0);
    Screen_Background(expected);
    int m = Font_TextWidth(expected->font, message);
    // Centres the text 3 pixels right of the middle, with half its width rounded up: at w = 200
    // and m = 51 it starts at 103 - 26 = 77. The 27 is the centre height the geometry tests expect
    // for a single line.
    Font_DrawText(expected->font, expected->target, w / 2 + 3 - (m + 1) / 2, 27 - 8, message, 0);
    Screen_Button(expected, 1, 20, -44, "OK");
    // The same rule OneLineWhereTheTextFits checks: the second button starts at the width less the
    // widest label less 50.
    Screen_Button(expected, 2, w - layout.widest - 50, -44, "Cancel");
    std::vector<uint32_t> want = expected.Pixels();
    // Grabbed pixels have a zero top byte, so it is cleared here too; otherwise equal colours
    // could compare as different.
    for (uint32_t& p : want) p &= 0xffffff;

    std::vector<uint32_t> got;
    // A grab may catch the window half drawn, so it is repeated until the whole frame matches or
    // about 2 s have passed. A null grab just costs one try.
    for (int i = 0; i < 100 && got != want; i++, Time_Sleep(0.02)) {
        SurfacePtr grab(X_Grab(dialog.window));
        if (grab) got = Hand_Pixels(grab.get());
    }
    EXPECT_TRUE(got == want) << "dialog picture differs from the expected frame";
    dialog.Click(layout.ButtonX(1), layout.ButtonY());
    EXPECT_EQ(dialog.Result(), 0);
}

// With no button there is nothing to answer, so a count of zero or less gives -1, the same as
// unanswered. It can run in the test process because it does not block.
TEST_F(DialogTest, NoButtonsReturnsAtOnce) {
    HandScreen parent(1024, 768);
    EXPECT_EQ(Dialog_Run(parent, "nothing to ask", 0), -1);
    EXPECT_EQ(Dialog_Run(parent, "nothing to ask", -3), -1);
}

// The program's stop signal as the installer catches it: a flag, and a
// pipe written so that a wait ends at once (or none, then the next pass).
volatile sig_atomic_t stopRaised;
// Stop_Catch fills this in the child, after the fork. The test process keeps -1 in both ends, so
// every case starts without a pipe.
int stopPipe[2] = {-1, -1};

// The flag is set before the pipe is written, so whoever the byte wakes already finds it raised.
// Handlers may call only async-signal-safe functions, and write is one of them.
void Stop_Handler(int) {
    stopRaised = 1;
    if (stopPipe[1] >= 0) {
        ssize_t ignored = write(stopPipe[1], "!", 1);
        (void)ignored;
    }
}

// Runs in a child process, before Dialog_Run. The pipe is made before the handlers are installed,
// so a signal caught by them finds it ready. Exit status 101 would reach the test as 99, which no
// case expects.
void Stop_Catch(bool wake) {
    if (wake && pipe(stopPipe) != 0) _exit(101);
    signal(SIGTERM, Stop_Handler);
    signal(SIGINT, Stop_Handler);
    // Without a pipe the descriptor is -1, and the dialog has to notice the flag by itself at its
    // next pass.
    Dialog_StopOn(&stopRaised, wake ? stopPipe[0] : -1);
}

// A signal that ends the program ends the dialog unanswered, whichever kind
// is up; a flag raised before one is asked shows none.
TEST_F(DialogTest, AStopSignalEndsItUnanswered) {
    struct Case {
        const char* name;
        int signal;
        void (*setup)();
        std::vector<const char*> labels;
    } cases[] = {
        {"TERM, the wait woken", SIGTERM, [] { Stop_Catch(true); }, {"OK", "Cancel"}},
        {"INT, at the next pass", SIGINT, [] { Stop_Catch(false); }, {"OK"}},
        {"TERM, three buttons", SIGTERM, [] { Stop_Catch(true); }, {"Stop", "Continue", "Help"}},
    };
    for (const Case& c : cases) {
        HandScreen parent(1024, 768);
        Layout layout(parent, "Installation Complete. Press OK to reboot devkit.", c.labels);
        Dialog dialog(parent, "Installation Complete. Press OK to reboot devkit.", c.labels, layout, c.setup);
        ASSERT_NE(dialog.window, 0u) << c.name;
        // Shows that the dialog was up and waiting, so that its end can be put down to the signal
        // sent next.
        Time_Sleep(0.2);
        EXPECT_TRUE(dialog.Running()) << c.name;
        kill(dialog.pid, c.signal);
        // -1 means that Dialog_Run returned by itself. Had the signal killed the process, Result
        // would give -101.
        EXPECT_EQ(dialog.Result(), -1) << c.name;
    }
    // Forked by hand rather than through Dialog, whose constructor would spend 10 s looking for a
    // window that must not appear.
    pid_t child = fork();
    if (child == 0) {
        HandScreen parent(1024, 768);
        Stop_Catch(true);
        // raise returns after the handler has run, so the flag is already set when Dialog_Run is
        // called.
        raise(SIGTERM);
        _exit(Dialog_Run(parent, "Connection timed out", 1, "OK") + 2);
    }
    int status = 0;
    bool ended = false;
    // Waits up to 500 x 10 ms = 5 s. The comparison binds before the assignment, so ended says
    // whether waitpid returned this child.
    for (int i = 0; i < 500 && !(ended = waitpid(child, &status, WNOHANG) == child); i++) Time_Sleep(0.01);
    // A dialog that was shown after all would wait for good, so it is killed here. ended stays
    // false and the check below fails.
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    // Status 1 is the result -1 shifted by 2.
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 1) << "raised before: a dialog was asked";
}

// The text of a line as the dialog shows it.
std::string Line_Text(const char* message, const DialogLine& line) {
    return std::string(message + line.start, size_t(line.length)) + (line.cut ? "..." : "");
}

// What every dialog keeps to on every screen: inside the screen, each line
// inside the dialog with its margins, the buttons whole, left to right and
// apart, below the text.
void Expect_Fits(const Font* font, const DialogGeometry& g, int sw, int sh, const char* message, const char* what) {
    EXPECT_GE(g.x, 0) << what;
    EXPECT_GE(g.y, 0) << what;
    EXPECT_LE(g.x + g.width, sw) << what;
    EXPECT_LE(g.y + g.height, sh) << what;
    int lh = font->cellHeight;
    for (int i = 0; i < g.lineCount; i++) {
        int w = Font_TextWidth(font, Line_Text(message, g.lines[i]).c_str());
        // The 32 is a margin of 16 on either side.
        EXPECT_LE(w + 32, g.width) << what << ": line " << i;
        EXPECT_EQ(g.lines[i].centreX, g.width / 2 + 3) << what;
        if (i > 0) {
            EXPECT_GE(g.lines[i].centreY - g.lines[i - 1].centreY, lh) << what << ": lines overlap";
        }
    }
    // centreY is the middle of a line, so half a cell further down is the bottom of the text, and
    // the buttons must start below it.
    int textBottom = g.lines[g.lineCount - 1].centreY + lh / 2;
    for (int i = 0; i < g.buttonCount; i++) {
        const DialogButton& b = g.buttons[i];
        EXPECT_GE(b.x0, 16) << what << ": button " << i;
        EXPECT_LE(b.x1, g.width - 16) << what << ": button " << i;
        EXPECT_GT(b.y0, textBottom) << what << ": button " << i << " over the text";
        EXPECT_LE(b.y1, g.height - 16) << what << ": button " << i;
        if (i > 0) {
            // At least 5 pixels lie between neighbours, which leaves room for the focus ring drawn
            // outside a button's outline.
            EXPECT_GT(b.x0, g.buttons[i - 1].x1 + 4) << what << ": buttons " << i - 1 << " and " << i;
        }
    }
}

// Pins the exact numbers for a dialog with one line of text: height 88, text centred at 27,
// buttons from 44 to 69, and the whole centred on the screen.
TEST(DialogGeometry, OneLineWhereTheTextFits) {
    Font* font = Font_CreateBuiltin();
    struct Case {
        const char* message;
        std::vector<const char*> labels;
        int sw, sh;
    } cases[] = {
        {"Installation Complete. Press OK to reboot devkit.", {"OK", "Cancel"}, 1024, 768},
        {"Installation Complete. Press OK to reboot devkit.", {"OK", "Cancel"}, 800, 480},
        {"Stop the installation? The card will not start until an image is written again.", {"Stop", "Continue"}, 800, 480},
        {"File not found (Error 404)", {"OK"}, 800, 480},
        {"Sure?", {"OK", "Cancel the whole installation"}, 1024, 768},
        {"The image does not match its block map, so the card was left unbootable. Tell its publisher. (devkit-write exit 5)",
         {"OK"}, 1024, 768},
    };
    for (const Case& c : cases) {
        int n = int(c.labels.size());
        DialogGeometry g = Dialog_Geometry(font, c.sw, c.sh, c.message, n, c.labels.data());
        int b = 0;
        for (const char* l : c.labels) b = std::max(b, Font_TextWidth(font, l));
        // Every button gets the widest label's width b plus 26, and the larger of row and message
        // gets 32 for margins. With b = 48, two buttons need 148; a message of 400 wins, so w is
        // 432 and the second button starts at 432 - 48 - 50 = 334.
        int w = std::max(n * (b + 26), Font_TextWidth(font, c.message)) + 32;
        ASSERT_EQ(g.lineCount, 1) << c.message;
        // Also shows that the line is not cut, because a cut one would have dots at its end.
        EXPECT_EQ(Line_Text(c.message, g.lines[0]), c.message);
        EXPECT_EQ(g.width, w) << c.message;
        EXPECT_EQ(g.height, 88) << c.message;
        EXPECT_EQ(g.x, c.sw / 2 - w / 2) << c.message;
        EXPECT_EQ(g.y, c.sh / 2 - 44) << c.message;
        EXPECT_EQ(g.lines[0].centreY, 27) << c.message;
        EXPECT_EQ(g.buttons[0].x0, n == 2 ? 20 : 24) << c.message;
        if (n == 2) {
            EXPECT_EQ(g.buttons[1].x0, w - b - 50) << c.message;
        }
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(g.buttons[i].y0, 44) << c.message;
            EXPECT_EQ(g.buttons[i].y1, 69) << c.message;
        }
        Expect_Fits(font, g, c.sw, c.sh, c.message, c.message);
    }
    Font_Free(font);
}

// Too wide for the screen: lines that fit, broken only at spaces (the words
// come back whole, in order), as few as fit, and a dialog that grows down.
TEST(DialogGeometry, LongTextsWrapAtSpacesAndTheDialogGrows) {
    Font* font = Font_CreateBuiltin();
    struct Case {
        const char* message;
        std::vector<const char*> labels;
        int sw, sh;
        int lines;
    } cases[] = {
        {"The image does not match its block map, so the card was left unbootable. Tell its publisher. (devkit-write exit 5)",
         {"OK"}, 800, 480, 2},
        {"The image does not match its block map, so the card was left unbootable. Tell its publisher. (devkit-write exit 5)",
         {"OK", "Cancel"}, 640, 480, 2},
        {"The image does not match its block map, so the card was left unbootable. Tell its publisher. (devkit-write exit 5)",
         {"OK"}, 320, 480, 4},
        {"The card stopped answering while it was read back. Try another card. (no answer for 10 s near 8 MB)",
         {"OK"}, 800, 480, 2},
        {"one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen "
         "seventeen eighteen nineteen twenty twenty-one twenty-two twenty-three twenty-four twenty-five",
         {"Stop", "Continue"}, 480, 480, 4},
    };
    for (const Case& c : cases) {
        std::string what = std::to_string(c.sw) + "x" + std::to_string(c.sh) + ": " + c.message;
        DialogGeometry g = Dialog_Geometry(font, c.sw, c.sh, c.message, int(c.labels.size()), c.labels.data());
        EXPECT_EQ(g.lineCount, c.lines) << what;
        std::string joined;
        for (int i = 0; i < g.lineCount; i++) {
            EXPECT_FALSE(g.lines[i].cut) << what;
            // Joins the lines with one space, the one dropped at each break. A lost word or a
            // space kept at a line's end makes the result differ from the message.
            joined += (i ? " " : "") + Line_Text(c.message, g.lines[i]);
            if (i + 1 < g.lineCount) {
                // the next word would not have fitted on this line, or the
                // line ends a sentence or stops before a parenthesis and
                // fills at least half the room
                std::string text = Line_Text(c.message, g.lines[i]);
                const char* next = c.message + g.lines[i + 1].start;
                // The next word runs to the next space, or to the end of the message if there is
                // none.
                std::string word(next, strcspn(next, " "));
                int w = Font_TextWidth(font, (text + " " + word).c_str());
                bool seam = text.back() == '.' || text.back() == '?' || next[0] == '(';
                // The dialog leaves 80 pixels of the screen's width free and 32 of its own for
                // margins: 688 for text at 800, 208 at 320.
                int room = c.sw - 80 - 32;
                bool full = w > room;
                // Doubles the width instead of halving the room, so nothing is lost to rounding:
                // with 688, a line of 344 passes and one of 343 does not.
                bool atSeam = seam && 2 * Font_TextWidth(font, text.c_str()) >= room;
                EXPECT_TRUE(full || atSeam) << what << ": line " << i << " broken early: " << text;
            }
        }
        EXPECT_EQ(joined, c.message) << what;
        // Each further line adds a cell height plus 4 to the 88 of a one-line dialog; with a cell
        // of 16, two lines would make 108.
        EXPECT_EQ(g.height, 88 + (g.lineCount - 1) * (font->cellHeight + 4)) << what;
        EXPECT_LE(g.width, c.sw - 80) << what;
        Expect_Fits(font, g, c.sw, c.sh, c.message, what.c_str());
    }
    Font_Free(font);
}

// Covers breaks that are not simply the last space that fits: newlines, sentence ends, a
// parenthesis, a word wider than the line, and more text than the screen can hold.
TEST(DialogGeometry, LinesBreakAtSeamsNewlinesOrWhereTheyMust) {
    Font* font = Font_CreateBuiltin();
    const char* ok[] = {"OK"};
    struct Case {
        const char* name;
        std::string message;
        int sw, sh;
        std::vector<std::string> lines;  // empty: only checked to fit, the last line cut
    } cases[] = {
        {"a newline breaks the line", "First line.\nSecond line.", 1024, 768, {"First line.", "Second line."}},
        {"the detail whole on a line of its own",
         "The card stopped answering while it was read back. Try another card. (no answer for 10 s near 8 MB)", 800,
         480, {"The card stopped answering while it was read back. Try another card.", "(no answer for 10 s near 8 MB)"}},
        {"a sentence's end before the last space that fits",
         "The image does not match its block map, so the card was left unbootable. Tell its publisher. And more "
         "words.", 800, 480,
         {"The image does not match its block map, so the card was left unbootable. Tell its publisher.",
          "And more words."}},
        {"a word longer than the line is cut", std::string(200, 'W'), 800, 480, {}},
        {"more lines than the screen has room for", "", 800, 480, {}},
    };
    // Fills the last row, found by its index, with 400 words, so a row added before it means
    // changing the 4.
    for (int i = 0; i < 400; i++) cases[4].message += "word" + std::to_string(i) + " ";
    for (const Case& c : cases) {
        DialogGeometry g = Dialog_Geometry(font, c.sw, c.sh, c.message.c_str(), 1, ok);
        Expect_Fits(font, g, c.sw, c.sh, c.message.c_str(), c.name);
        if (!c.lines.empty()) {
            ASSERT_EQ(g.lineCount, int(c.lines.size())) << c.name;
            for (int i = 0; i < g.lineCount; i++) EXPECT_EQ(Line_Text(c.message.c_str(), g.lines[i]), c.lines[i]) << c.name;
            continue;
        }
        EXPECT_GT(g.lineCount, 1) << c.name;
        EXPECT_GT(g.height, 88) << c.name;
        EXPECT_LE(g.height, c.sh - 80) << c.name;
        // The room is used up when the line limit is reached or one more line would pass the
        // screen height less 80. At 480 the limit is 400: with a cell of 16, a height of 388 is
        // full because 408 would not fit.
        bool full = g.lineCount == DIALOG_LINES_MAX || g.height + font->cellHeight + 4 > c.sh - 80;
        // With no space to break at, the word is split between letters, so the pieces are joined
        // with nothing between them. Equality also shows that no piece ends in dots.
        if (c.message.find(' ') == std::string::npos) {
            // the pieces are the word, whole and in order
            std::string joined;
            for (int i = 0; i < g.lineCount; i++) joined += Line_Text(c.message.c_str(), g.lines[i]);
            EXPECT_EQ(joined, c.message) << c.name;
        } else {
            EXPECT_TRUE(full) << c.name << ": stopped short of the room";
            EXPECT_TRUE(g.lines[g.lineCount - 1].cut) << c.name << ": the last line does not say more was left";
        }
    }
    Font_Free(font);
}

// The message is a single "?", so the buttons alone decide the width. Expect_Fits then checks
// their margins and the gaps between them for one to four buttons.
TEST(DialogGeometry, ButtonsStayWholeAndApart) {
    Font* font = Font_CreateBuiltin();
    struct Case {
        std::vector<const char*> labels;
        int sw;
    } cases[] = {
        {{"OK", "No"}, 1024},         {{"One", "Two", "Three"}, 1024}, {{"OK"}, 1024},
        {{"A", "B", "C", "D"}, 800}, {{"Stop", "Continue"}, 800},
    };
    for (const Case& c : cases) {
        DialogGeometry g = Dialog_Geometry(font, c.sw, 480, "?", int(c.labels.size()), c.labels.data());
        std::string what = std::to_string(c.labels.size()) + " buttons, first " + c.labels[0];
        ASSERT_EQ(g.buttonCount, int(c.labels.size())) << what;
        Expect_Fits(font, g, c.sw, 480, "?", what.c_str());
    }
    Font_Free(font);
}

// At 800x480 a text too wide for one line shows on two, each where the
// geometry says, inside the screen; OK still answers it.
struct SmallScreenDialogTest : ::testing::Test {
    // The server's size must match the 800x480 parent in the test, because the layout, and with it
    // the window searched for, is worked out from the parent.
    static void SetUpTestSuite() { server = new XvfbServer(800, 480); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(server->display.empty()); }
};

TEST_F(SmallScreenDialogTest, LongTextWrapsInsideTheScreen) {
    const char* message =
        "The image does not match its block map, so the card was left unbootable. Tell its publisher. (devkit-write exit 5)";
    for (int look : {0, 1}) {
        HandScreen parent(800, 480);
        parent->panelStyle = int16_t(look);
        Screen_SetColour(parent, 208, 208, 208);
        std::vector<const char*> labels = {"OK"};
        Layout layout(parent, message, labels);
        // The rest of the test is about wrapped text, so it stops here if the message no longer
        // takes exactly two lines.
        ASSERT_EQ(layout.g.lineCount, 2);
        Dialog dialog(parent, message, labels, layout);
        ASSERT_NE(dialog.window, 0u) << "no window of " << layout.width << "x" << layout.height;
        EXPECT_EQ(dialog.x, layout.g.x);
        EXPECT_EQ(dialog.y, layout.g.y);

        HandScreen expected(layout.width, layout.height);
        expected->panelStyle = int16_t(look);
        Screen_SetColour(expected, 208, 208, 208);
        Screen_Background(expected);
        // Draws each line where the geometry puts it, so a match shows that the real dialog
        // follows the geometry in both looks, text and button alike.
        for (int i = 0; i < layout.g.lineCount; i++) {
            std::string line = Line_Text(message, layout.g.lines[i]);
            int m = Font_TextWidth(expected->font, line.c_str());
            Font_DrawText(expected->font, expected->target, layout.g.lines[i].centreX - (m + 1) / 2,
                          layout.g.lines[i].centreY - 8, line.c_str(), 0);
        }
        Screen_Button(expected, 1, layout.g.buttons[0].x0, layout.g.buttons[0].y0, "OK");
        std::vector<uint32_t> want = expected.Pixels();
        for (uint32_t& p : want) p &= 0xffffff;
        std::vector<uint32_t> got;
        for (int i = 0; i < 100 && got != want; i++, Time_Sleep(0.02)) {
            SurfacePtr grab(X_Grab(dialog.window));
            if (grab) got = Hand_Pixels(grab.get());
        }
        EXPECT_TRUE(got == want) << "look " << look << ": the dialog differs from the expected frame";
        // Saved even when the comparison failed, so there is a picture to look at.
        Window_Shot(look ? "dialog-800x480-shaded" : "dialog-800x480", dialog.window);
        dialog.Click(layout.ButtonX(1), layout.ButtonY());
        EXPECT_EQ(dialog.Result(), 0) << "look " << look;
    }
}

// Calls Dialog_Run in the test process, without a fork, because with no display to open it has to
// return rather than wait.
TEST(DialogNoServer, ReturnsMinusOne) {
    // Copied into a string, since the pointer getenv gives may no longer be valid after setenv
    // changes the variable.
    std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    setenv("DISPLAY", X_UnusedDisplay().c_str(), 1);
    HandScreen parent(1024, 768);
    EXPECT_EQ(Dialog_Run(parent, "Connection timed out", 1, "OK"), -1);
    // Put back so that later tests in the same process do not inherit the unused display.
    setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace

// The window through a real X server: what is presented is what was drawn,
// input injected with XTest arrives as clicks and characters, and size
// changes made by another client reach the back buffer.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/xserver.h"
#include "tests/support/xtap.h"
#include "ui/screen.h"

namespace {

struct Box {
    int id, x0, y0, x1, y1;
};

constexpr int WIN_X = 100, WIN_Y = 80, WIN_W = 200, WIN_H = 120;
constexpr unsigned KEY_ESCAPE = 9, KEY_A = 38, KEY_SHIFT = 50;

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new XvfbServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(server->display.empty()); }
    void TearDown() override {
        if (screen) Screen_Close(screen);
    }

    void Open(int x, int y, int width, int height) {
        screen = Screen_Alloc();
        screen->window = Screen_Open(x, y, width, height);
        ASSERT_NE(screen->window, nullptr);
        Screen_Init(screen);
        ASSERT_TRUE(X_WindowOrigin(screen->window->xWindow, &originX, &originY));
        Settle();
    }
    void OpenSmall() { Open(WIN_X, WIN_Y, WIN_W, WIN_H); }

    // Reads whatever the server still has for us until a wait times out.
    void Settle() {
        for (int i = 0; i < 50 && Screen_Update(screen, 0.05) != 0; i++) {
        }
    }
    int Frame(const std::vector<Box>& boxes, double timeout = 1.0) {
        for (const Box& b : boxes) DArray_Push(screen->regions, Region_Create(b.id, b.x0, b.y0, b.x1, b.y1));
        return Screen_Update(screen, timeout);
    }
    void MoveTo(int x, int y) {
        XTest_Move(originX + x, originY + y);
        Settle();
    }

    static XvfbServer* server;
    Screen* screen = nullptr;
    int originX = 0, originY = 0;
};

XvfbServer* WindowTest::server = nullptr;

TEST_F(WindowTest, FullScreenWindowCoversTheDefaultScreen) {
    Open(0, 0, -1, -1);
    EXPECT_EQ(screen->window->width, 1024);
    EXPECT_EQ(screen->window->height, 768);
    EXPECT_EQ(screen->target, screen->window->backBuffer);
    EXPECT_EQ(screen->target->width, 1024);
    EXPECT_EQ(screen->target->height, 768);
    EXPECT_EQ(X_FindWindowBySize(1024, 768, 1.0), screen->window->xWindow);
    EXPECT_EQ(originX, 0);
    EXPECT_EQ(originY, 0);
}

TEST_F(WindowTest, InitFillsTheContextAndReadsThePointer) {
    XTest_Move(WIN_X + 17, WIN_Y + 9);
    OpenSmall();
    const Screen& s = *screen;
    EXPECT_EQ(s.pointerX, 17);
    EXPECT_EQ(s.pointerY, 9);
    EXPECT_EQ(s.pressedId, -1);
    EXPECT_EQ(s.clickedId, -1);
    EXPECT_EQ(s.light, 0xD0D0D0u);
    EXPECT_EQ(s.base, 0x828282u);
    EXPECT_EQ(s.dark, 0x3C3C3Cu);
    EXPECT_EQ(s.textColour, 0u);
    EXPECT_EQ(s.textWeight, 1);
    EXPECT_EQ(s.borderWidth, 2);
    EXPECT_EQ(s.panelStyle, 0);
    EXPECT_EQ(s.keyChar, 0);
    EXPECT_EQ(s.originX, 0);
    EXPECT_EQ(s.originY, 0);
    EXPECT_EQ(s.farX, WIN_W);
    EXPECT_EQ(s.farY, WIN_H);
    ASSERT_NE(s.regions, nullptr);
    ASSERT_NE(s.previousRegions, nullptr);
    EXPECT_EQ(s.regions->count, 0);
    EXPECT_EQ(s.regions->capacity, 16);
    EXPECT_EQ(s.previousRegions->capacity, 16);
}

TEST_F(WindowTest, PointerPositionKeepsFifteenBitsOfNegativeOffsets) {
    OpenSmall();
    XTest_Move(WIN_X - 60, WIN_Y - 30);
    uint32_t packed = uint32_t(DisplayWindow_PointerPosition(screen->window));
    EXPECT_EQ(packed, (uint32_t(-60 & 0x7FFF) << 16) | uint32_t(-30 & 0x7FFF));
    XTest_Move(WIN_X + 5, WIN_Y + 6);
    EXPECT_EQ(DisplayWindow_PointerPosition(screen->window), (5 << 16) | 6);
}

TEST_F(WindowTest, PresentShowsTheBackBufferAndIgnoresTheFourthByte) {
    OpenSmall();
    for (int pass = 0; pass < 2; pass++) {
        Surface* b = screen->window->backBuffer;
        for (int y = 0; y < b->height; y++)
            for (int x = 0; x < b->width; x++)
                b->pixels[b->rowStart[y] + x] = uint32_t((x * 37 + y * 101 + pass * 55) * 0x010203) ^ (uint32_t(x) << 24);
        Screen_Update(screen, 0);
        X_Settle(screen->window->display);
        std::unique_ptr<Surface, void (*)(Surface*)> shot(X_Grab(screen->window->xWindow), Surface_Free);
        ASSERT_NE(shot, nullptr);
        ASSERT_EQ(shot->width, WIN_W);
        ASSERT_EQ(shot->height, WIN_H);
        int wrong = 0;
        for (int i = 0; i < WIN_W * WIN_H; i++) wrong += shot->pixels[i] != (b->pixels[i] & 0xFFFFFFu);
        EXPECT_EQ(wrong, 0) << "pass " << pass;
    }
}

TEST_F(WindowTest, ButtonOnePressClicksTheTopmostPositiveRegion) {
    OpenSmall();
    const std::vector<Box> boxes = {{1, 10, 10, 60, 60}, {2, 40, 40, 90, 90}, {3, 100, 10, 180, 50},
                                    {-1, 110, 20, 170, 40}, {4, -20, 70, 30, 110}};
    struct Case {
        int x, y, expected;
    } cases[] = {
        {50, 50, 2},    // overlap: drawn last wins
        {20, 20, 1},
        {140, 30, 3},   // label with id -1 over the tile
        {10, 10, 1},    // left and top edges are inside
        {60, 20, -1},   // right edge is outside
        {20, 60, -1},   // bottom edge is outside
        {5, 80, -1},    // region with a negative left edge
        {195, 115, -1},
    };
    for (const Case& c : cases) {
        MoveTo(c.x, c.y);
        XTest_Button(1, true);
        int result = Frame(boxes);
        EXPECT_EQ(screen->clickedId, c.expected) << c.x << "," << c.y;
        EXPECT_EQ(result & SCREEN_INPUT, SCREEN_INPUT);
        EXPECT_EQ(screen->pointerX, c.x);
        EXPECT_EQ(screen->pointerY, c.y);
        XTest_Button(1, false);
        Frame(boxes);
        EXPECT_EQ(screen->clickedId, -1) << "release clicked at " << c.x << "," << c.y;
        EXPECT_EQ(screen->window->keyState[1], 0);
    }
}

// VNC clients and quick taps on a touch screen send the press and its
// release back to back; read in one pass, they still click what lay under the
// press, wherever the pointer went before the release.
TEST_F(WindowTest, TapWithinOneWaitClicksWhereButtonOneWentDown) {
    OpenSmall();
    const std::vector<Box> boxes = {{1, 0, 0, 100, 100}, {2, 40, 40, 60, 60}, {-1, 100, 0, 200, 120}};
    struct Case {
        int x, y;          // where the press goes down
        int releaseX;      // where the pointer is at the release (-1: no motion)
        int expected;
    } cases[] = {
        {20, 20, -1, 1},
        {50, 50, -1, 2},    // drawn last wins, as for a held press
        {150, 60, -1, -1},  // only a label there
        {20, 20, 150, 1},   // moved off before the release: the press counts
        {150, 60, 50, -1},  // moved onto a tile before the release: nothing
    };
    for (const Case& c : cases) {
        MoveTo(c.x, c.y);
        XTest_Button(1, true);
        if (c.releaseX >= 0) XTest_Move(originX + c.releaseX, originY + c.y);
        XTest_Button(1, false);
        int result = Frame(boxes);
        EXPECT_EQ(result, SCREEN_INPUT);
        EXPECT_EQ(screen->clickedId, c.expected) << c.x << "," << c.y << " released at " << c.releaseX;
        EXPECT_EQ(screen->window->keyState[1], 0);
        EXPECT_EQ(screen->pointerX, c.releaseX >= 0 ? c.releaseX : c.x);
        EXPECT_EQ(Frame(boxes, 0), 0) << "a tap is one pass";
        EXPECT_EQ(screen->clickedId, -1);
    }
}

// A press that comes while the pass has read one already waits for the next
// pass, so two quick taps are two clicks and two typed keys two characters.
TEST_F(WindowTest, EveryPressOfOneWaitGetsAPassOfItsOwn) {
    OpenSmall();
    const std::vector<Box> boxes = {{1, 0, 0, 50, 100}, {2, 50, 0, 100, 100}};
    MoveTo(20, 20);
    XTest_Tap(originX + 20, originY + 20);
    XTest_Tap(originX + 70, originY + 20);
    XTest_KeyTap(KEY_A);
    XTest_KeyTap(KEY_ESCAPE);
    X_Settle(screen->window->display);
    struct Want {
        int clicked;
        unsigned keyChar;
    } wants[] = {{1, 0}, {2, 0}, {-1, 'a'}, {-1, 27}};
    for (const Want& w : wants) {
        EXPECT_EQ(Frame(boxes, 1.0), SCREEN_INPUT);
        EXPECT_EQ(screen->clickedId, w.clicked);
        EXPECT_EQ(screen->keyChar, w.keyChar);
    }
    EXPECT_EQ(Frame(boxes, 0), 0);
    for (unsigned code : {KEY_A, KEY_ESCAPE}) EXPECT_EQ(screen->window->keyState[code], 0);
}

// A key pressed and released in one pass is reported as that key, with the
// Shift state of its press; the navigation keys come with their own code.
TEST_F(WindowTest, KeyTappedWithinOneWaitIsReportedAsItself) {
    OpenSmall();
    MoveTo(20, 20);  // focus follows the pointer without a window manager
    struct Case {
        const char* key;
        bool shift;
        unsigned keyChar;  // Shift+Tab is ISO_Left_Tab, which types nothing
        int navKey;
    } cases[] = {
        {"Escape", false, 27, NAV_NONE}, {"a", false, 'a', NAV_NONE},  {"a", true, 'A', NAV_NONE},
        {"Left", false, 0, NAV_LEFT},    {"Right", false, 0, NAV_RIGHT}, {"Up", false, 0, NAV_UP},
        {"Down", false, 0, NAV_DOWN},    {"Tab", false, 9, NAV_TAB},     {"Tab", true, 0, NAV_BACKTAB},
        {"Return", false, 13, NAV_ENTER}, {"space", false, ' ', NAV_SPACE},
    };
    for (const Case& c : cases) {
        unsigned keycode = X_Keycode(c.key);
        ASSERT_NE(keycode, 0u) << c.key;
        if (c.shift) {
            XTest_ShiftKeyTap(keycode);
            X_Settle(screen->window->display);
            Frame({});  // the Shift press has a pass of its own
        } else {
            XTest_KeyTap(keycode);
        }
        EXPECT_EQ(Frame({}), SCREEN_INPUT);
        EXPECT_EQ(screen->keyChar, c.keyChar) << c.key << (c.shift ? " with Shift" : "");
        EXPECT_EQ(screen->keyChar, X_KeyChar(keycode, c.shift)) << c.key;
        EXPECT_EQ(screen->navKey, c.navKey) << c.key << (c.shift ? " with Shift" : "");
        EXPECT_EQ(screen->window->keyState[keycode], 0);
        Settle();
        EXPECT_EQ(screen->navKey, NAV_NONE) << "a key reported once";
    }
}

TEST_F(WindowTest, EventsTheLibraryAlreadyQueuedEndTheWait) {
    OpenSmall();
    MoveTo(20, 20);
    XTest_Button(1, true);
    // The reply comes after the press, so the round trip takes the press into
    // the library's queue and leaves the socket empty.
    DisplayWindow_PointerPosition(screen->window);
    EXPECT_EQ(Frame({{1, 0, 0, 100, 100}}, 3.0), SCREEN_INPUT);
    EXPECT_EQ(screen->clickedId, 1);
    XTest_Button(1, false);
    Frame({});
}

TEST_F(WindowTest, KeyWithButtonHeldHitTestsAgainButMotionDoesNot) {
    OpenSmall();
    const std::vector<Box> boxes = {{1, 10, 10, 50, 50}, {2, 100, 10, 150, 50}};
    MoveTo(20, 20);
    XTest_Button(1, true);
    Frame(boxes);
    EXPECT_EQ(screen->clickedId, 1);

    XTest_Move(originX + 120, originY + 30);
    int result = Frame(boxes);
    EXPECT_EQ(result, SCREEN_INPUT);
    EXPECT_EQ(screen->clickedId, -1);
    EXPECT_EQ(screen->keyChar, 0);

    XTest_Key(KEY_A, true);
    Frame(boxes);
    EXPECT_EQ(screen->clickedId, 2);
    XTest_Key(KEY_A, false);
    Frame(boxes);
    EXPECT_EQ(screen->clickedId, 2);

    XTest_Button(1, false);
    Frame(boxes);
    EXPECT_EQ(screen->clickedId, -1);
    EXPECT_EQ(screen->keyChar, 0);  // the release looks up keycode 1, which has no character
}

TEST_F(WindowTest, MotionAloneSetsTheInputBitOnly) {
    OpenSmall();
    MoveTo(20, 20);
    XTest_Move(originX + 30, originY + 25);
    int result = Frame({{1, 0, 0, 100, 100}});
    EXPECT_EQ(result, SCREEN_INPUT);
    EXPECT_EQ(screen->pointerX, 30);
    EXPECT_EQ(screen->pointerY, 25);
    EXPECT_EQ(screen->clickedId, -1);
    EXPECT_EQ(screen->keyChar, 0);
}

TEST_F(WindowTest, KeysLookUpThePressedCodeAndOnReleaseItsComplement) {
    OpenSmall();
    MoveTo(20, 20);  // focus follows the pointer without a window manager
    ASSERT_EQ(X_KeyChar(KEY_ESCAPE, false), 27u);
    ASSERT_EQ(X_KeyChar(KEY_A, false), unsigned('a'));
    struct Step {
        unsigned keycode;
        bool down;
        unsigned lookup;  // keycode whose character is expected
        bool shift;
    } steps[] = {
        {KEY_ESCAPE, true, KEY_ESCAPE, false},
        {KEY_ESCAPE, false, 256 - KEY_ESCAPE, false},  // 247
        {256 - KEY_A, true, 256 - KEY_A, false},
        {256 - KEY_A, false, KEY_A, false},            // release of 218 looks up 'a'
        {KEY_SHIFT, true, KEY_SHIFT, true},
        {KEY_A, true, KEY_A, true},                    // 'A'
        {KEY_A, false, 256 - KEY_A, true},
        {KEY_SHIFT, false, 256 - KEY_SHIFT, false},
    };
    for (const Step& s : steps) {
        XTest_Key(s.keycode, s.down);
        int result = Frame({});
        EXPECT_EQ(result, SCREEN_INPUT);
        EXPECT_EQ(screen->keyChar, X_KeyChar(s.lookup, s.shift)) << s.keycode << (s.down ? " down" : " up");
        EXPECT_EQ(screen->window->keyState[s.keycode], s.down ? 1 : 0);
    }
    XTest_Key(KEY_ESCAPE, true);
    Frame({});
    EXPECT_EQ(screen->keyChar, 27);
    EXPECT_EQ(Screen_Update(screen, 0), 0);  // nothing pending: a poll
    EXPECT_EQ(screen->keyChar, 0);
    XTest_Key(KEY_ESCAPE, false);
}

TEST_F(WindowTest, ResizeFromAnotherClientResizesTheBackBuffer) {
    OpenSmall();
    X_ResizeWindow(screen->window->xWindow, 300, 150);
    int result = Frame({});
    EXPECT_EQ(result, SCREEN_RECONFIGURED);
    EXPECT_EQ(screen->window->width, 300);
    EXPECT_EQ(screen->window->height, 150);
    EXPECT_EQ(screen->window->backBuffer->width, 300);
    EXPECT_EQ(screen->window->backBuffer->height, 150);
    EXPECT_EQ(screen->target, screen->window->backBuffer);
    EXPECT_EQ(screen->farX, WIN_W);  // the frame after a resize still uses the old far edge

    Surface* b = screen->target;
    for (int i = 0; i < 300 * 150; i++) b->pixels[i] = 0x00336699u;
    Screen_Update(screen, 0);
    EXPECT_EQ(screen->farX, 300);
    EXPECT_EQ(screen->farY, 150);
    X_Settle(screen->window->display);
    EXPECT_EQ(X_Pixel(screen->window->xWindow, 299, 149), 0x00336699u);
}

TEST_F(WindowTest, MoveKeepsTheBackBufferMemory) {
    OpenSmall();
    uint32_t* pixels = screen->window->backBuffer->pixels;
    X_MoveWindow(screen->window->xWindow, WIN_X + 40, WIN_Y + 20);
    EXPECT_EQ(Frame({}), SCREEN_RECONFIGURED);
    EXPECT_EQ(screen->window->backBuffer->pixels, pixels);
    EXPECT_EQ(screen->window->width, WIN_W);
    EXPECT_EQ(screen->window->height, WIN_H);
}

}  // namespace

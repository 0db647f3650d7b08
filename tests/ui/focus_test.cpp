// The keyboard focus over the Regions of the frame just shown, laid out as
// the installer's menu at 1024x768: two tiles in the first column, one in the
// second, the Update button at the bottom right, a message box and labels
// that are never focused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ui/screen.h"

namespace {

constexpr int UPDATE = 10003, BOX = 10004;
const int FOCUSABLE[] = {1, 2, 3, UPDATE};
constexpr int N = 4;

struct MenuScreen {
    Screen* screen = Screen_Alloc();
    explicit MenuScreen(bool updateOffered = true) {
        screen->window = static_cast<DisplayWindow*>(calloc(1, sizeof(DisplayWindow)));
        screen->regions = DArray_Create(16);
        screen->previousRegions = DArray_Create(16);
        struct Box {
            int id, x0, y0, x1, y1;
        } boxes[] = {{-1, 16, 20, 300, 150}, {1, 285, 232, 333, 280}, {-1, 260, 296, 358, 312},
                     {2, 285, 470, 333, 518},  {3, 807, 232, 855, 280}, {UPDATE, 942, 718, 1017, 743},
                     {BOX, 300, 300, 700, 400}};
        for (const Box& b : boxes) {
            if (b.id == UPDATE && !updateOffered) continue;
            DArray_Push(screen->regions, Region_Create(b.id, b.x0, b.y0, b.x1, b.y1));
        }
        Regions_EndFrame(screen, 0);  // the frame is shown: its Regions pass to previousRegions
    }
    ~MenuScreen() {
        DArray_Free(screen->regions, Region_Free);
        DArray_Free(screen->previousRegions, Region_Free);
        free(screen->window);
        Memory_Free(screen);
    }
    bool Press(int key) {
        screen->navKey = uint8_t(key);
        return Focus_Navigate(screen, FOCUSABLE, N);
    }
};

TEST(Focus, FirstKeyShowsTheRingOnTheLowestId) {
    for (int key : {NAV_LEFT, NAV_RIGHT, NAV_UP, NAV_DOWN, NAV_TAB, NAV_BACKTAB, NAV_ENTER, NAV_SPACE}) {
        MenuScreen m;
        EXPECT_FALSE(Focus_Shown(m.screen, FOCUSABLE, N));
        EXPECT_TRUE(m.Press(key)) << key;
        EXPECT_EQ(m.screen->focusId, 1) << key;
        EXPECT_TRUE(Focus_Shown(m.screen, FOCUSABLE, N));
    }
    MenuScreen m;
    EXPECT_FALSE(m.Press(NAV_NONE));
    EXPECT_EQ(m.screen->focusId, 0) << "no key, no ring";
}

TEST(Focus, ArrowsGoToTheNearestThatWayTabWalksTheIds) {
    struct Case {
        bool updateOffered;
        int from, key, to;
    } cases[] = {
        {true, 1, NAV_DOWN, 2},      {true, 1, NAV_RIGHT, 3},     {true, 1, NAV_UP, 1},  // nothing above: stays
        {false, 2, NAV_DOWN, 2},
        {true, 1, NAV_LEFT, 1},      {true, 2, NAV_UP, 1},        {true, 2, NAV_RIGHT, 3},
        {true, 3, NAV_LEFT, 1},      {true, 3, NAV_DOWN, UPDATE}, {true, UPDATE, NAV_UP, 3},
        {true, UPDATE, NAV_LEFT, 2}, {true, 2, NAV_DOWN, UPDATE}, {false, 3, NAV_DOWN, 2},  // off line, the only one below
        {true, 1, NAV_TAB, 2},       {true, 3, NAV_TAB, UPDATE},  {true, UPDATE, NAV_TAB, 1},
        {false, 3, NAV_TAB, 1},      {true, 1, NAV_BACKTAB, UPDATE}, {true, 2, NAV_BACKTAB, 1},
        {true, 1, NAV_ENTER, 1},     {true, 2, NAV_SPACE, 2},
    };
    for (const Case& c : cases) {
        MenuScreen m(c.updateOffered);
        m.screen->focusId = c.from;
        bool moving = c.key != NAV_ENTER && c.key != NAV_SPACE;
        EXPECT_EQ(m.Press(c.key), moving) << c.from << " key " << c.key;
        EXPECT_EQ(m.screen->focusId, c.to) << c.from << " key " << c.key;
    }
}

// The ring on something the last frame no longer has (the Update offer
// withdrawn) counts as none: the next key shows it afresh.
TEST(Focus, RingOnAVanishedIdStartsAgain) {
    MenuScreen m(false);
    m.screen->focusId = UPDATE;
    EXPECT_FALSE(Focus_Shown(m.screen, FOCUSABLE, N));
    EXPECT_TRUE(m.Press(NAV_UP));
    EXPECT_EQ(m.screen->focusId, 1);
    const int others[] = {BOX};
    m.screen->focusId = 1;
    EXPECT_FALSE(Focus_Shown(m.screen, others, 1)) << "1 is not among the ids asked for";
    EXPECT_FALSE(Focus_Navigate(m.screen, nullptr, 0)) << "nothing to focus";
}

}  // namespace

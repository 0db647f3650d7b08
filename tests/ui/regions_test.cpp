// Regions without an X server: packing, text copies, the hit test and the
// hand-over to previousRegions, on a Screen whose window record is bare.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ui/screen.h"

namespace {

// Corners go to Region_Create unchanged. In the hit test x0 and y0 are inside and x1 and y1
// outside, so {4, 0, 0, 10, 10} covers columns and rows 0 to 9. An id of 0 or below can be
// registered but is not clickable.
struct Box {
    int id, x0, y0, x1, y1;
};

// Owns the Screen, its window record and both Region lists. The record comes zeroed from calloc,
// so button 1 reads as up until a test sets keyState[1].
struct BareScreen {
    Screen* screen = Screen_Alloc();
    BareScreen() {
        screen->window = static_cast<DisplayWindow*>(calloc(1, sizeof(DisplayWindow)));
        screen->regions = DArray_Create(16);
        screen->previousRegions = DArray_Create(16);
        screen->clickedId = -1;
        // A marker. The hit test sets pressedId to -1 whether it hits or misses, so a 7 left after
        // Regions_EndFrame shows that the test did not run, which clickedId -1 alone cannot tell.
        screen->pressedId = 7;
    }
    ~BareScreen() {
        // Regions_EndFrame passes Region pointers from one list to the other, so each Region is
        // freed through the list that holds it at the end. Both lists go before the Screen, whose
        // fields lead to them.
        DArray_Free(screen->regions, Region_Free);
        DArray_Free(screen->previousRegions, Region_Free);
        free(screen->window);
        Memory_Free(screen);
    }
    void Register(const std::vector<Box>& boxes) {
        for (const Box& b : boxes) DArray_Push(screen->regions, Region_Create(b.id, b.x0, b.y0, b.x1, b.y1));
    }
    // Keeps the list's own order, so a comparison also checks the sort.
    std::vector<int> PreviousIds() const {
        std::vector<int> ids;
        for (int i = 0; i < screen->previousRegions->count; i++)
            ids.push_back(static_cast<Region*>(screen->previousRegions->items[i])->id);
        return ids;
    }
};

// x fills the upper half and y the lower: 100,50 gives 0x0064 and 0x0032. Values out of range lose
// their high bits without clamping: -1 becomes 0xFFFF, and 70000 - 65536 = 4464 becomes 0x1170.
TEST(Region, PacksCornersAsLow16Bits) {
    struct Case {
        int x0, y0, x1, y1;
        uint32_t topLeft, bottomRight;
    } cases[] = {
        {0, 0, 1, 1, 0x00000000u, 0x00010001u},
        {100, 50, 1023, 767, 0x00640032u, 0x03FF02FFu},
        {-1, -2, 70000, 65537, 0xFFFFFFFEu, 0x11700001u},
    };
    for (const Case& c : cases) {
        Region* r = Region_Create(9, c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(r->id, 9);
        EXPECT_EQ(r->topLeft, c.topLeft) << c.x0 << "," << c.y0;
        EXPECT_EQ(r->bottomRight, c.bottomRight) << c.x1 << "," << c.y1;
        EXPECT_EQ(r->text, nullptr);
        Region_Free(r);
    }
}

TEST(Region, SetTextCopiesCutsAndKeepsItsOwnBuffer) {
    Region* r = Region_Create(1, 0, 0, 1, 1);
    Region_SetText(nullptr, r);
    EXPECT_EQ(r->text, nullptr);

    char source[] = "Ubuntu 12.04";
    Region_SetText(source, r);
    ASSERT_NE(r->text, nullptr);
    EXPECT_NE(r->text, source);
    source[0] = 'X';
    EXPECT_STREQ(r->text, "Ubuntu 12.04");

    // A Region's own text may be passed back to it. An implementation that released the old buffer
    // before copying would read freed memory here.
    char* own = r->text;
    Region_SetText(own, r);
    EXPECT_EQ(r->text, own);
    EXPECT_STREQ(r->text, "Ubuntu 12.04");

    std::string longText(600, 'a');
    Region_SetText(longText.c_str(), r);
    // One byte of REGION_TEXT_SIZE is kept for the terminator; longer text is cut, not refused.
    EXPECT_EQ(std::string(r->text), std::string(REGION_TEXT_SIZE - 1, 'a'));

    Region_SetText(nullptr, r);
    EXPECT_EQ(r->text, nullptr);
    Region_Free(r);
    Region_Free(nullptr);
}

// Ids at the ends of the range rule out a bare 32-bit subtraction: INT32_MAX - (-2) would wrap to
// a negative number and reverse the order. When the difference fits, as in 7 - 2, it is itself the
// result.
TEST(Region, CompareIdOrdersBySignEvenForFarApartIds) {
    struct Case {
        int a, b, sign;
    } cases[] = {{1, 5, -1}, {5, 1, 1}, {3, 3, 0}, {-1, 10003, -1}, {INT32_MAX, -2, 1}, {INT32_MIN, 1, -1}};
    for (const Case& c : cases) {
        Region a{c.a, 0, 0, nullptr}, b{c.b, 0, 0, nullptr};
        int result = Region_CompareId(&a, &b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
    Region a{7, 0, 0, nullptr}, b{2, 0, 0, nullptr};
    EXPECT_EQ(Region_CompareId(&a, &b), 5);
}

TEST(RegionsHitTest, LastDrawnPositiveIdWinsWithExclusiveFarEdges) {
    // List order is drawing order, which decides overlaps. Tile 4 starts at x = -20, stored as
    // 65516, so column 5 counts as left of it; the top of tile 5 fails in the same way.
    const std::vector<Box> tiles = {{1, 10, 10, 50, 50}, {2, 30, 30, 80, 80}, {3, 100, 0, 200, 40},
                                    {-1, 110, 10, 190, 30}, {0, 100, 0, 200, 40}, {4, -20, 60, 20, 90},
                                    {5, 300, -5, 340, 20}};
    struct Case {
        int x, y, expected;
    } cases[] = {
        {40, 40, 2},    // overlap of 1 and 2: the later one
        {20, 20, 1},    {79, 79, 2},
        {80, 50, -1},   // column x1 is outside
        {60, 80, -1},   // row y1 is outside
        {10, 10, 1},    // column x0 and row y0 are inside
        {150, 20, 3},   // the label (-1) and the outline (0) above do not hide tile 3
        {5, 70, -1},    // left edge negative: reads back as 65516
        {320, 10, -1},  // top edge negative
        {-5, 70, -1},   // negative pointer reads as a huge unsigned value
        {500, 500, -1},
    };
    for (const Case& c : cases) {
        BareScreen s;
        s.Register(tiles);
        // The held button and the non-zero transition passed below are both needed before the
        // pointer is looked up.
        s.screen->window->keyState[1] = 1;
        s.screen->pointerX = c.x;
        s.screen->pointerY = c.y;
        Regions_EndFrame(s.screen, 1);
        EXPECT_EQ(s.screen->clickedId, c.expected) << c.x << "," << c.y;
        EXPECT_EQ(s.screen->pressedId, -1);
    }
}

// The transition is a byte and any non-zero value here counts, also -38 stored as 218. Without a
// tap, a transition while the button is up leaves both clickedId and pressedId as they were set
// up.
TEST(RegionsHitTest, RunsOnlyOnATransitionWithButtonOneHeld) {
    struct Case {
        int buttonHeld, transition, expected, pressedId;
    } cases[] = {{1, 1, 4, -1}, {1, 38, 4, -1}, {1, -38 & 0xFF, 4, -1}, {1, 0, -1, 7}, {0, 1, -1, 7}, {0, 0, -1, 7}};
    for (const Case& c : cases) {
        BareScreen s;
        s.Register({{4, 0, 0, 10, 10}});
        s.screen->window->keyState[1] = c.buttonHeld;
        s.screen->pointerX = s.screen->pointerY = 5;
        Regions_EndFrame(s.screen, c.transition);
        EXPECT_EQ(s.screen->clickedId, c.expected) << c.buttonHeld << " " << c.transition;
        EXPECT_EQ(s.screen->pressedId, c.pressedId) << c.buttonHeld << " " << c.transition;
    }
}

// A tap: button 1 went down and up again within the pass. The click is taken
// where it went down; while the button is still held the pointer decides.
TEST(RegionsHitTest, TapClicksWhereThePressWent) {
    struct Case {
        const char* what;
        int buttonHeld, transition;
        ButtonTap tap;
        int expected;
    } cases[] = {
        {"tap on tile 4", 0, -1 & 0xFF, {true, 5, 5}, 4},
        {"tap on tile 6 drawn over 4", 0, -1 & 0xFF, {true, 8, 8}, 6},
        {"tap on the label only", 0, -1 & 0xFF, {true, 25, 5}, -1},
        {"tap off every region", 0, -1 & 0xFF, {true, 50, 50}, -1},
        {"no tap, pointer over 4", 0, -1 & 0xFF, {false, 0, 0}, -1},
        {"held at the end: the pointer, not the tap", 1, 1, {true, 25, 5}, 4},
    };
    for (const Case& c : cases) {
        BareScreen s;
        s.Register({{4, 0, 0, 10, 10}, {6, 7, 7, 12, 12}, {-1, 20, 0, 30, 10}});
        s.screen->window->keyState[1] = c.buttonHeld;
        // The pointer rests on tile 4 in every case, so a -1 for a tap elsewhere proves that the
        // tap's position was used. The last case reverses this: the tap is on the label, yet the
        // pointer gives 4.
        s.screen->pointerX = s.screen->pointerY = 5;
        Regions_EndFrame(s.screen, c.transition, c.tap);
        EXPECT_EQ(s.screen->clickedId, c.expected) << c.what;
    }
}

TEST(RegionsHandOver, SortsStablyByIdAndEmptiesTheFrameList) {
    BareScreen s;
    // This first frame must be replaced, not added to: 9 is missing from the ids expected after
    // the second one.
    s.Register({{9, 0, 0, 1, 1}});
    Regions_EndFrame(s.screen, 0);
    s.Register({{5, 0, 0, 1, 1}, {2, 0, 0, 1, 1}, {5, 1, 1, 2, 2}, {1, 0, 0, 1, 1}});
    // Taken before the hand-over, which empties the frame list. Finding the same pointers
    // afterwards shows that the Regions themselves move and that the two with id 5 keep their
    // drawing order.
    Region* firstFive = static_cast<Region*>(s.screen->regions->items[0]);
    Region* secondFive = static_cast<Region*>(s.screen->regions->items[2]);
    Regions_EndFrame(s.screen, 0);

    EXPECT_EQ(s.screen->regions->count, 0);
    EXPECT_EQ(s.PreviousIds(), (std::vector<int>{1, 2, 5, 5}));
    EXPECT_EQ(s.screen->previousRegions->items[2], firstFive);
    EXPECT_EQ(s.screen->previousRegions->items[3], secondFive);
}

// An empty frame must not wipe the list that later lookups depend on. The pointer check also rules
// out exchanging the two lists, which would leave an empty one in place.
TEST(RegionsHandOver, FrameWithoutRegionsKeepsThePreviousOnes) {
    BareScreen s;
    s.Register({{3, 0, 0, 1, 1}, {-1, 0, 0, 1, 1}});
    Regions_EndFrame(s.screen, 0);
    DArray* kept = s.screen->previousRegions;
    Regions_EndFrame(s.screen, 0);
    EXPECT_EQ(s.screen->previousRegions, kept);
    EXPECT_EQ(s.PreviousIds(), (std::vector<int>{-1, 3}));
}

}  // namespace

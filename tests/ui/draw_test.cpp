// Anchored fill and dim on a small target: the whole map is compared, so a
// stray write anywhere fails.
#include <gtest/gtest.h>

#include <vector>

#include "ui/screen.h"

namespace {

constexpr uint32_t SENTINEL = 0x5A123456u;
constexpr uint32_t INK = 0x00FF00FFu;
constexpr int W = 8, H = 5;

struct TargetScreen {
    Screen* screen = Screen_Alloc();
    TargetScreen() {
        screen->target = Surface_Create(W, H);
        screen->farX = W;
        screen->farY = H;
        for (int i = 0; i < W * H; i++) screen->target->pixels[i] = SENTINEL;
    }
    ~TargetScreen() {
        Surface_Free(screen->target);
        Memory_Free(screen);
    }
    std::vector<uint32_t> Map() const { return {screen->target->pixels, screen->target->pixels + W * H}; }
};

std::vector<uint32_t> Expected(int x0, int y0, int x1, int y1) {
    std::vector<uint32_t> map(W * H, SENTINEL);
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) map[y * W + x] = INK;
    return map;
}

TEST(ScreenFillRect, AnchorsEachCoordinateByItsSign) {
    struct Case {
        int x0, y0, x1, y1;       // anchored
        int ex0, ey0, ex1, ey1;   // plain, inclusive; ex0 > ex1 for nothing
    } cases[] = {
        {0, 0, -1, -1, 0, 0, 7, 4},   // the whole target
        {1, 1, -2, -2, 1, 1, 6, 3},   // inset by one on every side
        {-3, 0, -1, 0, 5, 0, 7, 0},   // last three columns of the first row
        {2, -1, 2, -1, 2, 4, 2, 4},   // one pixel in the last row
        {-1, 0, 0, -1, 1, 0, 0, -1},  // left edge right of the right edge: nothing
    };
    for (const Case& c : cases) {
        TargetScreen t;
        Screen_FillRect(t.screen, c.x0, c.y0, c.x1, c.y1, INK);
        EXPECT_EQ(t.Map(), Expected(c.ex0, c.ey0, c.ex1, c.ey1)) << c.x0 << "," << c.y0 << "," << c.x1 << "," << c.y1;
    }
}

TEST(ScreenFillRect, FollowsTheOrigin) {
    TargetScreen t;
    t.screen->originX = 2;
    t.screen->originY = 1;
    Screen_FillRect(t.screen, 0, 0, 1, 1, INK);
    EXPECT_EQ(t.Map(), Expected(2, 1, 3, 2));
}

TEST(ScreenDim, HalvesColoursInsideTheClipAndKeepsTransparency) {
    TargetScreen t;
    Surface* s = t.screen->target;
    s->pixels[1 * W + 2] = 0x7BFF8001u;
    s->clipLeft = 1;
    s->clipRight = 6;
    s->clipTop = 1;
    s->clipBottom = 3;
    Screen_Dim(t.screen);
    std::vector<uint32_t> expected(W * H, SENTINEL);
    for (int y = 1; y <= 3; y++)
        for (int x = 1; x <= 6; x++) expected[y * W + x] = 0x5A091A2Bu;
    expected[1 * W + 2] = 0x7B7F4000u;
    EXPECT_EQ(t.Map(), expected);
}

}  // namespace

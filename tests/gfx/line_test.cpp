// Anti-aliased lines: the blended maps, clipping (with truncating division),
// the plain horizontal/vertical paths and rejection of lines outside the clip.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gfx/surface.h"
#include "ui/screen.h"

namespace {

constexpr uint32_t SENTINEL = 0x5a3c7e19;
constexpr uint32_t WHITE = 0xffffff;

struct SurfaceFree {
    void operator()(Surface* s) const { Surface_Free(s); }
};
using SurfacePtr = std::unique_ptr<Surface, SurfaceFree>;

SurfacePtr Filled(int w, int h, uint32_t fill) {
    SurfacePtr s(Surface_Create(w, h));
    for (int i = 0; i < w * h; i++) s->pixels[i] = fill;
    return s;
}

std::vector<uint32_t> Pixels(const Surface* s) { return {s->pixels, s->pixels + s->width * s->height}; }

uint32_t Grey(int g) { return uint32_t(g) * 0x010101u; }

struct MapCase {
    const char* name;
    int xa, ya, xb, yb;
    int grey[4][8];  // white on black, 8 x 4
};

const MapCase MAP_CASES[] = {
    {"shallow", 0, 0, 4, 1, {{255, 191, 191, 63}, {0, 63, 191, 191, 255}}},
    {"diagonal", 0, 0, 3, 3, {{255}, {0, 255}, {0, 0, 255}, {0, 0, 0, 255}}},
    {"rising",
     7,
     0,
     0,
     3,
     {{0, 0, 0, 0, 0, 36, 145, 255},
      {0, 0, 0, 124, 234, 218, 109, 0},
      {0, 109, 218, 234, 124, 0, 0, 0},
      {255, 145, 36, 0, 0, 0, 0, 0}}},
};

TEST(SurfaceLine, BlendedMapsInEitherOrder) {
    for (const MapCase& c : MAP_CASES) {
        std::vector<uint32_t> expected;
        for (auto& row : c.grey)
            for (int g : row) expected.push_back(Grey(g));
        for (bool reversed : {false, true}) {
            SurfacePtr s = Filled(8, 4, 0);
            if (reversed)
                Surface_Line(s.get(), c.xb, c.yb, c.xa, c.ya, WHITE);
            else
                Surface_Line(s.get(), c.xa, c.ya, c.xb, c.yb, WHITE);
            EXPECT_EQ(Pixels(s.get()), expected) << c.name << (reversed ? " reversed" : "");
        }
    }
}

TEST(SurfaceLine, BlendUsesColourBytesAndWritesOpaque) {
    // The colour's top byte is stored only at the two ends; blends use its
    // colour bytes, and mix with the old channel values.
    SurfacePtr s = Filled(5, 2, 0xff204060);
    Surface_Line(s.get(), 0, 0, 4, 1, 0x80a0c0e0);
    EXPECT_EQ(s->pixels[0], 0x80a0c0e0u);
    EXPECT_EQ(s->pixels[9], 0x80a0c0e0u);
    EXPECT_EQ(s->pixels[1], 0x0080a0c0u);  // (1,0): weight 3 of 4
    EXPECT_EQ(s->pixels[6], 0x00406080u);  // (1,1): weight 1 of 4
    EXPECT_EQ(s->pixels[4], 0xff204060u);  // (4,0) untouched
    EXPECT_EQ(s->pixels[5], 0xff204060u);  // (0,1) untouched
}

// A line that clipping shortens draws exactly the line between the clipped
// end points; the reference is drawn unclipped on a fresh surface.
struct ClipCase {
    const char* name;
    int w, h;
    int clipLeft, clipTop, clipRight, clipBottom;
    int xa, ya, xb, yb;
    int cxa, cya, cxb, cyb;
};

const ClipCase CLIP_CASES[] = {
    {"left edge", 100, 100, 0, 0, 99, 99, -10, 0, 10, 10, 0, 5, 10, 10},
    {"top edge truncates", 100, 100, 0, 0, 99, 99, 10, -3, 0, 4, 6, 0, 0, 4},
    {"both ends, narrowed clip", 12, 12, 2, 2, 9, 9, 0, 0, 11, 7, 3, 2, 9, 5},
    {"bottom and right", 12, 12, 0, 0, 11, 11, 2, 3, 30, 40, 2, 3, 8, 11},
};

TEST(SurfaceLine, ClippedLineEqualsLineBetweenClippedEnds) {
    for (const ClipCase& c : CLIP_CASES) {
        SurfacePtr s = Filled(c.w, c.h, SENTINEL);
        s->clipLeft = c.clipLeft;
        s->clipTop = c.clipTop;
        s->clipRight = c.clipRight;
        s->clipBottom = c.clipBottom;
        Surface_Line(s.get(), c.xa, c.ya, c.xb, c.yb, 0xc80000);
        SurfacePtr ref = Filled(c.w, c.h, SENTINEL);
        Surface_Line(ref.get(), c.cxa, c.cya, c.cxb, c.cyb, 0xc80000);
        EXPECT_EQ(Pixels(s.get()), Pixels(ref.get())) << c.name;
    }
}

// Lines that are plain spans from the start or after clipping, and lines that
// draw nothing: given as the span they must equal (or none).
struct SpanCase {
    const char* name;
    int xa, ya, xb, yb;
    bool drawn;
    int x0, y0, x1, y1;  // the expected span, inclusive
};

const SpanCase SPAN_CASES[] = {
    {"vertical", 3, 7, 3, 2, true, 3, 2, 3, 7},
    {"horizontal past both edges", -4, 5, 20, 5, true, 0, 5, 9, 5},
    {"clips to one column", 9, 0, 20, 100, true, 9, 0, 9, 9},
    {"clips to one row", 0, 0, 100, 5, true, 0, 0, 9, 0},
    {"both left", -5, 0, -1, 9, false, 0, 0, 0, 0},
    {"both right", 10, 2, 14, 8, false, 0, 0, 0, 0},
    {"both above", 0, -1, 9, -7, false, 0, 0, 0, 0},
    {"both below", 2, 10, 7, 30, false, 0, 0, 0, 0},
    {"passes the corner", -5, 3, 3, -5, false, 0, 0, 0, 0},
};

TEST(SurfaceLine, PlainSpansAndRejectedLines) {
    for (const SpanCase& c : SPAN_CASES) {
        SurfacePtr s = Filled(10, 10, SENTINEL);
        Surface_Line(s.get(), c.xa, c.ya, c.xb, c.yb, WHITE);
        std::vector<uint32_t> expected(100, SENTINEL);
        if (c.drawn)
            for (int y = c.y0; y <= c.y1; y++)
                for (int x = c.x0; x <= c.x1; x++) expected[y * 10 + x] = WHITE;
        EXPECT_EQ(Pixels(s.get()), expected) << c.name;
    }
}

TEST(ScreenLine, AnchorsEachCoordinate) {
    SurfacePtr target = Filled(10, 8, SENTINEL);
    Screen* screen = Screen_Alloc();
    screen->target = target.get();
    screen->farX = 10;
    screen->farY = 8;
    Screen_Line(screen, -1, 0, -1, -1, WHITE);  // the last column, top to bottom
    Screen_Line(screen, 0, 1, -4, -2, WHITE);   // (0,1)-(6,6) blended
    Memory_Free(screen);

    SurfacePtr expected = Filled(10, 8, SENTINEL);
    Surface_VLine(expected.get(), 9, 0, 7, WHITE);
    Surface_Line(expected.get(), 0, 1, 6, 6, WHITE);
    EXPECT_EQ(Pixels(target.get()), Pixels(expected.get()));
}

}  // namespace

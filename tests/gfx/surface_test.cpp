/*
 * Exercises the surface type through its public fields as well as its functions: creation,
 * clipping, cloning and resizing. Each surface sits in an owning pointer that ends in
 * Surface_Free, so a test that stops early still releases it. Tests that look for stray writes
 * fill the pixels with a sentinel, copy them into a vector and compare whole maps afterwards. Clip
 * edges are inclusive, so a new surface ends at width - 1 and height - 1.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "gfx/surface.h"

namespace {

// Differs from 0, which a read outside the clip returns, and from the colours written below, so an
// untouched pixel can be told from both.
constexpr uint32_t SENTINEL = 0x5a5a5a5a;

struct SurfaceDeleter {
    void operator()(Surface* s) const { Surface_Free(s); }
};
using Owned = std::unique_ptr<Surface, SurfaceDeleter>;

Owned Filled(int w, int h) {
    Owned s(Surface_Create(w, h));
    for (int i = 0; i < w * h; i++) s->pixels[i] = SENTINEL;
    return s;
}

// Returns a copy, so a snapshot taken before a call does not follow later writes to the surface.
std::vector<uint32_t> Map(const Surface* s) { return {s->pixels, s->pixels + s->width * s->height}; }

void Clip(Surface* s, int left, int right, int top, int bottom) {
    s->clipLeft = left;
    s->clipRight = right;
    s->clipTop = top;
    s->clipBottom = bottom;
}

TEST(Surface, CreateSetsHeaderClipAndRows) {
    Owned s(Surface_Create(3, 2));
    EXPECT_EQ(s->reserved, 0);
    EXPECT_EQ(s->bitsPerPixel, 32);
    EXPECT_EQ(s->width, 3);
    EXPECT_EQ(s->height, 2);
    EXPECT_EQ(s->clipLeft, 0);
    EXPECT_EQ(s->clipRight, 2);
    EXPECT_EQ(s->clipTop, 0);
    EXPECT_EQ(s->clipBottom, 1);
    EXPECT_EQ(s->rowStart[0], 0);
    EXPECT_EQ(s->rowStart[1], 3);
    ASSERT_NE(s->pixels, nullptr);
    s->pixels[5] = 1;  // the last pixel is ours (ASan)
}

TEST(Surface, EmptySurfaceAdmitsNothing) {
    Owned s(Surface_Create(0, 0));
    EXPECT_EQ(s->clipRight, -1);
    EXPECT_EQ(s->clipBottom, -1);
    // The clip runs from 0 to -1, so every coordinate fails at least one edge: 0 is not left of 0
    // but is right of -1.
    for (int x : {-1, 0, 1})
        for (int y : {-1, 0, 1}) {
            EXPECT_NE(Surface_Outcode(s.get(), x, y), 0);
            Surface_PutPixel(s.get(), x, y, 1);
            EXPECT_EQ(Surface_GetPixel(s.get(), x, y), 0u);
        }
}

TEST(SurfaceDeath, SizesThatCannotBeHeldStop) {
    struct Case {
        int w, h;
    } cases[] = {{-1, 4}, {4, -1}, {65536, 65536}, {INT_MAX, 2}};
    // 65536 x 65536 is 2^32 pixels, which would wrap to 0 in 32 bits and look like an empty
    // surface. Each call runs in a child process, so its exit does not end the test program.
    for (const Case& c : cases)
        EXPECT_EXIT(Surface_Create(c.w, c.h), testing::ExitedWithCode(1), "out of range") << c.w << "x" << c.h;
    Owned s(Surface_Create(2, 2));
    EXPECT_EXIT(Surface_Resize(s.get(), 1 << 16, 1 << 16), testing::ExitedWithCode(1), "out of range");
}

TEST(Surface, OutcodeAgainstTheClip) {
    Owned s(Surface_Create(10, 10));
    Clip(s.get(), 2, 7, 3, 6);
    // The code is a sum of sides: 1 below the clip, 2 above, 4 left, 8 right. The point 8,2 is
    // right of 7 and above 3, hence 8 + 2 = 10. The INT_MIN and INT_MAX rows would go wrong if the
    // sides were found by a subtraction that overflows.
    struct Case {
        int x, y, code;
    } cases[] = {
        {2, 3, 0}, {7, 6, 0}, {5, 5, 0},                  // inclusive edges
        {5, 7, 1}, {5, 2, 2}, {1, 5, 4}, {8, 5, 8},       // one side each
        {1, 7, 5}, {8, 2, 10}, {1, 2, 6}, {8, 7, 9},      // corners
        {INT_MIN, INT_MAX, 5}, {INT_MAX, INT_MIN, 10},
    };
    for (const Case& c : cases) EXPECT_EQ(Surface_Outcode(s.get(), c.x, c.y), c.code) << c.x << "," << c.y;
}

TEST(Surface, PixelAccessHonoursTheClip) {
    Owned s = Filled(4, 3);
    Clip(s.get(), 1, 2, 1, 1);
    std::vector<uint32_t> want = Map(s.get());
    // Runs one pixel past the surface on each side, so writes outside the map are tried as well as
    // writes outside the clip.
    for (int y = -1; y <= 3; y++)
        for (int x = -1; x <= 4; x++) Surface_PutPixel(s.get(), x, y, 0x00abcdef);
    want[1 * 4 + 1] = want[1 * 4 + 2] = 0x00abcdef;
    EXPECT_EQ(Map(s.get()), want);
    EXPECT_EQ(Surface_GetPixel(s.get(), 2, 1), 0x00abcdefu);
    EXPECT_EQ(Surface_GetPixel(s.get(), 0, 0), 0u);  // inside the surface, outside the clip
    EXPECT_EQ(Surface_GetPixel(s.get(), 3, 1), 0u);
}

TEST(Surface, CloneCopiesEverythingAndSharesNothing) {
    Owned source = Filled(5, 4);
    Clip(source.get(), 1, 3, 0, 2);
    source->pixels[7] = 0x00112233;
    Owned copy(Surface_Clone(source.get()));
    EXPECT_EQ(copy->bitsPerPixel, 32);
    EXPECT_EQ(copy->width, 5);
    EXPECT_EQ(copy->height, 4);
    EXPECT_EQ(copy->clipLeft, 1);
    EXPECT_EQ(copy->clipRight, 3);
    EXPECT_EQ(copy->clipTop, 0);
    EXPECT_EQ(copy->clipBottom, 2);
    EXPECT_NE(copy->rowStart, source->rowStart);
    EXPECT_NE(copy->pixels, source->pixels);
    for (int y = 0; y < 4; y++) EXPECT_EQ(copy->rowStart[y], y * 5);
    EXPECT_EQ(Map(copy.get()), Map(source.get()));
    std::vector<uint32_t> before = Map(source.get());
    // Only the copy is written, so a pixel array shared between the two would show up as a change
    // in the source.
    copy->pixels[7] = 0;
    EXPECT_EQ(Map(source.get()), before);

    // Cloning null yields an empty surface rather than null, with no arrays and 0 bits per pixel;
    // that surface must itself be cloneable.
    Owned empty(Surface_Clone(nullptr));
    EXPECT_EQ(empty->bitsPerPixel, 0);
    EXPECT_EQ(empty->width, 0);
    EXPECT_EQ(empty->height, 0);
    EXPECT_EQ(empty->clipRight, -1);
    EXPECT_EQ(empty->clipBottom, -1);
    EXPECT_EQ(empty->rowStart, nullptr);
    EXPECT_EQ(empty->pixels, nullptr);
    Owned emptyCopy(Surface_Clone(empty.get()));
    EXPECT_EQ(emptyCopy->pixels, nullptr);
}

TEST(Surface, ResizeMovesClipEdgesThatWereOnTheLastColumnOrRow) {
    struct Case {
        int left, right, top, bottom;
        int newLeft, newRight, newTop, newBottom;
    } cases[] = {
        {0, 639, 0, 479, 0, 799, 0, 599},
        {10, 639, 20, 300, 10, 799, 20, 300},
        {10, 600, 20, 479, 10, 600, 20, 599},
    };
    // An edge on the old last column or row follows the new one, 639 to 799, while an edge inside
    // stays put, as 600 does. Right and bottom are judged separately.
    for (const Case& c : cases) {
        Owned s(Surface_Create(640, 480));
        Clip(s.get(), c.left, c.right, c.top, c.bottom);
        Surface_Resize(s.get(), 800, 600);
        EXPECT_EQ(s->width, 800);
        EXPECT_EQ(s->height, 600);
        EXPECT_EQ(s->clipLeft, c.newLeft);
        EXPECT_EQ(s->clipRight, c.newRight);
        EXPECT_EQ(s->clipTop, c.newTop);
        EXPECT_EQ(s->clipBottom, c.newBottom);
        EXPECT_EQ(s->rowStart[599], 599 * 800);
        s->pixels[800 * 600 - 1] = 0;
    }
}

TEST(Surface, ResizeToTheSameOrNoSizeChangesNothing) {
    Owned s(Surface_Create(640, 480));
    Surface_Resize(s.get(), 800, 600);
    uint32_t* pixels = s->pixels;
    struct Case {
        int w, h;
    } cases[] = {{800, 600}, {0, 600}, {800, 0}, {-5, 10}};
    // The cases share one surface, so each relies on the one before having left it at 800 x 600.
    // The unchanged pointer shows that the pixels were not allocated anew.
    for (const Case& c : cases) {
        Surface_Resize(s.get(), c.w, c.h);
        EXPECT_EQ(s->pixels, pixels) << c.w << "x" << c.h;
        EXPECT_EQ(s->width, 800);
        EXPECT_EQ(s->height, 600);
        EXPECT_EQ(s->clipRight, 799);
    }
    // An empty surface's right edge of -1 equals width - 1, so it counts as being on the last
    // column and moves to 2.
    Owned empty(Surface_Create(0, 0));
    Surface_Resize(empty.get(), 3, 2);
    EXPECT_EQ(empty->clipRight, 2);
    EXPECT_EQ(empty->clipBottom, 1);
    EXPECT_EQ(empty->rowStart[1], 3);
}

}  // namespace

// Text measuring and drawing: widths, pen movement and line breaks, the
// clip rectangle on every edge, bold by overstrike and the pixel rule.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "gfx/surface.h"

namespace {

constexpr uint32_t SENTINEL = 0x5a3c7e19;

struct SurfaceFree {
    void operator()(Surface* s) const { Surface_Free(s); }
};
using SurfacePtr = std::unique_ptr<Surface, SurfaceFree>;
struct FontFree {
    void operator()(Font* f) const { Font_Free(f); }
};
using FontPtr = std::unique_ptr<Font, FontFree>;

SurfacePtr Filled(int w, int h, uint32_t fill) {
    SurfacePtr s(Surface_Create(w, h));
    for (int i = 0; i < w * h; i++) s->pixels[i] = fill;
    return s;
}

std::vector<uint32_t> Pixels(const Surface* s) { return {s->pixels, s->pixels + s->width * s->height}; }

class Text : public testing::Test {
protected:
    FontPtr font{Font_CreateBuiltin()};
};

TEST_F(Text, Width) {
    struct Case {
        const char* text;
        int width;
    };
    const Case cases[] = {
        {nullptr, 0}, {"", 0},      {"A", 9},      {"A A", 23},
        {"\n", 5},     {"\x96", 5}, {"\xc4", 9}, {"A\nB", 22},  // measured as one line
        {"\x7f", 5},   {"l.l", 9},
    };
    for (const auto& c : cases) EXPECT_EQ(Font_TextWidth(font.get(), c.text), c.width) << (c.text ? c.text : "null");
}

// 'A' in black on white with transparency 255: the ink comes from the worked
// table entry, the box turns opaque, nothing outside it changes.
TEST_F(Text, DrawsTheLetterA) {
    const uint8_t rows[12] = {0x18, 0x18, 0x18, 0x3c, 0x3c, 0x3c, 0x66, 0x66, 0x7e, 0xff, 0xc3, 0xc3};
    auto s = Filled(20, 20, 0xffffffff);
    Font_DrawText(font.get(), s.get(), 0, 0, "A", 0);
    auto want = Filled(20, 20, 0xffffffff);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 9; x++) {
            bool ink = y >= 1 && y <= 12 && x < 8 && (rows[y - 1] & (0x80 >> x));
            want->pixels[want->rowStart[y] + x] = ink ? 0 : 0x00ffffff;
        }
    EXPECT_EQ(Pixels(s.get()), Pixels(want.get()));
}

// Each case draws a text in one call and, on a second surface, the same
// glyphs one by one where the pen should have put them.
TEST_F(Text, PenAndLineBreaks) {
    struct Piece {
        const char* text;
        int x, y;
    };
    struct Case {
        const char* text;
        int x, y;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        {"A\nB", 10, 10, {{"A", 10, 10}, {"B", 15, 26}}},
        {"A B", 2, 3, {{"A", 2, 3}, {"B", 16, 3}}},
        {"l\x96l", 0, 0, {{"l", 0, 0}, {"l", 8, 0}}},
        {"a\n\nb", 4, 0, {{"a", 4, 0}, {"b", 9, 32}}},  // each break returns to x, then 5
        {"\xc4!", 1, 1, {{"\xc4", 1, 1}, {"!", 10, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = Filled(40, 56, SENTINEL), want = Filled(40, 56, SENTINEL);
        Font_DrawText(font.get(), got.get(), c.x, c.y, c.text, 0x123456);
        for (const auto& p : c.pieces) Font_DrawText(font.get(), want.get(), p.x, p.y, p.text, 0x123456);
        EXPECT_EQ(Pixels(got.get()), Pixels(want.get()));
    }
}

// The clip rectangle is columns 10-29, rows 8-27 of a 40 x 36 surface.
// Drawn clipped, the map must equal the unclipped drawing inside the
// rectangle and the sentinel outside it, so the pen advances as if unclipped.
TEST_F(Text, ClipsOnEveryEdge) {
    struct Case {
        const char* name;
        int x, y;
        const char* text;
        bool anyInk;
    };
    const Case cases[] = {
        {"starts left of clipLeft", 6, 10, "AB", true},
        {"starts above clipTop", 12, 0, "HH", true},
        {"ends on clipRight", 21, 10, "A", true},     // columns 21-29
        {"ends on clipBottom", 12, 12, "H", true},    // rows 12-27
        {"crosses clipRight", 17, 10, "HH", true},
        {"crosses clipBottom", 12, 20, "H", true},
        {"starts on clipRight", 29, 10, "H", true},   // one column shows
        {"entirely left", -9, 10, "A", false},
        {"entirely left, touching", 1, 10, "A", false},  // columns 1-9
        {"entirely right", 30, 10, "A", false},
        {"entirely above", 12, -8, "A", false},       // ends row 7
        {"entirely below", 12, 28, "A", false},
        {"far away", INT_MIN + 2, INT_MAX - 3, "AAAA", false},
        {"far right", INT_MAX - 4, 10, "AAAA", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clipped = Filled(40, 36, SENTINEL), open = Filled(40, 36, SENTINEL);
        clipped->clipLeft = 10, clipped->clipRight = 29, clipped->clipTop = 8, clipped->clipBottom = 27;
        Font_DrawText(font.get(), clipped.get(), c.x, c.y, c.text, 0);
        Font_DrawText(font.get(), open.get(), c.x, c.y, c.text, 0);
        auto want = Filled(40, 36, SENTINEL);
        bool ink = false;
        for (int y = 8; y <= 27; y++)
            for (int x = 10; x <= 29; x++) {
                uint32_t p = open->pixels[open->rowStart[y] + x];
                want->pixels[want->rowStart[y] + x] = p;
                ink |= p == 0;
            }
        EXPECT_EQ(Pixels(clipped.get()), Pixels(want.get()));
        EXPECT_EQ(ink, c.anyInk);
    }
}

TEST_F(Text, StartOnClipRightShowsFirstColumn) {
    auto s = Filled(12, 16, SENTINEL);
    s->clipRight = 5;
    Font_DrawText(font.get(), s.get(), 5, 0, "H", 0);  // 'H' has ink in column 0 on rows 1-12
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 12; x++) {
            uint32_t want = x != 5 ? SENTINEL : (y >= 1 && y <= 12) ? 0u : SENTINEL & 0xffffff;
            EXPECT_EQ(s->pixels[s->rowStart[y] + x], want) << x << "," << y;
        }
}

TEST_F(Text, CentredWeights) {
    ASSERT_EQ(Font_TextWidth(font.get(), "Abl"), 20);
    struct Case {
        const char* text;
        int cx, cy, weight;
        std::vector<std::pair<int, int>> at;  // where Font_DrawText must have drawn
    };
    const Case cases[] = {
        {"Abl", 100, 50, 0, {}},
        {"Abl", 100, 50, -2, {}},
        {"Abl", 100, 50, 1, {{90, 42}}},
        {"Abl", 100, 50, 3, {{90, 42}, {91, 42}, {92, 42}}},
        {"A", 20, 9, 2, {{16, 1}, {17, 1}}},  // 9 wide: 9 / 2 truncates to 4
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weight);
        auto got = Filled(130, 70, SENTINEL), want = Filled(130, 70, SENTINEL);
        Font_DrawTextCentered(font.get(), got.get(), c.cx, c.cy, c.text, 0xc80000, c.weight);
        for (auto [x, y] : c.at) Font_DrawText(font.get(), want.get(), x, y, c.text, 0xc80000);
        EXPECT_EQ(Pixels(got.get()), Pixels(want.get()));
    }
}

// A hand-made font whose one glyph, for 'x', is a single pixel G.
struct OnePixelFont {
    Font font{};
    explicit OnePixelFont(uint32_t g, int firstCode = 0) {
        font.firstCode = firstCode;
        font.glyphs = DArray_Create(4);
        font.cellHeight = 1;
        Surface* glyph = Surface_Create(1, 1);
        glyph->pixels[0] = g;
        DArray_Set(font.glyphs, uint32_t('x' - firstCode), glyph);
    }
    ~OnePixelFont() {
        DArray_Free(font.glyphs, [](void* p) { Surface_Free(static_cast<Surface*>(p)); });
    }
};

TEST(TextPixel, Rule) {
    struct Case {
        const char* name;
        uint32_t g, d, colour, want;
    };
    const Case cases[] = {
        {"T 1 paints the colour word", 0x01ffffff, 0x00123456, 0x00abcdef, 0x00abcdef},
        {"T 1 keeps the colour's T", 0x01ffffff, 0x00123456, 0x7fabcdef, 0x7fabcdef},
        {"T 0 copies the glyph, opaque", 0x00102030, 0xff405060, 0, 0x00102030},
        {"T 2 over equal white loses one", 0x02ffffff, 0x00ffffff, 0, 0x00fefefe},
        {"T 255 clear keeps the target", 0xff000000, 0xff123456, 0, 0x00123456},
        {"T 255 blue 10 over 0 rounds to 0", 0xff00000a, 0x00000000, 0, 0x00000000},
        {"T 255 blue 10 over 100", 0xff00000a, 0x00000064, 0, 0x00000063},
        {"T 255 white over black stays black", 0xffffffff, 0x00000000, 0, 0x00000000},
        {"T 128 mixes", 0x80ff0000, 0x000000ff, 0, 0x007d0080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OnePixelFont f(c.g);
        auto s = Filled(3, 1, SENTINEL);
        s->pixels[1] = c.d;
        Font_DrawText(&f.font, s.get(), 1, 0, "x", c.colour);
        EXPECT_EQ(Pixels(s.get()), (std::vector<uint32_t>{SENTINEL, c.want, SENTINEL}));
    }
}

// Slots are looked up from firstCode: codes below it or past the array
// take the missing-glyph advance.
TEST(TextPixel, LookupFromFirstCode) {
    OnePixelFont f(0x01ffffff, 'w');
    EXPECT_EQ(Font_TextWidth(&f.font, "x"), 1);
    EXPECT_EQ(Font_TextWidth(&f.font, "Ax\xff"), 11);
    // 'w' is slot 0 but empty, 'v' lies below firstCode: 5 each, then 'x'.
    auto s = Filled(12, 1, SENTINEL);
    Font_DrawText(&f.font, s.get(), 0, 0, "wvx", 0x112233);
    std::vector<uint32_t> want(12, SENTINEL);
    want[10] = 0x112233;
    EXPECT_EQ(Pixels(s.get()), want);
}

}  // namespace

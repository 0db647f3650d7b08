// The built-in font: every glyph on its design grid, the worked table entries,
// the slot layout of the decoded Font, and the packer's refusals.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/surface.h"
#include "tests/support/files.h"

// The packer is a program; its main is taken in under another name so that
// its refusals can be checked here without starting a process.
#define main FontPack_Main
#include "tools/fontpack/fontpack.cpp"
#undef main

namespace {

// Lets FontPtr release the font through Font_Free, so a failed ASSERT that leaves a test early
// doesn't leak it.
struct FontFree {
    void operator()(Font* f) const { Font_Free(f); }
};
using FontPtr = std::unique_ptr<Font, FontFree>;

// One value shared by several inclusive code ranges; a single code is written as a pair with equal
// ends. In ROW_RANGES the value packs the first row in the high four bits and the last row in the
// low four, so 0x1c means rows 1 to 12. In ADVANCES it is a plain width in pixels.
struct CodeGroup {
    int value;
    std::vector<std::pair<int, int>> codes;
};

// The design grid: first and last row of each glyph, and its advance.
const CodeGroup ROW_RANGES[] = {
    {0x02, {{126, 126}}},
    {0x03, {{34, 34}, {39, 39}, {96, 96}}},
    {0x0c, {{37, 37}, {192, 197}, {200, 207}, {209, 214}, {217, 221}}},
    {0x0d, {{36, 36}, {40, 41}, {91, 91}, {93, 93}, {123, 123}, {125, 125}, {216, 216}}},
    {0x0f, {{124, 124}, {222, 222}}},
    {0x18, {{94, 94}}},
    {0x1c, {{33, 33}, {38, 38}, {48, 57}, {63, 63}, {65, 80}, {82, 90}, {92, 92}, {98, 98}, {100, 100},
            {102, 102}, {104, 104}, {107, 108}, {198, 198}, {226, 226}, {229, 229}, {234, 234}, {237, 238},
            {244, 244}, {251, 251}}},
    {0x1d, {{81, 81}, {223, 223}}},
    {0x1f, {{199, 199}, {254, 254}}},
    {0x2c, {{60, 60}, {62, 62}, {64, 64}, {105, 105}, {224, 225}, {227, 228}, {232, 233}, {235, 236},
            {239, 239}, {241, 243}, {245, 246}, {249, 250}, {252, 252}}},
    {0x2d, {{47, 47}}},
    {0x2f, {{106, 106}, {253, 253}, {255, 255}}},
    {0x3c, {{35, 35}, {116, 116}}},
    {0x4b, {{208, 208}, {215, 215}, {240, 240}, {247, 247}}},
    {0x4d, {{42, 42}, {248, 248}}},
    {0x5b, {{58, 58}}},
    {0x5c, {{43, 43}, {97, 97}, {99, 99}, {101, 101}, {109, 111}, {114, 115}, {117, 120}, {122, 122}, {230, 230}}},
    {0x5d, {{59, 59}}},
    {0x5f, {{103, 103}, {112, 113}, {121, 121}, {231, 231}}},
    {0x6b, {{61, 61}}},
    {0x89, {{45, 45}}},
    {0xbc, {{46, 46}}},
    {0xbe, {{44, 44}}},
    {0xef, {{95, 95}}},
};

// Widths in pixels, counting one blank column after the rightmost ink. 'A' (65) is 9 wide with ink
// up to column 7; '.' (46) is 3 wide with ink up to column 1. A redrawn glyph whose right edge
// moves needs its code moved to another group here.
const CodeGroup ADVANCES[] = {
    {3, {{39, 39}, {44, 44}, {46, 46}, {58, 59}, {73, 73}, {96, 96}, {105, 105}, {108, 108}, {124, 124}, {237, 237}}},
    {4, {{49, 49}, {106, 106}, {204, 205}, {236, 236}}},
    {5, {{33, 33}, {91, 91}, {93, 93}, {102, 102}, {116, 116}, {123, 123}, {125, 125}, {206, 206}}},
    {6, {{40, 41}}},
    {7, {{34, 34}, {43, 43}, {207, 207}, {238, 239}}},
    {8, {{45, 45}, {47, 48}, {60, 63}, {66, 66}, {74, 74}, {78, 78}, {88, 88}, {90, 90}, {92, 92}, {97, 101},
         {103, 104}, {107, 107}, {110, 110}, {112, 115}, {117, 117}, {121, 121}, {192, 195}, {197, 197},
         {199, 203}, {209, 209}, {223, 229}, {231, 235}, {241, 241}, {249, 255}}},
    {9, {{35, 38}, {42, 42}, {50, 57}, {64, 65}, {67, 72}, {75, 77}, {79, 87}, {89, 89}, {94, 95}, {109, 109},
         {111, 111}, {118, 120}, {122, 122}, {126, 126}, {196, 196}, {198, 198}, {208, 208}, {210, 222},
         {230, 230}, {240, 240}, {242, 248}}},
};

// Flattens the groups into one value per code. Codes that no group names stay -1, which the tests
// use to notice a gap in the tables; a code named twice would take the value of the later group.
std::array<int, 256> ByCode(const CodeGroup* groups, size_t n) {
    std::array<int, 256> out;
    out.fill(-1);
    for (size_t i = 0; i < n; i++)
        for (auto [a, b] : groups[i].codes)
            for (int c = a; c <= b; c++) out[c] = groups[i].value;
    return out;
}

// The codes that must have a glyph: 94 from 33 to 126 and 64 from 192 to 255, 158 together. Space
// (32) and 127 to 191 have none, so their slots are expected to be null.
bool HasGlyph(int code) { return (code >= 33 && code <= 126) || (code >= 192 && code <= 255); }

// Uses the code directly as the slot index, which holds because the built-in font has firstCode 0.
// The result is null for a code without a glyph and still belongs to the font, so the FontPtr must
// outlive it.
const Surface* GlyphOf(const Font* f, int code) { return static_cast<const Surface*>(f->glyphs->items[code]); }

TEST(Font, RecordAndSlots) {
    FontPtr font(Font_CreateBuiltin());
    EXPECT_EQ(font->firstCode, 0);
    EXPECT_EQ(font->cellWidth, 8);
    EXPECT_EQ(font->cellHeight, 16);
    EXPECT_EQ(font->spare, 0);
    // Slot 255 is the last: decoding stops after the entry of 255.
    EXPECT_EQ(font->glyphs->count, 256);
    EXPECT_EQ(font->glyphs->capacity, 256);
    // Compares in both directions: a missing glyph fails, and so does a glyph in a slot that
    // should be empty.
    for (int code = 0; code < 256; code++)
        EXPECT_EQ(GlyphOf(font.get(), code) != nullptr, HasGlyph(code)) << "slot " << code;
}

TEST(Font, EveryGlyphOnItsGrid) {
    auto ranges = ByCode(ROW_RANGES, std::size(ROW_RANGES));
    auto widths = ByCode(ADVANCES, std::size(ADVANCES));
    FontPtr font(Font_CreateBuiltin());
    int glyphs = 0;
    for (int code = 0; code < 256; code++) {
        if (!HasGlyph(code)) continue;
        glyphs++;
        SCOPED_TRACE("code " + std::to_string(code));
        // A glyph code left out of either table would carry -1 into the row and width checks
        // below, so the test stops here and the trace names the code.
        ASSERT_NE(ranges[code], -1);
        ASSERT_NE(widths[code], -1);
        const Surface* g = GlyphOf(font.get(), code);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->width, widths[code]);
        ASSERT_EQ(g->height, 16);
        // Unpacks the range, 0x1c giving first 1 and last 12. Starting right at -1 means a glyph
        // with no ink at all fails the check after the loops, as no advance here is as small as 1.
        int first = ranges[code] >> 4, last = ranges[code] & 15, right = -1;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < g->width; x++) {
                // rowStart gives the index in pixels where row y begins, so the test needn't
                // assume how rows are laid out.
                uint32_t p = g->pixels[g->rowStart[y] + x];
                ASSERT_TRUE(p == GLYPH_INK || p == GLYPH_CLEAR) << x << "," << y;
                if (p != GLYPH_INK) continue;
                EXPECT_TRUE(y >= first && y <= last) << "ink at row " << y;
                right = std::max(right, x);
            }
        // The rightmost ink must sit exactly two below the width, which leaves one blank column as
        // the gap to the next letter: width 9 wants column 7.
        EXPECT_EQ(right, widths[code] - 2);
    }
    EXPECT_EQ(glyphs, 158);
}

// Walks FONT_TABLE by the expected row ranges: the entries must fill exactly
// 1919 bytes, and the worked ones must be there byte for byte.
TEST(Font, TableEntries) {
    auto ranges = ByCode(ROW_RANGES, std::size(ROW_RANGES));
    // An entry is a header byte with the row range, then one byte of bits for each row in it. '.'
    // has header 0xbc, rows 11 to 12, so two bytes follow; each is 0xc0, ink in columns 0 and 1.
    struct Worked {
        int code;
        std::vector<uint8_t> bytes;
    };
    const Worked worked[] = {
        {'A', {0x1c, 0x18, 0x18, 0x18, 0x3c, 0x3c, 0x3c, 0x66, 0x66, 0x7e, 0xff, 0xc3, 0xc3}},
        {'!', {0x1c, 0x60, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0x60, 0x60, 0x60, 0x00, 0x60, 0x60}},
        {'1', {0x1c, 0x60, 0x60, 0xe0, 0xe0, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60}},
        {'.', {0xbc, 0xc0, 0xc0}},
    };
    std::array<int, 256> offset;
    offset.fill(-1);
    int at = 0;
    for (int code = 0; code < 256; code++) {
        if (!HasGlyph(code)) continue;
        offset[code] = at;
        // The walk steps by the expected header, not the stored one. One wrong header would put
        // the later offsets in doubt, so the test stops at the first mismatch.
        ASSERT_EQ(FONT_TABLE[at], ranges[code]) << "header of " << code;
        // Rows are last - first + 1, plus one for the header: 0x1c gives 12 - 1 + 2 = 13 bytes,
        // the length of the entry of 'A'.
        at += (ranges[code] & 15) - (ranges[code] >> 4) + 2;
    }
    EXPECT_EQ(at, 1919);
    // A zero byte follows the last entry, so the table holds at least 1920 bytes.
    EXPECT_EQ(FONT_TABLE[1919], 0);
    for (const auto& w : worked) {
        std::vector<uint8_t> got(FONT_TABLE + offset[w.code], FONT_TABLE + offset[w.code] + w.bytes.size());
        EXPECT_EQ(got, w.bytes) << "entry of '" << char(w.code) << "'";
    }

    // Every decoded glyph shows its entry's bits, bit 7 in column 0.
    FontPtr font(Font_CreateBuiltin());
    for (int code = 0; code < 256; code++) {
        if (!HasGlyph(code)) continue;
        const uint8_t* e = FONT_TABLE + offset[code];
        const Surface* g = GlyphOf(font.get(), code);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < g->width; x++) {
                int first = e[0] >> 4, last = e[0] & 15;
                // The row tests must come before the read: for row 0 of '.', whose first row is
                // 11, the index 1 + y - first would be -10. A glyph 9 wide has a column 8 with no
                // bit in the byte, and that column must be clear.
                bool ink = y >= first && y <= last && x < 8 && (e[1 + y - first] & (0x80 >> x));
                ASSERT_EQ(g->pixels[g->rowStart[y] + x], ink ? GLYPH_INK : GLYPH_CLEAR)
                    << "code " << code << " at " << x << "," << y;
            }
    }
}

// What the shipped font shows: I and l apart, every capital and digit on the
// baseline, the ring of Å in the accent rows above its letter.
TEST(Font, LettersThatStandApart) {
    FontPtr font(Font_CreateBuiltin());
    // Copies a glyph's ink into 16 rows of flags, so two glyphs can be compared whole, whatever
    // their surfaces look like in memory.
    auto rows = [&](int code) {
        const Surface* g = GlyphOf(font.get(), code);
        std::vector<std::vector<bool>> ink(16, std::vector<bool>(size_t(g->width)));
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < g->width; x++) ink[y][x] = g->pixels[g->rowStart[y] + x] == GLYPH_INK;
        return ink;
    };
    // Gives the last row that holds ink, or -1 for a blank glyph, which then fails the baseline
    // check as well.
    auto lowest = [&](int code) {
        auto ink = rows(code);
        int row = -1;
        for (int y = 0; y < 16; y++)
            for (bool b : ink[y]) row = b ? y : row;
        return row;
    };
    // I, l and | all have an advance of 3, so these comparisons can't pass on a difference in
    // width; the ink itself must differ.
    EXPECT_NE(rows('I'), rows('l'));
    EXPECT_NE(rows('I'), rows('|'));
    for (int code = 0; code < 256; code++) {
        // 208 and 215 are left out because this font draws triangles there. The check below asks
        // for row 12 or lower, not exactly 12, since some of these glyphs go further down: Q has
        // the range 0x1d and reaches row 13, and 199 reaches row 15.
        bool stands = (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') ||
                      (code >= 192 && code <= 222 && code != 208 && code != 215);
        if (stands) {
            EXPECT_GE(lowest(code), 12) << "code " << code;
        }
    }
    auto ring = rows(197);
    EXPECT_EQ(lowest(197), 12);
    // Row 0 has ink in column 3, while row 1 is clear there with ink on both sides, in columns 2
    // and 4. A filled dot would fail on the middle pixel.
    EXPECT_TRUE(ring[0][3] && !ring[1][3] && ring[1][2] && ring[1][4]) << "no open ring in rows 0-1";
}

TEST(Font, FullStopMap) {
    FontPtr font(Font_CreateBuiltin());
    const Surface* g = GlyphOf(font.get(), '.');
    ASSERT_EQ(g->width, 3);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 3; x++) {
            // The expected map is written out by hand, without FONT_TABLE, so it also catches a
            // table and a decoder that are wrong in the same way.
            bool ink = (y == 11 || y == 12) && x < 2;
            EXPECT_EQ(g->pixels[g->rowStart[y] + x], ink ? GLYPH_INK : GLYPH_CLEAR) << x << "," << y;
        }
}

// The triangles point the right way: ink grows away from the tip.
TEST(Font, TrianglesPointTheirWay) {
    FontPtr font(Font_CreateBuiltin());
    // Doesn't check x against the width, so callers must keep x inside the glyph.
    auto ink = [&](int code, int x, int y) {
        const Surface* g = GlyphOf(font.get(), code);
        return g->pixels[g->rowStart[y] + x] == GLYPH_INK;
    };
    struct Case {
        int code;
        bool byColumn;  // count ink per column (else per row)
        bool tipFirst;  // the tip is at column 0 / row 4
    };
    const Case cases[] = {{208, true, true}, {240, true, false}, {215, false, true}, {247, false, false}};
    for (const auto& c : cases) {
        std::vector<int> counts;
        for (int i = 0; i < 8; i++) {
            int n = 0;
            for (int j = 0; j < 16; j++)
                n += c.byColumn ? ink(c.code, i, j) : (j < 9 && ink(c.code, j, i + 4));
            counts.push_back(n);
        }
        // Puts the tip at counts[0] for all four triangles, so one set of checks serves them.
        if (!c.tipFirst) std::reverse(counts.begin(), counts.end());
        EXPECT_GT(counts[0], 0) << c.code;
        // Neighbouring counts may be equal, as stepped edges need; the check after the loop asks
        // for real growth overall, so a plain rectangle fails.
        for (int i = 1; i < 8; i++) EXPECT_GE(counts[i], counts[i - 1]) << c.code << " at " << i;
        EXPECT_GT(counts[7], counts[0]) << c.code;
    }
}

// Replaces the n-th (0-based) row line of a glyph's block.
std::string WithRow(std::string text, int code, int row, const std::string& marks) {
    // The space after the number keeps code 25 from matching a line for 255. The code must be
    // present in the text, as the result of the search isn't checked.
    size_t block = text.find("glyph " + std::to_string(code) + " ");
    char key[8];
    // The key is a newline, the row number padded to two places and a space, four characters in
    // all, which is why the marks start 4 past the match.
    snprintf(key, sizeof key, "\n%2d ", row);
    size_t at = text.find(key, block) + 4;
    // Replaces as many characters as marks holds. The short-row case uses this: "##.....\n" is 8
    // characters with its newline, so it takes the place of 8 marks and leaves a row of 7.
    return text.replace(at, marks.size(), marks);
}

// Cuts from the glyph's header line up to the next one. When no block follows, b is npos and the
// erase runs to the end of the text. A code that isn't there makes erase throw.
std::string WithoutBlock(std::string text, int code) {
    size_t a = text.find("glyph " + std::to_string(code) + " ");
    size_t b = text.find("glyph ", a + 1);
    return text.erase(a, b - a);
}

// Cuts out the same stretch that WithoutBlock removes, header included, so appending it to the
// text gives a true duplicate.
std::string Block(const std::string& text, int code) {
    size_t a = text.find("glyph " + std::to_string(code) + " ");
    size_t b = text.find("glyph ", a + 1);
    return text.substr(a, b - a);
}

// Rows from..from + n - 1 of a glyph drawn anew.
std::string WithRows(std::string text, int code, int from, const std::vector<std::string>& rows) {
    for (size_t i = 0; i < rows.size(); i++) text = WithRow(text, code, from + int(i), rows[i]);
    return text;
}

// The bits of glyph `code` drawn as those of `like` (same row range).
std::string DrawnLike(const std::string& text, int code, int like) {
    std::string out = text;
    const std::string from = Block(text, like);
    // Copies all 16 rows, so no ink of the old drawing is left. The header keeps its own code, and
    // the two glyphs need equal advances too, or the width rule would refuse the copy: 71 and 54
    // are both 9 wide.
    for (int r = 0; r < 16; r++) {
        char key[8];
        snprintf(key, sizeof key, "\n%2d ", r);
        size_t at = from.find(key) + 4;
        out = WithRow(out, code, r, from.substr(at, 8));
    }
    return out;
}

TEST(FontPack, RefusesGlyphsOffTheGrid) {
    const std::string good = File_Text(DEVKIT_SOURCE_DIR "/gfx/glyphs.txt");
    // The cases below edit this text by searching in it, so without the glyph file there is
    // nothing sensible to run.
    ASSERT_FALSE(good.empty());
    struct Case {
        const char* name;
        std::string text;
        const char* reason;  // empty: packs
    };
    const Case cases[] = {
        {"as drawn", good, ""},
        {"ink above its rows", WithRow(good, 65, 0, "#......."), "glyph 65: ink in row 0, outside rows 1-12"},
        {"ink below its rows", WithRow(good, 97, 13, ".#......"), "glyph 97: ink in row 13, outside rows 5-12"},
        {"too wide", WithRow(good, 66, 5, "########"), "glyph 66: rightmost ink in column 7, width 8 wants column 6"},
        {"too narrow", WithRow(WithRow(good, 46, 11, "#......."), 46, 12, "#......."),
         "glyph 46: rightmost ink in column 0, width 3 wants column 1"},
        {"missing", WithoutBlock(good, 68), "glyph 68: missing"},
        {"duplicate", good + Block(good, 67), "glyph 67: duplicate"},
        {"not in the font", good + "glyph 32 space\n", "not a code of the font"},
        {"short row", WithRow(good, 70, 3, "##.....\n"), "glyph 70: row '##.....' is not 8 marks"},
        {"rows missing", WithoutBlock(good, 255) + "glyph 255 y\n 0 ........\n", "glyph 255: has 1 rows, wants 16"},
        {"no ink",
         WithRow(WithRow(WithRow(WithRow(good, 39, 0, "........"), 39, 1, "........"), 39, 2, "........"), 39, 3,
                 "........"),
         "glyph 39: has no ink"},
        // Capitals, digits and accented capitals stand on the baseline.
        {"capital short of the baseline", WithRow(WithRow(good, 72, 11, "........"), 72, 12, "........"),
         "glyph 72: ink stops at row 10, short of the baseline row 12"},
        {"digit short of the baseline", WithRow(good, 56, 12, "........"),
         "glyph 56: ink stops at row 11, short of the baseline row 12"},
        {"accented capital floating",
         WithRows(good, 197, 0, {"..###...", "..#.#...", "..###...", ".##.##..", ".##.##..", ".##.##..",
                                 "##...##.", "#######.", "#######.", "##...##.", "##...##.", "........",
                                 "........"}),
         "glyph 197: ink stops at row 10, short of the baseline row 12"},
        {"lower case may end higher", WithRow(good, 104, 12, "........"), ""},
        // Strokes two pixels thick; l was drawn with one.
        {"one-pixel stem",
         WithRows(good, 108, 1, {"#.......", "#.......", "#.......", "#.......", "#.......", "#.......", "#.......",
                                 "#.......", "#.......", "#.......", "#.......", "##......"}),
         "glyph 108: a stroke one pixel thick at column 0, rows 1-3"},
        {"one-pixel bar", WithRow(good, 45, 9, "........"), "glyph 45: a stroke one pixel thick at row 8, columns 1-3"},
        {"pointed ends pass", WithRows(good, 73, 1, {"#......."}), ""},
        // Letters and digits each look like themselves; signs may share.
        {"I and l alike", DrawnLike(good, 108, 73), "glyph 108: has the same bits as glyph 73"},
        {"accented letters alike", DrawnLike(good, 193, 192), "glyph 193: has the same bits as glyph 192"},
        {"letter like a digit", DrawnLike(good, 71, 54), "glyph 71: has the same bits as glyph 54"},
        {"signs alike", DrawnLike(good, 96, 39), ""},
    };
    const std::string dir = testing::TempDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string in = dir + "/glyphs.txt", out = dir + "/font_table.cpp";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the packer opens it.
        std::ofstream(in) << c.text;
        // The cases share one output path. Without this, the table written by "as drawn" would
        // still be there for the next case, and its refusal would look as if it had written a
        // file.
        std::remove(out.c_str());
        // Laid out as a real argv, with a null after the last argument. The pointers lead into in
        // and out, which must stay unchanged until the call returns.
        char* argv[] = {const_cast<char*>("fontpack"), in.data(), out.data(), nullptr};
        testing::internal::CaptureStderr();
        int rc = FontPack_Main(3, argv);
        std::string err = testing::internal::GetCapturedStderr();
        bool written = std::ifstream(out).good();
        if (*c.reason) {
            EXPECT_EQ(rc, 1);
            // Looks for the reason anywhere in the output, so the packer may print other text
            // around it.
            EXPECT_NE(err.find(c.reason), std::string::npos) << err;
            EXPECT_FALSE(written);
        } else {
            EXPECT_EQ(rc, 0) << err;
            std::string table = File_Text(out);
            // None of the accepted cases changes glyph 65, so its entry must come out the same
            // each time: header 0x1c and the 12 row bytes that TableEntries expects for 'A'.
            EXPECT_NE(table.find("/*  65 */ 0x1c, 0x18, 0x18, 0x18, 0x3c, 0x3c, 0x3c, 0x66, 0x66, 0x7e, 0xff, 0xc3, 0xc3,"),
                      std::string::npos);
        }
    }
}

}  // namespace

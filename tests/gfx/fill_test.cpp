/*
 * Draws onto small surfaces prefilled with a marker word and compares every pixel afterwards, so a
 * stray write shows as well as a missing one. Cases with a known shape go through Check, which
 * sets the clip, runs the drawing and compares a text picture with one character per pixel. The
 * other tests compare raw pixel words with computed values, with the same drawing made unclipped,
 * or with a slow reference. Clip edges are inclusive and are written straight into the Surface,
 * after the prefill and before the drawing.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "gfx/surface.h"

namespace {

// Marks a pixel nobody has drawn. Its top byte is not 0, so a call that changes only that byte is
// noticed too.
constexpr uint32_t SENTINEL = 0x5a5a5a5a;
constexpr uint32_t INK = 0x00123456;
// Five different words, so that a picture shows which side of a box painted each pixel, corners
// included.
constexpr uint32_t FILL = 0x00404040, LEFT = 0x00ff0000, TOP = 0x0000ff00, RIGHT = 0x000000ff, BOTTOM = 0x00ffffff;

// Ties one picture character to one whole 32-bit word; a colour with a different top byte does not
// match.
struct Legend {
    char ch;
    uint32_t word;
};
// The shaded rings of the width-4 example: red 150, 129, 113 into 100.
constexpr Legend LEGEND[] = {{'.', SENTINEL}, {'#', INK},    {'F', FILL},       {'L', LEFT},       {'T', TOP},
                             {'R', RIGHT},    {'B', BOTTOM}, {'a', 0x00960000}, {'b', 0x00810000}, {'c', 0x00710000},
                             {'f', 0x00640000}};

// Lets unique_ptr release a Surface through Surface_Free, also when a fatal assertion leaves the
// test early.
struct SurfaceDeleter {
    void operator()(Surface* s) const { Surface_Free(s); }
};
using Owned = std::unique_ptr<Surface, SurfaceDeleter>;

// Writes the pixels directly, not through the drawing calls under test. It takes the w * h words
// to lie in one block without gaps, as Map does; with a width or height of 0 it writes nothing.
Owned Filled(int w, int h, uint32_t word = SENTINEL) {
    Owned s(Surface_Create(w, h));
    for (int i = 0; i < w * h; i++) s->pixels[i] = word;
    return s;
}

std::vector<uint32_t> Map(const Surface* s) { return {s->pixels, s->pixels + s->width * s->height}; }

struct ClipRect {
    int left, right, top, bottom;
};
// A negative left edge tells SetClip to leave the clip as Surface_Create made it.
constexpr ClipRect WHOLE{-1, -1, -1, -1};

// Only left is tested for the WHOLE mark, so a real clip must have left >= 0. The fields are set
// without any check, which is how empty clips such as 3..2 get to the drawing code.
void SetClip(Surface* s, ClipRect c) {
    if (c.left < 0) return;
    s->clipLeft = c.left;
    s->clipRight = c.right;
    s->clipTop = c.top;
    s->clipBottom = c.bottom;
}

// Finds each row through rowStart, as opposed to Map, which copies the words in memory order.
std::string Picture(const Surface* s) {
    std::string out;
    for (int y = 0; y < s->height; y++) {
        for (int x = 0; x < s->width; x++) {
            // A word that is not in LEGEND stays '?', which no expected picture contains, so an
            // unexpected colour fails the case.
            char ch = '?';
            for (const Legend& l : LEGEND)
                if (s->pixels[s->rowStart[y] + x] == l.word) ch = l.ch;
            out += ch;
        }
        out += '\n';
    }
    return out;
}

// Ends each row with a newline just as Picture does, so the two strings compare directly and a
// failure prints as a grid.
std::string Rows(std::initializer_list<const char*> rows) {
    std::string out;
    for (const char* r : rows) out += std::string(r) + '\n';
    return out;
}

struct PictureCase {
    const char* name;
    int w, h;
    ClipRect clip;
    std::function<void(Surface*)> draw;
    std::string picture;
};

// Each case gets a fresh surface, so cases cannot affect each other, and a mismatch does not stop
// those after it.
void Check(const std::vector<PictureCase>& cases) {
    for (const PictureCase& c : cases) {
        Owned s = Filled(c.w, c.h);
        SetClip(s.get(), c.clip);
        c.draw(s.get());
        EXPECT_EQ(Picture(s.get()), c.picture) << c.name;
    }
}

const std::string EMPTY_8x6 = Rows({"........", "........", "........", "........", "........", "........"});

// Both corners belong to the rectangle: 2,1 to 4,3 is three by three pixels. With corners at
// INT_MIN and INT_MAX a width taken before clipping would overflow int. The last two cases differ
// by one clip column: rows that fill the surface's width are adjacent in memory and could be
// stored as one run, but with the clip ending at 6 column 7 must survive.
TEST(Fill, FillRect) {
    Check({
        {"left of the clip", 8, 6, {3, 6, 1, 4}, [](Surface* s) { Surface_FillRect(s, 0, 0, 2, 5, INK); }, EMPTY_8x6},
        {"overhanging every side fills the clip", 8, 6, {3, 6, 1, 4},
         [](Surface* s) { Surface_FillRect(s, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INK); },
         Rows({"........", "...####.", "...####.", "...####.", "...####.", "........"})},
        {"x0 > x1 draws nothing", 8, 6, WHOLE, [](Surface* s) { Surface_FillRect(s, 5, 5, 4, 9, INK); }, EMPTY_8x6},
        {"y0 > y1 draws nothing", 8, 6, WHOLE, [](Surface* s) { Surface_FillRect(s, 1, 4, 3, 2, INK); }, EMPTY_8x6},
        {"one pixel", 8, 6, WHOLE, [](Surface* s) { Surface_FillRect(s, 5, 5, 5, 5, INK); },
         Rows({"........", "........", "........", "........", "........", ".....#.."})},
        {"inside", 8, 6, WHOLE, [](Surface* s) { Surface_FillRect(s, 2, 1, 4, 3, INK); },
         Rows({"........", "..###...", "..###...", "..###...", "........", "........"})},
        {"whole rows", 8, 6, {0, 7, 2, 3}, [](Surface* s) { Surface_FillRect(s, -5, -5, 50, 50, INK); },
         Rows({"........", "........", "########", "########", "........", "........"})},
        {"whole rows of a narrow clip", 8, 6, {0, 6, 1, 2}, [](Surface* s) { Surface_FillRect(s, 0, 0, 7, 5, INK); },
         Rows({"........", "#######.", "#######.", "........", "........", "........"})},
    });
}

// The arguments are the two x ends, then y. The ends are inclusive and may come in either order,
// whereas FillRect draws nothing when its corners are swapped.
TEST(Fill, HLine) {
    const std::string eight = Rows({"............", "..########..", "............", "............"});
    Check({
        {"ends in order", 12, 4, WHOLE, [](Surface* s) { Surface_HLine(s, 2, 9, 1, INK); }, eight},
        {"ends swapped", 12, 4, WHOLE, [](Surface* s) { Surface_HLine(s, 9, 2, 1, INK); }, eight},
        {"on clipBottom, not below it", 12, 4, {0, 11, 0, 2},
         [](Surface* s) {
             Surface_HLine(s, 0, 11, 2, INK);
             Surface_HLine(s, 0, 11, 3, INK);
         },
         Rows({"............", "............", "############", "............"})},
        {"left end on clipRight", 12, 4, {0, 8, 0, 3}, [](Surface* s) { Surface_HLine(s, 8, 20, 0, INK); },
         Rows({"........#...", "............", "............", "............"})},
        {"narrowed clip", 12, 4, {3, 8, 1, 2},
         [](Surface* s) {
             // Under the clip 3..8 by 1..2 this line is cut to columns 3..8 and the next to 3..4;
             // the third lies above the clip and the fourth ends left of it, so neither leaves a
             // pixel.
             Surface_HLine(s, -100, 100, 1, INK);
             Surface_HLine(s, 0, 4, 2, INK);
             Surface_HLine(s, 7, 11, 0, INK);
             Surface_HLine(s, 0, 2, 2, INK);
         },
         Rows({"............", "...######...", "...##.......", "............"})},
        {"far ends", 12, 4, WHOLE, [](Surface* s) { Surface_HLine(s, INT_MAX, INT_MIN, 3, INK); },
         Rows({"............", "............", "............", "############"})},
    });
}

// Here x comes first, then the two y ends, again inclusive and in either order.
TEST(Fill, VLine) {
    Check({
        {"ends swapped", 5, 9, WHOLE, [](Surface* s) { Surface_VLine(s, 2, 7, 3, INK); },
         Rows({".....", ".....", ".....", "..#..", "..#..", "..#..", "..#..", "..#..", "....."})},
        {"on clipRight, not right of it", 5, 9, {0, 3, 0, 8},
         [](Surface* s) {
             Surface_VLine(s, 3, 0, 8, INK);
             Surface_VLine(s, 4, 0, 8, INK);
         },
         Rows({"...#.", "...#.", "...#.", "...#.", "...#.", "...#.", "...#.", "...#.", "...#."})},
        {"narrowed clip", 5, 9, {1, 3, 2, 5},
         [](Surface* s) {
             // Under the clip 1..3 by 2..5 this line keeps rows 2..5 and the next rows 4..5. The
             // last two miss the clip, one to the left and one below.
             Surface_VLine(s, 1, -50, 50, INK);
             Surface_VLine(s, 2, 4, 8, INK);
             Surface_VLine(s, 0, 0, 8, INK);
             Surface_VLine(s, 3, 6, 8, INK);
         },
         Rows({".....", ".....", ".#...", ".#...", ".##..", ".##..", ".....", ".....", "....."})},
        {"far ends", 5, 4, WHOLE, [](Surface* s) { Surface_VLine(s, 0, INT_MAX, INT_MIN, INK); },
         Rows({"#....", "#....", "#....", "#...."})},
    });
}

// Frame moves its edges onto the clip instead of losing them, so a box larger than the clip still
// shows a closed outline. Each ring is clamped by itself: in "far corners" all three rings land on
// the same surface edge, and the frame looks one pixel thick. Rings must stop once they meet in
// the middle, or a thickness of INT_MAX would loop for an age.
TEST(Fill, Frame) {
    const std::string empty = Rows({"......", "......", "......", "......", "......"});
    Check({
        {"thickness 1", 6, 5, WHOLE, [](Surface* s) { Surface_Frame(s, 0, 0, 3, 2, INK, 1); },
         Rows({"####..", "#..#..", "####..", "......", "......"})},
        {"thickness 0 and less", 6, 5, WHOLE,
         [](Surface* s) {
             Surface_Frame(s, 0, 0, 5, 4, INK, 0);
             Surface_Frame(s, 0, 0, 5, 4, INK, -3);
         },
         empty},
        {"thickness 2", 6, 5, WHOLE, [](Surface* s) { Surface_Frame(s, 0, 0, 5, 4, INK, 2); },
         Rows({"######", "######", "##..##", "######", "######"})},
        {"rings meeting fill the box", 6, 5, WHOLE, [](Surface* s) { Surface_Frame(s, 0, 0, 3, 2, INK, 5); },
         Rows({"####..", "####..", "####..", "......", "......"})},
        {"endless thickness", 6, 5, WHOLE, [](Surface* s) { Surface_Frame(s, 1, 1, 4, 3, INK, INT_MAX); },
         Rows({"......", ".####.", ".####.", ".####.", "......"})},
        {"drawn along the clip edges", 6, 5, {1, 4, 1, 3}, [](Surface* s) { Surface_Frame(s, 0, 0, 5, 4, INK, 1); },
         Rows({"......", ".####.", ".#..#.", ".####.", "......"})},
        {"cut on one side", 6, 5, {2, 5, 0, 4}, [](Surface* s) { Surface_Frame(s, 0, 0, 3, 2, INK, 1); },
         Rows({"..##..", "..##..", "..##..", "......", "......"})},
        {"far corners", 6, 5, WHOLE, [](Surface* s) { Surface_Frame(s, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INK, 3); },
         Rows({"######", "#....#", "#....#", "#....#", "######"})},
        // Rings past the middle of a flat box must not spill above and below it.
        {"thick frame on a flat box", 6, 7, WHOLE, [](Surface* s) { Surface_Frame(s, 0, 3, 5, 4, INK, 4); },
         Rows({"......", "......", "......", "######", "######", "......", "......"})},
    });
}

// A box of ten by ten in which the corners show who paints over whom: left and right win over top,
// and bottom wins over both of them.
const std::string BEVEL_10 = Rows({"LTTTTTTTTR.", "LLTTTTTTRR.", "LLFFFFFFRR.", "LLFFFFFFRR.", "LLFFFFFFRR.",
                                   "LLFFFFFFRR.", "LLFFFFFFRR.", "LLFFFFFFRR.", "LBBBBBBBBR.", "BBBBBBBBBB.",
                                   "..........."});

TEST(Fill, BevelBox) {
    Check({
        {"width 2", 11, 11, WHOLE,
         [](Surface* s) { Surface_BevelBox(s, 0, 0, 9, 9, FILL, LEFT, TOP, RIGHT, BOTTOM, 2); }, BEVEL_10},
        {"width 0 is a plain fill", 6, 4, WHOLE,
         [](Surface* s) { Surface_BevelBox(s, 1, 1, 4, 2, FILL, LEFT, TOP, RIGHT, BOTTOM, 0); },
         Rows({"......", ".FFFF.", ".FFFF.", "......"})},
        {"negative width fills past the box", 6, 4, WHOLE,
         [](Surface* s) { Surface_BevelBox(s, 2, 2, 3, 2, FILL, LEFT, TOP, RIGHT, BOTTOM, -1); },
         Rows({"......", ".FFFF.", ".FFFF.", ".FFFF."})},
        {"endless width ends", 6, 4, WHOLE,
         [](Surface* s) { Surface_BevelBox(s, 0, 0, 5, 3, FILL, LEFT, TOP, RIGHT, BOTTOM, INT_MAX); },
         // rings past the middle cross over (their lines' ends swap) and paint over the rest
         Rows({"RRBBLL", "RRRLLL", "RRRLLL", "RRRLLL"})},
    });
}

TEST(Fill, ShadedBox) {
    Check({
        {"width 4", 11, 11, WHOLE,
         [](Surface* s) {
             // Red goes from 200 at the sides to 100 in the fill. The outer three rings are 150,
             // 129 and 113; the fourth already equals the fill, so only three are visible in the
             // picture.
             Surface_ShadedBox(s, 0, 0, 9, 9, 0x00640000, 0x00c80000, 0x00c80000, 0x00c80000, 0x00c80000, 4);
         },
         Rows({"aaaaaaaaaa.", "abbbbbbbba.", "abccccccba.", "abcffffcba.", "abcffffcba.", "abcffffcba.",
               "abcffffcba.", "abccccccba.", "abbbbbbbba.", "aaaaaaaaaa.", "..........."})},
        {"width 1 is all fill", 5, 4, WHOLE,
         [](Surface* s) { Surface_ShadedBox(s, 0, 0, 3, 2, FILL, LEFT, TOP, RIGHT, BOTTOM, 1); },
         Rows({"FFFF.", "FFFF.", "FFFF.", "....."})},
        {"width 0 is a plain fill", 5, 4, WHOLE,
         [](Surface* s) { Surface_ShadedBox(s, 0, 0, 3, 2, FILL, LEFT, TOP, RIGHT, BOTTOM, 0); },
         Rows({"FFFF.", "FFFF.", "FFFF.", "....."})},
    });
}

// The expected values follow side + (fill - side) * sqrt((i + 1) / width), cut to a whole number.
// For width 4, side 200 and fill 100, ring 0 is 200 - 100 * 0.5 = 150 and ring 1 is 200 - 70.7,
// cut to 129. The last ring has a root of 1 and is the fill itself.
TEST(Fill, ShadedBoxRingsFadeIntoTheFill) {
    struct Case {
        int width, side, fill;
        std::vector<int> rings;
    } cases[] = {
        {2, 255, 0, {74, 0}},
        {3, 0, 255, {147, 208, 255}},
        {4, 200, 100, {150, 129, 113, 100}},
        {5, 10, 250, {117, 161, 195, 224, 250}},
        // single-precision steps: the double-precision formula would give 85 and 170
        {9, 0, 255, {84, 120, 147, 169, 190, 208, 224, 240, 255}},
        {10, 240, 16, {169, 139, 117, 98, 81, 66, 52, 39, 27, 16}},
    };
    for (const Case& c : cases) {
        // Two pixels more than the rings need on both sides leave a two by two middle of plain
        // fill. For width 2 the size is 6, the rings take 0, 1, 4 and 5, and mid is 3.
        const int size = 2 * c.width + 2, last = size - 1, mid = size / 2;
        Owned s = Filled(size, size);
        // Side colours carry a transparency byte: the shaded rings write T 0.
        uint32_t side = 0x7f000000u | uint32_t(c.side) * 0x010101u, fill = uint32_t(c.fill) * 0x010101u;
        Surface_ShadedBox(s.get(), 0, 0, last, last, fill, side, side, side, side, c.width);
        for (int i = 0; i < c.width; i++) {
            uint32_t want = uint32_t(c.rings[i]) * 0x010101u;
            // Each ring is read halfway along its four sides, away from the corners, where two
            // sides meet.
            EXPECT_EQ(Surface_GetPixel(s.get(), i, mid), want) << "width " << c.width << " ring " << i << " left";
            EXPECT_EQ(Surface_GetPixel(s.get(), mid, i), want) << "width " << c.width << " ring " << i << " top";
            EXPECT_EQ(Surface_GetPixel(s.get(), last - i, mid), want) << "width " << c.width << " ring " << i;
            EXPECT_EQ(Surface_GetPixel(s.get(), mid, last - i), want) << "width " << c.width << " ring " << i;
        }
        EXPECT_EQ(Surface_GetPixel(s.get(), mid, mid), fill);
    }
}

// Without clamping (everything but Surface_Frame), drawing under a narrowed clip
// must give exactly the unclipped picture inside the clip and nothing outside.
TEST(Fill, NarrowedClipKeepsTheUnclippedPictureInsideIt) {
    // The line cases run past the surface on both sides, swap their ends partway (hlines from y =
    // 7 on, vlines from x = 6 on) and give each line its own colour, so a line in the wrong place
    // is noticed.
    const std::vector<std::pair<const char*, std::function<void(Surface*)>>> draws = {
        {"fill", [](Surface* s) { Surface_FillRect(s, 1, 2, 12, 8, INK); }},
        {"hlines", [](Surface* s) { for (int y = -1; y <= 11; y++) Surface_HLine(s, y, 13 - y, y, INK + y); }},
        {"vlines", [](Surface* s) { for (int x = -1; x <= 15; x++) Surface_VLine(s, x, 10 - x, x, INK + x); }},
        {"bevel", [](Surface* s) { Surface_BevelBox(s, 0, 0, 13, 9, FILL, LEFT, TOP, RIGHT, BOTTOM, 3); }},
        {"shaded", [](Surface* s) { Surface_ShadedBox(s, -2, 1, 12, 9, FILL, LEFT, TOP, RIGHT, BOTTOM, 4); }},
    };
    // The whole surface, an inner area, a single column, two single pixels on the border and a
    // single row.
    const ClipRect clips[] = {{0, 13, 0, 9}, {3, 9, 2, 6}, {0, 0, 0, 9}, {13, 13, 9, 9}, {5, 5, 0, 0}, {2, 11, 4, 4}};
    for (const auto& [name, draw] : draws) {
        Owned whole = Filled(14, 10);
        draw(whole.get());
        for (const ClipRect& c : clips) {
            Owned clipped = Filled(14, 10);
            SetClip(clipped.get(), c);
            draw(clipped.get());
            for (int y = 0; y < 10; y++)
                for (int x = 0; x < 14; x++) {
                    bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
                    uint32_t want = inside ? whole->pixels[y * 14 + x] : SENTINEL;
                    ASSERT_EQ(clipped->pixels[y * 14 + x], want)
                        << name << " clip " << c.left << ".." << c.right << "," << c.top << ".." << c.bottom
                        << " at " << x << "," << y;
                }
        }
    }
}

// Covers surfaces without pixels and clips that are empty across, down or both ways. A line that
// clamped its ends to 3..2 and then put them in order would wrongly paint columns 2 and 3.
TEST(Fill, NothingIsDrawnWithoutAClipArea) {
    auto drawAll = [](Surface* s) {
        // The list starts at INT_MIN + 1 because -a must fit in an int. Negative values also swap
        // the ends and corners.
        for (int a : {INT_MIN + 1, -3, 0, 2, 4, INT_MAX}) {
            Surface_FillRect(s, -a, -a, a, a, INK);
            Surface_FillRect(s, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INK);
            Surface_HLine(s, -a, a, a, INK);
            Surface_HLine(s, INT_MIN, INT_MAX, 0, INK);
            Surface_VLine(s, a, -a, a, INK);
            Surface_VLine(s, 0, INT_MIN, INT_MAX, INK);
            Surface_Frame(s, -a, -a, a, a, INK, 3);
            Surface_Frame(s, -5, -5, 5, 5, INK, 2);
            Surface_BevelBox(s, -5, -5, 5, 5, FILL, LEFT, TOP, RIGHT, BOTTOM, 2);
            Surface_ShadedBox(s, -5, -5, 5, 5, FILL, LEFT, TOP, RIGHT, BOTTOM, 3);
            Surface_PutPixel(s, a, a, INK);
        }
        Surface_Dim(s);
    };
    struct Case {
        int w, h;
        ClipRect clip;
    } cases[] = {
        {0, 0, WHOLE}, {0, 5, WHOLE}, {5, 0, WHOLE}, {6, 6, {3, 2, 0, 5}}, {6, 6, {0, 5, 4, 3}}, {6, 6, {4, 1, 5, 0}},
    };
    for (const Case& c : cases) {
        Owned s = Filled(c.w, c.h);
        SetClip(s.get(), c.clip);
        drawAll(s.get());
        // With no pixels both vectors are empty, and the case then only asks that the calls
        // return.
        EXPECT_EQ(Map(s.get()), std::vector<uint32_t>(size_t(c.w * c.h), SENTINEL)) << c.w << "x" << c.h;
    }
}

// Runs are stored in pieces (alignment head, wide body, tail; a string store
// for long runs): every start and length must cover exactly its pixels.
TEST(Fill, RunsOfEveryLengthAndAlignmentCoverExactlyTheirPixels) {
    // The furthest run starts at 8 and is 600 long, ending at 607, so marked pixels remain behind
    // it to show an overrun.
    const int width = 700;
    Owned s = Filled(width, 1);
    std::vector<uint32_t> want(width, SENTINEL);
    std::vector<std::pair<int, int>> runs;
    // Eight successive starts of 4-byte pixels meet every pixel position within 32 bytes. Starting
    // at 1 keeps a marked pixel in front of each run.
    for (int start = 1; start <= 8; start++)
        for (int length : {1, 3, 4, 15, 16, 17, 20, 35, 64, 511, 512, 513, 600}) runs.push_back({start, length});
    uint32_t colour = 1;
    for (auto [start, length] : runs) {
        std::fill(want.begin(), want.end(), SENTINEL);
        // The surface is reused, so the run before must be wiped or it would show up as a stray
        // write.
        std::fill(s->pixels, s->pixels + width, SENTINEL);
        for (int x = start; x < start + length; x++) want[x] = colour;
        Surface_HLine(s.get(), start, start + length - 1, 0, colour);
        ASSERT_EQ(Map(s.get()), want) << "start " << start << " length " << length;
        colour++;
    }
}

TEST(Fill, DimHalvesColourBytesInsideTheClip) {
    Owned s = Filled(3, 2, 0x37ff8001);  // T 0x37, red 255, green 128, blue 1
    // Only the left edge moves, so column 0 must keep its word. Elsewhere 255, 128 and 1 become
    // 127, 64 and 0, while the top byte 0x37 stays.
    s->clipLeft = 1;
    Surface_Dim(s.get());
    EXPECT_EQ(Map(s.get()), (std::vector<uint32_t>{0x37ff8001, 0x377f4000, 0x377f4000,  //
                                                   0x37ff8001, 0x377f4000, 0x377f4000}));
}

// The reference: what the overlay dimming is defined as, one pixel at a time.
void DimPerPixel(Surface* s) {
    for (int y = 0; y < s->height; y++)
        for (int x = 0; x < s->width; x++) {
            uint32_t p = Surface_GetPixel(s, x, y);
            // Each byte is cut out before it is shifted. Shifting the whole word would carry the
            // low bit of one colour into the next: 0x000100 would give blue 0x80 instead of 0.
            uint32_t b = (p & 0xff) >> 1, g = ((p >> 8) & 0xff) >> 1, r = ((p >> 16) & 0xff) >> 1;
            // Only pixels with outcode 0 are written, which keeps the reference inside the clip.
            if (!Surface_Outcode(s, x, y)) Surface_PutPixel(s, x, y, (p & 0xff000000u) | r << 16 | g << 8 | b);
        }
}

TEST(Fill, DimMatchesThePerPixelDefinition) {
    // The width of 37 is odd, and the clips start and end at uneven places, so a version that
    // handles several pixels at once must get its leftovers right. 10..9 is an empty clip.
    const ClipRect clips[] = {WHOLE, {3, 30, 1, 4}, {0, 0, 0, 0}, {36, 36, 5, 5}, {10, 9, 0, 5}};
    for (const ClipRect& c : clips) {
        Owned fast = Filled(37, 6), slow = Filled(37, 6);
        uint32_t seed = 12345;
        for (int i = 0; i < 37 * 6; i++) {
            // A fixed seed gives the same words on each run, and unsigned arithmetic makes the
            // overflow wrap. Both surfaces get the same word, top byte included.
            seed = seed * 1103515245u + 12345u;
            fast->pixels[i] = slow->pixels[i] = seed;
        }
        SetClip(fast.get(), c);
        SetClip(slow.get(), c);
        Surface_Dim(fast.get());
        DimPerPixel(slow.get());
        EXPECT_EQ(Map(fast.get()), Map(slow.get())) << c.left << ".." << c.right;
    }
}

}  // namespace

// MainScreen_Paint on a real Screen over a private Xvfb (the crosshair asks X
// for the pointer). Pictures are small solid blocks so every expected pixel is
// known; the menu is also painted with the real pictures and checked at their
// worked places, and the last test saves every screen under <build>/screens/
// for looking. Runs in the simulator: the network indicator follows
// /tmp/latest.txt, which must be the test's own, not the host's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/installer.h"
#include "job/record.h"
#include "job/values.h"
#include "tests/support/xserver.h"
#include "tests/support/fake_writer.h"
#include "tests/support/menu_places.h"

namespace {

// Paints single frames with MainScreen_Paint and compares the surface pixel by pixel, along with
// the Regions the painter registered. Frame supplies an Installer with block pictures, swaps icons
// into the global CATALOGUE and puts the table back when it goes; its Paint wipes regions and
// surface before every frame. One X server serves the whole run, so the pointer stays where the
// last test left it, and tests move it before painting because the crosshair is drawn wherever it
// is.
constexpr uint32_t SENTINEL = 0x00123456;
constexpr uint32_t WHITE = 0xffffff;
constexpr uint32_t BLACK = 0;
constexpr uint32_t DARK = 0x686868;  // dark shade of grey 208
constexpr uint32_t ICON = 0x00304050;
constexpr uint32_t TIP = 0x00a0a0f0;
constexpr uint32_t MiB = 1u << 20;

XvfbServer* xserver = nullptr;

struct XEnvironment : ::testing::Environment {
    void SetUp() override { xserver = new XvfbServer(1024, 768); }
    void TearDown() override { delete xserver; }
};
// The variable exists so that the registration runs before main. GoogleTest owns the environment
// from then on and deletes it; the X server itself starts in SetUp, when the tests run.
const auto* environment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

Surface* Solid(int w, int h, uint32_t colour) {
    Surface* s = Surface_Create(w, h);
    // The fill takes inclusive corners, hence the - 1. The caller owns the surface; in Frame, Own
    // takes it over.
    Surface_FillRect(s, 0, 0, w - 1, h - 1, colour);
    return s;
}

struct Box {
    int x0, y0, x1, y1;
};

Box Region_Box(const Region* r) {
    // A corner is packed with x in the upper 16 bits and y in the lower: 0x011D00E8 is (285, 232).
    // For tiles and texts the lower right corner lies one past the last pixel, so a 48-pixel tile
    // at 285 ends at 333.
    return {int(r->topLeft >> 16), int(r->topLeft & 0xFFFF), int(r->bottomRight >> 16),
            int(r->bottomRight & 0xFFFF)};
}

bool operator==(const Box& a, const Box& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

std::ostream& operator<<(std::ostream& o, const Box& b) {
    return o << "(" << b.x0 << "," << b.y0 << ")-(" << b.x1 << "," << b.y1 << ")";
}

// One installer with its own window of the given size at the root's origin,
// so root and window coordinates agree for the pointer.
struct Frame {
    Installer installer{};
    Screen* screen;
    // A copy of the global table, because the constructor replaces its icons and the caption test
    // overwrites a label. Without putting it back, later tests would see freed pictures.
    CatalogueEntry saved[CATALOGUE_SIZE];
    std::vector<Surface*> owned;

    Frame(int w, int h) {
        // Saved before the window is opened, since the destructor copies the table back even when
        // the constructor returned early.
        for (int i = 0; i < CATALOGUE_SIZE; i++) saved[i] = CATALOGUE[i];
        screen = Screen_Alloc();
        screen->window = Screen_Open(0, 0, w, h);
        if (!screen->window) {
            ADD_FAILURE() << "no X server";
            return;
        }
        Screen_Init(screen);
        installer.screen = screen;
        installer.backStack = DArray_Create(16);
        installer.selectedIndex = -1;
        // A value that no state here has as its own pace, so a painter that touched the delay
        // would be noticed.
        installer.frameDelay = 3.0;
        // Empty logo and banner leave the header plain white, which lets the header be checked
        // without knowing any picture.
        installer.logoImage = Own(Surface_Create(0, 0));
        installer.bannerImage = Own(Surface_Create(0, 0));
        installer.warningIcon = Own(Solid(8, 8, 0xff0000));
        Overlay_SetIcon(installer.warningIcon);
        for (int i = 0; i < ANIM_FRAMES; i++) {
            installer.tipPictures[i] = Own(Solid(20, 10, TIP));
            // Every animation frame gets its own shade, so the colour tells which one was painted:
            // index 1 is 0x000020 here and 0x002000 for the card.
            installer.lanPictures[i] = Own(Solid(40, 30, 0x000010u * uint32_t(i + 1)));
            installer.cardPictures[i] = Own(Solid(40, 30, 0x001000u * uint32_t(i + 1)));
        }
        for (int i = 0; i < CATALOGUE_SIZE; i++) {
            CATALOGUE[i].icon = Own(Solid(48, 48, ICON));
            CATALOGUE[i].greyIcon = Own(Solid(48, 48, 0x00505050));
        }
    }
    ~Frame() {
        for (int i = 0; i < CATALOGUE_SIZE; i++) CATALOGUE[i] = saved[i];
        // The overlay keeps the icon outside this object, so it must let go before the loop below
        // frees the surface. The catalogue is put back first for the same reason.
        Overlay_SetIcon(nullptr);
        for (Surface* s : owned) Surface_Free(s);
        DArray_Free(installer.backStack, nullptr);
        Memory_Free(installer.latestText);
        if (screen->window) Screen_Close(screen);
    }
    Surface* Own(Surface* s) {
        owned.push_back(s);
        return s;
    }
    int W() const { return screen->target->width; }
    int H() const { return screen->target->height; }

    void Paint(int state) {
        DArray* regions = screen->regions;
        // The regions are freed one by one because setting the count to 0 would only forget them.
        // Any Region pointer a test got from an earlier frame is dead after this.
        for (int i = 0; i < regions->count; i++) Region_Free(regions->items[i]);
        regions->count = 0;
        // A colour no check expects, so a pixel the painter left alone counts as wrong instead of
        // passing as white.
        Surface_FillRect(screen->target, 0, 0, W() - 1, H() - 1, SENTINEL);
        installer.state = state;
        MainScreen_Paint(&installer);
    }
    uint32_t Pixel(int x, int y) const { return Surface_GetPixel(screen->target, x, y); }

    std::vector<const Region*> Regions(std::function<bool(const Region*)> match) const {
        std::vector<const Region*> out;
        for (int i = 0; i < screen->regions->count; i++) {
            const Region* r = static_cast<const Region*>(screen->regions->items[i]);
            if (match(r)) out.push_back(r);
        }
        return out;
    }
    const Region* Text(const char* text) const {
        auto found = Regions([&](const Region* r) { return r->text && strcmp(r->text, text) == 0; });
        // Null means either absent or present more than once. A test that gets a pointer therefore
        // also knows that the text was registered exactly once.
        return found.size() == 1 ? found[0] : nullptr;
    }
    std::vector<const Region*> WithId(int id) const {
        return Regions([&](const Region* r) { return r->id == id; });
    }

    // Compares every pixel of the area with the expectation; reports a few.
    void ExpectArea(Box area, std::function<uint32_t(int, int)> want, const std::string& what) const {
        int bad = 0;
        for (int y = area.y0; y <= area.y1; y++) {
            for (int x = area.x0; x <= area.x1; x++) {
                uint32_t got = Pixel(x, y), expected = want(x, y);
                if (got == expected) continue;
                // Only the first five wrong pixels are printed, as a displaced picture would give
                // thousands; the count after the loops still covers them all.
                if (bad++ < 5) ADD_FAILURE() << what << ": pixel (" << x << "," << y << ") is " << std::hex
                                             << got << ", want " << expected;
            }
        }
        EXPECT_EQ(bad, 0) << what << ": wrong pixels in " << area;
    }
};

// Both corners belong to the box, unlike a Region's: {5, 0, 5, 17} is one column of 18 pixels.
bool Inside(int x, int y, Box b) { return x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1; }

// Text centred on (cx, cy) with the 16-pixel font: its box top is cy - 8.
void ExpectCentred(const Region* r, int cx, int cy, const char* what) {
    // A fatal check in a helper only leaves the helper. It keeps the null pointer from being read
    // below, while the calling test goes on.
    ASSERT_NE(r, nullptr) << what;
    Box b = Region_Box(r);
    EXPECT_EQ(b.y0, cy - 8) << what;
    // One pixel of slack, because halving an odd width rounds to one side.
    EXPECT_LE(std::abs((b.x0 + b.x1) / 2 - cx), 1) << what << " " << b;
}

struct CrossCase {
    int w, h;
    int px, py;
    bool held;
    Box horizontal, vertical;
};

// State 0 draws the white header and the crosshair only, so the whole frame
// is known: white except the two strokes, cut at the frame's edges.
// The frame delay the loop waits with in a state: the state's own pace, or
// the installer's growing delay where the state keeps none.
double Paced(const Frame& f, int state) {
    // A state without a pace of its own has 0 in its table entry; a Frame then yields the 3.0 it
    // was built with, unless the painter changed it.
    double paced = State_Info(state)->frameDelay;
    return paced > 0 ? paced : f.installer.frameDelay;
}

TEST(MainScreen, HeaderAndCrosshairCoverTheWholeFrame) {
    // Each stroke reaches 12 pixels to both sides of the pointer: at x 400 it runs from 388 to
    // 412. Near an edge it is cut, not moved, so x 5 gives 0 to 17 and x 1021 stops at 1023
    // instead of 1033.
    const CrossCase cases[] = {
        {1024, 768, 5, 5, false, {0, 5, 17, 5}, {5, 0, 5, 17}},
        {1024, 768, 400, 300, false, {388, 300, 412, 300}, {400, 288, 400, 312}},
        {1024, 768, 1021, 765, true, {1009, 765, 1023, 765}, {1021, 753, 1021, 767}},
        {800, 480, 5, 5, true, {0, 5, 17, 5}, {5, 0, 5, 17}},
        {800, 480, 12, 468, false, {0, 468, 24, 468}, {12, 456, 12, 479}},
    };
    for (const CrossCase& c : cases) {
        Frame f(c.w, c.h);
        XTest_Move(c.px, c.py);
        // Set directly in the window record, so the test needs no real press and no event handling
        // before the paint. It changes the ink of both strokes and nothing else.
        f.screen->window->keyState[1] = c.held;
        f.Paint(STATE_START);
        uint32_t ink = c.held ? 0xc80000 : BLACK;
        std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.px) +
                           "," + std::to_string(c.py);
        f.ExpectArea({0, 0, c.w - 1, c.h - 1}, [&](int x, int y) {
            return Inside(x, y, c.horizontal) || Inside(x, y, c.vertical) ? ink : WHITE;
        }, what);
        EXPECT_EQ(f.screen->panelStyle, 1);
        EXPECT_EQ(f.installer.frameDelay, 3.0) << "the header alone leaves the delay alone";
    }
    XTest_Move(1000, 10);
}

struct MenuCase {
    int w, h;
    int slots[3][2];
    int separator;  // x of the second column's separator
    int top;        // L
    int captionY[3];
};

TEST(MainScreen, MenuTilesCaptionsAndSeparator) {
    // At 768 rows a caption's centre lies 72 below its tile's top, at 480 rows 66: 232 + 72 = 304
    // and 136 + 66 = 202.
    const MenuCase cases[] = {
        {1024, 768, {{285, 232}, {285, 470}, {807, 232}}, 511, 232, {304, 542, 304}},
        {800, 480, {{210, 136}, {210, 337}, {609, 136}}, 388, 136, {202, 403, 202}},
    };
    XTest_Move(1000, 10);
    for (const MenuCase& c : cases) {
        Frame f(c.w, c.h);
        f.Paint(STATE_MENU);
        std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        for (int i = 0; i < 3; i++) {
            int sx = c.slots[i][0], sy = c.slots[i][1];
            // Tile ids count from 1, one more than the catalogue index.
            auto tile = f.WithId(i + 1);
            ASSERT_EQ(tile.size(), 1u) << size << " tile " << i;
            EXPECT_EQ(Region_Box(tile[0]), (Box{sx, sy, sx + 48, sy + 48})) << size << " tile " << i;
            // The area is one pixel wider than the icon on every side, so an icon that is too
            // large or shifted by one shows against the white.
            f.ExpectArea({sx - 1, sy - 1, sx + 48, sy + 48}, [&](int x, int y) {
                return Inside(x, y, {sx, sy, sx + 47, sy + 47}) ? ICON : WHITE;
            }, size + " tile " + std::to_string(i));
            ExpectCentred(f.Text(CATALOGUE[i].label), sx + 24, c.captionY[i], CATALOGUE[i].label);
        }
        int x = c.separator, top = c.top, bottom = c.h - 24;
        // The separator has no id or text to look for, so it is found by its shape: no width and
        // more than 100 rows tall.
        auto separators = f.Regions([](const Region* r) {
            Box b = Region_Box(r);
            return r->id == -1 && !r->text && b.x0 == b.x1 && b.y1 - b.y0 > 100;
        });
        ASSERT_EQ(separators.size(), 1u) << size;
        EXPECT_EQ(Region_Box(separators[0]), (Box{x, top, x, bottom})) << size;
        // Dark on the left and top, light (white) on the right, bottom and fill.
        f.ExpectArea({x - 6, top - 6, x + 6, bottom + 6}, [&](int px, int py) {
            // With x 511 and top 232 the dark edge is columns 509 and 510 on the left, row 230 at
            // 511 and 512, and the single pixel (511, 231). The outer column runs one row further
            // down than the inner, which gives the slanted corner of a bevel.
            bool dark = (px == x - 2 && py >= top - 2 && py <= bottom + 1) ||
                        (px == x - 1 && py >= top - 2 && py <= bottom) ||
                        (py == top - 2 && (px == x || px == x + 1)) || (px == x && py == top - 1);
            return dark ? DARK : WHITE;
        }, size + " separator");
        EXPECT_EQ(f.screen->light, WHITE);
        EXPECT_EQ(f.screen->base, 0xd0d0d0u);
        EXPECT_EQ(f.screen->dark, DARK);
        EXPECT_EQ(f.installer.frameDelay, 3.0) << "the menu leaves the delay to the loop";
        EXPECT_TRUE(f.WithId(MESSAGE_BOX_ID).empty());
        ASSERT_NE(f.Text("v1.05"), nullptr);
        EXPECT_EQ(Region_Box(f.Text("v1.05")).x0, c.w - 40);
        EXPECT_EQ(Region_Box(f.Text("v1.05")).y0, c.h - 18);
    }
}

struct CaptionCase {
    const char* label;
    const char* first;
    const char* second;  // null: one line
};

TEST(MainScreen, CaptionSplitsAtLineFeedOrParenthesis) {
    // A line feed is dropped, while a parenthesis is kept and opens the second line; that is why
    // "Rescue (beta)" leaves "Rescue " with its blank. With both, the line feed decides. "(all)"
    // still registers an empty first line, and 31 characters without a break stay whole.
    const CaptionCase cases[] = {
        {"Ubuntu 12.04", "Ubuntu 12.04", nullptr},
        {"Ubuntu\n12.04", "Ubuntu", "12.04"},
        {"Rescue (beta)", "Rescue ", "(beta)"},
        {"Rescue\n(beta)", "Rescue", "(beta)"},
        {"(all)", "", "(all)"},
        {"0123456789012345678901234567890", "0123456789012345678901234567890", nullptr},
    };
    XTest_Move(1000, 10);
    Frame f(1024, 768);
    for (const CaptionCase& c : cases) {
        // Writes into the global table; Frame's destructor brings the real label back. The format
        // keeps a label from being read as one, and a label longer than LABEL_SIZE would be cut.
        snprintf(CATALOGUE[0].label, LABEL_SIZE, "%s", c.label);
        f.Paint(STATE_MENU);
        ExpectCentred(f.Text(c.first), 285 + 24, 304, c.label);
        if (c.second) {
            // Comes to 232 + 19 + 74 = 325 with whole-number division, 21 rows below the first
            // line's 304.
            ExpectCentred(f.Text(c.second), 285 + 24, 232 + 232 / 12 + 74, c.label);
        }
        // the other captions stay one line each
        auto inColumn = f.Regions([](const Region* r) {
            // These limits leave only the first tile's captions: the tile below it starts at row
            // 470 and the second column's at 807.
            return r->text && int(r->topLeft >> 16) < 450 && int(r->topLeft & 0xFFFF) < 460;
        });
        EXPECT_EQ(inColumn.size(), c.second ? 2u : 1u) << c.label;
    }
}

TEST(MainScreen, NetworkIndicator) {
    XTest_Move(1000, 10);
    // The announcer stopped, so the file is only what each case leaves.
    ASSERT_EQ(system("simctl network down >/dev/null"), 0);
    struct Case {
        bool cached;  // read by an earlier frame
        bool file;    // /tmp/latest.txt there now
        bool up;
    } cases[] = {{false, false, false}, {false, true, true}, {true, false, true}};
    for (const Case& c : cases) {
        if (c.file) {
            FILE* file = fopen(LATEST_FILE, "w");
            ASSERT_NE(file, nullptr);
            fputs("1.05\n", file);
            fclose(file);
        } else {
            unlink(LATEST_FILE);
        }
        Frame f(1024, 768);
        if (c.cached) f.installer.latestText = Std_Format("1.05");
        bool up = c.up;
        f.Paint(STATE_MENU);
        int W = 1024, H = 768;
        f.ExpectArea({W - 59, H - 19, W - 45, H - 5}, [&](int x, int y) {
            if (Inside(x, y, {W - 56, H - 16, W - 48, H - 8})) return up ? 0x00c800u : 0xc80000u;
            return Inside(x, y, {W - 58, H - 18, W - 46, H - 6}) ? BLACK : WHITE;
        }, up ? "network up" : "network down");
        const Region* warning = f.Text("Waiting for network connection");
        EXPECT_EQ(warning != nullptr, !up);
        if (warning) {
            Box b = Region_Box(warning);
            EXPECT_EQ(b.x0, W - 214);
            EXPECT_EQ(b.y0, H - 36);
            int grey = 0, other = 0;
            for (int y = b.y0; y < b.y1; y++)
                for (int x = b.x0; x < b.x1; x++) {
                    uint32_t p = f.Pixel(x, y);
                    if (p == 0x787878) grey++;
                    else if (p != WHITE) other++;
                }
            EXPECT_GT(grey, 50);
            EXPECT_EQ(other, 0);
        }
        EXPECT_EQ(f.screen->textColour, 0u);
        EXPECT_EQ(f.installer.latestText != nullptr, c.up) << "the file is read once it is there";
    }
    unlink(LATEST_FILE);
}

struct ProgressCase {
    uint32_t written, total, eta;
    int fill;             // height above row H - 26, -1: no fill
    const char* estimate;  // null: no text
};

TEST(MainScreen, ProgressTroughFillAndEstimate) {
    // written stays below total, so no "Download complete" box dims the frame
    const ProgressCase cases[] = {
        {0, 100 * MiB, 0, -1, nullptr},
        {100 * MiB, 100 * MiB + MiB - 1, 2399, 542, "Estimate Time Arrival 39:59"},
        {50 * MiB, 100 * MiB, 2400, 271, "Estimate Time Arrival ??:??"},
        {MiB, 2000 * MiB, 0, 0, "Estimate Time Arrival 00:00"},
        {MiB - 1, 2000 * MiB, 407, 0, "Estimate Time Arrival 06:47"},
        {100, 1000, 5, -1, "Estimate Time Arrival 00:05"},  // total below 1 MiB: no fill
    };
    XTest_Move(1000, 10);
    Frame f(1024, 768);
    const int W = 1024, H = 768, t = 962;
    for (const ProgressCase& c : cases) {
        f.installer.writtenBytes = c.written;
        f.installer.totalBytes = c.total;
        f.installer.etaSeconds = c.eta;
        f.installer.frameDelay = 3.0;
        f.installer.animFrame = 1;
        f.Paint(STATE_DOWNLOADING);
        std::string what = std::to_string(c.written) + " of " + std::to_string(c.total);
        // The corners are inclusive, so a fill of 542 covers rows 200 to 742 and columns 951 to
        // 973. That leaves a two-pixel black rim inside the trough, which spans 198 to 744 and 949
        // to 975.
        Box fill{t - 11, H - 26 - c.fill, t + 11, H - 26};
        f.ExpectArea({t - 20, 174 + 10, t + 20, H - 1}, [&](int x, int y) {
            if (c.fill >= 0 && Inside(x, y, fill)) return 0x1A9003u;
            return Inside(x, y, {949, 198, 975, 744}) ? BLACK : WHITE;
        }, what);
        f.ExpectArea({0, 173, 20, 184}, [&](int x, int y) {
            return Inside(x, y, {0, 174, 19, 183}) ? TIP : WHITE;
        }, what + " tip picture");
        auto estimates = f.Regions([](const Region* r) { return r->text && strstr(r->text, "Estimate"); });
        if (c.estimate) {
            ASSERT_EQ(estimates.size(), 1u) << what;
            EXPECT_STREQ(estimates[0]->text, c.estimate);
            EXPECT_EQ(Region_Box(estimates[0]).x0, W - 300);
            EXPECT_EQ(Region_Box(estimates[0]).y0, H - 50);
        } else {
            EXPECT_TRUE(estimates.empty()) << what;
        }
        EXPECT_EQ(f.installer.frameDelay, 3.0) << "the painter leaves the delay to the loop";
        // The state brings its own pace of a quarter second, so the 3.0 still in the installer is
        // not what the loop waits with.
        EXPECT_EQ(Paced(f, STATE_DOWNLOADING), 0.25);
    }
}

// The trough (at 1024 x 768 from (949, 198) to (975, 744)) with a fill of the
// given colour `fill` rows above row H - 26 (-1: none), pixel for pixel, and
// white around it.
void Expect_Bar(const Frame& f, int fill, uint32_t colour, const std::string& what) {
    const int W = f.screen->target->width, H = f.screen->target->height;
    const int t = W - 1225 * W / 20000, header = 227 * H / 1000;
    Box bar{t - 11, H - 26 - fill, t + 11, H - 26};
    f.ExpectArea({t - 20, header + 10, t + 20, H - 1}, [&](int x, int y) {
        if (fill >= 0 && Inside(x, y, bar)) return colour;
        return Inside(x, y, {t - 13, header + 24, t + 13, H - 24}) ? BLACK : WHITE;
    }, what);
}

std::vector<const Region*> Estimates(const Frame& f) {
    return f.Regions([](const Region* r) { return r->text && strstr(r->text, "Estimate"); });
}

// A job that failed part way: the monitor leaves the writer's count, so the
// frame behind the dialog shows the bar where the write stopped.
TEST(MainScreen, AFailedWriteKeepsItsBar) {
    XTest_Move(1000, 10);
    Frame f(1024, 768);
    struct Case {
        uint64_t written, total;
        int fill;
    } cases[] = {
        {3 * uint64_t(MiB), 80 * uint64_t(MiB), 20},  // 3 of 80 MiB: 3 * 542 / 80
        {64 << 10, 80 * uint64_t(MiB), 0},            // 64 KiB: the first row only
        {6 * uint64_t(MiB) - 1, 6 * uint64_t(MiB), 451},  // one byte short: 5 * 542 / 6
    };
    for (const Case& c : cases) {
        f.installer.writtenBytes = c.written;
        f.installer.totalBytes = c.total;
        f.installer.etaSeconds = ETA_NONE;  // a failed job's
        f.installer.writerBusy = 0;
        f.Paint(STATE_DOWNLOADING);
        Expect_Bar(f, c.fill, 0x1A9003, std::to_string(c.written) + " of " + std::to_string(c.total));
        EXPECT_TRUE(f.WithId(MESSAGE_BOX_ID).empty()) << "no \"Download complete\" for a write that stopped";
        EXPECT_TRUE(Estimates(f).empty()) << "an estimate for a write that failed";
    }
}

// What the bar cannot show, said on the line above the estimate: at the
// read-back line's place, or further left for a long note, so that it keeps
// clear of the trough and on the smallest screen; the read-back's screen
// has its own line instead.
TEST(MainScreen, ProgressNoteKeepsClearOfTheTrough) {
    XTest_Move(1000, 10);
    struct Size {
        int w, h;
        int trough;  // the trough's left edge
    } sizes[] = {{1024, 768, 949}, {800, 480, 738}};
    for (const Size& size : sizes) {
        Frame f(size.w, size.h);
        for (const char* note : {"Received 2.1 MB", "Asking for the image's size (12 s)",
                                 "Received 999.9 MB; no data for 19 s",
                                 "Received 25.2 MB; the image is 560.0 MB",
                                 "Fetching the checksum list (12 s); the image is 999.9 MB",
                                 "Received 999.9 MB; no data for 119 s; the image is 999.9 MB"}) {
            std::string what = note + (" at " + std::to_string(size.w));
            f.installer.writtenBytes = 0;
            f.installer.totalBytes = 80 * uint64_t(MiB);
            f.installer.verifying = 0;
            snprintf(f.installer.progressNote, sizeof f.installer.progressNote, "%s", note);
            f.Paint(STATE_DOWNLOADING);
            Expect_Bar(f, -1, 0x1A9003, what);
            const Region* r = f.Text(note);
            ASSERT_NE(r, nullptr) << what;
            int width = Font_TextWidth(f.screen->font, note);
            int left = std::min(size.w - 300, size.trough - 12 - width);
            EXPECT_EQ(Region_Box(r), (Box{left, size.h - 70, left + width, size.h - 70 + 16})) << what;
            EXPECT_GE(left, 0) << what;
            f.installer.verifying = 1;
            f.installer.verifyBytes = 0;
            f.installer.verifyEta = ETA_NONE;
            f.Paint(STATE_DOWNLOADING);
            EXPECT_EQ(f.Text(note), nullptr) << what;
        }
        f.installer.progressNote[0] = 0;
        f.installer.verifying = 0;
    }
}

// The read-back: its fill to the byte in its own colour (a small image's too),
// none before the first byte; its estimate only once the card is measured.
TEST(MainScreen, ReadBackBarAndEstimate) {
    XTest_Move(1000, 10);
    Frame f(1024, 768);
    const uint64_t total = 6 * uint64_t(MiB);
    // Here the bytes are scaled uncut: 786432 of 6291456 is an eighth, 67 of 542 rows, where whole
    // MiB would give 0. An eta of UINT32_MAX hides the estimate altogether, while 2400 shows it
    // with question marks. A count beyond the total is held at the full height.
    struct Case {
        uint64_t done, total;
        uint32_t eta;
        int fill;
        const char* estimate;  // null: none
    } cases[] = {
        {0, total, UINT32_MAX, -1, nullptr},
        {3 * uint64_t(MiB), total, UINT32_MAX, 271, nullptr},             // not measured yet
        {786432, total, 2, 67, "Estimate Time Arrival 00:02"},           // 1/8 of 6 MiB: 542 / 8
        {total, total, 0, 542, "Estimate Time Arrival 00:00"},
        {100, 1000, 5, 54, "Estimate Time Arrival 00:05"},               // below 1 MiB, filled all the same
        {uint64_t(MiB), 100 * uint64_t(MiB), 2400, 5, "Estimate Time Arrival ??:??"},
        {2 * total, total, 0, 542, "Estimate Time Arrival 00:00"},       // never past the trough
    };
    for (const Case& c : cases) {
        std::string what = std::to_string(c.done) + " of " + std::to_string(c.total);
        f.installer.verifying = 1;
        // The write is finished by the time of the read-back, so only verifyBytes may set the
        // height. A painter that still used the written count would fill the trough in the first
        // case.
        f.installer.writtenBytes = c.total;
        f.installer.totalBytes = c.total;
        f.installer.verifyBytes = c.done;
        f.installer.verifyEta = c.eta;
        f.Paint(STATE_DOWNLOADING);
        Expect_Bar(f, c.fill, 0x1060C0, what);
        ASSERT_NE(f.Text("Verifying the card"), nullptr) << what;
        EXPECT_EQ(Region_Box(f.Text("Verifying the card")).x0, 1024 - 300);
        EXPECT_EQ(Region_Box(f.Text("Verifying the card")).y0, 768 - 70);
        auto estimates = Estimates(f);
        if (!c.estimate) {
            EXPECT_TRUE(estimates.empty()) << what;
            continue;
        }
        ASSERT_EQ(estimates.size(), 1u) << what;
        EXPECT_STREQ(estimates[0]->text, c.estimate);
        EXPECT_EQ(Region_Box(estimates[0]).x0, 1024 - 300);
        EXPECT_EQ(Region_Box(estimates[0]).y0, 768 - 50);
    }
    f.installer.verifying = 0;
}

// The estimate's characters each in a cell of its own: the label, then the
// digits in cells of the widest digit's width and the colon in its own, so a
// character is drawn at the same place whatever the others are, and the text
// ends at the same column.
TEST(MainScreen, EstimateDigitsKeepTheirPlaces) {
    XTest_Move(1000, 10);
    Frame f(1024, 768);
    const Font* font = f.screen->font;
    // The question mark takes part because the unknown clock is drawn in the same cells and could
    // be the widest character of all.
    int digit = Font_TextWidth(font, "?");
    for (const char* d = "0123456789"; *d; d++) {
        char one[2] = {*d, 0};
        digit = std::max(digit, Font_TextWidth(font, one));
    }
    int colon = Font_TextWidth(font, ":");
    ASSERT_GT(digit, Font_TextWidth(font, "1")) << "a font of equal digits proves nothing here";
    // The cells are worked out here from the font, independently of the painter. After the loop x
    // is the first column past the last cell, which is also where the Region must end and where
    // the white strip is checked.
    int x = 1024 - 300 + Font_TextWidth(font, "Estimate Time Arrival ");
    Box cells[5];
    for (int i = 0; i < 5; i++) {
        int w = i == 2 ? colon : digit;
        cells[i] = {x, 768 - 50, x + w - 1, 768 - 50 + font->cellHeight - 1};
        x += w;
    }
    const uint32_t etas[] = {0, 600, 660, 671, 1111, 2399, 2400};
    std::vector<std::string> clocks;
    std::vector<std::vector<uint32_t>> inks;  // the pixels of each cell, per eta
    int right = -1;
    for (uint32_t eta : etas) {
        f.installer.verifying = 0;
        f.installer.writtenBytes = MiB;
        f.installer.totalBytes = 100 * MiB;
        f.installer.etaSeconds = eta;
        f.Paint(STATE_DOWNLOADING);
        auto estimates = Estimates(f);
        ASSERT_EQ(estimates.size(), 1u);
        std::string text = estimates[0]->text;
        clocks.push_back(text.substr(text.size() - 5));
        int end = Region_Box(estimates[0]).x1;
        // The first clock sets the column that all later ones must end at.
        if (right < 0) right = end;
        EXPECT_EQ(end, right) << text << ": the text's end moved";
        EXPECT_EQ(end, x) << text;
        std::vector<uint32_t> ink;
        // Gathered cell after cell and not row by row across the clock, so that each character's
        // pixels form one unbroken run that can be compared by offset.
        for (const Box& b : cells)
            for (int py = b.y0; py <= b.y1; py++)
                for (int px = b.x0; px <= b.x1; px++) ink.push_back(f.Pixel(px, py));
        inks.push_back(ink);
        // nothing of the clock right of its last cell
        f.ExpectArea({x, 768 - 50, x + 10, 768 - 50 + font->cellHeight - 1}, [](int, int) { return WHITE; }, text);
    }
    // a character drawn in one clock is drawn the same in every other that has it there
    for (size_t a = 0; a < clocks.size(); a++) {
        for (size_t b = a + 1; b < clocks.size(); b++) {
            size_t at = 0;
            for (int i = 0; i < 5; i++) {
                // The number of pixels in cell i. The offset moves on by it even when the
                // characters differ, otherwise the later cells would be compared at the wrong
                // place.
                size_t n = size_t(cells[i].x1 - cells[i].x0 + 1) * size_t(font->cellHeight);
                if (clocks[a][i] == clocks[b][i]) {
                    EXPECT_TRUE(std::equal(inks[a].begin() + at, inks[a].begin() + at + n, inks[b].begin() + at))
                        << clocks[a] << " and " << clocks[b] << " differ at " << i;
                }
                at += n;
            }
        }
    }
}

TEST(MainScreen, DownloadCompleteBoxOnlyWhileWriting) {
    XTest_Move(1000, 10);
    Frame f(1024, 768);
    FakeWriter writer;
    ASSERT_TRUE(writer.Running());
    writer.Attach(&f.installer);
    // all of the stream in: the writer's count at the total, or the
    // download ended while the writer still writes what came
    struct Case {
        uint32_t written, total;
        bool downloadDone;
        bool box;
    } cases[] = {{100 * MiB, 100 * MiB, false, true},
                 {200 * MiB, 100 * MiB, false, true},
                 {99 * MiB, 100 * MiB, false, false},
                 {60 * MiB, 100 * MiB, true, true}};
    for (const Case& c : cases) {
        f.installer.writtenBytes = c.written;
        f.installer.totalBytes = c.total;
        f.installer.downloadDone = c.downloadDone;
        f.Paint(STATE_DOWNLOADING);
        EXPECT_EQ(f.WithId(MESSAGE_BOX_ID).size(), c.box ? 1u : 0u) << c.written;
        EXPECT_EQ(f.Text("Download complete. Please wait while") != nullptr, c.box);
        EXPECT_EQ(f.Text("files are written out to devkit.") != nullptr, c.box);
    }
    // The box follows the job's own writer, not any dd on the board: once the
    // job's dd has left its status, or for a dd of someone else's, it goes.
    f.installer.downloadDone = 0;
    f.installer.writtenBytes = f.installer.totalBytes = 100 * MiB;
    Job job{};
    job.pipeline.pid = int32_t(writer.pid);
    snprintf(job.dir, sizeof job.dir, "%s", writer.dir);
    EXPECT_TRUE(Job_WriterRunning(&job));
    std::string status = std::string(writer.dir) + "/status.write";
    FILE* file = fopen(status.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("0\n", file);
    fclose(file);
    f.installer.writerBusy = Job_WriterRunning(&job);
    f.Paint(STATE_DOWNLOADING);
    EXPECT_EQ(f.WithId(MESSAGE_BOX_ID).size(), 0u) << "the job's dd has ended";
    remove(status.c_str());
    job.pipeline.pid = 0;
    f.installer.writerBusy = Job_WriterRunning(&job);
    f.Paint(STATE_DOWNLOADING);
    EXPECT_EQ(f.WithId(MESSAGE_BOX_ID).size(), 0u) << "only an unrelated dd runs";
}

// Once the stream is on the card the bar is full and still; until the
// question a line at the note's place says what goes on.
TEST(MainScreen, FinishingLinesUntilTheQuestion) {
    XTest_Move(1000, 10);
    Frame f(1024, 768);
    struct Case {
        int phase;
        const char* line;  // null: none of them
    } cases[] = {
        {JOB_STREAM, nullptr},
        {JOB_CHECK, "Checking what was written"},
        {JOB_COMMIT, "Writing the image's start to the card"},
        {JOB_HEAD, "Reading the image's start back"},
    };
    const char* lines[] = {"Checking what was written", "Writing the image's start to the card",
                           "Reading the image's start back"};
    for (const Case& c : cases) {
        f.installer.jobPhase = c.phase;
        f.installer.writtenBytes = f.installer.totalBytes = 80 * uint64_t(MiB);
        f.installer.writerBusy = 0;
        f.installer.etaSeconds = 0;
        f.Paint(STATE_DOWNLOADING);
        for (const char* line : lines) {
            const Region* r = f.Text(line);
            EXPECT_EQ(r != nullptr, c.line && strcmp(c.line, line) == 0) << c.phase << ": " << line;
            if (!r) continue;
            int width = Font_TextWidth(f.screen->font, line);
            int x = std::min(1024 - 300, 949 - 12 - width);
            EXPECT_EQ(Region_Box(r), (Box{x, 768 - 70, x + width, 768 - 70 + 16})) << line;
        }
    }
    f.installer.jobPhase = JOB_PROBE;
}

// A broken download's pause: what it waits for, centred where the card
// wait says its own, under the network's picture and its three lines only
// while the network is down.
TEST(MainScreen, BreakWaitSaysWhatItWaitsFor) {
    XTest_Move(1000, 10);
    const char* note = "The download broke. Trying again in 4 s (2 of 5)";
    struct Case {
        int w, h;
        bool networkUp;
    } cases[] = {{1024, 768, true}, {1024, 768, false}, {800, 480, true}, {800, 480, false}};
    ASSERT_EQ(system("simctl network down >/dev/null"), 0);
    for (const Case& c : cases) {
        std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + (c.networkUp ? " up" : " down");
        Frame f(c.w, c.h);
        if (c.networkUp) f.installer.latestText = Std_Format("1.05");
        f.installer.jobPhase = JOB_WAITING;
        f.installer.animFrame = 1;
        f.installer.writtenBytes = 20 * uint64_t(MiB);
        f.installer.totalBytes = 80 * uint64_t(MiB);
        snprintf(f.installer.progressNote, sizeof f.installer.progressNote, "%s", note);
        f.Paint(STATE_DOWNLOADING);
        int header = 227 * c.h / 1000;
        int pictureTop = header + (c.h - header - 30) / 2;  // the 40 x 30 stand-ins
        ExpectCentred(f.Text(note), c.w / 2, pictureTop + 30 + 24, what.c_str());
        bool texts = f.Text("Waiting for") && f.Text("connection") && f.Text("to internet");
        EXPECT_EQ(texts, !c.networkUp) << what;
        Box picture{(c.w - 40) / 2, pictureTop, (c.w - 40) / 2 + 39, pictureTop + 29};
        Box ink = f.Text(note) ? Region_Box(f.Text(note)) : Box{-1, -1, -2, -2};
        // nothing of the progress screen: no trough, no tip picture, no bar
        f.ExpectArea({0, header, c.w - 101, c.h - 1},
                     [&](int x, int y) {
                         if (!c.networkUp && Inside(x, y, picture)) return 0x000020u;
                         return Inside(x, y, ink) && f.Pixel(x, y) == 0 ? 0u : WHITE;
                     },
                     what);
    }
}

struct WaitCase {
    int state;
    int w, h;  // picture size
    int x, y;  // expected top-left
    uint32_t colour;
};

TEST(MainScreen, WaitingPicturesCentredBelowHeader) {
    XTest_Move(1000, 10);
    Frame f(1024, 768);
    const WaitCase cases[] = {
        {STATE_WAIT_NETWORK, 40, 30, 492, 456, 0x000020},
        {STATE_WAIT_CARD, 40, 30, 492, 456, 0x002000},
        {STATE_WAIT_CARD, 1100, 4, -77, 469, 0x0000ff},  // wider than the frame: hangs from the right
        {STATE_WAIT_NETWORK, 1024, 594, 0, 174, 0x0000ff},
    };
    for (const WaitCase& c : cases) {
        Surface* picture = f.Own(Solid(c.w, c.h, c.colour));
        Surface** pictures = c.state == STATE_WAIT_CARD ? f.installer.cardPictures : f.installer.lanPictures;
        Surface* kept = pictures[1];
        if (c.w != 40) pictures[1] = picture;
        f.installer.animFrame = 1;
        f.installer.frameDelay = 3.0;
        f.Paint(c.state);
        std::string what = "state " + std::to_string(c.state) + " " + std::to_string(c.w);
        Box body{std::max(c.x, 0), c.y, std::min(c.x + c.w - 1, 1023), c.y + c.h - 1};
        int right = c.state == STATE_WAIT_CARD ? 1023 : 900;  // the network texts are right of 900
        // the card's wait says what it waits for, centred 24 rows below the picture
        const Region* cardText = f.Text("Waiting for an SD card in the slot");
        EXPECT_EQ(cardText != nullptr, c.state == STATE_WAIT_CARD) << what;
        if (cardText) ExpectCentred(cardText, 512, c.y + c.h + 24, what.c_str());
        Box ink = cardText ? Region_Box(cardText) : Box{-1, -1, -2, -2};
        f.ExpectArea({0, 174, right, 767},
                     [&](int x, int y) {
                         if (Inside(x, y, body)) return c.colour;
                         return Inside(x, y, ink) && f.Pixel(x, y) == 0 ? 0u : WHITE;
                     },
                     what);
        EXPECT_EQ(Paced(f, c.state), 0.05) << what;
        bool texts = f.Text("Waiting for") && f.Text("connection") && f.Text("to internet");
        EXPECT_EQ(texts, c.state == STATE_WAIT_NETWORK) << what;
        if (texts) {
            ExpectCentred(f.Text("Waiting for"), 974, 716, "Waiting for");
            ExpectCentred(f.Text("connection"), 974, 734, "connection");
            ExpectCentred(f.Text("to internet"), 974, 752, "to internet");
        }
        pictures[1] = kept;
    }
}

TEST(MainScreen, MessagesAndTakeOutCard) {
    XTest_Move(1000, 10);
    Frame f(1024, 768);
    // A delay of 3.0 marks states without a pace of their own, where the loop's growing delay
    // applies; the picture state asks for 0.05. A null line means that no text is looked for.
    struct Case {
        int state;
        const char* line;
        bool box;
        double delay;
    } cases[] = {
        {STATE_NOT_AVAILABLE, "Valtrow engineers are currently", true, 3.0},
        {STATE_DEMO, "This could be a demo of your software!", true, 3.0},
        {STATE_TAKE_OUT_CARD, "Please take out the SD card.", false, 0.05},
        {STATE_REBOOT_OFFER, nullptr, false, 3.0},
    };
    for (const Case& c : cases) {
        f.installer.frameDelay = 3.0;
        f.Paint(c.state);
        EXPECT_EQ(f.WithId(MESSAGE_BOX_ID).size(), c.box ? 1u : 0u) << c.state;
        if (c.line) {
            EXPECT_NE(f.Text(c.line), nullptr) << c.state;
        }
        EXPECT_EQ(Paced(f, c.state), c.delay) << c.state;
        // Tile 1 shows that the menu is painted under the messages and the reboot offer, but not
        // under the request to take out the card.
        EXPECT_EQ(f.WithId(1).size(), c.state == STATE_TAKE_OUT_CARD ? 0u : 1u) << c.state;
        EXPECT_EQ(f.screen->panelStyle, 1);
    }
    // the take-out-card tip picture lies under the dimmed frame
    f.Paint(STATE_TAKE_OUT_CARD);
    // Dimming halves each channel: the tip colour a0, a0, f0 becomes 50, 50, 78. An undimmed
    // corner, or one without the picture, would differ.
    EXPECT_EQ(f.Pixel(0, 174), 0x00505078u);
}

// The menu with the real pictures (64-pixel icons, a logo and a banner, none
// the size of a stand-in): each at its worked place, pixel for pixel, and
// the captions and tile Regions with them.
TEST(MainScreen, MenuWithTheRealPicturesAtTheirPlaces) {
    for (auto size : {std::pair{1024, 768}, std::pair{800, 480}}) {
        std::string what = std::to_string(size.first) + "x" + std::to_string(size.second);
        const MenuPlaces* places = Menu_Places(size.first, size.second);
        ASSERT_NE(places, nullptr) << what;
        // Built by hand and not with Frame, whose constructor would put block pictures in place of
        // the loaded ones.
        Installer installer{};
        Screen* screen = Screen_Alloc();
        screen->window = Screen_Open(0, 0, size.first, size.second);
        ASSERT_NE(screen->window, nullptr);
        Screen_Init(screen);
        installer.screen = screen;
        installer.backStack = DArray_Create(16);
        installer.selectedIndex = -1;
        Assets_Load(&installer);
        // The crosshair is drawn into the surface that is compared, so the pointer goes to the
        // spot the table names for this size.
        XTest_Move(places->quietX, places->quietY);
        Surface_FillRect(screen->target, 0, 0, size.first - 1, size.second - 1, SENTINEL);
        installer.state = STATE_MENU;
        MainScreen_Paint(&installer);

        std::string report;
        EXPECT_TRUE(Menu_Drawn(screen->target, &installer, &report)) << what << "\n" << report;
        for (int i = 0; i < 3; i++) {
            const PicturePlace& tile = places->tiles[i];
            std::vector<Box> boxes;
            int captions = 0;
            for (int r = 0; r < screen->regions->count; r++) {
                const Region* region = static_cast<const Region*>(screen->regions->items[r]);
                if (region->id == i + 1) boxes.push_back(Region_Box(region));
                if (region->text && strcmp(region->text, CATALOGUE[i].label) == 0) {
                    captions++;
                    // The centre is 32 columns in, half of a 64-pixel icon; the block icons of the
                    // other tests need 24.
                    ExpectCentred(region, tile.x + 32, places->captionY[i], (what + " caption").c_str());
                }
            }
            EXPECT_EQ(captions, 1) << what << " tile " << i;
            ASSERT_EQ(boxes.size(), 1u) << what << " tile " << i;
            EXPECT_EQ(boxes[0], (Box{tile.x, tile.y, tile.x + 64, tile.y + 64})) << what << " tile " << i;
        }
        Assets_Free(&installer);
        DArray_Free(installer.backStack, nullptr);
        Memory_Free(installer.latestText);
        Screen_Close(screen);
    }
    XTest_Move(1000, 10);
}

// Every screen with the real pictures, for looking at.
TEST(MainScreen, Screenshots) {
    std::string dir = std::string(DEVKIT_BINARY_DIR) + "/screens";
    mkdir(dir.c_str(), 0755);
    for (auto size : {std::pair{1024, 768}, std::pair{800, 480}}) {
        Installer installer{};
        Screen* screen = Screen_Alloc();
        screen->window = Screen_Open(0, 0, size.first, size.second);
        ASSERT_NE(screen->window, nullptr);
        Screen_Init(screen);
        installer.screen = screen;
        installer.backStack = DArray_Create(16);
        installer.animFrame = 0;
        Assets_Load(&installer);
        Overlay_SetIcon(installer.warningIcon);
        XTest_Move(size.first / 2 + 100, size.second / 2 + 100);
        struct Shot {
            const char* name;
            int state;
            uint32_t written;
            bool writer;
            uint32_t verified = 0;  // read back; 0: no read-back
            uint32_t verifyEta = 0;
            const char* note = "";
            uint32_t eta = 407;
            int phase = JOB_STREAM;
            bool offline = false;  // the network down
        } shots[] = {
            {"menu", STATE_MENU, 0, false},          {"not-available", STATE_NOT_AVAILABLE, 0, false},
            {"demo", STATE_DEMO, 0, false},          {"progress", STATE_DOWNLOADING, 700 * MiB, false},
            {"progress-empty", STATE_DOWNLOADING, 0, false},
            {"download-complete", STATE_DOWNLOADING, 1000 * MiB, true},
            {"take-out-card", STATE_TAKE_OUT_CARD, 0, false}, {"wait-network", STATE_WAIT_NETWORK, 0, false},
            {"wait-card", STATE_WAIT_CARD, 0, false},
            // a write cut at 30 MiB of 1000, as the frame under its dialog
            {"failed-bar", STATE_DOWNLOADING, 30 * MiB, false, 0, 0, "", ETA_NONE},
            {"verifying", STATE_DOWNLOADING, 1000 * MiB, false, 400 * MiB, 93},
            {"verifying-unmeasured", STATE_DOWNLOADING, 1000 * MiB, false, 3 * MiB, ETA_NONE},
            // a read-back that met a difference, under its dialog
            {"verify-failed", STATE_DOWNLOADING, 1000 * MiB, false, 400 * MiB, ETA_NONE, "", ETA_NONE},
            // 2 MB come and nothing written yet, then nothing for 12 s
            {"stalled", STATE_DOWNLOADING, 0, false, 0, 0, "Received 2.1 MB; no data for 12 s"},
            {"connecting", STATE_DOWNLOADING, 0, false, 0, 0, "Waiting for the server (4 s); the image is 1.0 GB"},
            // the stream's first frames, the size known and nothing written yet
            {"first-frame", STATE_DOWNLOADING, 0, false, 0, 0, "Received 25.2 MB; the image is 1.0 GB"},
            {"break-wait", STATE_DOWNLOADING, 20 * MiB, false, 0, 0,
             "The download broke. Trying again in 4 s (2 of 5)", ETA_NONE, JOB_WAITING},
            {"break-wait-offline", STATE_DOWNLOADING, 20 * MiB, false, 0, 0,
             "The download broke. Trying again in 4 s (2 of 5)", ETA_NONE, JOB_WAITING, true},
            {"finishing", STATE_DOWNLOADING, 1000 * MiB, false, 0, 0, "", 0, JOB_COMMIT},
        };
        for (const Shot& s : shots) {
            std::unique_ptr<FakeWriter> writer(s.writer ? new FakeWriter : nullptr);
            if (writer) writer->Attach(&installer);
            else FakeWriter::Detach(&installer);
            installer.state = s.state;
            installer.writtenBytes = s.written;
            installer.totalBytes = 1000 * MiB;
            installer.etaSeconds = s.eta;
            snprintf(installer.progressNote, sizeof installer.progressNote, "%s", s.note);
            installer.verifying = s.verified != 0;
            installer.verifyBytes = s.verified;
            installer.verifyEta = s.verifyEta;
            installer.jobPhase = s.phase;
            Memory_Free(installer.latestText);
            installer.latestText = s.offline ? nullptr : Std_Format("1.05");
            if (s.offline) system("simctl network down >/dev/null");
            DArray* regions = screen->regions;
            for (int i = 0; i < regions->count; i++) Region_Free(regions->items[i]);
            regions->count = 0;
            MainScreen_Paint(&installer);
            std::string path = dir + "/" + s.name + "-" + std::to_string(size.first) + "x" +
                               std::to_string(size.second) + ".png";
            EXPECT_EQ(Image_SavePng(screen->target, path.c_str(), true), 0) << path;
        }
        Overlay_SetIcon(nullptr);
        Assets_Free(&installer);
        DArray_Free(installer.backStack, nullptr);
        Memory_Free(installer.latestText);
        Screen_Close(screen);
    }
    printf("screenshots in %s\n", dir.c_str());
}

}  // namespace

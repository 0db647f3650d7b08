// Build target, server path and the pictures loaded at start-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/installer.h"
#include "build_config.h"

namespace fs = std::filesystem;

namespace {

TEST(TargetTest, ServerPathOfThisBuild) {
    Installer installer;
    // Fills the record with non-zero bytes, so a string that Target_Setup leaves without its own
    // terminator runs on into 0x55 and fails the comparison.
    memset(&installer, 0x55, sizeof installer);
    Target_Setup(&installer);
    EXPECT_STREQ(installer.boardDir, "ysp2_lb_qrk4w");
    EXPECT_STREQ(installer.serverPath, "/software/ysp2_lb_qrk4w/orvel-070/");
    EXPECT_EQ(strlen(installer.serverPath), 34u);
}

TEST(TargetTest, IsComparesWholeNames) {
    struct Case {
        const char* name;
        int expected;
    };
    // This build's target is "orvel". A longer name that starts with it, a shorter one that it
    // starts with, and a different case must all give 0, so neither a prefix match nor a
    // case-blind one would pass.
    const Case cases[] = {{"orvel", 1},     {"grenwick", 0}, {"", 0},
                          {"orvel-070", 0}, {"orve", 0},     {"Orvel", 0}};
    for (const Case& c : cases) EXPECT_EQ(Target_Is(c.name), c.expected) << '"' << c.name << '"';
}

// Target_SetupFor takes the target by name, so one build can check the whole table. The path is
// "/software/", the board directory, "/", then the target with "-070/"; velder and quillet share
// mkr5520 and differ only in that last part.
TEST(TargetTest, BoardDirectoryOfEachTarget) {
    struct Case {
        const char* target;
        const char* boardDir;
        const char* serverPath;
    };
    const Case cases[] = {
        {"korrin", "mkv4410", "/software/mkv4410/korrin-070/"},
        {"velder", "mkr5520", "/software/mkr5520/velder-070/"},
        {"quillet", "mkr5520", "/software/mkr5520/quillet-070/"},
        {"rml", "mkp6620", "/software/mkp6620/rml-070/"},
        {"grenwick", "ysp2_lb_qrk4w", "/software/ysp2_lb_qrk4w/grenwick-070/"},
        // Not in the table: the directory stays empty, downloads go to "//".
        {"nosuch", "", "/software//nosuch-070/"},
        {"", "", "/software//-070/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Installer installer;
        memset(&installer, 'x', sizeof installer);
        Target_SetupFor(&installer, c.target);
        // This alone would pass with leftover 'x' bytes behind the terminator; the loop below
        // starts at the terminator and checks the rest of the array.
        EXPECT_STREQ(installer.boardDir, c.boardDir);
        // All of boardDir is zero past the name, as a fresh record would be.
        for (size_t i = strlen(c.boardDir); i < sizeof installer.boardDir; i++)
            EXPECT_EQ(installer.boardDir[i], 0) << i;
        EXPECT_STREQ(installer.serverPath, c.serverPath);
    }
}

TEST(IconGreyTest, TwoThirdsOfBrightestChannelKeepingTransparency) {
    // 4 x 3 surface, the clip narrowed to the middle 2 x 1, sentinel around.
    const uint32_t S = 0x12345678;
    Surface* s = Surface_Create(4, 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) Surface_PutPixel(s, x, y, S);
    Surface_PutPixel(s, 1, 1, 0x00ff0000);  // red -> 170
    Surface_PutPixel(s, 2, 1, 0x805a1e3c);  // (90, 30, 60), half transparent -> 60
    // Clip bounds are inclusive: 1 to 2 across and 1 to 1 down cover exactly the two coloured
    // pixels.
    s->clipLeft = 1;
    s->clipRight = 2;
    s->clipTop = s->clipBottom = 1;
    Icon_MakeGrey(s);
    // Opens the clip to the whole surface again before reading back; being inclusive, its last
    // column is 3 and its last row 2.
    s->clipLeft = s->clipTop = 0;
    s->clipRight = 3;
    s->clipBottom = 2;
    const std::vector<uint32_t> expected = {S, S,          S,          S,  //
                                            S, 0x00aaaaaa, 0x803c3c3c, S,  //
                                            S, S,          S,          S};
    std::vector<uint32_t> got;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) got.push_back(Surface_GetPixel(s, x, y));
    EXPECT_EQ(got, expected);
    Surface_Free(s);

    // Extremes and rounding: 255 gives 170 (0xaa), 2 gives 4/3 cut to 1, and 1 gives 2/3 cut to 0.
    // The top byte comes through unchanged whatever the colour.
    const struct {
        uint32_t in, out;
    } pixels[] = {{0x00ffffff, 0x00aaaaaa}, {0xff000000, 0xff000000}, {0xffffffff, 0xffaaaaaa},
                  {0x00000002, 0x00010101}, {0x01000001, 0x01000000}};
    for (const auto& p : pixels) {
        Surface* one = Surface_Create(1, 1);
        Surface_PutPixel(one, 0, 0, p.in);
        Icon_MakeGrey(one);
        EXPECT_EQ(Surface_GetPixel(one, 0, 0), p.out) << std::hex << p.in;
        Surface_Free(one);
    }
}

// Each picture gets a size of its own, so a name loaded into the wrong field
// shows up as a wrong size.
struct Picture {
    const char* name;
    int width;
};
// The widths within a group must stay consecutive and in this order, because the test computes
// them: 5 + i for catalogue icons, 8 + i for the LAN pictures, 11 + i for the card pictures.
const Picture PICTURES[] = {
    {"company_name_small.png", 2}, {"commercial3.png", 3}, {"warning_small.png", 4},
    {"ubuntu.png", 5},             {"android42.png", 6},   {"micro_sd_recover.png", 7},
    {"error_lan1.png", 8},         {"error_lan2.png", 9},  {"error_lan3.png", 10},
    {"error_sd1.png", 11},         {"error_sd2.png", 12},  {"error_sd3.png", 13},
    {"did_you_know1.png", 14},
};

// Writes the pictures into a temporary directory and makes it the current one, because Assets_Load
// opens them by a relative path.
class AssetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X's in place with the name it chose.
        char pattern[] = "/tmp/assets_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::path images = dir / (std::string(BUILD_TARGET) + "-" + IMAGE_SET);
        fs::create_directory(images);
        for (const Picture& p : PICTURES) {
            // Left out on purpose: this is the missing icon whose handling the test checks.
            if (strcmp(p.name, "ubuntu.png") == 0) continue;
            Surface* s = Surface_Create(p.width, 2);
            for (int x = 0; x < p.width; x++) {
                // The low byte holds the column, so column 1 reads 0x00ff8001 and a shifted or
                // swapped pixel shows. Red stays the brightest channel at 255, so the whole row
                // turns the same grey.
                Surface_PutPixel(s, x, 0, 0x00ff8000u | uint32_t(x));
                Surface_PutPixel(s, x, 1, 0xff000000u);  // fully transparent
            }
            ASSERT_EQ(Image_SavePng(s, (images / p.name).c_str(), false), 0);
            Surface_Free(s);
        }
        before = fs::current_path();
        fs::current_path(dir);
    }
    void TearDown() override {
        // Leaves the directory before deleting it; otherwise later tests in this process would run
        // in a directory that no longer exists.
        fs::current_path(before);
        fs::remove_all(dir);
    }
    fs::path dir, before;
};

TEST_F(AssetsTest, MissingIconLeavesTheOtherPictures) {
    Installer installer{};
    testing::internal::CaptureStderr();
    Assets_Load(&installer);
    std::string err = testing::internal::GetCapturedStderr();
    // Compares all of the captured text, so a complaint about any other picture fails too.
    EXPECT_EQ(err, " Cannot load image orvel-070/ubuntu.png\n");

    // Gives -1 for a null picture, so one that was not loaded is reported as a wrong width instead
    // of crashing the test.
    auto width = [](const Surface* s) { return s ? s->width : -1; };
    EXPECT_EQ(width(installer.logoImage), 2);
    EXPECT_EQ(width(installer.bannerImage), 3);
    EXPECT_EQ(width(installer.warningIcon), 4);
    for (int i = 0; i < ANIM_FRAMES; i++) {
        EXPECT_EQ(width(installer.lanPictures[i]), 8 + i);
        EXPECT_EQ(width(installer.cardPictures[i]), 11 + i);
        EXPECT_EQ(width(installer.tipPictures[i]), 14);
    }

    // A missing file leaves an empty 0 x 0 Surface, not a null pointer, for both the icon and its
    // grey copy. ASSERT stops here on null because the next lines read through the pointers.
    ASSERT_NE(CATALOGUE[0].icon, nullptr);
    ASSERT_NE(CATALOGUE[0].greyIcon, nullptr);
    EXPECT_EQ(CATALOGUE[0].icon->width, 0);
    EXPECT_EQ(CATALOGUE[0].icon->height, 0);
    EXPECT_EQ(CATALOGUE[0].greyIcon->width, 0);
    EXPECT_EQ(CATALOGUE[0].greyIcon->height, 0);
    // Starts at 1 because entry 0 is the missing ubuntu.png.
    for (int i = 1; i < CATALOGUE_SIZE; i++) {
        const Surface* icon = CATALOGUE[i].icon;
        const Surface* grey = CATALOGUE[i].greyIcon;
        ASSERT_EQ(width(icon), 5 + i);
        ASSERT_EQ(width(grey), icon->width);
        // Icon_MakeGrey changes a Surface in place, so the grey icon must be a copy; the next line
        // checks that the coloured original kept its pixels.
        EXPECT_NE(grey, icon);
        EXPECT_EQ(Surface_GetPixel(icon, 1, 0), 0x00ff8001u);
        EXPECT_EQ(Surface_GetPixel(grey, 1, 0), 0x00aaaaaau);
        EXPECT_EQ(Surface_GetPixel(grey, 1, 1) >> 24, 0xffu);
    }

    // One picture file, three Surfaces of their own.
    Surface** tips = installer.tipPictures;
    EXPECT_NE(tips[0], tips[1]);
    EXPECT_NE(tips[1], tips[2]);
    EXPECT_NE(tips[0], tips[2]);
    EXPECT_NE(tips[0]->pixels, tips[1]->pixels);
    // Width 14 times height 2 times 4 bytes a pixel: the whole picture, 112 bytes.
    EXPECT_EQ(memcmp(tips[0]->pixels, tips[2]->pixels, 14 * 2 * 4), 0);

    Assets_Free(&installer);  // the sanitizer build reports a leak or double free
    // CATALOGUE is a global table that outlives the installer, so its pointers must not be left
    // pointing at freed Surfaces.
    EXPECT_EQ(CATALOGUE[1].icon, nullptr);
}

}  // namespace

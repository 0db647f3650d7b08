// PNG loading: every converted layout pixel for pixel, the layouts left
// unconverted, and files that must be refused without harm. The fixtures are
// written here with libpng so each one holds exactly the bytes under test.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "build_config.h"
#include "gfx/surface.h"

namespace fs = std::filesystem;

namespace {

// Sole owner of a loaded surface, so early returns from a failed ASSERT release it too. Copying is
// deleted because two owners would free the same surface twice.
struct SurfacePtr {
    Surface* s;
    explicit SurfacePtr(Surface* surface) : s(surface) {}
    ~SurfacePtr() { Surface_Free(s); }
    SurfacePtr(const SurfacePtr&) = delete;
    SurfacePtr& operator=(const SurfacePtr&) = delete;
    Surface* operator->() const { return s; }
    Surface* get() const { return s; }
};

// Describes an image to be written. The last two members have defaults, so most cases can leave
// them out.
struct PngFixture {
    int width;
    int height;
    int colourType;
    int depth;
    // Must hold height rows of the size libpng computes for the layout: at one bit per pixel a row
    // of 9 pixels takes 2 bytes, so a 9 x 2 image needs 4. It may stay empty when only the header
    // is written.
    std::vector<uint8_t> data;  // packed rows, top to bottom
    int interlace = PNG_INTERLACE_NONE;
    std::vector<png_color> palette = {};
};

// Writes the fixture; with headerOnly the file ends after IHDR, which is how
// a hostile file claims any size for nothing.
bool WritePng(const std::string& path, const PngFixture& fixture, bool headerOnly = false) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this one branch cleans up after a failure in
    // any of the png calls below.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, fixture.width, fixture.height, fixture.depth, fixture.colourType, fixture.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes out the chunks that precede
    // the image data.
    if (!fixture.palette.empty())
        png_set_PLTE(png, info, fixture.palette.data(), int(fixture.palette.size()));
    png_write_info(png, info);
    if (!headerOnly) {
        size_t rowBytes = png_get_rowbytes(png, info);
        // One pointer per row into fixture.data, stepping by the packed row size. libpng takes
        // pointers to non-const bytes, hence the cast.
        std::vector<png_bytep> rows;
        for (int y = 0; y < fixture.height; y++)
            rows.push_back(const_cast<png_bytep>(fixture.data.data()) + y * rowBytes);
        // Runs the Adam7 passes itself when interlacing is set, so both kinds of fixture are
        // written by the same code.
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    // Closing flushes the last bytes, so a write that fails this late is reported as well.
    return fclose(file) == 0;
}

// Reads through Surface_GetPixel, row by row, in the order of the expected lists. The result does
// not show the shape: 2 x 2 and 4 x 1 can give equal lists, so tests check width and height apart
// from it.
std::vector<uint32_t> Pixels(const Surface* s) {
    std::vector<uint32_t> out;
    for (int y = 0; y < s->height; y++)
        for (int x = 0; x < s->width; x++) out.push_back(Surface_GetPixel(s, x, y));
    return out;
}

// Gives each test a fresh directory of its own and removes it with everything inside afterwards.
class PngTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array rather than a literal pointer, because mkdtemp puts the final name in
        // place of the X's.
        char pattern[] = "/tmp/png_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

struct LayoutCase {
    const char* name;
    PngFixture fixture;
    std::vector<uint32_t> expected;  // 0xTTRRGGBB, row by row
};

// The top byte is the reverse of PNG alpha: in rgba8, alpha 128 becomes 255 - 128 = 0x7f and alpha
// 255 becomes 0. Layouts without alpha come out with 0. Grey with alpha is coarser, its top byte
// being the high nibble repeated, so 0x7f turns into 0x77.
TEST_F(PngTest, ConvertedLayoutsArePixelExact) {
    const LayoutCase cases[] = {
        {"rgba8",
         {2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8,
          {10, 20, 30, 255, 10, 20, 30, 0, 1, 2, 3, 128, 255, 0, 0, 1}},
         {0x000a141e, 0xff0a141e, 0x7f010203, 0xfeff0000}},
        {"rgb8",
         {2, 2, PNG_COLOR_TYPE_RGB, 8, {10, 20, 30, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
         {0x000a141e, 0x00ff0000, 0x0000ff00, 0x000000ff}},
        {"grey8", {2, 2, PNG_COLOR_TYPE_GRAY, 8, {0, 7, 200, 255}},
         {0x00000000, 0x00070707, 0x00c8c8c8, 0x00ffffff}},
        // alpha 128 -> t 0x7f -> 0x77; alpha 15 -> black and fully clear;
        // alpha 16 -> t 0xef -> 0xee; alpha 255 -> opaque.
        {"grey-alpha8",
         {2, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {200, 128, 200, 15, 200, 16, 200, 255}},
         {0x77c8c8c8, 0xff000000, 0xeec8c8c8, 0x00c8c8c8}},
        // Only the high byte of each 16-bit sample counts.
        {"rgb16",
         {2, 1, PNG_COLOR_TYPE_RGB, 16, {18, 52, 0x80, 0xff, 1, 0, 0, 255, 255, 0, 0xfe, 0xfe}},
         {0x00128001, 0x0000fffe}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Path(std::string(c.name) + ".png");
        // Asserted separately, so a fixture that could not be written is not taken for a loader
        // failure.
        ASSERT_TRUE(WritePng(path, c.fixture));
        SurfacePtr s(Image_LoadPng(path.c_str()));
        ASSERT_NE(s.get(), nullptr);
        EXPECT_EQ(s->width, c.fixture.width);
        EXPECT_EQ(s->height, c.fixture.height);
        EXPECT_EQ(Pixels(s.get()), c.expected);
    }
}

TEST_F(PngTest, InterlacedImageMatchesPlainOne) {
    // 9 x 9 touches every Adam7 pass; each pixel distinct.
    PngFixture fixture{9, 9, PNG_COLOR_TYPE_RGB, 8, {}};
    // Red is the pixel's index, which makes all 81 differ, so a pixel put in the wrong place
    // shows. Green reaches 3 * 80 = 240 and does not wrap.
    for (int i = 0; i < 81; i++) fixture.data.insert(fixture.data.end(), {uint8_t(i), uint8_t(3 * i), 7});
    PngFixture laced = fixture;
    laced.interlace = PNG_INTERLACE_ADAM7;
    ASSERT_TRUE(WritePng(Path("plain.png"), fixture));
    ASSERT_TRUE(WritePng(Path("laced.png"), laced));
    SurfacePtr plain(Image_LoadPng(Path("plain.png").c_str()));
    SurfacePtr interlaced(Image_LoadPng(Path("laced.png").c_str()));
    ASSERT_NE(plain.get(), nullptr);
    ASSERT_NE(interlaced.get(), nullptr);
    // Ties the plain image to a known value: pixel (8,8) has index 80, giving red 0x50, green 0xf0
    // and blue 7. Without it, two loads wrong in the same way could still match.
    EXPECT_EQ(Surface_GetPixel(plain.get(), 8, 8), 0x0050f007u);
    EXPECT_EQ(Pixels(interlaced.get()), Pixels(plain.get()));
}

TEST_F(PngTest, UnconvertedLayoutsKeepTheirSizeAndNoSourceBytes) {
    const std::vector<png_color> palette = {{10, 20, 30}, {40, 50, 60}};
    // None of the source bytes is 0xff, so raw data left in a pixel's top byte would fail the
    // check below.
    const PngFixture cases[] = {
        {5, 3, PNG_COLOR_TYPE_PALETTE, 8, std::vector<uint8_t>(15, 1), PNG_INTERLACE_NONE, palette},
        {9, 2, PNG_COLOR_TYPE_GRAY, 1, {0xaa, 0x80, 0x55, 0x00}},
        {2, 2, PNG_COLOR_TYPE_GRAY, 16, std::vector<uint8_t>(8, 0x42)},
        {1, 2, PNG_COLOR_TYPE_RGB_ALPHA, 16, std::vector<uint8_t>(16, 0x42)},
    };
    for (const PngFixture& fixture : cases) {
        SCOPED_TRACE(testing::Message() << "type " << fixture.colourType << " depth " << fixture.depth);
        ASSERT_TRUE(WritePng(Path("u.png"), fixture));
        SurfacePtr s(Image_LoadPng(Path("u.png").c_str()));
        ASSERT_NE(s.get(), nullptr);
        EXPECT_EQ(s->width, fixture.width);
        EXPECT_EQ(s->height, fixture.height);
        // Cleared, so it draws as nothing instead of heap leftovers.
        for (uint32_t p : Pixels(s.get())) EXPECT_EQ(p >> 24, 0xffu);
    }
}

// Each bad file fails at a different point: no PNG signature, nothing to read, data cut short, a
// broken checksum, a size over the limits, or a header with no image after it.
TEST_F(PngTest, BadFilesYieldNull) {
    PngFixture good{16, 16, PNG_COLOR_TYPE_RGB_ALPHA, 8, std::vector<uint8_t>(16 * 16 * 4)};
    // Varied bytes do not compress to almost nothing as zeros would, so the middle of the file
    // falls within the image data.
    for (size_t i = 0; i < good.data.size(); i++) good.data[i] = uint8_t(i * 37);
    ASSERT_TRUE(WritePng(Path("good.png"), good));
    std::vector<char> bytes(fs::file_size(Path("good.png")));
    {
        FILE* f = fopen(Path("good.png").c_str(), "rb");
        ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size());
        fclose(f);
    }
    // Empty content still creates the file, but skips fwrite because an empty vector's data
    // pointer may be null.
    auto write = [&](const char* name, const std::vector<char>& content) {
        FILE* f = fopen(Path(name).c_str(), "wb");
        if (!content.empty()) fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    };
    write("text.png", std::vector<char>{'h', 'e', 'l', 'l', 'o', '\n'});
    write("empty.png", {});
    write("truncated.png", std::vector<char>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    std::vector<char> damaged = bytes;
    // XOR with a non-zero value is certain to change the byte, whatever it was.
    damaged[bytes.size() / 2] ^= 0x5a;  // inside IDAT: CRC mismatch
    write("damaged.png", damaged);
    // Only the header is written. At 4 bytes a pixel this size would need 40,000,000,000 bytes, so
    // the loader has to refuse on the claimed size alone.
    ASSERT_TRUE(WritePng(Path("huge.png"), {100000, 100000, PNG_COLOR_TYPE_RGB_ALPHA, 8, {}}, true));
    // Within the side limit but far over the pixel budget.
    ASSERT_TRUE(WritePng(Path("wide.png"), {8000, 8000, PNG_COLOR_TYPE_RGB_ALPHA, 16, {}}, true));
    // Honest size, but the image data is missing.
    ASSERT_TRUE(WritePng(Path("nodata.png"), {64, 64, PNG_COLOR_TYPE_RGB, 8, {}}, true));

    for (const char* name : {"text.png", "empty.png", "truncated.png", "damaged.png", "huge.png",
                             "wide.png", "nodata.png", "missing.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Image_LoadPng(Path(name).c_str()), nullptr);
    }
    EXPECT_EQ(Image_LoadPng(nullptr), nullptr);
    EXPECT_EQ(Image_LoadPng(dir.c_str()), nullptr);  // a directory opens but cannot be read
    // The undamaged file must still load, which shows that the refusals came from the damage and
    // that failed loads leave the loader usable.
    SurfacePtr ok(Image_LoadPng(Path("good.png").c_str()));
    ASSERT_NE(ok.get(), nullptr);
}

TEST_F(PngTest, AssetComesFromTheImageDirectoryOrIsEmpty) {
    // The directory name is put together from the same build settings the loader is expected to
    // use.
    const std::string imageDir = std::string(BUILD_TARGET) + "-" + IMAGE_SET;
    fs::create_directory(dir / imageDir);
    ASSERT_TRUE(WritePng((dir / imageDir / "here.png").string(),
                         {1, 1, PNG_COLOR_TYPE_GRAY, 8, {99}}));
    fs::path before = fs::current_path();
    // Assets are looked up relative to the current directory, so the test has to move there for
    // the loads.
    fs::current_path(dir);

    testing::internal::CaptureStderr();
    SurfacePtr missing(Image_LoadAsset("NAME"));
    SurfacePtr present(Image_LoadAsset("here.png"));
    std::string err = testing::internal::GetCapturedStderr();
    // Restored before the first ASSERT that follows, since a failure there would return with the
    // process still inside a directory that TearDown deletes.
    fs::current_path(before);

    ASSERT_NE(missing.get(), nullptr);
    // A missing asset gives an empty surface instead of null, unlike Image_LoadPng.
    EXPECT_EQ(missing->width, 0);
    EXPECT_EQ(missing->height, 0);
    // Comparing the whole output also shows that loading here.png printed nothing.
    EXPECT_EQ(err, " Cannot load image " + imageDir + "/NAME\n");
    ASSERT_NE(present.get(), nullptr);
    // Grey 99 is 0x63, repeated in the three colour bytes with the top byte 0.
    EXPECT_EQ(Pixels(present.get()), std::vector<uint32_t>{0x00636363});
}

}  // namespace

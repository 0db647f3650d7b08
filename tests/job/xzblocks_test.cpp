// The xz index as a broken download reads it from the file's tail: where
// every block starts in the file and in the image, taken only from a whole
// tail of one stream, whose footer and index check out. Files made by Debian's
// xz; the decoder beside it (board/xzblocks) decodes from those starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "job/xzindex.h"
#include "tests/board/xzcraft.h"
#include "tests/support/shell.h"

namespace {

// 3 MiB of seeded data in 1 MiB blocks (or one block), as xz makes it.
std::string Xz_Made(const char* options) {
    return Shell_Output(std::string("python3 -c \"import random,sys; r=random.Random(27); "
                           "sys.stdout.buffer.write(bytes(r.getrandbits(8) if i % 3 else 0 for i in range(3 << 20)))\""
                           " | xz -c -T1 ") + options);
}

std::string Headers(uint64_t first, uint64_t last, uint64_t size, const char* status = "206 Partial Content") {
    char text[256];
    snprintf(text, sizeof text, "  HTTP/1.1 %s\n  Content-Range: bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64 "\n", status,
             first, last, size);
    return text;
}

bool Parse(const std::string& headers, const std::string& file, size_t tail, uint64_t image, XzBlocks* blocks) {
    const uint8_t* end = reinterpret_cast<const uint8_t*>(file.data()) + file.size();
    return XzBlocks_Parse(headers.c_str(), end - tail, tail, image, blocks);
}

TEST(XzBlocks, EveryBlockStartOfOneStreamFromItsTail) {
    std::string file = Xz_Made("--block-size=1MiB");
    ASSERT_GT(file.size(), 4096u);
    size_t tail = 4096;
    XzBlocks blocks{};
    ASSERT_TRUE(Parse(Headers(file.size() - tail, file.size() - 1, file.size()), file, tail, 3 << 20, &blocks));
    ASSERT_EQ(blocks.count, 3u);
    EXPECT_EQ(blocks.check, 4);  // CRC64, xz's default
    // xz's own listing of the same file
    std::string path = "/dev/shm/xzblocks-test.xz";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    std::string listed = Shell_Output("xz --robot -lvv " + path + " | awk '$1 == \"block\" { print $5, $6 }'");
    unlink(path.c_str());
    std::string ours;
    for (uint32_t i = 0; i < blocks.count; i++)
        ours += std::to_string(blocks.packed[i]) + " " + std::to_string(blocks.unpacked[i]) + "\n";
    EXPECT_EQ(ours, listed);
    XzBlocks_Free(&blocks);
}

TEST(XzBlocks, NothingFromATailThatIsNotWholeOrNotOneStream) {
    std::string file = Xz_Made("--block-size=1MiB");
    std::string two = file + file;
    std::string flipped = file;
    flipped[flipped.size() - 20] ^= 1;  // in the index
    uint64_t n = file.size();
    struct Case {
        const char* what;
        std::string headers;
        const std::string* file;
        size_t tail;
        uint64_t image;
    } cases[] = {
        {"a server that ignored the range", "  HTTP/1.1 200 OK\n  Content-Length: 5\n", &file, 4096, 0},
        {"a range short of the file's end", Headers(n - 4096, n - 2, n), &file, 4096, 0},
        {"a body of another length than the range", Headers(n - 4000, n - 1, n), &file, 4096, 0},
        {"a damaged index", Headers(n - 4096, n - 1, n), &flipped, 4096, 0},
        {"two streams", Headers(2 * n - 4096, 2 * n - 1, 2 * n), &two, 4096, 0},
        {"another size than the probe's", Headers(n - 4096, n - 1, n), &file, 4096, (3 << 20) + 1},
        {"a tail that does not hold the index", Headers(n - 16, n - 1, n), &file, 16, 0},
    };
    for (const Case& c : cases) {
        XzBlocks blocks{};
        EXPECT_FALSE(Parse(c.headers, *c.file, c.tail, c.image, &blocks)) << c.what;
        EXPECT_EQ(blocks.count, 0u) << c.what;
    }
}

TEST(XzBlocks, OneBlockIsOneStart) {
    std::string file = Xz_Made("");
    XzBlocks blocks{};
    ASSERT_TRUE(Parse(Headers(file.size() - 64, file.size() - 1, file.size()), file, 64, 0, &blocks));
    EXPECT_EQ(blocks.count, 1u);
    EXPECT_EQ(blocks.packed[0], 12u);
    XzBlocks_Free(&blocks);
}

// Made-up streams, read as the job reads them (the same reader as the board's
// xzindex): the starts of blocks whose sizes pass 32 bits, and nothing from an
// index whose sizes carry a zero group xz itself refuses.
TEST(XzBlocks, MadeUpStreamsAsXzReadsThem) {
    const std::vector<xzcraft::Block> blocks = {{5, 1}, {(1ull << 32) + 1, 1ull << 33}, {4097, 7}};
    struct Case {
        const char* what;
        bool overlong;
        bool taken;
    } cases[] = {
        {"an index as xz writes it", false, true},
        {"sizes with a needless zero group", true, false},
    };
    for (const Case& c : cases) {
        xzcraft::File file;
        file.Stream(blocks, c.overlong);
        const auto& tail = file.pieces.back().second;
        std::string headers = Headers(file.size - tail.size(), file.size - 1, file.size);
        XzBlocks found{};
        ASSERT_EQ(XzBlocks_Parse(headers.c_str(), tail.data(), tail.size(), 0, &found), c.taken) << c.what;
        if (!c.taken) continue;
        ASSERT_EQ(found.count, 3u);
        const uint64_t packed[] = {12, 12 + 8, 12 + 8 + (1ull << 32) + 4};
        const uint64_t unpacked[] = {0, 1, 1 + (1ull << 33)};
        for (uint32_t i = 0; i < 3; i++) {
            EXPECT_EQ(found.packed[i], packed[i]) << i;
            EXPECT_EQ(found.unpacked[i], unpacked[i]) << i;
        }
        EXPECT_EQ(found.check, 1);
        XzBlocks_Free(&found);
    }
}

}  // namespace

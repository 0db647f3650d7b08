// Block maps: bmaptool's own maps read as it wrote them (tests/fixtures/bmap,
// made by make.sh there), every hostile change to one refused with its
// reason, and the spans a streaming writer walks, checked by hashing the
// image's mapped ranges as a writer would.
#include "job/job.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/map_text.h"
#include "job/blockmap.h"
#include "job/mapload.h"

namespace {

// Opened in binary mode so that line endings come through as they are: a map's checksum covers its
// exact bytes. The missing-file check does not end the test. An unopened fixture is reported by
// name, and the empty text that comes back is then refused by the parser as "not XML".
std::string Fixture_Read(const char* name) {
    std::ifstream in(std::string(DEVKIT_SOURCE_DIR "/tests/fixtures/bmap/") + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fixtures' images: byte o is (o % 251 + o / 4096) % 256 in data blocks.
std::string Pattern_Bytes(uint64_t from, uint64_t to) {
    // The range is half-open, and from must not be greater than to, as the length is an unsigned
    // difference.
    std::string bytes(to - from, '\0');
    // A byte depends on its offset alone, so a range 4.5 GiB into an image can be made without the
    // bytes before it. Offset 4096, for example, gives 4096 % 251 = 80, plus 1 for the block
    // number, so 81.
    for (uint64_t o = from; o < to; o++) bytes[o - from] = char((o % 251 + o / 4096) % 256);
    return bytes;
}

// Lets a unique_ptr release a map through the parser's own BlockMap_Free. A unique_ptr does not
// call its deleter for a null pointer, so a refused map needs no special care.
struct MapFree {
    void operator()(BlockMap* map) { BlockMap_Free(map); }
};
using MapPtr = std::unique_ptr<BlockMap, MapFree>;

// Gives the parsed map to the caller, or an empty pointer when the text is refused. The message is
// copied out in both cases, so tests can print it when a map they expected is missing.
MapPtr Map_Parse(const std::string& text, std::string* message = nullptr) {
    char reason[256];
    // The buffer starts out full of x with no terminator, so an untouched or unterminated message
    // cannot pass for an empty one. The copy below therefore needs the parser to end its message
    // with a zero byte, for an accepted map as well.
    memset(reason, 'x', sizeof reason);
    BlockMap* map = BlockMap_Parse(text.data(), text.size(), reason, sizeof reason);
    if (message) *message = reason;
    return MapPtr(map);
}

// Block numbers, not bytes, with both ends included: {3, 5} is three blocks, and a single block
// has first equal to last.
struct Range {
    uint64_t first, last;
};

// Compares each parsed field with figures worked out by hand, then hashes the image bytes again
// for each range. The digest check also tests BlockMap_RangeStart and BlockMap_RangeEnd, since a
// wrong bound would hash other bytes.
TEST(BlockMap, ReadsBmaptoolsMaps) {
    struct Case {
        const char* file;
        const char* version;
        uint64_t imageSize, blocksCount, mappedBlocks, mappedBytes;
        std::vector<Range> ranges;
    };
    const uint64_t GiB = 1ull << 30;
    // In large.bmap the second range starts at block 1179648, which is byte 4831838208 and so past
    // what 32 bits hold. Its image is 512 bytes over 5 GiB, hence 1310720 full blocks and one
    // short one. empty.bmap maps nothing: its 16 blocks are one hole, and its range count is 0.
    const Case cases[] = {
        // The last block is 1000 bytes short of its 4096.
        {"small.bmap", "2.0", 1049576, 257, 10, 9 * 4096 + 1000, {{0, 0}, {3, 5}, {100, 104}, {256, 256}}},
        {"v1.4.bmap", "1.4", 1049576, 257, 10, 9 * 4096 + 1000, {{0, 0}, {3, 5}, {100, 104}, {256, 256}}},
        {"large.bmap", "2.0", 5 * GiB + 512, 1310721, 4, 3 * 4096 + 512, {{0, 0}, {1179648, 1179649}, {1310720, 1310720}}},
        {"empty.bmap", "2.0", 65536, 16, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string message;
        MapPtr map = Map_Parse(Fixture_Read(c.file), &message);
        ASSERT_TRUE(map) << message;
        EXPECT_STREQ(map->version, c.version);
        EXPECT_EQ(map->imageSize, c.imageSize);
        EXPECT_EQ(map->blockSize, 4096u);
        EXPECT_EQ(map->blocksCount, c.blocksCount);
        EXPECT_EQ(map->mappedBlocks, c.mappedBlocks);
        EXPECT_EQ(map->mappedBytes, c.mappedBytes);
        // Must end the test on a mismatch, because the loop below uses the map's count to index
        // the expected ranges.
        ASSERT_EQ(map->rangeCount, c.ranges.size());
        for (uint32_t i = 0; i < map->rangeCount; i++) {
            EXPECT_EQ(map->ranges[i].first, c.ranges[i].first);
            EXPECT_EQ(map->ranges[i].last, c.ranges[i].last);
            // What bmaptool hashed: the range's bytes, the short last block cut at the image's end.
            EXPECT_EQ(map->ranges[i].sha256,
                      Hex_Of(Pattern_Bytes(BlockMap_RangeStart(map.get(), i), BlockMap_RangeEnd(map.get(), i))))
                << "range " << i;
        }
    }
}

// Each case makes one change to a good map and expects both no map and a message naming that
// change. The reason matters as much as the refusal: without it, a case could pass because some
// earlier check had turned the map down.
TEST(BlockMap, RefusesHostileMaps) {
    const std::string small = Fixture_Read("small.bmap");
    struct Case {
        const char* what;
        std::string text;
        const char* reason;  // a part of the message
    };
    // Must match the first range's element in small.bmap character for character, as it is the
    // text the edits below look for.
    const std::string range0 = "<Range chksum=\"d67c656e01756650d77717b0839985a056ec28ffe174601d690fc407a2ceffca\"> 0 </Range>";
    // Entity b stands for six times the ten letters of a, so a short reference would grow to 60
    // characters. The expected message shows that the map is refused for having a document type at
    // all.
    const std::string doctype =
        "<?xml version=\"1.0\" ?>\n<!DOCTYPE bmap [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>\n";
    // Seals the map again after the change. Otherwise the stale checksum could be reported in
    // place of the fault under test. Cases about the checksum itself call Text_Replace directly
    // and stay unsealed.
    auto edit = [&](const std::string& from, const std::string& to) { return Map_Seal(Text_Replace(small, from, to)); };
    // For element names, where the opening and the closing tag have to change together; a change
    // to one alone would be refused as badly formed XML.
    auto rename = [&](const std::string& from, const std::string& to) { return Map_Seal(Text_ReplaceAll(small, from, to)); };
    // The filler alone is as long as the limit, so the whole text is over it. The map is not
    // sealed again, so the expected message also shows that size is judged before the checksum.
    std::string padded = Text_Replace(small, "</bmap>", "<!-- " + std::string(BLOCKMAP_SIZE_LIMIT, 'x') + " --></bmap>");
    // In the first case 200-205 is itself acceptable after range 0; it is the next one, 100-104,
    // that is refused. Several numbers are picked to look harmless if cut short:
    // 18446744073709551616 is 2^64 and would wrap to 0, while 4294971392 is 2^32 + 4096 and would
    // become a block size of 4096 in 32 bits. Block sizes 256 and 134217728 are powers of two, so
    // only the limits on size can refuse them.
    const Case cases[] = {
        {"ranges out of order", edit("> 3-5 <", "> 200-205 <"), "is not after range 200-205"},
        {"ranges overlapping", edit("> 3-5 <", "> 3-100 <"), "range 100-104 is not after range 3-100"},
        {"a range twice", edit("> 3-5 <", "> 0 <"), "range 0-0 is not after range 0-0"},
        {"a range backwards", edit("> 3-5 <", "> 5-3 <"), "ends before it starts"},
        {"a range past the image", edit("> 256 <", "> 257 <"), "past the image's 257 blocks"},
        {"a range past 64 bits", edit("> 256 <", "> 18446744073709551616 <"), "is not FIRST-LAST"},
        {"a range of three numbers", edit("> 3-5 <", "> 3-4-5 <"), "is not FIRST-LAST"},
        {"a range with a sign", edit("> 3-5 <", "> -5 <"), "is not FIRST-LAST"},
        {"an empty range", edit("> 3-5 <", "><"), "is not FIRST-LAST"},
        {"a range without a checksum", edit(range0, "<Range> 0 </Range>"), "range without a checksum"},
        {"a range checksum in capitals", edit("d67c656e01756650", "D6B30B1C3275D89F"), "range checksum is not 64"},
        {"a short range checksum", edit("d67c656e01756650", "d67c"), "range checksum is not 64"},
        {"something else among the ranges", edit(range0, "<Extent>0</Extent>"), "element <Extent> inside <BlockMap>"},
        // A range's data changed without the map's checksum written again.
        {"a wrong map checksum", Text_Replace(small, "d67c656e01756650", "e67c656e01756650"), "checksum does not match"},
        {"a comment changed", Text_Replace(small, "1.0 MiB", "2.0 MiB"), "checksum does not match"},
        {"a map checksum in capitals", Text_Replace(small, "323a3526f1285711", "32BCBC134A950F21"), "not 64 lower-case"},
        {"no ImageSize", edit("<ImageSize> 1049576 </ImageSize>", ""), "no <ImageSize> before the ranges"},
        {"no BlockSize", edit("<BlockSize> 4096 </BlockSize>", ""), "no <BlockSize> before the ranges"},
        {"no BlocksCount", edit("<BlocksCount> 257 </BlocksCount>", ""), "no <BlocksCount>"},
        {"no MappedBlocksCount", edit("<MappedBlocksCount> 10  </MappedBlocksCount>", ""), "no <MappedBlocksCount>"},
        {"no ChecksumType", edit("<ChecksumType> sha256 </ChecksumType>", ""), "no <ChecksumType>"},
        {"no BmapFileChecksum", rename("BmapFileChecksum", "BmapFileSHA1"), "no <BmapFileChecksum>"},
        {"no BlockMap", rename("BlockMap>", "Ranges>"), "no <BlockMap>"},
        {"no version", edit("<bmap version=\"2.0\">", "<bmap>"), "no block map format version"},
        {"format 3.0", edit("version=\"2.0\"", "version=\"3.0\""), "format 3.0 is not supported"},
        {"format 0.9", edit("version=\"2.0\"", "version=\"0.9\""), "format 0.9 is not supported"},
        {"format 1.2", edit("version=\"2.0\"", "version=\"1.2\""), "format 1.2 has no SHA-256"},
        {"format 1.3 with SHA-1", Fixture_Read("v1.3.bmap"), "format 1.3 has no SHA-256"},
        {"a version of one number", edit("version=\"2.0\"", "version=\"2\""), "no block map format version"},
        {"a version of letters", edit("version=\"2.0\"", "version=\"two.0\""), "no block map format version"},
        {"checksum type sha1", edit("> sha256 <", "> sha1 <"), "checksum type \"sha1\" is not sha256"},
        {"checksum type SHA256", edit("> sha256 <", "> SHA256 <"), "is not sha256"},
        {"a second ImageSize", edit("<BlockSize>", "<ImageSize>1</ImageSize><BlockSize>"), "a second <ImageSize>"},
        {"an element in a field", edit("<ImageSize> 1049576", "<ImageSize><b/> 1049576"), "inside <ImageSize>"},
        {"an image of 0 bytes", edit("> 1049576 <", "> 0 <"), "image size 0 is not"},
        {"an image of 2^63 bytes", edit("> 1049576 <", "> 9223372036854775808 <"), "is not from 1 to 2^63"},
        {"an image size past 64 bits", edit("> 1049576 <", "> 18446744073709551616 <"), "is no number of 64 bits"},
        {"an image size with a sign", edit("> 1049576 <", "> +1049576 <"), "is no number of 64 bits"},
        {"block size 0", edit("> 4096 <", "> 0 <"), "block size 0 is not"},
        {"block size 1000", edit("> 4096 <", "> 1000 <"), "block size 1000 is not"},
        {"block size 256", edit("> 4096 <", "> 256 <"), "block size 256 is not"},
        {"block size 128 MiB", edit("> 4096 <", "> 134217728 <"), "block size 134217728 is not"},
        {"block size past 32 bits", edit("> 4096 <", "> 4294971392 <"), "block size 4294971392 is not"},
        {"blocks uncounted", edit("> 257 <", "> 256 <"), "BlocksCount 256 is not the image's 257"},
        {"a huge block count", edit("> 257 <", "> 18446744073709551615 <"), "BlocksCount 18446744073709551615"},
        {"a huge mapped count", edit("> 10  <", "> 18446744073709551615 <"), "MappedBlocksCount 18446744073709551615"},
        {"too much text in a field", edit("> 4096 <", "> " + std::string(300, ' ') + "4096 <"), "too much text"},
        {"another root", Text_ReplaceAll(Text_ReplaceAll(small, "<bmap ", "<map "), "</bmap>", "</map>"), "not a block map: <map>"},
        {"a document type", doctype + small.substr(small.find("<!--")), "no document type"},
        {"not XML", "SHA256SUMS\n", "not XML"},
        {"nothing", "", "not XML"},
        {"half a map", small.substr(0, small.size() / 2), "not XML"},
        {"an unclosed range", edit(" 256 </Range>", " 256 "), "not XML: mismatched tag"},
        {"a map too big", padded, "over the 1048576 allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        MapPtr map = Map_Parse(c.text, &message);
        EXPECT_FALSE(map);
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

// A newer minor version and an unknown element are accepted, where the hostile cases show that
// another major version is not. The text is also exactly as long as the limit, so the limit itself
// is allowed.
TEST(BlockMap, TakesWhatALaterFormatMayAdd) {
    const std::string small = Fixture_Read("small.bmap");
    // A minor version up, a field 2.0 has not, and the whole 1 MiB.
    std::string text = Text_Replace(small, "version=\"2.0\"", "version=\"2.1\"");
    // The unknown element holds an ImageSize of its own. It must be passed over with all it
    // contains: the 7 may neither replace the real size nor count as a second ImageSize.
    text = Text_Replace(text, "<BlockMap>", "<Compression kind=\"x\"><ImageSize>7</ImageSize></Compression><BlockMap>");
    // The 9 is the length of the comment's opening and closing marks with their spaces, 5 and 4
    // characters, so the filler brings the text to the limit exactly.
    text = Text_Replace(text, "</bmap>", "<!-- " + std::string(BLOCKMAP_SIZE_LIMIT - text.size() - 9, 'x') + " --></bmap>");
    ASSERT_EQ(text.size(), BLOCKMAP_SIZE_LIMIT);
    std::string message;
    MapPtr map = Map_Parse(Map_Seal(text), &message);
    ASSERT_TRUE(map) << message;
    EXPECT_STREQ(map->version, "2.1");
    EXPECT_EQ(map->imageSize, 1049576u);
    EXPECT_EQ(map->rangeCount, 4u);
}

TEST(BlockMap, SizesPast32Bits) {
    // The largest image a writer can seek in, and a range at its last block.
    std::string text = Fixture_Read("large.bmap");
    // The three numbers have to change together. An image of 2^63 - 1 bytes is one byte short of
    // 2^51 blocks of 4096, so it counts 2^51 blocks, and the last one is number 2^51 - 1.
    text = Text_Replace(text, "> 5368709632 <", "> 9223372036854775807 <");
    text = Text_Replace(text, "> 1310721 <", "> 2251799813685248 <");
    text = Text_Replace(text, "> 1310720 <", "> 2251799813685247 <");
    std::string message;
    MapPtr map = Map_Parse(Map_Seal(text), &message);
    ASSERT_TRUE(map) << message;
    EXPECT_EQ(map->imageSize, uint64_t(INT64_MAX));
    EXPECT_EQ(map->blocksCount, 1ull << 51);
    // The last block starts at 2^63 - 4096. A full block would end at 2^63, so its end is cut to
    // the image's size, which leaves 4095 bytes mapped in it.
    EXPECT_EQ(BlockMap_RangeStart(map.get(), 2), uint64_t(INT64_MAX) - 4095);
    EXPECT_EQ(BlockMap_RangeEnd(map.get(), 2), uint64_t(INT64_MAX));
    EXPECT_EQ(map->mappedBytes, 3 * 4096u + 4095u);
    BlockSpan span = BlockMap_SpanAt(map.get(), uint64_t(INT64_MAX) - 1);
    EXPECT_EQ(span.kind, BLOCKSPAN_MAPPED);
    EXPECT_EQ(span.end, uint64_t(INT64_MAX));
}

// Probes the first and last bytes of ranges and holes, where an error of one would show. A span's
// end is the first offset after it, so a caller can go on from there.
TEST(BlockMap, SpansAtOffsets) {
    MapPtr small = Map_Parse(Fixture_Read("small.bmap"));
    MapPtr large = Map_Parse(Fixture_Read("large.bmap"));
    MapPtr empty = Map_Parse(Fixture_Read("empty.bmap"));
    ASSERT_TRUE(small && large && empty);
    struct Case {
        const BlockMap* map;
        uint64_t offset;
        BlockSpanKind kind;
        uint64_t end;
        uint32_t index;
    };
    const uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
    // For a mapped offset the index is the range holding it; for a hole it is the next range, or
    // the range count if none follows. Offset 1049576 still lies in block 256 by arithmetic, but
    // the image ends there, so it is past the image and has the index 4.
    const Case cases[] = {
        {small.get(), 0, BLOCKSPAN_MAPPED, 4096, 0},
        {small.get(), 4095, BLOCKSPAN_MAPPED, 4096, 0},
        {small.get(), 4096, BLOCKSPAN_HOLE, 3 * 4096, 1},
        {small.get(), 5000, BLOCKSPAN_HOLE, 3 * 4096, 1},
        {small.get(), 3 * 4096 + 7, BLOCKSPAN_MAPPED, 6 * 4096, 1},
        {small.get(), 6 * 4096, BLOCKSPAN_HOLE, 100 * 4096, 2},
        {small.get(), 105 * 4096 - 1, BLOCKSPAN_MAPPED, 105 * 4096, 2},
        {small.get(), 256 * 4096 - 1, BLOCKSPAN_HOLE, 256 * 4096, 3},
        {small.get(), 1049575, BLOCKSPAN_MAPPED, 1049576, 3},
        {small.get(), 1049576, BLOCKSPAN_PAST, UINT64_MAX, 4},
        {small.get(), UINT64_MAX, BLOCKSPAN_PAST, UINT64_MAX, 4},
        {large.get(), 4096, BLOCKSPAN_HOLE, 4608 * MiB, 1},
        {large.get(), 4 * GiB, BLOCKSPAN_HOLE, 4608 * MiB, 1},
        {large.get(), 4608 * MiB + 4096, BLOCKSPAN_MAPPED, 4608 * MiB + 8192, 1},
        {large.get(), 4608 * MiB + 8192, BLOCKSPAN_HOLE, 5 * GiB, 2},
        {large.get(), 5 * GiB, BLOCKSPAN_MAPPED, 5 * GiB + 512, 2},
        {empty.get(), 0, BLOCKSPAN_HOLE, 65536, 0},
        {empty.get(), 65535, BLOCKSPAN_HOLE, 65536, 0},
        {empty.get(), 65536, BLOCKSPAN_PAST, UINT64_MAX, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " in a map of " << c.map->imageSize);
        BlockSpan span = BlockMap_SpanAt(c.map, c.offset);
        EXPECT_EQ(span.kind, c.kind);
        EXPECT_EQ(span.end, c.end);
        EXPECT_EQ(span.index, c.index);
    }
}

// A writer's pass: the image streamed in pieces that do not fit the blocks,
// each mapped span hashed into its range's digest and compared where the
// range ends, the holes only counted.
TEST(BlockMap, StreamingWriterChecksEveryRange) {
    MapPtr map = Map_Parse(Fixture_Read("small.bmap"));
    ASSERT_TRUE(map);
    // The second pass shows that one bad range is reported alone, and that the ranges after it are
    // still judged correctly.
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "a changed byte in range 2" : "the image as mapped");
        std::string image = Pattern_Bytes(0, map->imageSize);
        // Byte 17 of block 101 lies in range 2, blocks 100 to 104. One changed bit is enough to
        // alter the digest.
        if (damaged) image[101 * 4096 + 17] ^= 1;
        std::vector<uint32_t> checked, failed;
        // Holds the mapped bytes of the current range across pieces, since a range can be longer
        // than a piece. It is emptied when the range ends, so that the next digest starts afresh.
        std::string rangeBytes;
        uint64_t written = 0, skipped = 0, offset = 0;
        while (offset < image.size()) {
            // 1000 does not divide 4096, so pieces straddle the edges of blocks. The piece from
            // 4000 to 5000 is split at 4096: its first 96 bytes complete range 0, and the other
            // 904 belong to the hole.
            uint64_t piece = std::min<uint64_t>(1000, image.size() - offset);
            uint64_t pieceEnd = offset + piece;
            while (offset < pieceEnd) {
                BlockSpan span = BlockMap_SpanAt(map.get(), offset);
                ASSERT_NE(span.kind, BLOCKSPAN_PAST);
                // Stops at whichever comes first, the span's end or the piece's. A span cut by the
                // piece is looked up again from the new offset when the next piece begins.
                uint64_t to = std::min(span.end, pieceEnd);
                if (span.kind == BLOCKSPAN_MAPPED) {
                    rangeBytes.append(image, offset, to - offset);
                    written += to - offset;
                    // A digest covers a whole range, so it can be compared only once the range's
                    // last byte is in. For range 3 that is the image's end, not a block's edge.
                    if (to == BlockMap_RangeEnd(map.get(), span.index)) {
                        bool ok = Hex_Of(rangeBytes) == map->ranges[span.index].sha256;
                        (ok ? checked : failed).push_back(span.index);
                        rangeBytes.clear();
                    }
                } else {
                    skipped += to - offset;
                }
                offset = to;
            }
        }
        // The counts are the same in both passes, as damage changes a byte's value and not where
        // it belongs. Mapped and skipped bytes together must cover the image, with none missed or
        // counted twice.
        EXPECT_EQ(written, map->mappedBytes);
        EXPECT_EQ(written + skipped, map->imageSize);
        EXPECT_EQ(BlockMap_SpanAt(map.get(), offset).kind, BLOCKSPAN_PAST);
        EXPECT_EQ(checked, damaged ? std::vector<uint32_t>({0, 1, 3}) : std::vector<uint32_t>({0, 1, 2, 3}));
        EXPECT_EQ(failed, damaged ? std::vector<uint32_t>({2}) : std::vector<uint32_t>());
    }
}

// The names a map is asked for, in bmaptool's order: the archive's with
// .bmap, then with one more extension dropped each time, as Python's
// splitext drops them (a leading dot is no extension).
TEST(BlockMap, NamesAskedForAsBmaptoolLooks) {
    struct Case {
        const char* archive;
        std::vector<std::string> names;
    } cases[] = {
        {"ubuntu-12.04.xz", {"ubuntu-12.04.xz.bmap", "ubuntu-12.04.bmap", "ubuntu-12.bmap"}},
        {"filesystem.img.xz", {"filesystem.img.xz.bmap", "filesystem.img.bmap", "filesystem.bmap"}},
        {"rescue", {"rescue.bmap"}},
        {".hidden.xz", {".hidden.xz.bmap", ".hidden.bmap"}},
        {"..xz", {"..xz.bmap"}},
        {"a..xz", {"a..xz.bmap", "a..bmap", "a.bmap"}},
    };
    // Asks for names by a rising index until the function returns 0. For ubuntu-12.04.xz, index 0
    // keeps the whole name, 1 drops .xz, 2 drops .04, and 3 finds no extension left and ends the
    // loop.
    for (const Case& c : cases) {
        std::vector<std::string> names;
        char name[300];
        for (int i = 0; BlockMap_Name(c.archive, i, name, sizeof name); i++) names.push_back(name);
        EXPECT_EQ(names, c.names) << c.archive;
    }
    // The first name needs 21 bytes with its terminator. A buffer that is too small must give 0,
    // the same answer as no more names, and not a shortened name that could belong to another
    // file.
    char small[8];
    EXPECT_EQ(BlockMap_Name("ubuntu-12.04.xz", 0, small, sizeof small), 0) << "a name cut short is asked for";
}

}  // namespace

// Block maps: bmaptool's XML file beside an image that lists the blocks
// holding data, each run of them with its SHA-256. With one the writer
// writes only the mapped ranges, checks each range's digest as it passes and
// seeks over the rest; the read-back reads only the mapped ranges.
//
// The map is outside input. BlockMap_Parse reads it with expat and takes it
// only whole and consistent: format 1.4 or 2.x (1.4 is 2.0 under its first
// number; 1.0 to 1.3 carry SHA-1 or no checksums and are refused), checksum
// type sha256, the map's own checksum right, the sizes and counts agreeing,
// every range with its digest, sorted, apart and inside the image. What the
// parser cannot see, a range whose data differs from its digest, the writer
// sees as the range passes.
#pragma once

#include <cstddef>
#include <cstdint>

// Maps past this are refused unread: a real one lists some thousands of
// ranges in a few hundred KiB at most.
constexpr size_t BLOCKMAP_SIZE_LIMIT = 1 << 20;
// The name the map has beside an archive, as `bmaptool copy IMAGE` looks for
// it first: IMAGE followed by this (then BlockMap_Name's others).
constexpr const char* BLOCKMAP_SUFFIX = ".bmap";

struct BlockRange {
    uint64_t first;   // first block of the range
    uint64_t last;    // its last block, inclusive
    char sha256[65];  // of the range's bytes in the image, lower-case hex
};

struct BlockMap {
    uint64_t imageSize;     // bytes of the decoded image; below 2^63
    uint32_t blockSize;     // a power of two from 512 to 64 MiB
    uint64_t blocksCount;   // imageSize / blockSize, rounded up
    uint64_t mappedBlocks;  // blocks in all ranges
    uint64_t mappedBytes;   // bytes in all ranges (the last block may be short)
    uint32_t rangeCount;
    BlockRange* ranges;     // rangeCount ranges in the order of the image
    char version[16];       // the format as the map gives it ("2.0")
};

// The map in text[0..length-1], or null with a one-line reason in message
// (cut to size bytes, terminated).
BlockMap* BlockMap_Parse(const char* text, size_t length, char* message, size_t size);
void BlockMap_Free(BlockMap* map);

// Byte offsets of range index in the image: its first byte and the one past
// its last (the image's end for a range with the last, short block).
uint64_t BlockMap_RangeStart(const BlockMap* map, uint32_t index);
uint64_t BlockMap_RangeEnd(const BlockMap* map, uint32_t index);

enum BlockSpanKind {
    BLOCKSPAN_MAPPED,  // inside range `index`: write it, feed the range's digest
    BLOCKSPAN_HOLE,    // between ranges (or before `index`): seek over it
    BLOCKSPAN_PAST,    // at or past the image's end: the map does not cover it
};

struct BlockSpan {
    BlockSpanKind kind;
    uint64_t end;    // the byte past this span: the range's or the hole's end; UINT64_MAX when past
    uint32_t index;  // the range it is in, or for a hole the next range (rangeCount: none)
};

// Where a stream offset falls, for a writer that goes through the decoded
// image once: it handles the bytes up to span.end the same way, then asks
// again. A mapped span that ends at its range's end completes the range, and
// its digest is due then. Also usable at any offset (binary search).
BlockSpan BlockMap_SpanAt(const BlockMap* map, uint64_t offset);
// Bytes of the mapped ranges before a stream offset.
uint64_t BlockMap_MappedBefore(const BlockMap* map, uint64_t offset);

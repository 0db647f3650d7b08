// The xz format's stream footer and index (xzindex.cpp): one reader for the
// board's xzindex program, which adds up an archive's decoded size from the
// pieces it fetched, and for the job, which finds a resumed try's block.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint64_t XZ_HEADER_BYTES = 12;  // a stream header, and a footer
constexpr uint8_t XZ_HEADER_MAGIC[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};

uint32_t Xz_Crc32(const uint8_t* bytes, size_t count);
uint32_t Xz_Le32(const uint8_t* bytes);

// A stream footer's 12 bytes: true when its magic and CRC32 hold, with the
// size of the index before it (from indicator to CRC32) in *indexBytes.
bool XzFooter_Read(const uint8_t* footer, uint64_t* indexBytes);
// A stream header's 12 bytes: true when it is one, with the footer's flags.
bool XzHeader_Matches(const uint8_t* header, const uint8_t* footer);

// What an index holds: its records, the padded size of all its blocks and
// their decoded size.
struct XzIndex {
    uint64_t count;
    uint64_t blocksBytes;
    uint64_t uncompressed;
};
// Each record in order: the block's first byte after the stream header and
// its first decoded byte, both counted from the stream's first block.
typedef void (*XzRecordFn)(uint64_t record, uint64_t packedAt, uint64_t unpackedAt, void* context);
// One index of `bytes` bytes: false for a damaged one (its CRC32, a record,
// its padding, sums past 2^64 - 1); else its sums in *index, each record
// handed to take (which may be null) as it is read.
bool XzIndex_Read(const uint8_t* bytes, size_t count, XzIndex* index, XzRecordFn take, void* context);

// The blocks of an xz file that is one stream, each one's first byte in the
// file and in the image, and the stream's check type.
struct XzBlocks {
    uint32_t count;
    uint64_t* packed;
    uint64_t* unpacked;
    int check;
};
// From the file's tail as the server sent it: its response headers (a 206
// whose Content-Range ends at the file's end) and the last tailBytes, of
// imageBytes decoded (0: unknown). False (nothing kept) for a tail that is
// not whole, a damaged footer or index, or a file of more than one stream.
bool XzBlocks_Parse(const char* headers, const uint8_t* tail, uint64_t tailBytes, uint64_t imageBytes, XzBlocks* blocks);
void XzBlocks_Free(XzBlocks* blocks);

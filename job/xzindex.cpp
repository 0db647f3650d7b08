// The xz format's footer and index, as the file format gives them: every
// field checked (CRC32s, the record sizes, the index's padding), sums kept
// within 64 bits, since the bytes come from a server.
#include "job/xzindex.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/darray.h"

namespace {

// The index's varints: at most 9 bytes, no needless trailing zero groups.
bool Varint_Read(const uint8_t* b, size_t* pos, size_t end, uint64_t* value) {
    *value = 0;
    // Each byte carries seven bits, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300. Nine
    // bytes make 63 bits, so the shift stops at 56 and the value cannot overflow.
    for (int i = 0; i < 9; i++) {
        if (*pos >= end) return false;
        uint8_t byte = b[(*pos)++];
        *value |= uint64_t(byte & 0x7F) << (7 * i);
        // A zero last byte is accepted only as the whole number: 00 is 0, but 80 00 would be a
        // second spelling of it.
        if (!(byte & 0x80)) return byte != 0 || i == 0;
    }
    return false;
}

struct Blocks {
    uint64_t* packed;
    uint64_t* unpacked;
};

// The record's offsets count from the first block, so the stream header's 12 bytes are added to
// get a file position. Both arrays must have room for every record of the index.
void Blocks_Take(uint64_t record, uint64_t packedAt, uint64_t unpackedAt, void* context) {
    Blocks* blocks = static_cast<Blocks*>(context);
    blocks->packed[record] = XZ_HEADER_BYTES + packedAt;
    blocks->unpacked[record] = unpackedAt;
}

}  // namespace

// The table is built once, on the first call.
uint32_t Xz_Crc32(const uint8_t* p, size_t n) {
    static const auto table = [] {
        struct Table {
            uint32_t t[256];
        } t{};
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) c = table.t[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Put together byte by byte, so neither alignment nor the host's byte order matters.
uint32_t Xz_Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The CRC32 covers bytes 4 to 9, the size field and the flags. The field holds the size in
// four-byte units less one: 0 means 4 bytes, and the 64-bit sum keeps 0xFFFFFFFF from wrapping.
bool XzFooter_Read(const uint8_t* footer, uint64_t* indexBytes) {
    if (footer[10] != 'Y' || footer[11] != 'Z' || Xz_Crc32(footer + 4, 6) != Xz_Le32(footer)) return false;
    *indexBytes = (uint64_t(Xz_Le32(footer + 4)) + 1) * 4;
    return true;
}

bool XzHeader_Matches(const uint8_t* header, const uint8_t* footer) {
    return memcmp(header, XZ_HEADER_MAGIC, 6) == 0 && memcmp(header + 6, footer + 8, 2) == 0 &&
           Xz_Crc32(header + 6, 2) == Xz_Le32(header + 8);
}

bool XzIndex_Read(const uint8_t* b, size_t n, XzIndex* index, XzRecordFn take, void* context) {
    *index = XzIndex{};
    // Eight is the least an index can take, and it keeps n - 4 from wrapping below.
    if (n < 8 || n % 4 != 0 || b[0] != 0x00) return false;
    if (Xz_Crc32(b, n - 4) != Xz_Le32(b + n - 4)) return false;
    size_t pos = 1, end = n - 4;
    uint64_t count;
    // Each record takes two bytes at least: a count past that is damage.
    if (!Varint_Read(b, &pos, end, &count) || count > n / 2) return false;
    for (uint64_t i = 0; i < count; i++) {
        uint64_t unpadded, size;
        if (!Varint_Read(b, &pos, end, &unpadded) || !Varint_Read(b, &pos, end, &size)) return false;
        // The upper bound also keeps the rounding below from overflowing; a size of 5 is padded to
        // 8.
        if (unpadded < 5 || unpadded > (UINT64_MAX >> 2)) return false;
        uint64_t padded = (unpadded + 3) & ~uint64_t(3);
        if (index->blocksBytes > UINT64_MAX - padded || index->uncompressed > UINT64_MAX - size) return false;
        // Called before this record is added, so the first block gets 0 and 0. A later record may
        // still fail, so take can have run although the result is false.
        if (take) take(i, index->blocksBytes, index->uncompressed, context);
        index->blocksBytes += padded;
        index->uncompressed += size;
    }
    while (pos % 4 != 0) {
        if (pos >= end || b[pos] != 0) return false;
        pos++;
    }
    index->count = count;
    return pos == end;
}

bool XzBlocks_Parse(const char* headers, const uint8_t* tail, uint64_t tailBytes, uint64_t imageBytes, XzBlocks* r) {
    const char* range = strstr(headers, "Content-Range: bytes ");
    if (!strstr(headers, " 206") || !range) return false;
    uint64_t first = 0, last = 0, size = 0;
    if (sscanf(range, "Content-Range: bytes %" SCNu64 "-%" SCNu64 "/%" SCNu64, &first, &last, &size) != 3) return false;
    // The last 200 bytes of 1000 must read 800-999/1000. Room for two 12-byte parts keeps the
    // footer inside the tail.
    if (last + 1 != size || last < first || last - first + 1 != tailBytes || tailBytes < 2 * XZ_HEADER_BYTES)
        return false;
    const uint8_t* footer = tail + tailBytes - XZ_HEADER_BYTES;
    uint64_t indexBytes = 0;
    if (!XzFooter_Read(footer, &indexBytes) || indexBytes + XZ_HEADER_BYTES > tailBytes) return false;
    const uint8_t* bytes = footer - indexBytes;
    XzIndex index;
    // This first pass only checks and counts, so a refusal leaves nothing to free.
    if (!XzIndex_Read(bytes, size_t(indexBytes), &index, nullptr, nullptr) || index.count == 0) return false;
    // one stream, from the file's first byte, of the image's size
    if (XZ_HEADER_BYTES + index.blocksBytes + indexBytes + XZ_HEADER_BYTES != size ||
        (imageBytes != 0 && index.uncompressed != imageBytes))
        return false;
    Blocks blocks{static_cast<uint64_t*>(Memory_AllocArray(size_t(index.count), sizeof(uint64_t))),
                  static_cast<uint64_t*>(Memory_AllocArray(size_t(index.count), sizeof(uint64_t)))};
    // The same bytes have already passed, so the result needs no check; this pass fills the
    // arrays.
    XzIndex_Read(bytes, size_t(indexBytes), &index, Blocks_Take, &blocks);
    r->count = uint32_t(index.count);
    // The caller now owns both arrays and gives them back through XzBlocks_Free.
    r->packed = blocks.packed;
    r->unpacked = blocks.unpacked;
    r->check = footer[9] & 0x0F;
    return true;
}

void XzBlocks_Free(XzBlocks* blocks) {
    Memory_Free(blocks->packed);
    Memory_Free(blocks->unpacked);
    *blocks = XzBlocks{};
}

// libFuzzer target for BlockMap_Parse: any bytes a server sends as a block
// map give a map or a refusal with a message, never a crash, a hang or a
// read past the text. A map taken holds what the writer relies on: ranges
// sorted, apart and inside the image, the counts right, and spans (and the
// mapped bytes before an offset) that agree with the ranges at their edges.
#include <openssl/sha.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "job/blockmap.h"

namespace {

// Most mutations break the map's own checksum; writing it again where the
// input has one lets the fuzzer reach the checks behind it.
void Checksum_Seal(char* text, size_t size) {
    static const char tag[] = "<BmapFileChecksum>";
    const char* at = static_cast<const char*>(memmem(text, size, tag, sizeof tag - 1));
    if (!at) return;
    size_t start = size_t(at - text) + sizeof tag - 1;
    while (start < size && text[start] == ' ') start++;
    if (size - start < 64) return;
    memset(text + start, '0', 64);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text), size, digest);
    for (int i = 0; i < 32; i++) {
        static const char hex[] = "0123456789abcdef";
        text[start + 2 * i] = hex[digest[i] >> 4];
        text[start + 2 * i + 1] = hex[digest[i] & 15];
    }
}

void Span_Check(const BlockMap* map, uint64_t offset) {
    BlockSpan span = BlockMap_SpanAt(map, offset);
    if (offset >= map->imageSize) {
        if (span.kind != BLOCKSPAN_PAST) abort();
        return;
    }
    if (span.kind == BLOCKSPAN_PAST || span.end <= offset || span.end > map->imageSize) abort();
    if (span.index > map->rangeCount) abort();
    if (span.kind == BLOCKSPAN_MAPPED &&
        (span.index == map->rangeCount || BlockMap_RangeStart(map, span.index) > offset ||
         BlockMap_RangeEnd(map, span.index) != span.end))
        abort();
    if (span.kind == BLOCKSPAN_HOLE && span.index < map->rangeCount && BlockMap_RangeStart(map, span.index) != span.end)
        abort();
}

void Map_Check(const BlockMap* map) {
    if (map->imageSize == 0 || map->imageSize > uint64_t(INT64_MAX) || map->blockSize < 512 ||
        (map->blockSize & (map->blockSize - 1)))
        abort();
    if (map->blocksCount != (map->imageSize + map->blockSize - 1) / map->blockSize) abort();
    uint64_t blocks = 0, bytes = 0;
    for (uint32_t i = 0; i < map->rangeCount; i++) {
        const BlockRange& r = map->ranges[i];
        if (r.first > r.last || r.last >= map->blocksCount || (i && r.first <= map->ranges[i - 1].last)) abort();
        if (strlen(r.sha256) != 64) abort();
        uint64_t start = BlockMap_RangeStart(map, i), end = BlockMap_RangeEnd(map, i);
        if (start >= end || end > map->imageSize) abort();
        // the bar's weights: the mapped bytes before each range's edges
        if (BlockMap_MappedBefore(map, start) != bytes || BlockMap_MappedBefore(map, end) != bytes + end - start) abort();
        blocks += r.last - r.first + 1;
        bytes += end - start;
        for (uint64_t offset : {start - (start > 0), start, end - 1, end}) Span_Check(map, offset);
    }
    if (blocks != map->mappedBlocks || bytes != map->mappedBytes) abort();
    if (BlockMap_MappedBefore(map, UINT64_MAX) != bytes) abort();
    for (uint64_t offset : {uint64_t(0), map->imageSize - 1, map->imageSize, UINT64_MAX}) Span_Check(map, offset);
}

void Parse_One(const char* text, size_t size) {
    char message[128];
    memset(message, 'x', sizeof message);
    BlockMap* map = BlockMap_Parse(text, size, message, sizeof message);
    if (memchr(message, '\0', sizeof message) == nullptr) abort();
    if (map) {
        Map_Check(map);
    } else if (!message[0]) {
        abort();
    }
    BlockMap_Free(map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input in a buffer of exactly its size, so a read past it is seen.
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size) memcpy(text.get(), data, size);
    Parse_One(text.get(), size);
    Checksum_Seal(text.get(), size);
    Parse_One(text.get(), size);
    return 0;
}

// xzindex: adds up the uncompressed size of an xz file from its stream
// footers and indexes, given only the pieces of the file fetched so far.
//
//   xzindex FILESIZE DIR
//
// DIR holds pieces of the file, each named OFFSET.bin after its first byte's
// position. Walking back from the end over stream padding, footer, index and
// stream header of every stream, it either prints the total uncompressed size
// and exits 0, or prints "START END" (a byte range it still needs, END
// exclusive) and exits 10, so getxzsize.sh can fetch that range and ask again;
// a file that is not a valid xz file exits 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

constexpr int EXIT_NEED = 10;
constexpr uint64_t HEADER_BYTES = 12;
constexpr uint64_t FOOTER_BYTES = 12;
constexpr uint64_t TAIL_WINDOW = 4096;
// Real indexes are a few bytes per block (a 4 GiB image of 1 MiB blocks: about
// 24 KiB); a footer that claims more is damaged and must not make us fetch
// gigabytes.
constexpr uint64_t MAX_INDEX_BYTES = 16 << 20;
constexpr uint8_t HEADER_MAGIC[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};

struct Piece {
    uint64_t offset;
    std::vector<uint8_t> data;
};

struct Reader {
    std::vector<Piece> pieces;
    uint64_t fileSize = 0;
    uint64_t needStart = 0, needEnd = 0;
};

uint32_t Crc32(const uint8_t* p, size_t n)
{
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++)
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool Pieces_Load(Reader* r, const char* dir)
{
    DIR* d = opendir(dir);
    if (!d)
        return false;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        uint64_t offset = strtoull(e->d_name, &end, 10);
        if (end == e->d_name || strcmp(end, ".bin") != 0)
            continue;
        std::string path = std::string(dir) + "/" + e->d_name;
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            continue;
        Piece piece{offset, {}};
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            piece.data.insert(piece.data.end(), buf, buf + n);
        fclose(f);
        r->pieces.push_back(std::move(piece));
    }
    closedir(d);
    return true;
}

// Copies [at, at + len) out of the pieces. When some byte is missing it notes
// the range to fetch (widened to want bytes before `at`) and fails.
bool Reader_Get(Reader* r, uint64_t at, size_t len, uint8_t* out, uint64_t wantBefore = 0)
{
    for (size_t i = 0; i < len; i++) {
        uint64_t pos = at + i;
        bool found = false;
        for (const Piece& p : r->pieces) {
            if (pos >= p.offset && pos - p.offset < p.data.size()) {
                out[i] = p.data[pos - p.offset];
                found = true;
                break;
            }
        }
        if (!found) {
            r->needStart = at > wantBefore ? at - wantBefore : 0;
            r->needEnd = at + len;
            return false;
        }
    }
    return true;
}

enum Step { STEP_OK, STEP_NEED, STEP_BAD };

bool Varint_Read(const std::vector<uint8_t>& b, size_t* pos, size_t end, uint64_t* value)
{
    *value = 0;
    for (int i = 0; i < 9; i++) {
        if (*pos >= end)
            return false;
        uint8_t byte = b[(*pos)++];
        *value |= uint64_t(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80))
            return byte != 0 || i == 0;  // no needless trailing zero groups
    }
    return false;
}

// Parses one index; adds its blocks' padded compressed sizes and their
// uncompressed sizes.
bool Index_Parse(const std::vector<uint8_t>& b, uint64_t* blocksBytes, uint64_t* uncompressed)
{
    size_t n = b.size();
    if (n < 8 || n % 4 != 0 || b[0] != 0x00)
        return false;
    if (Crc32(b.data(), n - 4) != Le32(&b[n - 4]))
        return false;
    size_t pos = 1;
    uint64_t count;
    if (!Varint_Read(b, &pos, n - 4, &count))
        return false;
    for (uint64_t i = 0; i < count; i++) {
        uint64_t unpadded, size;
        if (!Varint_Read(b, &pos, n - 4, &unpadded) || !Varint_Read(b, &pos, n - 4, &size))
            return false;
        if (unpadded < 5 || unpadded > (UINT64_MAX >> 2))
            return false;
        uint64_t padded = (unpadded + 3) & ~uint64_t(3);
        if (*blocksBytes > UINT64_MAX - padded || *uncompressed > UINT64_MAX - size)
            return false;
        *blocksBytes += padded;
        *uncompressed += size;
    }
    while (pos % 4 != 0) {
        if (pos >= n - 4 || b[pos] != 0)
            return false;
        pos++;
    }
    return pos == n - 4;
}

// One stream (or padding) ending at *end; moves *end to where it begins.
Step Stream_Back(Reader* r, uint64_t* end, uint64_t* total)
{
    uint8_t footer[FOOTER_BYTES];
    // Nothing smaller than a header and a footer can end here: a file may
    // not begin with stream padding.
    if (*end < FOOTER_BYTES + HEADER_BYTES)
        return STEP_BAD;
    if (!Reader_Get(r, *end - FOOTER_BYTES, FOOTER_BYTES, footer, TAIL_WINDOW - FOOTER_BYTES))
        return STEP_NEED;
    if (Le32(footer + 8) == 0) {
        *end -= 4;  // stream padding, four zero bytes at a time
        return STEP_OK;
    }
    if (footer[10] != 'Y' || footer[11] != 'Z' || Crc32(footer + 4, 6) != Le32(footer))
        return STEP_BAD;
    uint64_t indexBytes = (uint64_t(Le32(footer + 4)) + 1) * 4;
    if (indexBytes > MAX_INDEX_BYTES || indexBytes > *end - FOOTER_BYTES - HEADER_BYTES)
        return STEP_BAD;
    uint64_t indexAt = *end - FOOTER_BYTES - indexBytes;
    std::vector<uint8_t> index(indexBytes);
    if (!Reader_Get(r, indexAt, indexBytes, index.data()))
        return STEP_NEED;
    uint64_t blocksBytes = 0, uncompressed = 0;
    if (!Index_Parse(index, &blocksBytes, &uncompressed))
        return STEP_BAD;
    if (blocksBytes > indexAt - HEADER_BYTES)
        return STEP_BAD;
    uint64_t start = indexAt - blocksBytes - HEADER_BYTES;
    uint8_t header[HEADER_BYTES];
    if (!Reader_Get(r, start, HEADER_BYTES, header))
        return STEP_NEED;
    // The header's magic and its flags, equal to the footer's, confirm that
    // the sizes led to a real stream start.
    if (memcmp(header, HEADER_MAGIC, 6) != 0 || memcmp(header + 6, footer + 8, 2) != 0 ||
        Crc32(header + 6, 2) != Le32(header + 8))
        return STEP_BAD;
    if (*total > UINT64_MAX - uncompressed)
        return STEP_BAD;
    *total += uncompressed;
    *end = start;
    return STEP_OK;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: xzindex FILESIZE DIR\n");
        return 2;
    }
    Reader r;
    char* endp = nullptr;
    r.fileSize = strtoull(argv[1], &endp, 10);
    if (*endp != '\0' || endp == argv[1] || !Pieces_Load(&r, argv[2])) {
        fprintf(stderr, "xzindex: bad arguments\n");
        return 2;
    }
    if (r.fileSize < HEADER_BYTES + FOOTER_BYTES || r.fileSize % 4 != 0) {
        fprintf(stderr, "xzindex: not an xz file\n");
        return 1;
    }
    uint64_t end = r.fileSize, total = 0;
    bool sawStream = false;
    while (end > 0) {
        uint64_t before = end;
        Step s = Stream_Back(&r, &end, &total);
        if (s == STEP_NEED) {
            printf("%llu %llu\n", (unsigned long long)r.needStart, (unsigned long long)r.needEnd);
            return EXIT_NEED;
        }
        if (s == STEP_BAD) {
            fprintf(stderr, "xzindex: not an xz file\n");
            return 1;
        }
        if (before - end > 4)
            sawStream = true;
    }
    if (!sawStream) {
        fprintf(stderr, "xzindex: not an xz file\n");
        return 1;
    }
    printf("%llu\n", (unsigned long long)total);
    return 0;
}

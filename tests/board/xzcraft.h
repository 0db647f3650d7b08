// Made-up xz files for the size reader: real stream headers, indexes and
// footers (with their CRC32s) around block areas of zeros that nobody reads,
// so a file can claim terabytes while its bytes fit in a few KiB (kept as a
// list of pieces, or written out as a sparse file).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace xzcraft {

struct Block {
    uint64_t unpadded;      // compressed size without its padding to 4
    uint64_t uncompressed;
};

inline uint32_t Crc32(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

inline void Le32(std::vector<uint8_t>* out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out->push_back(uint8_t(v >> (8 * i)));
}

// overlong: one needless zero group at the end, which xz refuses.
inline void Varint(std::vector<uint8_t>* out, uint64_t v, bool overlong = false)
{
    while (v >= 0x80) {
        out->push_back(uint8_t(v) | 0x80);
        v >>= 7;
    }
    out->push_back(uint8_t(v) | (overlong ? 0x80 : 0));
    if (overlong)
        out->push_back(0);
}

// A file as its non-zero pieces; everything else reads as zeros.
struct File {
    uint64_t size = 0;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pieces;

    void Put(std::vector<uint8_t> bytes)
    {
        pieces.emplace_back(size, std::move(bytes));
        size += pieces.back().second.size();
    }

    // One stream of the given blocks (CRC32 check type); overlong writes the
    // index's sizes with a needless zero group.
    void Stream(const std::vector<Block>& blocks, bool overlong = false)
    {
        const uint8_t flags[2] = {0x00, 0x01};
        std::vector<uint8_t> header = {0xFD, '7', 'z', 'X', 'Z', 0x00, flags[0], flags[1]};
        Le32(&header, Crc32(flags, 2));
        Put(header);
        for (const Block& b : blocks)
            size += (b.unpadded + 3) & ~uint64_t(3);
        std::vector<uint8_t> index = {0x00};
        Varint(&index, blocks.size());
        for (const Block& b : blocks) {
            Varint(&index, b.unpadded, overlong);
            Varint(&index, b.uncompressed, overlong);
        }
        while (index.size() % 4 != 0)
            index.push_back(0);
        Le32(&index, Crc32(index.data(), index.size()));
        std::vector<uint8_t> tail = index;
        std::vector<uint8_t> footer;
        Le32(&footer, uint32_t(index.size() / 4 - 1));
        footer.push_back(flags[0]);
        footer.push_back(flags[1]);
        std::vector<uint8_t> crc;
        Le32(&crc, Crc32(footer.data(), footer.size()));
        tail.insert(tail.end(), crc.begin(), crc.end());
        tail.insert(tail.end(), footer.begin(), footer.end());
        tail.push_back('Y');
        tail.push_back('Z');
        Put(tail);
    }

    void Padding(uint64_t bytes) { size += bytes; }

    // Bytes [at, at + len).
    std::vector<uint8_t> Read(uint64_t at, uint64_t len) const
    {
        std::vector<uint8_t> out(len, 0);
        for (const auto& [offset, bytes] : pieces) {
            uint64_t end = offset + bytes.size();
            uint64_t from = std::max(offset, at), to = std::min(end, at + len);
            if (from < to)
                memcpy(out.data() + (from - at), bytes.data() + (from - offset), to - from);
        }
        return out;
    }

    // As a sparse file at path.
    bool Write(const std::string& path) const
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        bool ok = ftruncate(fd, off_t(size)) == 0;
        for (const auto& [offset, bytes] : pieces)
            ok = ok && pwrite(fd, bytes.data(), bytes.size(), off_t(offset)) == ssize_t(bytes.size());
        return close(fd) == 0 && ok;
    }
};

} // namespace xzcraft

// Editing block maps in tests: a map changed for one fault is sealed again,
// as bmaptool create would seal it, so that it fails for that fault and not
// for its checksum.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/digest.h"

// The map's checksum: the file's SHA-256 with the checksum's digits as zeros.
inline std::string Map_Seal(std::string text) {
    size_t at = text.find("<BmapFileChecksum>");
    if (at == std::string::npos) return text;
    at += strlen("<BmapFileChecksum>");
    while (at < text.size() && text[at] == ' ') at++;
    if (at + 64 > text.size()) return text;
    text.replace(at, 64, std::string(64, '0'));
    text.replace(at, 64, Hex_Of(text));
    return text;
}

inline std::string Text_Replace(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

inline std::string Text_ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct MapRange {
    uint64_t first, last;  // blocks, inclusive
};

// A sealed map (format 2.0) of an image of size bytes in blocks of
// blockSize; each range's digest is of its bytes in image, or 64 a's where
// the test gives no image.
inline std::string Map_Make(uint64_t size, uint64_t blockSize, const std::vector<MapRange>& ranges,
                            const std::string& image = "") {
    uint64_t mapped = 0;
    std::string list;
    for (const MapRange& r : ranges) {
        mapped += r.last - r.first + 1;
        uint64_t from = r.first * blockSize, to = std::min(size, (r.last + 1) * blockSize);
        std::string digest = image.empty() ? std::string(64, 'a') : Hex_Of(image.substr(from, to - from));
        list += "<Range chksum=\"" + digest + "\"> " + std::to_string(r.first) + "-" + std::to_string(r.last) +
                " </Range>\n";
    }
    return Map_Seal("<?xml version=\"1.0\" ?>\n<bmap version=\"2.0\">\n<ImageSize> " + std::to_string(size) +
                    " </ImageSize>\n<BlockSize> " + std::to_string(blockSize) + " </BlockSize>\n<BlocksCount> " +
                    std::to_string((size + blockSize - 1) / blockSize) + " </BlocksCount>\n<MappedBlocksCount> " +
                    std::to_string(mapped) + " </MappedBlocksCount>\n<ChecksumType> sha256 </ChecksumType>\n"
                    "<BmapFileChecksum> " + std::string(64, '0') + " </BmapFileChecksum>\n<BlockMap>\n" + list +
                    "</BlockMap>\n</bmap>\n");
}

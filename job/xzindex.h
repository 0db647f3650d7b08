// The xz index of an archive that is one stream (xzindex.cpp): where each
// block starts in the file and in the image. Read by the job for a resumed
// try and by the board's xzindex program.
#pragma once

#include <cstdint>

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

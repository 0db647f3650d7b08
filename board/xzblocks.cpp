// xzblocks: decodes an xz file from the start of one of its blocks, for a
// download that picks up where it broke.
//
//   xzblocks CHECK SKIP
//
// Standard input is the file from a block's first byte on (what a Range
// request from that block's start brings); CHECK is the stream's check type
// (0 none, 1 CRC32, 4 CRC64, 10 SHA-256: the low four bits of the stream
// flags). Every block is decoded with its check verified, through the
// stream's index and footer, then any streams after it; the decoded bytes go
// to standard output. A server that ignored the range sends the whole file:
// input that begins with a stream header is decoded from the start and its
// first SKIP decoded bytes (the block's position in the image) are dropped,
// so the output starts where the caller asked either way.
//
// Exit status: 0 the input ended at the end of an xz stream; 1 damaged or
// cut input, or the output could not be written; 2 bad usage.
#include <lzma.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "job/number.h"

namespace {

constexpr size_t BUFFER_BYTES = 1 << 16;
constexpr uint8_t STREAM_MAGIC[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr size_t FOOTER_BYTES = 12;

struct Input {
    uint8_t buf[BUFFER_BYTES];
    size_t pos = 0, len = 0;
    bool end = false;
};

struct Output {
    uint64_t skip = 0;  // decoded bytes still to drop
};

[[noreturn]] void Fail(const char* text)
{
    fprintf(stderr, "xzblocks: %s\n", text);
    exit(1);
}

// More input after what is buffered; false at its end.
bool Input_Fill(Input* in)
{
    if (in->pos < in->len)
        return true;
    if (in->end)
        return false;
    for (;;) {
        ssize_t n = read(0, in->buf, sizeof in->buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail("cannot read the input");
        in->pos = 0;
        in->len = size_t(n);
        in->end = n == 0;
        return n > 0;
    }
}

// Exactly len bytes, or a cut input.
void Input_Take(Input* in, uint8_t* out, size_t len)
{
    while (len > 0) {
        if (!Input_Fill(in))
            Fail("the input ends inside a block header or index");
        size_t n = std::min(len, in->len - in->pos);
        memcpy(out, in->buf + in->pos, n);
        in->pos += n;
        out += n;
        len -= n;
    }
}

void Output_Write(Output* out, const uint8_t* data, size_t len)
{
    size_t drop = out->skip < len ? size_t(out->skip) : len;
    out->skip -= drop;
    data += drop;
    len -= drop;
    while (len > 0) {
        ssize_t n = write(1, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Fail("cannot write the output");
        data += n;
        len -= size_t(n);
    }
}

// Runs a decoder over the input until it says the end; the input after it
// stays buffered.
void Decode(lzma_stream* strm, Input* in, Output* out)
{
    static uint8_t decoded[BUFFER_BYTES];
    for (;;) {
        lzma_action action = LZMA_RUN;
        if (!Input_Fill(in))
            action = LZMA_FINISH;
        strm->next_in = in->buf + in->pos;
        strm->avail_in = in->len - in->pos;
        strm->next_out = decoded;
        strm->avail_out = sizeof decoded;
        lzma_ret r = lzma_code(strm, action);
        in->pos = in->len - strm->avail_in;
        Output_Write(out, decoded, sizeof decoded - strm->avail_out);
        if (r == LZMA_STREAM_END)
            return;
        if (r == LZMA_BUF_ERROR)
            Fail("the input ends inside a block");
        if (r != LZMA_OK)
            Fail(r == LZMA_DATA_ERROR ? "damaged data (a block's check failed or its data is corrupt)"
                                      : "the data cannot be decoded");
    }
}

// The rest of the input as whole xz streams (with padding between them).
void Streams_Decode(Input* in, Output* out)
{
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&strm, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
        Fail("no decoder");
    Decode(&strm, in, out);
    lzma_end(&strm);
}

// One block, its header's first byte (its size) already read.
void Block_Decode(Input* in, Output* out, lzma_check check, uint8_t first)
{
    uint8_t header[LZMA_BLOCK_HEADER_SIZE_MAX];
    header[0] = first;
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 1;
    block.check = check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(first);
    Input_Take(in, header + 1, block.header_size - 1);
    if (lzma_block_header_decode(&block, nullptr, header) != LZMA_OK)
        Fail("damaged block header");
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_ret r = lzma_block_decoder(&strm, &block);
    for (int i = 0; filters[i].id != LZMA_VLI_UNKNOWN; i++)
        free(filters[i].options);
    if (r != LZMA_OK)
        Fail("the block cannot be decoded");
    Decode(&strm, in, out);
    lzma_end(&strm);
}

uint64_t Varint_Take(Input* in, uint32_t* crc, uint64_t* length)
{
    uint64_t value = 0;
    for (int i = 0; i < 9; i++) {
        uint8_t byte;
        Input_Take(in, &byte, 1);
        *crc = lzma_crc32(&byte, 1, *crc);
        ++*length;
        value |= uint64_t(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80))
            return value;
    }
    Fail("damaged index");
}

// The index (its indicator already read) and the footer, checked; what
// follows is stream padding and further streams, or nothing.
void Index_Skip(Input* in)
{
    uint8_t zero = 0;
    uint32_t crc = lzma_crc32(&zero, 1, 0);
    uint64_t length = 1;
    uint64_t records = Varint_Take(in, &crc, &length);
    for (uint64_t i = 0; i < records; i++) {
        Varint_Take(in, &crc, &length);
        Varint_Take(in, &crc, &length);
    }
    while (length % 4 != 0) {
        uint8_t pad;
        Input_Take(in, &pad, 1);
        if (pad != 0)
            Fail("damaged index");
        crc = lzma_crc32(&pad, 1, crc);
        length++;
    }
    uint8_t stored[4];
    Input_Take(in, stored, 4);
    uint32_t given = uint32_t(stored[0]) | uint32_t(stored[1]) << 8 | uint32_t(stored[2]) << 16 |
                     uint32_t(stored[3]) << 24;
    if (given != crc)
        Fail("damaged index");
    uint8_t footer[FOOTER_BYTES];
    Input_Take(in, footer, sizeof footer);
    if (footer[10] != 'Y' || footer[11] != 'Z')
        Fail("damaged stream footer");
}

// Stream padding: zeros in groups of four, up to the next stream or the end.
bool Padding_Skip(Input* in)
{
    for (;;) {
        if (!Input_Fill(in))
            return false;
        if (in->buf[in->pos] != 0)
            return true;
        uint8_t group[4];
        Input_Take(in, group, 4);
        if (group[1] || group[2] || group[3])
            Fail("damaged stream padding");
    }
}


} // namespace

int main(int argc, char** argv)
{
    uint64_t check = 0, skip = 0;
    if (argc != 3 || !Number_Parse(argv[1], &check) || check > LZMA_CHECK_ID_MAX || !Number_Parse(argv[2], &skip)) {
        fprintf(stderr, "usage: xzblocks CHECK SKIP\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    static Input in;
    Output out;
    if (!Input_Fill(&in))
        Fail("no input");
    // A whole file: the server did not take the range.
    while (in.len - in.pos < sizeof STREAM_MAGIC && !in.end) {
        memmove(in.buf, in.buf + in.pos, in.len - in.pos);
        in.len -= in.pos;
        in.pos = 0;
        ssize_t n = read(0, in.buf + in.len, sizeof in.buf - in.len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        in.len += size_t(n);
    }
    if (in.len - in.pos >= sizeof STREAM_MAGIC && memcmp(in.buf + in.pos, STREAM_MAGIC, sizeof STREAM_MAGIC) == 0) {
        fprintf(stderr, "xzblocks: the input is the whole file; decoding it from its start\n");
        out.skip = skip;
        Streams_Decode(&in, &out);
        if (Padding_Skip(&in))
            Fail("data after the last stream");
        if (out.skip > 0)
            Fail("the file ends before the position asked for");
        return 0;
    }
    for (;;) {
        uint8_t first;
        Input_Take(&in, &first, 1);
        if (first == 0)
            break;
        Block_Decode(&in, &out, lzma_check(check), first);
    }
    Index_Skip(&in);
    if (Padding_Skip(&in))
        Streams_Decode(&in, &out);
    return 0;
}

// board/xzblocks driven directly, as a resumed download feeds it: from any
// block's first byte it must give the image from that block on, and from a
// whole file (a server that ignored the range) the image from SKIP on, SKIP
// past 4 GiB too; it must refuse an index or stream that does not check out,
// whatever it has already written.
#include <gtest/gtest.h>

#include <lzma.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace {

const std::string XZBLOCKS = DEVKIT_BINARY_DIR "/board/xzblocks";
constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t GiB = 1ull << 30;

// One xz stream (CRC32 checks) built block by block, with where each block
// starts in the file and in the image.
struct XzFile {
    std::string bytes;
    std::vector<uint64_t> packed, unpacked;  // block starts in the file and in the image
    uint64_t imageSize = 0;
    uint64_t lastUnpadded = 0;  // of the last block, for Repeat
    size_t indexAt = 0;  // the index's first byte (its indicator)
    lzma_index* index = lzma_index_init(nullptr);

    XzFile()
    {
        lzma_stream_flags flags{};
        flags.check = LZMA_CHECK_CRC32;
        uint8_t header[LZMA_STREAM_HEADER_SIZE];
        EXPECT_EQ(lzma_stream_header_encode(&flags, header), LZMA_OK);
        bytes.assign(reinterpret_cast<char*>(header), sizeof header);
    }
    ~XzFile() { lzma_index_end(index, nullptr); }

    // A block of data; the encoded block is returned for Repeat.
    std::string Block(const std::string& data)
    {
        lzma_options_lzma options;
        lzma_lzma_preset(&options, 0);
        lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_block block{};
        block.check = LZMA_CHECK_CRC32;
        block.filters = filters;
        std::string out(lzma_block_buffer_bound(data.size()), '\0');
        size_t n = 0;
        EXPECT_EQ(lzma_block_buffer_encode(&block, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                           reinterpret_cast<uint8_t*>(out.data()), &n, out.size()),
                  LZMA_OK);
        out.resize(n);
        lastUnpadded = lzma_block_unpadded_size(&block);
        Append(out, lastUnpadded, data.size());
        return out;
    }

    // The same encoded block once more.
    void Repeat(const std::string& encoded, uint64_t unpadded, uint64_t size) { Append(encoded, unpadded, size); }

    void Append(const std::string& encoded, uint64_t unpadded, uint64_t size)
    {
        packed.push_back(bytes.size());
        unpacked.push_back(imageSize);
        bytes += encoded;
        imageSize += size;
        EXPECT_EQ(lzma_index_append(index, nullptr, unpadded, size), LZMA_OK);
    }

    void Finish()
    {
        indexAt = bytes.size();
        std::string out(lzma_index_size(index), '\0');
        size_t n = 0;
        EXPECT_EQ(lzma_index_buffer_encode(index, reinterpret_cast<uint8_t*>(out.data()), &n, out.size()), LZMA_OK);
        bytes += out.substr(0, n);
        lzma_stream_flags flags{};
        flags.check = LZMA_CHECK_CRC32;
        flags.backward_size = lzma_index_size(index);
        uint8_t footer[LZMA_STREAM_HEADER_SIZE];
        EXPECT_EQ(lzma_stream_footer_encode(&flags, footer), LZMA_OK);
        bytes.append(reinterpret_cast<char*>(footer), sizeof footer);
    }
};

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string v(n, '\0');
    for (auto& c : v)
        c = char(rng() % 7 == 0 ? 0 : rng());  // some runs for the encoder, most not
    return v;
}

struct Outcome {
    int status = -1;
    std::string out;
    bool overflow = false;  // more output than the limit: cut off and killed
};

// xzblocks CHECK SKIP over input; at most limit bytes of output are kept.
Outcome Xzblocks(const std::string& input, uint64_t skip, size_t limit, const char* check = "1")
{
    char path[] = "/tmp/xzblocks_test.XXXXXX";
    int in = mkstemp(path);
    unlink(path);
    for (size_t done = 0; done < input.size();) {
        ssize_t n = write(in, input.data() + done, input.size() - done);
        if (n <= 0)
            return {};
        done += size_t(n);
    }
    lseek(in, 0, SEEK_SET);
    int out[2];
    if (pipe(out) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out[1], 1);
        close(out[0]);
        std::string skipText = std::to_string(skip), checkText = check;
        char* argv[] = {const_cast<char*>(XZBLOCKS.c_str()), checkText.data(), skipText.data(), nullptr};
        Program_Exec(XZBLOCKS.c_str(), argv);
    }
    close(in);
    close(out[1]);
    Outcome r;
    char buf[1 << 16];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) {
        r.out.append(buf, size_t(n));
        if (r.out.size() > limit) {
            r.overflow = true;
            kill(pid, SIGKILL);
            break;
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Three blocks of different sizes, the last one short.
struct Small {
    std::string image;
    XzFile xz;
    Small()
    {
        for (size_t size : {size_t(MiB), size_t(MiB / 2 + 7), size_t(1000)}) {
            std::string data = RandomBytes(size, unsigned(size));
            xz.Block(data);
            image += data;
        }
        xz.Finish();
    }
};

// From every block's start, and from the whole file with SKIP anywhere in
// the image, the output is the image from there on.
TEST(Xzblocks, FromEveryBlockAndFromTheWholeFile)
{
    Small s;
    for (size_t k = 0; k < s.xz.packed.size(); k++) {
        Outcome r = Xzblocks(s.xz.bytes.substr(s.xz.packed[k]), 0, s.image.size());
        EXPECT_EQ(r.status, 0) << "block " << k;
        EXPECT_TRUE(r.out == s.image.substr(s.xz.unpacked[k])) << "block " << k << ": " << r.out.size() << " bytes";
    }
    for (uint64_t skip : {uint64_t(0), uint64_t(1), s.xz.unpacked[1], s.xz.unpacked[2] + 999, uint64_t(s.image.size())}) {
        Outcome r = Xzblocks(s.xz.bytes, skip, s.image.size());
        EXPECT_EQ(r.status, 0) << "skip " << skip;
        EXPECT_TRUE(r.out == s.image.substr(size_t(skip))) << "skip " << skip << ": " << r.out.size() << " bytes";
    }
    Outcome past = Xzblocks(s.xz.bytes, s.image.size() + 1, s.image.size());
    EXPECT_EQ(past.status, 1) << "a skip past the image";
}

// Every byte of the index flipped in turn, the stored CRC32's included, from
// the last block's start: refused, though the block itself decodes right
// (only the index's CRC32 tells a flipped size in a record).
TEST(Xzblocks, AnIndexThatDoesNotCheckOutIsRefused)
{
    Small s;
    std::string from = s.xz.bytes.substr(s.xz.packed[2]);
    size_t index = s.xz.indexAt - s.xz.packed[2], end = from.size() - LZMA_STREAM_HEADER_SIZE;
    ASSERT_EQ(Xzblocks(from, 0, MiB).status, 0);
    for (size_t at = index; at < end; at++) {
        for (uint8_t bit : {uint8_t(0x01), uint8_t(0x80)}) {
            std::string bad = from;
            bad[at] = char(bad[at] ^ bit);
            EXPECT_EQ(Xzblocks(bad, 0, MiB).status, 1) << "index byte " << (at - index) << " ^ " << int(bit);
        }
    }
}

// Damage anywhere else, and input that ends early: refused.
TEST(Xzblocks, DamagedOrCutInputIsRefused)
{
    Small s;
    const std::string& f = s.xz.bytes;
    std::string from = f.substr(s.xz.packed[1]);
    std::string inBlock = from, footer = from, padding = from + std::string(4, '\0') + "x";
    inBlock[MiB / 4] = char(inBlock[MiB / 4] ^ 0x10);
    footer[footer.size() - 1] = 'Q';  // the footer's magic
    struct Case {
        const char* what;
        std::string input;
    } cases[] = {
        {"a block's data", inBlock},
        {"the footer's magic", footer},
        {"cut inside a block", from.substr(0, MiB / 3)},
        {"cut inside the index", from.substr(0, s.xz.indexAt - s.xz.packed[1] + 3)},
        {"cut before the footer", from.substr(0, from.size() - 4)},
        {"bytes after the padding", padding},
        {"nothing", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Xzblocks(c.input, 0, 2 * MiB).status, 1) << c.what;
}

// A whole file of an image past 4 GiB: the skip is a 64-bit byte position,
// past 4 GiB (a skip cut to 32 bits would give gigabytes too many).
TEST(Xzblocks, ASkipPastFourGiB)
{
    XzFile xz;
    std::string zeros(64 * MiB, '\0');
    std::string encoded = xz.Block(zeros);
    uint64_t unpadded = xz.lastUnpadded;
    while (xz.imageSize < 4 * GiB)
        xz.Repeat(encoded, unpadded, zeros.size());
    std::string tail = RandomBytes(MiB + 3, 9);
    xz.Block(tail);
    xz.Finish();
    ASSERT_LT(xz.bytes.size(), 8 * MiB);
    // (one run: decoding 4 GiB takes seconds)
    const uint64_t into = 12345;
    Outcome r = Xzblocks(xz.bytes, 4 * GiB + into, tail.size());
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.overflow) << "more than the image's end";
    EXPECT_TRUE(r.out == tail.substr(size_t(into))) << r.out.size() << " bytes";
}

} // namespace

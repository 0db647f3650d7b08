// The job's limits and bindings at their edges, where a fault of one
// character passes every whole-job run: the small fetches' cap and deadline,
// the xz index's offsets past 4 GiB, a signed list's directory and when its
// serial is kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "job/digestlist.h"
#include "job/fetch.h"
#include "job/job.h"
#include "job/listserial.h"
#include "job/xzindex.h"
#include "tests/board/xzcraft.h"

namespace {

// A fetch of what command prints, capped at limit, given seconds: its
// verdict, the bytes it took and how long it ran.
struct FetchRun {
    FetchResult result = FETCH_RUNNING;
    uint64_t got = 0;
    double seconds = 0;
};

FetchRun Fetch_Run(const std::string& command, uint64_t limit, double seconds) {
    FetchRun run;
    Process process{};
    process.out = -1;
    process.status = -1;
    char path[] = "/tmp/faults-fetch-XXXXXX";
    int out = mkstemp(path);
    EXPECT_GE(out, 0);
    unlink(path);
    EXPECT_EQ(Process_Start(&process, command.c_str(), PROCESS_OUTPUT), 0) << command;
    double start = Time_Now();
    double deadline = start + seconds;
    while (run.result == FETCH_RUNNING && Time_Now() - start < seconds + 10) {
        run.result = Fetch_Step(&process, out, limit, &run.got, deadline, Time_Now());
        if (run.result == FETCH_RUNNING) Time_Sleep(0.01);
    }
    run.seconds = Time_Now() - start;
    if (process.pid > 0) Process_Stop(&process, 0.5);
    close(out);
    return run;
}

// The cap is the largest file taken: one of exactly its size is whole.
TEST(FaultFetch, TheCapTakesAFileOfItsSizeAndNoMore) {
    const uint64_t limit = SIGNATURE_LIMIT;
    struct Case {
        uint64_t bytes;
        FetchResult result;
    } cases[] = {
        {limit - 1, FETCH_OK},
        {limit, FETCH_OK},
        {limit + 1, FETCH_BROKEN},
        {0, FETCH_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        FetchRun run = Fetch_Run("head -c " + std::to_string(c.bytes) + " /dev/zero", limit, 10);
        EXPECT_EQ(run.result, c.result);
        if (c.result == FETCH_OK) {
            EXPECT_EQ(run.got, c.bytes);
        }
    }
}

// The deadline holds whatever comes: a server that trickles a byte now and
// then is given up as surely as one that sends nothing.
TEST(FaultFetch, TheDeadlineEndsAFetchThatTrickles) {
    struct Case {
        const char* what;
        const char* command;
        FetchResult result;
    } cases[] = {
        {"nothing at all", "exec sleep 60", FETCH_ABSENT},
        {"a byte every 0.1 s", "while :; do printf x; sleep 0.1; done", FETCH_BROKEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FetchRun run = Fetch_Run(c.command, LIST_LIMIT, 1.0);
        // past its deadline by far a fetch is still running, which fails here
        EXPECT_EQ(run.result, c.result) << "after " << run.seconds << " s";
    }
}

// A fetch whose file cannot take what came is broken, never absent: an
// absent list lets a build that does not require one install without it.
TEST(FaultFetch, AFileThatCannotBeWrittenIsBrokenNotAbsent) {
    Process process{};
    process.out = -1;
    process.status = -1;
    int out = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    ASSERT_EQ(Process_Start(&process, "printf SHA256SUMS", PROCESS_OUTPUT), 0);
    uint64_t got = 0;
    FetchResult result = FETCH_RUNNING;
    for (double start = Time_Now(); result == FETCH_RUNNING && Time_Now() - start < 10; Time_Sleep(0.01))
        result = Fetch_Step(&process, out, LIST_LIMIT, &got, start + 10, Time_Now());
    EXPECT_EQ(result, FETCH_BROKEN);
    if (process.pid > 0) Process_Stop(&process, 0.5);
    close(out);
}

std::string Range_Headers(uint64_t first, uint64_t last, uint64_t size) {
    char text[256];
    snprintf(text, sizeof text,
             "  HTTP/1.1 206 Partial Content\n  Content-Range: bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64 "\n", first,
             last, size);
    return text;
}

// Images and archives past 4 GiB: every block's start in the file and in the
// image is kept whole, so a resumed try asks for the byte it means.
TEST(FaultXzBlocks, OffsetsPastFourGiBAreKeptWhole) {
    const uint64_t GiB = uint64_t(1) << 30;
    std::vector<xzcraft::Block> blocks = {
        {3 * GiB, 3 * GiB + 12345},
        {3 * GiB + 7, 3 * GiB},
        {100, 5 * GiB},
        {64, 1000},
    };
    xzcraft::File file;
    file.Stream(blocks);
    const uint64_t tailBytes = 4096;
    std::vector<uint8_t> tail = file.Read(file.size - tailBytes, tailBytes);
    uint64_t image = 0;
    for (const auto& b : blocks) image += b.uncompressed;
    XzBlocks parsed{};
    ASSERT_TRUE(XzBlocks_Parse(Range_Headers(file.size - tailBytes, file.size - 1, file.size).c_str(), tail.data(),
                               tailBytes, image, &parsed));
    ASSERT_EQ(parsed.count, blocks.size());
    uint64_t packed = 12, unpacked = 0;  // past the stream header
    for (uint32_t i = 0; i < parsed.count; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parsed.packed[i], packed);
        EXPECT_EQ(parsed.unpacked[i], unpacked);
        packed += (blocks[i].unpadded + 3) & ~uint64_t(3);
        unpacked += blocks[i].uncompressed;
    }
    EXPECT_GT(parsed.packed[3], uint64_t(1) << 32);
    EXPECT_GT(parsed.unpacked[3], uint64_t(1) << 32);
    XzBlocks_Free(&parsed);
}

// An index is outside input: a block count no index of its size can hold
// is refused before anything is made for it.
TEST(FaultXzBlocks, ACountTheIndexCannotHoldIsRefused) {
    for (uint64_t count : {uint64_t(1) << 20, uint64_t(1) << 40, uint64_t(1) << 62}) {
        SCOPED_TRACE(count);
        std::vector<uint8_t> index = {0x00};
        xzcraft::Varint(&index, count);
        xzcraft::Varint(&index, 100);
        xzcraft::Varint(&index, 1000);
        while (index.size() % 4 != 0) index.push_back(0);
        xzcraft::Le32(&index, xzcraft::Crc32(index.data(), index.size()));
        std::vector<uint8_t> footer;
        xzcraft::Le32(&footer, uint32_t(index.size() / 4 - 1));
        footer.push_back(0x00);
        footer.push_back(0x01);
        std::vector<uint8_t> tail(4096 - index.size() - 12, 0);
        tail.insert(tail.end(), index.begin(), index.end());
        xzcraft::Le32(&tail, xzcraft::Crc32(footer.data(), footer.size()));
        tail.insert(tail.end(), footer.begin(), footer.end());
        tail.push_back('Y');
        tail.push_back('Z');
        const uint64_t size = 1 << 20;
        XzBlocks parsed{};
        EXPECT_FALSE(XzBlocks_Parse(Range_Headers(size - tail.size(), size - 1, size).c_str(), tail.data(),
                                    tail.size(), 0, &parsed));
    }
}

}  // namespace

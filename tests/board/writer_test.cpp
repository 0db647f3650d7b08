// devkit-write must never leave the image's start on the card before the
// installer commits, put every other byte where it belongs and nothing
// anywhere else, keep the stream's count and digest in the job's directory,
// and stop before the start whenever the installer goes away.
#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <openssl/evp.h>
#include <random>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "job/values.h"
#include "tests/support/digest.h"
#include "tests/support/files.h"
#include "tests/support/map_text.h"
#include "tests/support/program.h"
#include "tests/board/writer_run.h"

namespace {

// The card's window [from, end) as it must be: the pattern, the stream from
// `placed` on at offset + placed, and zeros in the rest of the held range.
std::string Expected(const std::string& data, uint64_t offset, uint64_t held, uint64_t from, uint64_t end, bool committed)
{
    std::string s = Pattern(from, size_t(end - from));
    s.replace(size_t(offset - from), size_t(held), std::string(size_t(held), '\0'));
    uint64_t placed = committed ? 0 : std::min<uint64_t>(held, data.size());
    s.replace(size_t(offset + placed - from), data.size() - size_t(placed), data, size_t(placed), std::string::npos);
    return s;
}

struct StreamCase {
    const char* name;
    uint64_t offset, held, length;
    const char* base = "/tmp";  // the card's file system (tmpfs takes no O_DIRECT)
};

class WriterStream : public ::testing::TestWithParam<StreamCase> {};

// The stream through a pipe onto a patterned card: after "written" only the
// held range is zero and the rest in place; after "commit" the whole image;
// the job directory's files right; nothing outside the image touched.
TEST_P(WriterStream, HeldUntilCommitThenWhole)
{
    const StreamCase c = GetParam();
    TempDir dir(c.base), job;
    std::string card = dir.File("card");
    std::string data = RandomBytes(size_t(c.length), unsigned(c.length));
    uint64_t from = c.offset > MiB ? c.offset - MiB : 0;
    uint64_t end = c.offset + std::max(c.length, c.held) + MiB + 777;
    MakeCard(card, from, end);

    Writer w = Start(Args(c.offset, c.held, job.path, card));
    std::thread feeder([in = TakeInput(&w), &data] { Feed(in, data); close(in); });
    std::string line = ReadLine(w.out);
    feeder.join();
    EXPECT_EQ(line, "written " + std::to_string(c.length) + "\n");
    EXPECT_TRUE(Pread(card, from, size_t(end - from)) == Expected(data, c.offset, c.held, from, end, false))
        << "before commit";

    std::string want = std::to_string(c.length) + " " + Hex_Of(data) + "\n";
    for (uint64_t at = MARK_BYTES; at <= c.length; at += MARK_BYTES)
        want += std::to_string(at) + " " + Hex_Of(data.substr(0, size_t(at))) + "\n";
    EXPECT_EQ(File_Text(job.File(JOB_DIGEST_FILE)), want);
    EXPECT_TRUE(File_Text(job.File(JOB_HEAD_FILE)) == data.substr(0, size_t(std::min(c.held, c.length))));
    EXPECT_EQ(File_Text(job.File(JOB_COUNT_FILE)), std::to_string(c.length) + "\n");
    EXPECT_EQ(Listing(job.path), (std::vector<std::string>{"count", "digest", "head"}));
    struct stat st;
    ASSERT_EQ(stat(job.File(JOB_HEAD_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(write(w.control, "commit\n", 7), 7);
    EXPECT_EQ(ReadLine(w.out), "committed\n");
    EXPECT_EQ(Finish(&w), 0);
    EXPECT_TRUE(Pread(card, from, size_t(end - from)) == Expected(data, c.offset, c.held, from, end, true))
        << "after commit";
}

const uint64_t H = HELD_BYTES;
INSTANTIATE_TEST_SUITE_P(Lengths, WriterStream,
    ::testing::Values(StreamCase{"Empty", CARD_OFFSET, H, 0},
                      StreamCase{"OneByte", CARD_OFFSET, H, 1},
                      StreamCase{"HeldLessOne", CARD_OFFSET, H, H - 1},
                      StreamCase{"Held", CARD_OFFSET, H, H},
                      StreamCase{"HeldPlusOne", CARD_OFFSET, H, H + 1},
                      StreamCase{"Mark", CARD_OFFSET, H, MARK_BYTES},
                      StreamCase{"MarkPlusOne", CARD_OFFSET, H, MARK_BYTES + 1},
                      StreamCase{"SomeMiB", CARD_OFFSET, H, 9 * MiB + 12345},
                      StreamCase{"Unaligned", 12345, 1000, 5 * MiB + 3},
                      StreamCase{"NothingHeld", CARD_OFFSET, 0, 2 * MiB + 1},
                      StreamCase{"OnTmpfs", CARD_OFFSET, H, 5 * MiB + 1, "/dev/shm"},
                      StreamCase{"PastFourGiB", (4ull << 30) + CARD_OFFSET, H, 3 * MiB + 5},
                      StreamCase{"AcrossFourGiB", (4ull << 30) - H - 4096, H, 3 * MiB}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the installer says after "written" other than "commit", or its
// end, leaves the held range zero and ends with status 4.
TEST(Writer, NotCommittedLeavesTheStartZero)
{
    struct Case {
        const char* word;
        int status;
    };
    const Case cases[] = {{"commit\n", 0}, {"abort\n", 4}, {"", 4}, {"commit", 4}, {"commit please\n", 4}};
    std::string data = RandomBytes(2 * MiB + 5, 11);
    for (const Case& c : cases) {
        TempDir dir, job;
        std::string card = dir.File("card");
        MakeCard(card, 0, CARD_OFFSET + 4 * MiB);
        Writer w = Start(Args(CARD_OFFSET, HELD_BYTES, job.path, card));
        std::thread feeder([in = TakeInput(&w), &data] { Feed(in, data); close(in); });
        EXPECT_EQ(ReadLine(w.out), "written " + std::to_string(data.size()) + "\n");
        feeder.join();
        ssize_t len = ssize_t(strlen(c.word));
        EXPECT_EQ(write(w.control, c.word, size_t(len)), len);
        std::string errors;
        EXPECT_EQ(Finish(&w, &errors), c.status) << c.word << errors;
        std::string start = Pread(card, CARD_OFFSET, HELD_BYTES);
        std::string want = c.status == 0 ? data.substr(0, HELD_BYTES) : std::string(HELD_BYTES, '\0');
        EXPECT_TRUE(start == want) << c.word;
    }
}

// "restart" after "written" (the server's file changed under a broken
// download): the next input is a fresh stream, nothing of the first one kept
// nor compared: the count, the digest and the held bytes are the new
// stream's, and the commit puts the new image's start on the card.
TEST(Writer, RestartTakesAFreshStream)
{
    std::string first = RandomBytes(2 * MiB + 5, 21);
    std::string second = RandomBytes(MiB + MiB / 2 + 7, 22);
    TempDir dir, job;
    std::string card = dir.File("card");
    MakeCard(card, 0, CARD_OFFSET + 4 * MiB);
    Writer w = Start(Args(CARD_OFFSET, HELD_BYTES, job.path, card));
    std::thread feeder([in = TakeInput(&w), &first] { Feed(in, first); close(in); });
    EXPECT_EQ(ReadLine(w.out), "written " + std::to_string(first.size()) + "\n");
    feeder.join();
    ASSERT_EQ(mkfifo(job.File("input").c_str(), 0600), 0);
    ASSERT_EQ(write(w.control, "restart\n", 8), 8);
    int input = open(job.File("input").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    std::thread again([input, &second] { Feed(input, second); close(input); });
    EXPECT_EQ(ReadLine(w.out), "written " + std::to_string(second.size()) + "\n");
    again.join();
    EXPECT_EQ(File_Text(job.File("digest")), std::to_string(second.size()) + " " + Hex_Of(second) + "\n");
    EXPECT_EQ(File_Text(job.File("count")), std::to_string(second.size()) + "\n");
    EXPECT_TRUE(File_Text(job.File("head")) == second.substr(0, HELD_BYTES));
    ASSERT_EQ(write(w.control, "commit\n", 7), 7);
    std::string errors;
    EXPECT_EQ(Finish(&w, &errors), 0) << errors;
    EXPECT_TRUE(Pread(card, CARD_OFFSET, second.size()) == second) << "the card does not hold the second stream";
}

// The installer gone in the middle of the stream (its end of the control
// pipe closed): the writer stops while the input still flows, before the
// image's start, and says why. A word from it mid-stream stops it too.
TEST(Writer, InstallerGoneMidStreamStopsAtOnce)
{
    const char* words[] = {"", "commit\n"};
    for (const char* word : words) {
        TempDir dir, job;
        std::string card = dir.File("card");
        MakeCard(card, CARD_OFFSET - MiB, CARD_OFFSET + 2 * MiB);
        Writer w = Start(Args(CARD_OFFSET, HELD_BYTES, job.path, card));
        std::string chunk = RandomBytes(MiB, 3);
        for (int i = 0; i < 3; i++)
            ASSERT_TRUE(Feed(w.in, chunk));
        if (*word) {
            ASSERT_EQ(write(w.control, word, strlen(word)), ssize_t(strlen(word)));
        }
        ClosePipe(&w.control);
        // Far more than the writer would take before it notices: a feeder
        // that gets through all of it was not stopped.
        bool fedAll = true;
        for (int i = 0; i < 1024 && fedAll; i++)
            fedAll = Feed(w.in, chunk);
        std::string errors;
        EXPECT_EQ(Finish(&w, &errors), 4) << word;
        EXPECT_FALSE(fedAll) << "the writer read on after the installer had gone";
        if (!*word) {
            EXPECT_EQ(errors, "devkit-write: the installer has gone; the image's start is not written\n");
        }
        EXPECT_TRUE(Pread(card, CARD_OFFSET, HELD_BYTES) == std::string(HELD_BYTES, '\0')) << word;
        EXPECT_EQ(access(job.File(JOB_HEAD_FILE).c_str(), F_OK), -1) << word;
    }
}

// Bad usage and a card that cannot be opened: status 2 before any input is
// read and before the card is touched.
TEST(Writer, RefusedBeforeReadingAnything)
{
    TempDir dir, job;
    std::string card = dir.File("card");
    MakeCard(card, 0, CARD_OFFSET + 2 * MiB);
    std::string o = std::to_string(CARD_OFFSET), h = std::to_string(HELD_BYTES);
    auto readOnly = [card] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(card.c_str(), card.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, card.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            _exit(99);
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void()> setup;
        std::string message;  // the error's start
    };
    const std::string big = std::to_string(64 * MiB + 1);
    const std::vector<Case> cases = {
        {"ReadOnlyMount", Args(CARD_OFFSET, HELD_BYTES, job.path, card), readOnly,
         "devkit-write: cannot open " + card + ": Read-only file system\n"},
        {"Missing", Args(CARD_OFFSET, HELD_BYTES, job.path, dir.File("none")), {},
         "devkit-write: cannot open " + dir.File("none") + ": No such file or directory\n"},
        {"Directory", Args(CARD_OFFSET, HELD_BYTES, job.path, dir.path), {}, "devkit-write: cannot open "},
        {"NoCard", {"-o", o, "-H", h, "-d", job.path, "-c", "3"}, {}, "usage: "},
        {"TwoCards", {"-o", o, "-H", h, "-d", job.path, "-c", "3", card, card}, {}, "usage: "},
        {"NoControl", {"-o", o, "-H", h, "-d", job.path, card}, {}, "usage: "},
        {"ControlNotOpen", {"-o", o, "-H", h, "-d", job.path, "-c", "77", card}, {}, "usage: "},
        {"ControlIsStdin", {"-o", o, "-H", h, "-d", job.path, "-c", "0", card}, {}, "usage: "},
        {"NoOffset", {"-H", h, "-d", job.path, "-c", "3", card}, {}, "usage: "},
        {"NoDir", {"-o", o, "-H", h, "-c", "3", card}, {}, "usage: "},
        {"NegativeOffset", {"-o", "-1", "-H", h, "-d", job.path, "-c", "3", card}, {}, "usage: "},
        {"PlusOffset", {"-o", "+5", "-H", h, "-d", job.path, "-c", "3", card}, {}, "usage: "},
        {"HexHeld", {"-o", o, "-H", "0x10", "-d", job.path, "-c", "3", card}, {}, "usage: "},
        {"EmptyHeld", {"-o", o, "-H", "", "-d", job.path, "-c", "3", card}, {}, "usage: "},
        {"HeldTooBig", {"-o", o, "-H", big, "-d", job.path, "-c", "3", card}, {}, "usage: "},
        {"OffsetPast64Bits", {"-o", "18446744073709551616", "-H", h, "-d", job.path, "-c", "3", card}, {}, "usage: "},
        {"OffsetPastFileOffsets", {"-o", "9223372036854775807", "-H", h, "-d", job.path, "-c", "3", card}, {}, "usage: "},
        {"UnknownOption", {"-x", "1", "-o", o, "-H", h, "-d", job.path, "-c", "3", card}, {}, "usage: "},
    };
    std::string before = File_Text(card);
    std::string data = RandomBytes(4096, 2);
    for (const Case& c : cases) {
        Writer w = Start(c.args, c.setup, true);
        ASSERT_TRUE(Feed(w.in, data));
        // The writer must end without the input's end; then what it left in
        // the pipe tells whether it read any.
        int status = Wait(w.pid);
        int unread = 0;
        ioctl(w.inRead, FIONREAD, &unread);
        std::string errors = ReadAll(w.err);
        CloseAll(&w);
        EXPECT_EQ(status, 2) << c.name << ": " << errors;
        EXPECT_EQ(unread, int(data.size())) << c.name << ": input was read";
        EXPECT_EQ(errors.rfind(c.message, 0), 0u) << c.name << ": " << errors;
        EXPECT_TRUE(File_Text(card) == before) << c.name << ": the card changed";
    }
}

// A card that ends before the image does (a size limit on a file card gives
// EFBIG, /dev/full ENOSPC) fails with status 1 naming the cause, never with
// the head written.
TEST(Writer, CardTooSmallFails)
{
    struct Case {
        const char* name;
        bool full;  // /dev/full, else a file card under RLIMIT_FSIZE
    };
    const Case cases[] = {{"SizeLimit", false}, {"DevFull", true}};
    for (const Case& c : cases) {
        TempDir dir, job;
        std::string card = c.full ? "/dev/full" : dir.File("card");
        if (!c.full)
            MakeCard(card, 0, CARD_OFFSET + 2 * MiB);
        rlim_t limit = CARD_OFFSET + 3 * MiB;
        Writer w = Start(Args(CARD_OFFSET, HELD_BYTES, job.path, card), [&] {
            rlimit r{limit, limit};
            setrlimit(RLIMIT_FSIZE, &r);
        });
        std::thread feeder([in = TakeInput(&w)] { Feed(in, RandomBytes(8 * MiB, 5)); close(in); });
        std::string errors;
        int status = Finish(&w, &errors, true);
        feeder.join();
        EXPECT_EQ(status, 1) << c.name << ": " << errors;
        EXPECT_NE(errors.find("the card is full"), std::string::npos) << c.name << ": " << errors;
        EXPECT_EQ(access(job.File(JOB_HEAD_FILE).c_str(), F_OK), -1) << c.name;
        if (!c.full) {
            EXPECT_TRUE(Pread(card, CARD_OFFSET, HELD_BYTES) == std::string(HELD_BYTES, '\0')) << c.name;
        }
    }
}

// Links planted at the job directory's names are never followed: the
// writer fails with status 3 and the link's target keeps its bytes.
TEST(Writer, PlantedLinksAreNotFollowed)
{
    const char* names[] = {"count", "count.tmp", "head", "digest"};
    for (const char* name : names) {
        TempDir dir, job;
        std::string card = dir.File("card"), target = dir.File("precious");
        MakeCard(card, 0, CARD_OFFSET + 4 * MiB);
        FILE* f = fopen(target.c_str(), "w");
        fputs("keep\n", f);
        fclose(f);
        ASSERT_EQ(symlink(target.c_str(), job.File(name).c_str()), 0);
        Writer w = Start(Args(CARD_OFFSET, HELD_BYTES, job.path, card));
        // Slow enough for a count update or two on the way.
        std::string chunk = RandomBytes(MiB, 9);
        std::thread feeder([in = TakeInput(&w), &chunk] {
            for (int i = 0; i < 3 && Feed(in, chunk); i++)
                usleep(150 * 1000);
            close(in);
        });
        std::string line = ReadLine(w.out);
        std::string errors;
        int status = Finish(&w, &errors);
        feeder.join();
        EXPECT_EQ(status, 3) << name << ": " << errors;
        EXPECT_EQ(line, "") << name;
        EXPECT_EQ(File_Text(target), "keep\n") << name;
        struct stat st;
        ASSERT_EQ(lstat(job.File(name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
        EXPECT_TRUE(Pread(card, CARD_OFFSET, HELD_BYTES) == std::string(HELD_BYTES, '\0')) << name;
    }
}

// While the stream runs the count is one whole number, rising, never past
// what was fed.
TEST(Writer, CountFollowsTheStream)
{
    TempDir dir, job;
    std::string card = dir.File("card");
    MakeCard(card, 0, CARD_OFFSET + 6 * MiB);
    Writer w = Start(Args(CARD_OFFSET, HELD_BYTES, job.path, card));
    std::string chunk = RandomBytes(MiB / 2, 4);
    uint64_t fed = 0, last = 0;
    std::vector<std::string> bad;
    for (int i = 0; i < 8; i++) {
        fed += chunk.size();
        ASSERT_TRUE(Feed(w.in, chunk));
        usleep(200 * 1000);
        std::string s = File_Text(job.File(JOB_COUNT_FILE));
        char* end = nullptr;
        uint64_t v = strtoull(s.c_str(), &end, 10);
        if (end == s.c_str() || std::string(end) != "\n" || v < last || v > fed)
            bad.push_back(s);
        last = v;
    }
    EXPECT_TRUE(bad.empty()) << bad.front();
    EXPECT_GT(last, 0u) << "the count never moved";
    ClosePipe(&w.in);
    EXPECT_EQ(ReadLine(w.out), "written " + std::to_string(fed) + "\n");
    EXPECT_EQ(Finish(&w), 4);
}

// With a block map: an image with holes (zeros between its ranges) of 4 KiB
// blocks, ranges inside the held MiB, across its end, on a 4 MiB piece's
// end, and the short last block.
struct MappedImage {
    uint64_t size = 9 * MiB + 12345;
    std::vector<MapRange> ranges{{0, 10}, {200, 400}, {1000, 1023}, {1500, 1600}, {2304, 2307}};
    std::string data;
    MappedImage()
    {
        data.assign(size_t(size), '\0');
        std::string bytes = RandomBytes(size_t(size), 11);
        for (const MapRange& r : ranges) {
            uint64_t from = r.first * 4096, to = std::min(size, (r.last + 1) * 4096);
            data.replace(size_t(from), size_t(to - from), bytes, size_t(from), size_t(to - from));
        }
    }
    bool Mapped(uint64_t o) const
    {
        for (const MapRange& r : ranges)
            if (o >= r.first * 4096 && o < (r.last + 1) * 4096)
                return true;
        return false;
    }
};

std::vector<std::string> MapArgs(uint64_t offset, const std::string& dir, const std::string& card, const std::string& map)
{
    std::vector<std::string> args = Args(offset, HELD_BYTES, dir, card);
    args.insert(args.end() - 1, {"-m", map});
    return args;
}

// Only the ranges are written (and the held MiB, whole, at the commit): the
// card keeps its pattern in the holes; count and digest are the whole stream's.
TEST(WriterMap, WritesTheRangesOnly)
{
    TempDir dir, job;
    MappedImage image;
    std::string card = dir.File("card"), map = dir.File("map");
    uint64_t end = CARD_OFFSET + image.size + MiB;
    MakeCard(card, 0, end);
    std::ofstream(map) << Map_Make(image.size, 4096, image.ranges, image.data);
    Writer w = Start(MapArgs(CARD_OFFSET, job.path, card, map));
    std::thread feeder([in = TakeInput(&w), &image] { Feed(in, image.data); close(in); });
    EXPECT_EQ(ReadLine(w.out), "written " + std::to_string(image.size) + "\n");
    feeder.join();
    EXPECT_EQ(File_Text(job.File(JOB_DIGEST_FILE)).substr(0, 64 + std::to_string(image.size).size() + 1),
              std::to_string(image.size) + " " + Hex_Of(image.data));
    ASSERT_EQ(write(w.control, "commit\n", 7), 7);
    EXPECT_EQ(ReadLine(w.out), "committed\n");
    EXPECT_EQ(Finish(&w), 0);
    std::string want = Pattern(0, size_t(end));
    for (uint64_t o = 0; o < image.size; o++)
        if (o < HELD_BYTES || image.Mapped(o))
            want[size_t(CARD_OFFSET + o)] = image.data[size_t(o)];
    std::string got = Pread(card, 0, size_t(end));
    size_t first = std::mismatch(want.begin(), want.end(), got.begin()).first - want.begin();
    EXPECT_EQ(first, want.size()) << "first wrong byte at card offset " << first;
}

// A stream the map does not describe stops the writer with status 5, the
// image's start unwritten (zero) and nothing written past the fault; a map
// it cannot take stops it with 2 before the card is touched.
TEST(WriterMap, AStreamThatDiffersStopsIt)
{
    MappedImage image;
    std::string map = Map_Make(image.size, 4096, image.ranges, image.data);
    std::string later = image.data;
    later[1550 * 4096] ^= 1;  // in the fourth range
    // A map that leaves out a range holding data, sealed and with every
    // listed range's digest right: the left-out bytes fall in a hole.
    std::vector<MapRange> fewer = image.ranges;
    fewer.erase(fewer.begin() + 3);
    std::string leftOut = Map_Make(image.size, 4096, fewer, image.data);
    std::string inHole = image.data, inHeldHole = image.data, lastInHole = image.data;
    inHole[1200 * 4096 + 7] = 'x';
    inHeldHole[100 * 4096] = 1;
    lastInHole[2304 * 4096 - 1] = 1;
    struct Case {
        const char* what;
        std::string stream, map;
        int status;
        uint64_t keptFrom;  // image offset from which the card keeps its pattern
    } cases[] = {
        {"a byte of a range", later, map, 5, 1500 * 4096},
        {"a byte in the held MiB", std::string(1, char(image.data[0] ^ 1)) + image.data.substr(1), map, 5, HELD_BYTES},
        {"longer than the image", image.data + "x", map, 5, image.size},
        {"a range the map leaves out", image.data, leftOut, 5, 1500 * 4096},
        {"a byte in a hole", inHole, map, 5, 1200 * 4096},
        {"a byte in a hole of the held MiB", inHeldHole, map, 5, HELD_BYTES},
        {"the last byte of a hole", lastInHole, map, 5, 2304 * 4096 - 1},
        {"a map that is not one", image.data, Text_Replace(map, "<bmap", "<bmab"), 2, 0},
    };
    for (const Case& c : cases) {
        TempDir dir, job;
        std::string card = dir.File("card"), mapFile = dir.File("map");
        uint64_t end = CARD_OFFSET + image.size + MiB;
        MakeCard(card, 0, end);
        std::ofstream(mapFile) << c.map;
        Writer w = Start(MapArgs(CARD_OFFSET, job.path, card, mapFile));
        std::thread feeder([in = TakeInput(&w), &c] { Feed(in, c.stream); close(in); });
        EXPECT_EQ(ReadLine(w.out), "") << c.what << ": taken as written";
        std::string errors;
        EXPECT_EQ(Finish(&w, &errors), c.status) << c.what << ": " << errors;
        feeder.join();
        uint64_t kept = CARD_OFFSET + c.keptFrom;
        EXPECT_TRUE(Pread(card, kept, size_t(end - kept)) == Pattern(kept, size_t(end - kept))) << c.what;
        std::string start = Pread(card, CARD_OFFSET, HELD_BYTES);
        EXPECT_TRUE(c.status == 2 ? start == Pattern(CARD_OFFSET, HELD_BYTES) : start == std::string(HELD_BYTES, '\0'))
            << c.what << ": the image's start";
    }
}

} // namespace

namespace {

// "resume FROM" after a first "written" of part of the stream: the rest comes
// from DIR/input, starting at FROM; what was taken already (the held MiB
// too, which is not on the card yet) is compared, not written again.
struct ResumeCase {
    const char* what;
    uint64_t from;
    uint64_t flip;  // the resumed stream's byte that differs, or UINT64_MAX
    int status;
};

TEST(WriterResume, ComparesEverythingTakenTheHeldMiBToo)
{
    std::string data = RandomBytes(5 * MiB + 77, 21);
    const uint64_t taken = 3 * MiB + 5, none = UINT64_MAX;
    const ResumeCase cases[] = {
        {"from the start", 0, none, 0},
        {"from inside the held MiB", 1000, none, 0},
        {"from the held MiB's end", HELD_BYTES, none, 0},
        {"from what was taken", taken, none, 0},
        {"a byte of the held MiB differs", 0, 500, 1},
        {"the held MiB's last byte differs", 1000, HELD_BYTES - 1, 1},
        {"a byte on the card differs", HELD_BYTES, HELD_BYTES + 4096 + 3, 1},
        {"the last byte taken differs", 2 * MiB, taken - 1, 1},
        {"past what was taken", taken + 1, none, 4},
    };
    for (const ResumeCase& c : cases) {
        TempDir dir, job;
        std::string card = dir.File("card");
        uint64_t end = CARD_OFFSET + data.size() + MiB;
        MakeCard(card, 0, end);
        Writer w = Start(Args(CARD_OFFSET, HELD_BYTES, job.path, card));
        std::thread first([in = TakeInput(&w), &data, taken] { Feed(in, data.substr(0, taken)); close(in); });
        EXPECT_EQ(ReadLine(w.out), "written " + std::to_string(taken) + "\n") << c.what;
        first.join();
        std::string fifo = job.File("input");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::string word = "resume " + std::to_string(c.from) + "\n";
        ASSERT_EQ(write(w.control, word.data(), word.size()), ssize_t(word.size()));
        std::string rest = data.substr(size_t(c.from));
        if (c.flip != none)
            rest[size_t(c.flip - c.from)] ^= 0x20;
        // as the job's pipeline does: its open waits for the writer's
        std::atomic<bool> opened{false};
        std::thread again([&fifo, &rest, &opened] {
            int input = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            opened = true;
            Feed(input, rest);
            close(input);
        });
        std::string line = ReadLine(w.out);
        if (c.status == 0) {
            EXPECT_EQ(line, "written " + std::to_string(data.size()) + "\n") << c.what;
            EXPECT_EQ(write(w.control, "commit\n", 7), 7);
            EXPECT_EQ(ReadLine(w.out), "committed\n") << c.what;
        } else {
            EXPECT_EQ(line, "") << c.what << ": taken as written";
            if (!line.empty()) {
                EXPECT_EQ(write(w.control, "abort\n", 6), 6);  // it waits for a word
            }
        }
        std::string errors;
        EXPECT_EQ(Finish(&w, &errors, true), c.status) << c.what << ": " << errors;
        // a feeder the writer never took: a reader held until its open has
        // gone through (it may come late on a busy machine), then none, so
        // its writes are refused
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        while (!opened)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        close(reader);
        again.join();
        std::string want = c.status == 0 ? data : std::string(HELD_BYTES, '\0');
        EXPECT_TRUE(Pread(card, CARD_OFFSET, want.size()) == want) << c.what;
    }
}

} // namespace

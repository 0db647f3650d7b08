// devkit-write on the simulator's card, a loop device the kernel throttles as
// it would an SD card: the commit's order as the card gets it (what the loop
// has handed to its backing file), and maps of 512- and 1024-byte blocks
// whose ranges start off a 4 KiB boundary, written and read back by the
// job's own read-back.
#include <gtest/gtest.h>

#include <poll.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "job/blockmap.h"
#include "job/job.h"
#include "job/verify.h"
#include "job/values.h"
#include "tests/board/writer_run.h"
#include "tests/support/map_text.h"

namespace {

constexpr size_t FIRST_SECTOR_BYTES = 4096;  // the writer's last piece of the commit

std::string SimFile(const char* name) { return std::string(getenv("SIM_RUN")) + "/" + name; }

std::string FirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The loop card's backing file: the bytes the card has been handed.
std::string Backing()
{
    std::istringstream words(FirstLine(SimFile("card.loop")));
    std::string name, dev, holder, backing;
    words >> name >> dev >> holder >> backing;
    return backing.empty() ? "" : SimFile(backing.c_str());
}

// The card at this speed for as long as it lives, then back.
struct CardSpeed {
    std::string was = FirstLine(SimFile("card.speed"));
    explicit CardSpeed(const char* speed) { EXPECT_EQ(std::system(("simctl card speed " + std::string(speed)).c_str()), 0); }
    ~CardSpeed() { std::system(("simctl card speed " + was).c_str()); }
};

// The commit writes the held MiB but its first 4 KiB, syncs, then the first
// 4 KiB: at no time may the card have the image's first sector over a head
// that is not whole. Watched on a card slowed so the commit takes a while.
TEST(WriterOnTheCard, TheCommitsFirstSectorReachesTheCardLast)
{
    ASSERT_EQ(FirstLine(SimFile("card.kind")), "loop") << "this test watches a loop card's backing file; the sandbox gave a file card";
    std::string backing = Backing();
    ASSERT_FALSE(backing.empty());
    TempDir job;
    std::string data = RandomBytes(2 * MiB + 5, 31);
    Writer w = Start(Args(CARD_OFFSET, HELD_BYTES, job.path, CARD_DEVICE));
    std::thread feeder([in = TakeInput(&w), &data] { Feed(in, data); close(in); });
    ASSERT_EQ(ReadLine(w.out), "written " + std::to_string(data.size()) + "\n");
    feeder.join();

    CardSpeed slow("2MB:40MB");  // the held MiB in about half a second
    int card = open(backing.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(card, 0);
    const std::string head = data.substr(0, HELD_BYTES);
    std::string seen(HELD_BYTES, '\0');
    int polls = 0, unfinished = 0, early = 0;
    ASSERT_EQ(write(w.control, "commit\n", 7), 7);
    for (;;) {
        pollfd out = {w.out, POLLIN, 0};
        bool done = poll(&out, 1, 1) > 0;
        ASSERT_EQ(pread(card, seen.data(), seen.size(), off_t(CARD_OFFSET)), ssize_t(seen.size()));
        bool first = memcmp(seen.data(), head.data(), FIRST_SECTOR_BYTES) == 0;
        size_t rest = 0;
        while (rest < HELD_BYTES - FIRST_SECTOR_BYTES && seen[FIRST_SECTOR_BYTES + rest] == head[FIRST_SECTOR_BYTES + rest])
            rest++;
        polls++;
        unfinished += rest < HELD_BYTES - FIRST_SECTOR_BYTES;
        early += first && rest < HELD_BYTES - FIRST_SECTOR_BYTES;
        if (done)
            break;
    }
    close(card);
    EXPECT_EQ(ReadLine(w.out), "committed\n");
    EXPECT_EQ(Finish(&w), 0);
    EXPECT_EQ(early, 0) << "the first sector was on the card before the rest of the held MiB (" << polls << " looks)";
    EXPECT_GT(unfinished, 0) << "no look saw the held MiB on its way: the watch proves nothing (" << polls << " looks)";
    EXPECT_TRUE(seen == head) << "the held MiB as the card got it";
}

struct SmallBlocks {
    const char* name;
    uint32_t blockSize;
    std::vector<MapRange> ranges;  // in blocks; none starts on a 4 KiB boundary
};

// The image: zeros, random bytes in the ranges.
std::string ImageOf(const SmallBlocks& c, uint64_t size)
{
    std::string image(size_t(size), '\0'), bytes = RandomBytes(size_t(size), c.blockSize);
    for (const MapRange& r : c.ranges) {
        uint64_t from = r.first * c.blockSize, to = std::min(size, (r.last + 1) * c.blockSize);
        image.replace(size_t(from), size_t(to - from), bytes, size_t(from), size_t(to - from));
    }
    return image;
}

std::string CardRead(uint64_t at, size_t n)
{
    int fd = open(CARD_DEVICE, O_RDONLY | O_CLOEXEC);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    std::string s(n, '\0');
    ssize_t got = pread(fd, s.data(), n, off_t(at));
    close(fd);
    return got == ssize_t(n) ? s : "";
}

void CardWrite(uint64_t at, const std::string& bytes)
{
    int fd = open(CARD_DEVICE, O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off_t(at)), ssize_t(bytes.size()));
    fsync(fd);
    close(fd);
}

// The job's read-back of a mapped install: 1 the card holds the ranges, -1
// with the text to show.
int ReadBack(const BlockMap* map, const std::string& head, std::string* message)
{
    char text[256] = "";
    CardVerify* v = Verify_StartMapped(map, head.c_str(), Time_Now(), text, sizeof text);
    int r = v ? 0 : -1;
    while (r == 0)
        r = Verify_Step(v, Time_Now(), Time_Now, 0.05, text, sizeof text);
    Verify_Free(v);
    *message = text;
    return r;
}

// Written by the map and read back: the ranges and the held MiB land, the
// card keeps its pattern elsewhere; a byte changed on the card in a range,
// at its first or last byte, fails the read-back, one changed between the
// ranges does not (the map says nothing is there), nor one in the held MiB
// (the read-back takes the held bytes it kept, not the card's).
TEST(WriterOnTheCard, MapsOfSmallBlocksOffAPageBoundary)
{
    const uint64_t size = 3 * MiB + 333;
    const std::vector<SmallBlocks> cases = {
        {"512", 512, {{1, 3}, {9, 9}, {2047, 2050}, {4001, 4100}, {size / 512 - 1, size / 512}}},
        {"1024", 1024, {{1, 2}, {5, 12}, {1023, 1026}, {2001, 2003}, {size / 1024 - 1, size / 1024}}},
    };
    for (const SmallBlocks& c : cases) {
        std::string image = ImageOf(c, size), map = Map_Make(size, c.blockSize, c.ranges, image);
        TempDir dir, job;
        std::string mapFile = dir.File("map");
        std::ofstream(mapFile) << map;
        std::string pattern = Pattern(CARD_OFFSET, size_t(size + MiB));
        CardWrite(CARD_OFFSET, pattern);
        std::vector<std::string> args = Args(CARD_OFFSET, HELD_BYTES, job.path, CARD_DEVICE);
        args.insert(args.end() - 1, {"-m", mapFile});
        Writer w = Start(args);
        std::thread feeder([in = TakeInput(&w), &image] { Feed(in, image); close(in); });
        EXPECT_EQ(ReadLine(w.out), "written " + std::to_string(size) + "\n") << c.name;
        feeder.join();
        ASSERT_EQ(write(w.control, "commit\n", 7), 7);
        EXPECT_EQ(ReadLine(w.out), "committed\n") << c.name;
        std::string errors;
        EXPECT_EQ(Finish(&w, &errors), 0) << c.name << ": " << errors;

        std::string want = pattern;
        auto mapped = [&](uint64_t o) {
            for (const MapRange& r : c.ranges)
                if (o >= r.first * c.blockSize && o < (r.last + 1) * c.blockSize)
                    return true;
            return o < HELD_BYTES;
        };
        for (uint64_t o = 0; o < size; o++)
            if (mapped(o))
                want[size_t(o)] = image[size_t(o)];
        std::string got = CardRead(CARD_OFFSET, want.size());
        size_t wrong = size_t(std::mismatch(want.begin(), want.end(), got.begin(), got.end()).first - want.begin());
        EXPECT_EQ(wrong, want.size()) << c.name << ": first wrong byte at image offset " << wrong;

        char reason[160] = "";
        BlockMap* parsed = BlockMap_Parse(map.data(), map.size(), reason, sizeof reason);
        ASSERT_NE(parsed, nullptr) << c.name << ": " << reason;
        std::string message, head = job.File("head");
        EXPECT_EQ(ReadBack(parsed, head, &message), 1) << c.name << ": " << message;
        std::vector<std::pair<uint64_t, bool>> changes;  // image offset, read back as differing
        for (size_t i = 1; i < c.ranges.size(); i++) {
            uint64_t first = c.ranges[i].first * c.blockSize, last = std::min(size, (c.ranges[i].last + 1) * c.blockSize) - 1;
            changes.push_back({first, first >= HELD_BYTES});
            changes.push_back({last, last >= HELD_BYTES});
            changes.push_back({c.ranges[i].first * c.blockSize - 1, false});
        }
        for (auto [at, differs] : changes) {
            std::string was = CardRead(CARD_OFFSET + at, 1);
            CardWrite(CARD_OFFSET + at, std::string(1, char(was[0] ^ 0x40)));
            EXPECT_EQ(ReadBack(parsed, head, &message), differs ? -1 : 1)
                << c.name << ": a byte changed at image offset " << at << ": " << message;
            CardWrite(CARD_OFFSET + at, was);
        }
        BlockMap_Free(parsed);
    }
}

} // namespace

// A download that breaks is picked up where it broke, run for real in the
// simulator (real wget, the fault proxy in front of a real HTTP server, the
// installer on Xvfb): the job fetches again from the start of the xz block
// that holds the first byte not yet on the card, and the card ends up holding
// the image. Images without a usable index start over; a download that
// breaks on every try fails after the limits with the card unbootable.
#include <sstream>
#include <vector>

#include "job/values.h"
#include "tests/e2e/installer_run.h"

namespace {

using namespace e2e;

const char* const IMAGE = "ubuntu-12.04.xz";

// The served image replaced by one of ours: 16 MiB, a third random, in
// 1 MiB xz blocks (multi) or one block (single).
void Image_Make(const char* layout) {
    ASSERT_EQ(Shell(std::string("rm -f \"$SIM_IMAGES\"/") + IMAGE + " && \"$SIM_ROOT\"/mkimage --size 16M --random 35 --seed 27 --layout " +
                    layout + " --block-size 1M \"$SIM_IMAGES\"/" + IMAGE + " >/dev/null"),
              0);
}

struct Block {
    uint64_t packed, size;
};

// The image's xz blocks, from xz's own listing.
std::vector<Block> Blocks() {
    std::istringstream text(Output(std::string("xz --robot -lvv \"$SIM_IMAGES\"/") + IMAGE +
                                   " | awk '$1 == \"block\" { print $5, $7 }'"));
    std::vector<Block> blocks;
    Block b;
    while (text >> b.packed >> b.size) blocks.push_back(b);
    return blocks;
}

struct Request {
    std::string range;  // "-" for a whole file
    uint64_t start = 0, body = 0;
    std::string status, fault;
};

// The server's log lines for the image's download since the log was
// cleared: whole fetches and open-ended ranges (not the size probe's or the
// index's ranges).
std::vector<Request> Requests() {
    std::istringstream text(Output(std::string("grep -E ' GET [^ ]*") + IMAGE +
                                   " range=(- |bytes=[0-9]+- )' \"$SIM_LOG\""));
    std::vector<Request> requests;
    std::string line;
    while (std::getline(text, line)) {
        std::istringstream words(line);
        std::string word;
        Request r;
        while (words >> word) {
            if (word.rfind("range=", 0) == 0) r.range = word.substr(6);
            else if (word.rfind("start=", 0) == 0) r.start = strtoull(word.c_str() + 6, nullptr, 10);
            else if (word.rfind("body=", 0) == 0) r.body = strtoull(word.c_str() + 5, nullptr, 10);
            else if (word.rfind("status=", 0) == 0) r.status = word.substr(7);
            else if (word.rfind("fault=", 0) == 0) r.fault = word.substr(6);
        }
        requests.push_back(r);
    }
    return requests;
}

// From the click to the reboot question, answered: the card holds the image.
void Install_ToQuestion(InstallerRun& run, double timeout) {
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    ASSERT_TRUE(Question().Answer(true, timeout)) << "no reboot question\n" << run.Stdout();
    EXPECT_EQ(run.WaitExit(10), 0);
    EXPECT_TRUE(CardHolds(IMAGE)) << run.Stdout();
}

// One whole fetch broken at `broke` bytes, then one Range request from the
// start of the block that byte is in (or, at a block's first byte, that
// block): nothing before that block fetched twice.
void Expect_OneResume(const std::vector<Block>& blocks, const std::string& what) {
    std::vector<Request> requests = Requests();
    ASSERT_EQ(requests.size(), 2u) << what << ": " << Output("cat \"$SIM_LOG\"");
    const Request& first = requests[0];
    const Request& again = requests[1];
    EXPECT_EQ(first.range, "-") << what;
    EXPECT_EQ(first.fault, "drop") << what;
    EXPECT_EQ(again.status, "206") << what;
    EXPECT_EQ(again.range, "bytes=" + std::to_string(again.start) + "-") << what;
    uint64_t largest = 0;
    bool atStart = false;
    for (const Block& b : blocks) {
        largest = std::max(largest, b.size);
        atStart = atStart || b.packed == again.start;
    }
    EXPECT_TRUE(atStart) << what << ": resumed at " << again.start << ", no block's start";
    // (the stream header before the first block is not fetched again)
    EXPECT_LE(again.start, std::max(first.body, blocks[0].packed)) << what << ": bytes skipped";
    EXPECT_LE(first.body - std::min(first.body, again.start), largest) << what << ": more than a block fetched twice";
}

TEST(Resume, DropsAtTheStartInABlockAtABoundaryAndInTheLastBlock) {
    BoardReady();
    Image_Make("multi");
    std::vector<Block> blocks = Blocks();
    ASSERT_GE(blocks.size(), 8u);
    struct Case {
        const char* what;
        uint64_t offset;
    } cases[] = {
        {"at the start", 0},
        {"in the middle of a block", blocks[3].packed + blocks[3].size / 2},
        {"at a block boundary", blocks[5].packed},
        {"in the last block", blocks.back().packed + blocks.back().size / 2},
    };
    for (const Case& c : cases) {
        BoardReady();
        Shell(": > \"$SIM_LOG\"");
        ASSERT_EQ(Shell("simctl fault drop:" + std::to_string(c.offset) + " >/dev/null"), 0) << c.what;
        {
            InstallerRun run;
            Install_ToQuestion(run, 90);
            std::string out = run.Stdout();
            EXPECT_NE(out.find("The download broke"), std::string::npos) << c.what << "\n" << out;
            EXPECT_EQ(out.find("starts over"), std::string::npos) << c.what << "\n" << out;
        }
        Expect_OneResume(blocks, c.what);
    }
    BoardReady();
}

TEST(Resume, TheNetworkDownForTwentySecondsMidImage) {
    BoardReady();
    Image_Make("multi");
    std::vector<Block> blocks = Blocks();
    Shell(": > \"$SIM_LOG\"");
    // slow enough for the flap to come in the middle
    ASSERT_EQ(Shell("simctl fault slow:1000000 >/dev/null"), 0);
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    ASSERT_EQ(run.WaitFor(Seen::Progress, 30), Seen::Progress);
    Time_Sleep(3.0);
    ASSERT_EQ(Shell("simctl fault flap:20 >/dev/null"), 0);
    // the announcement stays: the pause says what it waits for, no cable
    EXPECT_EQ(run.WaitFor(Seen::BreakWait, 10), Seen::BreakWait) << "no waiting screen";
    InstallerRun::SaveRoot("waiting");
    ASSERT_TRUE(Question().Answer(true, 120)) << "no reboot question\n" << run.Stdout();
    EXPECT_EQ(run.WaitExit(10), 0);
    EXPECT_TRUE(CardHolds(IMAGE)) << run.Stdout();
    std::vector<Request> requests = Requests();
    // the whole fetch, the tries the flap refused (no log line: nothing
    // listened), one that went through
    ASSERT_EQ(requests.size(), 2u) << Output("cat \"$SIM_LOG\"");
    bool atStart = false;
    for (const Block& b : blocks) atStart = atStart || b.packed == requests[1].start;
    EXPECT_TRUE(atStart) << requests[1].start;
    EXPECT_EQ(requests[1].status, "206");
    BoardReady();
}

// No range to be had: a server that ignores Range (its tail answer is no
// index), an image of one block and a server that sends no validator start
// over, and still end verified.
TEST(Resume, ImagesThatCannotResumeByBlockStartOver) {
    struct Case {
        const char* what;
        const char* layout;
        const char* words;
        const char* told;
    } cases[] = {
        {"a server that ignores Range", "multi", " norange", "no usable xz index"},
        {"an image of one block", "single", "", "one xz block"},
        // nothing tells the file the try gets from the one the card holds the start of
        {"a server that sends no validator", "multi", " novalidator", "The server gave no ETag or Last-Modified"},
    };
    for (const Case& c : cases) {
        BoardReady();
        Image_Make(c.layout);
        Shell(": > \"$SIM_LOG\"");
        ASSERT_EQ(Shell(std::string("simctl fault drop:3M") + c.words + " >/dev/null"), 0) << c.what;
        {
            InstallerRun run;
            Install_ToQuestion(run, 90);
            std::string out = run.Stdout();
            EXPECT_NE(out.find(c.told), std::string::npos) << c.what << "\n" << out;
            EXPECT_NE(out.find("starts over"), std::string::npos) << c.what << "\n" << out;
            // a try from byte 0 asked for no range: its 200 is no news
            EXPECT_EQ(out.find("ignored the range"), std::string::npos) << c.what << "\n" << out;
            EXPECT_EQ(out.find("is not the one the download began with"), std::string::npos) << c.what << "\n" << out;
        }
        std::vector<Request> requests = Requests();
        ASSERT_EQ(requests.size(), 2u) << c.what << ": " << Output("cat \"$SIM_LOG\"");
        EXPECT_EQ(requests[1].status, "200") << c.what << ": not fetched whole again";
    }
    BoardReady();
}

// Another release of the served image into out, of the same size and xz
// layout: its last random (incompressible, so stored as it is) 64 KiB piece
// other random bytes, and an earlier one too, so that it differs before the
// break as well (a try that kept the old start would be told); the earlier
// piece is one whose change leaves the packed size as it was.
int Image_Release(const std::string& out) {
    return Shell(std::string("xzcat \"$SIM_IMAGES\"/") + IMAGE + " | python3 -c '\n"
                 "import random, subprocess, sys, zlib\n"
                 "raw = bytearray(sys.stdin.buffer.read())\n"
                 "P = 65536\n"
                 "pack = lambda b: subprocess.run([\"xz\", \"-c\", \"-1\", \"--check=crc64\", \"-T0\", \"--block-size=1048576\"],\n"
                 "                                input=bytes(b), capture_output=True, check=True).stdout\n"
                 "size = len(pack(raw))\n"
                 "stored = [i for i in range(0, len(raw), P) if len(zlib.compress(bytes(raw[i:i + P]))) > P]\n"
                 "raw[stored[-1]:stored[-1] + P] = random.Random(99).randbytes(P)\n"
                 "for at in stored[:-1]:\n"
                 "    again = bytearray(raw)\n"
                 "    again[at:at + P] = random.Random(at).randbytes(P)\n"
                 "    packed = pack(again)\n"
                 "    if len(packed) == size:\n"
                 "        sys.stdout.buffer.write(packed)\n"
                 "        sys.exit(0)\n"
                 "sys.exit(\"no earlier piece keeps the size\")\n"
                 "' > " + out);
}

// The server's file replaced between the break and the next try by another
// image of the same size and xz layout (a new release, a mirror that syncs):
// the try's If-Range gets the whole new file, not more of the old one, and
// the image starts over from byte 0: the card ends holding the new image
// whole, never the old one's start with the new one's end.
TEST(Resume, AFileReplacedAfterTheBreakStartsTheImageOver) {
    BoardReady();
    Image_Make("multi");
    std::vector<Block> blocks = Blocks();
    ASSERT_GE(blocks.size(), 8u);
    const std::string served = std::string("\"$SIM_IMAGES\"/") + IMAGE;
    const std::string next = "\"$SIM_IMAGES\"/next-release.xz";
    ASSERT_EQ(Image_Release(next), 0);
    ASSERT_EQ(Output("stat -c %s " + next), Output("stat -c %s " + served)) << "not the same size";
    ASSERT_NE(Output("cmp -s " + next + " " + served + " || echo differs"), "") << "the same image";
    Shell(": > \"$SIM_LOG\"");
    ASSERT_EQ(Shell("simctl fault drop:" + std::to_string(blocks[4].packed + blocks[4].size / 2) + " >/dev/null"), 0);
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    double end = Now() + 60;
    while (run.Stdout().find("The download broke") == std::string::npos && Now() < end) Time_Sleep(0.01);
    ASSERT_NE(run.Stdout().find("The download broke"), std::string::npos) << run.Stdout();
    ASSERT_EQ(Shell("mv -f " + next + " " + served), 0);
    ASSERT_TRUE(Question().Answer(true, 90)) << "no reboot question\n" << run.Stdout();
    EXPECT_EQ(run.WaitExit(10), 0);
    std::string out = run.Stdout();
    EXPECT_TRUE(CardHolds(IMAGE)) << "the card does not hold the new image whole\n" << out;
    EXPECT_NE(out.find("the image starts over from byte 0"), std::string::npos) << out;
    std::vector<Request> requests = Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().range, "-") << "the last fetch was not the whole new file";
    EXPECT_EQ(requests.back().status, "200");
    BoardReady();
}

TEST(Resume, ADropOnEveryTryFailsAfterTheLimits) {
    BoardReady();
    Image_Make("multi");
    // every answer, the resumed ones too, cut after 600 kB
    ASSERT_EQ(Shell("simctl fault cut:600000 all >/dev/null"), 0);
    ASSERT_EQ(Shell("dd if=/dev/urandom of=\"$CARD_DEVICE\" bs=1M seek=$((CARD_OFFSET >> 20)) count=1 conv=notrunc status=none"), 0);
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    double start = Now();
    const char* text = "The download was cut off. Check the network and try again. (wget exit 4)";
    EXPECT_TRUE(AnswerNotice(text, 240)) << run.Stdout();
    double took = Now() - start;
    std::string out = run.Stdout();
    EXPECT_NE(out.find("(5 of 5)"), std::string::npos) << out;
    EXPECT_GT(took, 2 + 4 + 8 + 16 + 30) << "the pauses were not kept";
    EXPECT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    EXPECT_EQ(Card_Digest(CARD_OFFSET, MiB), Output("head -c 1048576 /dev/zero | sha256sum | cut -d' ' -f1"))
        << "the card's first MiB is not wiped";
    BoardReady();
}

}  // namespace

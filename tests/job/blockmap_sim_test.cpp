// Installs by block map in the simulator, with its real wget, server and
// card and the map bmaptool made for its ext4 image (filesystem.xz.bmap): the
// mapped ranges land and are read back, the card keeps what it held between
// them; a hostile map is refused before the card is touched, or, where only
// the stream can tell (a range's digest), stops the write with the card left
// unbootable; and a signed list decides whether a map is used at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/installer.h"
#include "build_config.h"
#include "job/values.h"
#include "tests/support/card.h"
#include "tests/support/files.h"
#include "tests/support/map_text.h"
#include "tests/support/plain_words.h"
#include "job/blockmap.h"
#include "tests/support/shell.h"

namespace {

constexpr const char* IMAGE = "filesystem.xz";
constexpr uint64_t MiB = 1 << 20;

int Sim(const std::string& command) { return Shell(command); }

std::string Served(const std::string& name) { return std::string(getenv("SIM_IMAGES")) + "/" + name; }


// The served map replaced (the sandbox serves links to its image set).
void Map_Serve(const std::string& text) {
    std::string path = Served(std::string(IMAGE) + ".bmap");
    unlink(path.c_str());
    std::ofstream(path, std::ios::binary) << text;
}

// The map with one digit of its own checksum changed.
std::string Map_Checksum_Flipped(std::string text) {
    size_t at = text.find("<BmapFileChecksum> ") + strlen("<BmapFileChecksum> ");
    text[at] = text[at] == '0' ? '1' : '0';
    return text;
}

struct Outcome {
    int result;
    std::string message;
    bool mapped;  // the job wrote by a map
};

struct Installs {
    Installer installer;
    std::string publicKey;
    int requireSigned = 0;
    Installs() {
        Installer_Init(&installer);
        Target_Setup(&installer);
    }
    ~Installs() {
        DArray_Free(installer.backStack, nullptr);
        Memory_Free(installer.latestText);
    }
    Outcome Install() {
        JobSettings settings = {SERVER_HOST, installer.serverPath, IMAGE, "xzcat", publicKey.c_str(), 1,
                                requireSigned};
        Job* job = Job_Start(&settings, Time_Now());
        int result = JOB_RUNNING;
        for (double start = Time_Now(); result == JOB_RUNNING && Time_Now() - start < 180;) {
            Job_Wait(job, 0.5);
            result = Job_Step(job, Time_Now());
        }
        JobProgress progress;
        Job_Progress(job, Time_Now(), &progress);
        Outcome run = {result, progress.message, progress.weighed != 0};
        Job_Free(job);
        return run;
    }
};

struct MapFree {
    void operator()(BlockMap* map) { BlockMap_Free(map); }
};

std::unique_ptr<BlockMap, MapFree> Map_Of(const std::string& text) {
    char message[160];
    std::unique_ptr<BlockMap, MapFree> map(BlockMap_Parse(text.data(), text.size(), message, sizeof message));
    EXPECT_TRUE(map) << message;
    return map;
}

class BlockMapInstall : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Sim("[ -e \"$CARD_DEVICE\" ] || simctl card insert; simctl network up >/dev/null"), 0);
        // as the image set has it, whatever a test before served
        map = File_Text(std::string(getenv("SIM_RUN")) + "/source/" + IMAGE + ".bmap");
        Map_Serve(map);
        ASSERT_NE(map.find("<bmap version="), std::string::npos) << "the image set has no map beside " << IMAGE;
        ASSERT_EQ(Sim("xzcat " + Served(IMAGE) + " > /tmp/raw"), 0);
        raw = File_Text("/tmp/raw");
        unlink("/tmp/raw");
        ASSERT_GT(raw.size(), 4 * HELD_BYTES);
    }
    // The card after a mapped install: the image's bytes in the held first
    // MiB (written whole) and in the mapped ranges, the pattern elsewhere.
    void Card_Check(const BlockMap* m) {
        std::string card = Card_Read(CARD_OFFSET, raw.size());
        ASSERT_EQ(card.size(), raw.size());
        uint64_t kept = 0, wrong = 0, first = UINT64_MAX;
        for (uint64_t o = 0; o < raw.size(); o++) {
            BlockSpan span = BlockMap_SpanAt(m, o);
            bool image = o < HELD_BYTES || span.kind == BLOCKSPAN_MAPPED;
            char want = image ? raw[o] : Card_PatternAt(CARD_OFFSET + o);
            if (!image) kept++;
            if (card[o] != want && wrong++ == 0) first = o;
        }
        EXPECT_EQ(wrong, 0u) << "first wrong byte at image offset " << first;
        EXPECT_GT(kept, raw.size() / 2) << "the map leaves most of the image unmapped";
    }
    std::string map, raw;
};

// The map's hostile forms, each refused before the writer starts (the
// pattern in the image's first MiB is still there); then one whose range
// digest is wrong, which only the stream shows: the write stops, the card's
// start is zero. Then the map as bmaptool made it installs, read back.
TEST_F(BlockMapInstall, HostileMapsRefusedThenTheRealOneInstalls) {
    ASSERT_TRUE(Card_Fill(CARD_OFFSET, raw.size()));
    Installs installs;
    std::string lastRange = map.substr(map.rfind("<Range"));
    lastRange = lastRange.substr(0, lastRange.find("</Range>"));
    std::string firstRange = map.substr(map.find("<Range"));
    firstRange = firstRange.substr(0, firstRange.find("</Range>"));
    std::string blocks = lastRange.substr(lastRange.find('-') + 1);
    blocks = blocks.substr(0, blocks.find_last_not_of(' ') + 1);
    std::string past = Text_Replace(lastRange, "-" + blocks, "-" + std::to_string(std::stoull(blocks) + 1));
    struct Case {
        const char* what;
        std::string text;
        const char* says;
    } refused[] = {
        {"not XML", "SHA256SUMS\n", "The image's block map is not valid, so nothing was written"},
        {"wrong map checksum", Text_Replace(map, "<BmapFileChecksum> ", "<BmapFileChecksum> 0"),
         "BmapFileChecksum is not 64"},
        {"another map checksum", Map_Checksum_Flipped(map), "the map's checksum does not match"},
        {"ranges out of order", Map_Seal(Text_Replace(Text_Replace(Text_Replace(map, firstRange, "@@"), lastRange, firstRange),
                                                      "@@", lastRange)),
         "is not after range"},
        {"a range past the image", Map_Seal(Text_Replace(map, lastRange, past)), "is past the image's"},
        {"another image's", Map_Seal(Text_Replace(Text_Replace(map, "<ImageSize> 67108864 ", "<ImageSize> 67112960 "),
                                                  "<BlocksCount> 16384 ", "<BlocksCount> 16385 ")),
         "is for another image, so nothing was written. Tell the image's publisher. (a map of 67112960 bytes for an "
         "image of 67108864)"},
        {"a map over 1 MiB", Text_Replace(map, "<bmap ", "<!-- " + std::string(BLOCKMAP_SIZE_LIMIT, 'x') + " -->\n<bmap "),
         "could not be fetched whole, so nothing was written. Try again. (filesystem.xz.bmap: over 1048576 bytes)"},
    };
    for (const Case& c : refused) {
        Map_Serve(c.text);
        Outcome run = installs.Install();
        EXPECT_EQ(run.result, JOB_FAILURE) << c.what;
        EXPECT_NE(run.message.find(c.says), std::string::npos) << c.what << ": " << run.message;
        EXPECT_TRUE(Card_Read(CARD_OFFSET, 2 * HELD_BYTES) == Card_Pattern(CARD_OFFSET, 2 * HELD_BYTES)) << c.what << ": the card was written";
    }

    // The last range's digest is another range's: found once its bytes pass.
    std::string digest = lastRange.substr(lastRange.find("chksum=\"") + 8, 64);
    std::string other = firstRange.substr(firstRange.find("chksum=\"") + 8, 64);
    Map_Serve(Map_Seal(Text_Replace(map, digest, other)));
    Outcome run = installs.Install();
    EXPECT_EQ(run.result, JOB_FAILURE);
    EXPECT_EQ(run.message,
              "The image does not match its block map, so the card was left unbootable. Tell its publisher. "
              "(devkit-write exit 5)");
    EXPECT_TRUE(Dialog_Fits(run.message)) << run.message;
    EXPECT_EQ(Card_Read(CARD_OFFSET, HELD_BYTES), std::string(HELD_BYTES, '\0')) << "the card's start is not wiped";

    Map_Serve(map);
    run = installs.Install();
    ASSERT_EQ(run.result, JOB_SUCCEEDED) << run.message;
    EXPECT_TRUE(run.mapped);
    Card_Check(Map_Of(map).get());

    // No map on the server: every byte, as without maps.
    unlink(Served(std::string(IMAGE) + ".bmap").c_str());
    run = installs.Install();
    ASSERT_EQ(run.result, JOB_SUCCEEDED) << run.message;
    EXPECT_FALSE(run.mapped);
    EXPECT_EQ(Card_Read(CARD_OFFSET, raw.size()), raw);
}

// A mapped install whose download drops in the long hole after the file
// system's data is picked up again from the xz block it broke in: the bytes
// the writer already has are compared with the card only where the map
// wrote them (in the hole the card keeps its pattern), and the card ends as
// after an unbroken install.
TEST_F(BlockMapInstall, ADroppedDownloadResumesByTheMap) {
    ASSERT_TRUE(Card_Fill(CARD_OFFSET, raw.size()));
    // the packed offset of the xz block that decodes the image's 40th MiB, and
    // a few bytes into it
    std::string listing = Shell_Output("xz --robot -lvv " + Served(IMAGE) +
                                    " | awk '$1 == \"block\" && $6 == " + std::to_string(40 << 20) + " { print $5 }'");
    ASSERT_FALSE(listing.empty()) << "no xz block starts at 40 MiB";
    uint64_t drop = std::stoull(listing) + 100;
    ASSERT_EQ(Sim("simctl fault drop:" + std::to_string(drop) + " >/dev/null"), 0);
    Installs installs;
    Outcome run = installs.Install();
    Sim("simctl fault none >/dev/null");
    ASSERT_EQ(run.result, JOB_SUCCEEDED) << run.message;
    EXPECT_TRUE(run.mapped);
    EXPECT_EQ(Sim("grep -q ' GET [^ ]*" + std::string(IMAGE) + " range=bytes=[0-9]*- .*status=206' \"$SIM_LOG\""), 0)
        << "not fetched again by range";
    Card_Check(Map_Of(map).get());
}

// A map under the image's own name (bmaptool create -o filesystem.bmap before
// xz) is found as bmaptool finds it, after the archive's name; the console
// says which map was used, or that none was found.
TEST_F(BlockMapInstall, AMapUnderTheImagesOwnNameIsFound) {
    unlink(Served(std::string(IMAGE) + ".bmap").c_str());
    const std::string own = Served("filesystem.bmap");
    std::ofstream(own, std::ios::binary) << map;
    Installs installs;
    testing::internal::CaptureStdout();
    Outcome run = installs.Install();
    std::string said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(run.result, JOB_SUCCEEDED) << run.message;
    EXPECT_TRUE(run.mapped) << said;
    EXPECT_NE(said.find(" ++++ Block map filesystem.bmap: "), std::string::npos) << said;
    Card_Check(Map_Of(map).get());

    unlink(own.c_str());
    testing::internal::CaptureStdout();
    run = installs.Install();
    said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(run.result, JOB_SUCCEEDED) << run.message;
    EXPECT_FALSE(run.mapped);
    EXPECT_NE(said.find(" ++++ No block map beside filesystem.xz: every byte is written ++++"), std::string::npos)
        << said;
}

// With a signed list the map is used only where the list names it with its
// digest; one it names with another digest refuses the install, one it does
// not name is passed over (every byte written), or with signed images
// required refuses the install. Each refusal comes before the card is touched.
TEST_F(BlockMapInstall, SignedListVouchesForTheMap) {
    ASSERT_EQ(Sim("cd /tmp && rm -f map.pub map.sec && minisign -G -W -p map.pub -s map.sec >/dev/null"), 0);
    std::string pub = File_Text("/tmp/map.pub");
    Installs installs;
    std::istringstream lines(pub);
    std::getline(lines, installs.publicKey);  // the comment
    std::getline(lines, installs.publicKey);
    std::string sums = Served("SHA256SUMS");
    auto publish = [&](const std::string& mapLine) {
        std::string list = Hex_Of(raw) + "  " + IMAGE + "\n" + mapLine;
        unlink(sums.c_str());
        std::ofstream(sums, std::ios::binary) << list;
        ASSERT_EQ(Sim("minisign -S -s /tmp/map.sec -m " + sums + " -t 'file:SHA256SUMS' >/dev/null"), 0);
    };
    std::string listed = Hex_Of(map) + "  " + IMAGE + ".bmap\n";
    struct Case {
        const char* what;
        std::string line;   // the list's line for the map
        std::string served; // the map on the server
        int requireSigned;
        int result;
        bool mapped;
        const char* says;
    } cases[] = {
        {"listed", listed, map, 1, JOB_SUCCEEDED, true, ""},
        {"listed with another digest", listed, Map_Seal(map + "\n"), 0, JOB_FAILURE, false,
         "The image's block map does not match its signed checksum, so nothing was written. Tell the image's "
         "publisher. (filesystem.xz.bmap)"},
        {"unlisted, signed images required", "", map, 1, JOB_FAILURE, false,
         "The image's block map is not in the signed checksum list, so nothing was written. Tell the image's "
         "publisher. (filesystem.xz.bmap)"},
        {"unlisted", "", map, 0, JOB_SUCCEEDED, false, ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Card_Fill(CARD_OFFSET, 2 * HELD_BYTES));
        publish(c.line);
        Map_Serve(c.served);
        installs.requireSigned = c.requireSigned;
        Outcome run = installs.Install();
        EXPECT_EQ(run.result, c.result) << c.what << ": " << run.message;
        EXPECT_EQ(run.mapped, c.mapped) << c.what;
        if (c.result == JOB_FAILURE) {
            EXPECT_EQ(run.message, c.says) << c.what;
            EXPECT_TRUE(Card_Read(CARD_OFFSET, 2 * HELD_BYTES) == Card_Pattern(CARD_OFFSET, 2 * HELD_BYTES)) << c.what << ": the card was written";
        }
    }
}

}  // namespace

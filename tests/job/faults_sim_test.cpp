// The job's failure paths on the simulated board, each where one slip
// passes every install that goes well: the lock a pipeline left behind
// keeps the next installer out, no fetch's file outlives its fetch, a job
// freed while it stops still wipes the card, the card must hold the image
// past its 8 MiB offset, a try resumed at a block's very start fetches from
// that block, and a read-back the card never answers ends in time.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/installer.h"
#include "build_config.h"
#include "tests/support/map_text.h"
#include "job/record.h"
#include "tests/support/shell.h"

namespace {

int Sim(const std::string& command) { return system(command.c_str()); }

const uint64_t MiB = 1 << 20;

// The rescue image as the installer asks for it, with no list and no
// read-back unless a case says so.
struct Settings {
    Installer installer;
    JobSettings settings;
    explicit Settings(const char* publicKey = "") {
        Installer_Init(&installer);
        Target_Setup(&installer);
        settings = {SERVER_HOST, installer.serverPath, "rescue.xz", "xzcat", publicKey, 0, 0};
    }
    ~Settings() {
        DArray_Free(installer.backStack, nullptr);
        Memory_Free(installer.latestText);
    }
};

void Board_Reset() {
    Sim("simctl fault none >/dev/null; simctl card speed off >/dev/null 2>&1");
    if (access("/dev/mmcblk0", F_OK) != 0) Sim("simctl card insert >/dev/null");
    Sim("simctl network up >/dev/null");
}

struct FaultJob : testing::Test {
    void SetUp() override { Board_Reset(); }
    void TearDown() override { Board_Reset(); }
};

// Steps the job until it is in phase or later, or has ended; true when it
// got there and runs.
bool Step_Until(Job* job, JobPhase phase, double limit) {
    for (double start = Time_Now(); job->phase < phase && Time_Now() - start < limit;) {
        Job_Wait(job, 0.5);
        if (Job_Step(job, Time_Now()) != JOB_RUNNING) break;
    }
    return job->phase >= phase && job->phase != JOB_FAILED && job->phase != JOB_DONE;
}

int Job_Run(Job* job, double limit) {
    int result = JOB_RUNNING;
    for (double start = Time_Now(); result == JOB_RUNNING && Time_Now() - start < limit;) {
        Job_Wait(job, 0.5);
        result = Job_Step(job, Time_Now());
    }
    return result;
}

bool Writer_HasStarted(const Job* job) {
    return job->dir[0] && access((std::string(job->dir) + "/" + JOB_COUNT_FILE).c_str(), F_OK) == 0;
}

int Open_Descriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d && readdir(d)) n++;
    if (d) closedir(d);
    return n;
}

uint64_t Image_Bytes() { return std::stoull(Shell_Output("xzcat \"$SIM_IMAGES\"/rescue.xz | wc -c")); }

// An installer killed while its pipeline writes on: the pipeline still holds
// the lock, so a second installer is told the card is busy rather than
// writing the same card beside it.
TEST_F(FaultJob, APipelineLeftBehindKeepsTheNextInstallerOut) {
    ASSERT_EQ(Sim("simctl fault slow:100000 >/dev/null"), 0);
    Settings s;
    Job* first = Job_Start(&s.settings, Time_Now());
    ASSERT_TRUE(Step_Until(first, JOB_STREAM, 60)) << Job_PhaseName(first->phase) << ": " << first->message;
    // the installer's own descriptor gone, as when it is killed
    ASSERT_GE(first->lockFd, 0);
    close(first->lockFd);
    first->lockFd = -1;
    Job* second = Job_Start(&s.settings, Time_Now());
    EXPECT_EQ(second->phase, JOB_FAILED) << "a second installer started beside a running pipeline";
    EXPECT_STREQ(second->message,
                 "The card is busy. Wait for the other installer to finish. (another installer is writing it)");
    Job_Free(second);
    Job_Free(first);
}

// Every small fetch's file is closed however the fetch ends: an install
// without a list or a block map, or with a broken one, leaves no
// descriptor behind (the installer runs job after job).
TEST_F(FaultJob, NoFetchLeavesItsFileOpen) {
    struct Case {
        const char* what;
        const char* publicKey;
        const char* setup;
        bool launched;
    } cases[] = {
        {"no list and no map", "RWQfake", "true", true},
        {"no map", "", "true", true},
        {"a map cut off", "", "head -c 100000 /dev/zero | tr '\\0' x > \"$SIM_IMAGES\"/rescue.xz.bmap && "
                             "simctl fault cut:1000 path:.bmap >/dev/null",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Sim(c.setup), 0);
        Settings s(c.publicKey);
        int before = Open_Descriptors();
        for (int i = 0; i < 3; i++) {
            Job* job = Job_Start(&s.settings, Time_Now());
            bool launched = Step_Until(job, JOB_OPENING, 60);
            EXPECT_EQ(launched, c.launched) << Job_PhaseName(job->phase) << ": " << job->message;
            Job_Free(job);
        }
        EXPECT_EQ(Open_Descriptors(), before) << "descriptors lost over three jobs";
        Sim("rm -f \"$SIM_IMAGES\"/rescue.xz.bmap; simctl fault none >/dev/null");
    }
}

// A job cancelled while it is still stopping, and freed before the stop
// ends (the installer quitting): the card's first MiB at 8 MiB is zeroed all
// the same, whatever was written there.
TEST_F(FaultJob, FreedWhileStoppingTheCardIsStillWiped) {
    ASSERT_EQ(Sim("simctl fault slow:100000 >/dev/null"), 0);
    Settings s;
    Job* job = Job_Start(&s.settings, Time_Now());
    ASSERT_TRUE(Step_Until(job, JOB_STREAM, 60)) << Job_PhaseName(job->phase) << ": " << job->message;
    for (double start = Time_Now(); !Writer_HasStarted(job) && Time_Now() - start < 20;) {
        Job_Wait(job, 0.2);
        Job_Step(job, Time_Now());
    }
    ASSERT_TRUE(Writer_HasStarted(job));
    // what a commit under way would have put there
    ASSERT_EQ(Sim("head -c 1M /dev/zero | tr '\\0' '\\252' | dd of=/dev/mmcblk0 bs=1M seek=8 conv=notrunc,fsync "
                  "status=none"),
              0);
    Job_Cancel(job, "cancelled", Time_Now());
    ASSERT_EQ(job->phase, JOB_STOPPING);
    Job_Free(job);
    EXPECT_EQ(Shell_Output("simctl card digest 8M 1M"), Shell_Output("head -c 1M /dev/zero | sha256sum | cut -d' ' -f1"))
        << "the card keeps what was being written at 8 MiB";
}

// The image goes 8 MiB into the card: a card must hold the image past that,
// to the byte.
TEST_F(FaultJob, TheCardMustHoldTheImagePastItsOffset) {
    const uint64_t image = Image_Bytes();
    ASSERT_EQ(image % 512, 0u);
    struct Case {
        const char* what;
        uint64_t card;
        bool taken;
    } cases[] = {
        {"4 MiB larger than the image", image + 4 * MiB, false},
        {"a sector short", image + CARD_OFFSET - 512, false},
        {"exactly enough", image + CARD_OFFSET, true},
    };
    const std::string tooSmall = "The card is too small for this image. Use a larger card.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Sim("simctl card new " + std::to_string(c.card) + " >/dev/null"), 0);
        Settings s;
        Job* job = Job_Start(&s.settings, Time_Now());
        bool launched = Step_Until(job, JOB_OPENING, 60);
        EXPECT_EQ(launched, c.taken) << Job_PhaseName(job->phase) << ": " << job->message;
        if (!c.taken) {
            EXPECT_EQ(std::string(job->message).substr(0, tooSmall.size()), tooSmall);
        }
        Job_Free(job);
    }
    Sim("simctl card new 256M >/dev/null");
}

// A download broken exactly where an xz block starts is fetched again from
// that block, not from the one before it.
TEST_F(FaultJob, AResumeAtABlocksStartFetchesThatBlock) {
    // one stream of many blocks: the third block's start in the file
    const std::string listing = Shell_Output("xz --robot -lvv \"$SIM_IMAGES\"/ubuntu-12.04.xz | awk '$1 == \"block\" "
                                             "&& $2 == 1 && $3 == 3 { print $5 }'");
    ASSERT_FALSE(listing.empty()) << "the ubuntu image has no third block in its first stream";
    const uint64_t packed = std::stoull(listing);
    ASSERT_EQ(Sim("simctl card new 256M >/dev/null && : > \"$SIM_LOG\" && simctl fault drop:" +
                  std::to_string(packed) + " >/dev/null"),
              0);
    Settings s;
    s.settings.archiveName = "ubuntu-12.04.xz";
    Job* job = Job_Start(&s.settings, Time_Now());
    int result = Job_Run(job, 120);
    EXPECT_EQ(result, JOB_SUCCEEDED) << Job_PhaseName(job->phase) << ": " << job->message;
    Job_Free(job);
    EXPECT_EQ(Sim("grep -q ' GET [^ ]*ubuntu-12.04.xz range=bytes=" + std::to_string(packed) + "- ' \"$SIM_LOG\""), 0)
        << "not fetched again from file byte " << packed << ":\n"
        << Shell_Output("grep ubuntu-12.04.xz \"$SIM_LOG\"");
}

bool File_Put(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

// A card that stops answering while it is read back fails the read-back
// once its limit (10 s without a piece) has passed in the steps' times, by
// the map's road and by the stream's alike; the times are given, not slept.
TEST_F(FaultJob, ACardThatNeverAnswersEndsTheReadBack) {
    ASSERT_EQ(Sim("simctl card new 256M >/dev/null"), 0);
    const uint64_t bytes = 32 * MiB;
    const std::string zeros(bytes, '\0');
    char dir[] = "/dev/shm/faults-verify.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string head = std::string(dir) + "/head", digest = std::string(dir) + "/digest";
    ASSERT_TRUE(File_Put(head, std::string(HELD_BYTES, '\0')));
    std::string marks;
    for (uint64_t at = MARK_BYTES; at <= bytes; at += MARK_BYTES)
        marks += std::to_string(at) + " " + Hex_Of(zeros.substr(0, at)) + "\n";
    ASSERT_TRUE(File_Put(digest, std::to_string(bytes) + " " + Hex_Of(zeros) + "\n" + marks));
    const std::string mapText = Map_Make(bytes, 4096, {{0, bytes / 4096 - 1}}, zeros);
    char message[256] = "";
    BlockMap* map = BlockMap_Parse(mapText.data(), mapText.size(), message, sizeof message);
    ASSERT_NE(map, nullptr) << message;
    const std::string silent = "The card stopped answering while it was read back.";
    for (bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "by the map" : "by the stream");
        ASSERT_EQ(Sim("simctl card speed 0:4K >/dev/null"), 0);
        const double start = Time_Now();
        CardVerify* v = mapped ? Verify_StartMapped(map, head.c_str(), start, message, sizeof message)
                               : Verify_Start(digest.c_str(), head.c_str(), bytes, start, message, sizeof message);
        ASSERT_NE(v, nullptr) << message;
        struct Step {
            double at;  // after the start
            int result;
        } steps[] = {{0, 0}, {5, 0}, {9.9, 0}, {10, -1}};
        for (const Step& step : steps) {
            EXPECT_EQ(Verify_Step(v, start + step.at, Time_Now, 0.02, message, sizeof message), step.result)
                << "at " << step.at << " s: " << message;
            Time_Sleep(0.05);  // a read that could come, would
        }
        EXPECT_EQ(std::string(message).substr(0, silent.size()), silent) << message;
        Sim("simctl card speed off >/dev/null");
        Verify_Free(v);
    }
    BlockMap_Free(map);
    Sim(std::string("rm -rf ") + dir);
}

}  // namespace

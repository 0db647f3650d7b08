// What the job tells the user when its pipeline failed, from the stages'
// status files: the stage to blame, the words for it and the detail. Every
// text says what happened and what to do in sentences ending with a full
// stop, the detail in parentheses after them, and fits a dialog on the
// smallest screen. Outside the simulator there is no card: a pipeline whose
// stages all succeeded reads as a card taken out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "job/job.h"
#include "tests/support/plain_words.h"

namespace {

struct Case {
    int status[JOB_STAGES];  // wget, xzcat, swallow, write; -1 left none
    const char* message;
};

const Case CASES[] = {
    {{4, 1, 0, 0}, "The download was cut off. Check the network and try again. (wget exit 4)"},
    {{8, 0, 0, 0}, "The server refused to send the image. Try again later. (wget exit 8)"},
    {{1, 0, 0, 0}, "The download failed. Check the network and try again. (wget exit 1)"},
    // wget cut off by the stage behind it: that stage is to blame
    {{3, 1, 0, 0}, "The image arrived damaged and could not be unpacked. Try again later. (xzcat exit 1)"},
    {{141, 0, 0, 0}, "The download stopped before the image's end. Try again. (wget killed by signal 13)"},
    {{0, 0, 1, 0}, "Passing the image on to the card failed. Restart the board and try again. (swallow exit 1)"},
    // a card fault breaks every stage before the writer
    {{3, 1, 1, 1}, "Writing the card failed. The card may be full or faulty: try another card. (devkit-write exit 1)"},
    {{0, 0, 0, 2},
     "The card could not be opened for writing. Check that it is in and not locked. (devkit-write exit 2)"},
    {{0, 0, 0, 3},
     "The installer could not keep its working files. Restart the board and try again. (devkit-write exit 3)"},
    {{0, 0, 0, 4}, "The install stopped before the image's start was written. Install again. (devkit-write exit 4)"},
    {{0, 0, 0, 5},
     "The image does not match its block map, so the card was left unbootable. Tell its publisher. (devkit-write "
     "exit 5)"},
    {{0, 0, 0, 137}, "Writing the card failed. Try again, or try another card. (devkit-write killed by signal 9)"},
    {{0, 0, -1, -1}, "The install stopped unexpectedly. Try again. (no exit status from swallow)"},
    {{0, 0, 0, -1}, "The install stopped unexpectedly. Try again. (no exit status from devkit-write)"},
    {{0, 0, 0, 0}, "The card was taken out during the write. Put it back and install again."},
};

TEST(JobVerdict, EachFailedStageIsToldInPlainWordsWithItsDetail) {
    ASSERT_NE(access(CARD_DEVICE, F_OK), 0) << "this test runs where there is no card";
    char dir[] = "/dev/shm/verdict.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const Case& c : CASES) {
        for (int i = 0; i < JOB_STAGES; i++) {
            std::string path = std::string(dir) + "/status." + JOB_STAGE_NAMES[i];
            unlink(path.c_str());
            if (c.status[i] < 0) continue;
            FILE* f = fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fprintf(f, "%d\n", c.status[i]);
            fclose(f);
        }
        char message[WGET_LINE_SIZE];
        Job_Verdict(dir, JOB_STAGES, 0, 0, 0, message, sizeof message);
        EXPECT_STREQ(message, c.message);
        EXPECT_TRUE(Plain_Words(message)) << message;
        EXPECT_TRUE(Dialog_Fits(message)) << message;
    }
    // the stages before the writer, as the job asks once the stream is on the card
    char message[WGET_LINE_SIZE];
    Job_Verdict(dir, JOB_STAGES - 1, -1, 0, 0, message, sizeof message);
    EXPECT_STREQ(message, "The card was taken out during the write. Put it back and install again.");
    system((std::string("rm -rf ") + dir).c_str());
}

// The archive's digest stage of a keyed build, between wget and xzcat: to
// blame when it failed by itself, not when the decoder behind it went first.
TEST(JobVerdict, TheArchiveDigestStageIsBlamedOnlyForItsOwnFailure) {
    char dir[] = "/dev/shm/verdict.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    struct DigestCase {
        int status[JOB_STAGES];
        int digest;
        const char* message;
    } cases[] = {
        {{3, 0, 0, 0}, 137,
         "Checking the download failed. Restart the board and try again. (devkit-digest killed by signal 9)"},
        {{3, 1, 0, 0}, 2, "Checking the download failed. Restart the board and try again. (devkit-digest exit 2)"},
        {{0, 1, 0, 0}, 3, "The image arrived damaged and could not be unpacked. Try again later. (xzcat exit 1)"},
        {{4, 0, 0, 0}, 0, "The download was cut off. Check the network and try again. (wget exit 4)"},
        {{0, 0, 0, 1}, 1,
         "Writing the card failed. The card may be full or faulty: try another card. (devkit-write exit 1)"},
    };
    for (const DigestCase& c : cases) {
        for (int i = 0; i <= JOB_STAGES; i++) {
            std::string path = std::string(dir) + "/status." + (i < JOB_STAGES ? JOB_STAGE_NAMES[i] : DIGEST_STAGE);
            FILE* f = fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fprintf(f, "%d\n", i < JOB_STAGES ? c.status[i] : c.digest);
            fclose(f);
        }
        char message[WGET_LINE_SIZE];
        Job_Verdict(dir, JOB_STAGES, 0, 0, 0, message, sizeof message);
        EXPECT_STREQ(message, c.message);
        EXPECT_TRUE(Dialog_Fits(message)) << message;
    }
    EXPECT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
}

// wget ends with 4 when the server's Content-Length promised more than the
// body it sent. When xzcat still ended well and the writer has every byte of
// the probed size, the card holds the whole image: no download failed (the
// verdict goes on to the card, which is missing here). Short of the size, or
// with the size unknown, the download was cut off.
TEST(JobVerdict, ACompleteCardIsNoFailedDownload) {
    char dir[] = "/dev/shm/verdict.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (int i = 0; i < JOB_STAGES; i++) {
        FILE* f = fopen((std::string(dir) + "/status." + JOB_STAGE_NAMES[i]).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "%d\n", i == 0 ? 4 : 0);
        fclose(f);
    }
    const char* CUT = "The download was cut off. Check the network and try again. (wget exit 4)";
    const char* TAKEN_OUT = "The card was taken out during the write. Put it back and install again.";
    struct {
        uint64_t total, written;
        const char* message;
    } cases[] = {
        {6291456, 6291456, TAKEN_OUT},
        {6291456, 6291455, CUT},
        {0, 6291456, CUT},
    };
    for (auto& c : cases) {
        for (int stages : {JOB_STAGES - 1, JOB_STAGES}) {
            char message[WGET_LINE_SIZE];
            Job_Verdict(dir, stages, -1, c.total, c.written, message, sizeof message);
            EXPECT_STREQ(message, c.message) << c.total << " " << c.written << ", " << stages << " stages";
        }
    }
    system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace

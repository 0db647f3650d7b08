// What the job tells the user when its pipeline failed, from the facts its
// caller gathered (the stages' statuses, the counts, the card): the stage to
// blame, the words for it, the detail and the failure's kind. Every text
// says what happened and what to do in sentences ending with a full stop,
// the detail in parentheses after them, and fits a dialog on the smallest
// screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "job/job.h"
#include "tests/support/plain_words.h"
#include "job/wgetlog.h"

namespace {

// Every stage ended well, the card is in, the counts agree: a good write.
VerdictFacts Facts_Good(uint64_t bytes = 6291456) {
    VerdictFacts f{};
    f.stages = JOB_STAGES;
    for (int& s : f.status) s = 0;
    f.digest = -1;
    f.shellCode = 0;
    f.totalBytes = f.writerCount = f.swallowCount = bytes;
    f.cardPresent = 1;
    return f;
}

struct StageCase {
    int status[JOB_STAGES];  // wget, xzcat, swallow, write; -1 left none
    JobFailure kind;
    const char* message;
};

const StageCase STAGE_CASES[] = {
    {{4, 1, 0, 0}, JOB_FAIL_NETWORK, "The download was cut off. Check the network and try again. (wget exit 4)"},
    {{8, 0, 0, 0}, JOB_FAIL_NETWORK, "The server refused to send the image. Try again later. (wget exit 8)"},
    {{1, 0, 0, 0}, JOB_FAIL_NETWORK, "The download failed. Check the network and try again. (wget exit 1)"},
    // wget cut off by the stage behind it: that stage is to blame
    {{3, 1, 0, 0}, JOB_FAIL_IMAGE,
     "The image arrived damaged and could not be unpacked. Try again later. (xzcat exit 1)"},
    {{141, 0, 0, 0}, JOB_FAIL_NETWORK,
     "The download stopped before the image's end. Try again. (wget killed by signal 13)"},
    {{0, 0, 1, 0}, JOB_FAIL_BOARD,
     "Passing the image on to the card failed. Restart the board and try again. (swallow exit 1)"},
    // swallow's side files lost: the stream passed whole, no failure
    {{0, 0, 3, 0}, JOB_FAIL_NONE, ""},
    // a card fault breaks every stage before the writer
    {{3, 1, 1, 1}, JOB_FAIL_CARD,
     "Writing the card failed. The card may be full or faulty: try another card. (devkit-write exit 1)"},
    {{0, 0, 0, 2}, JOB_FAIL_CARD,
     "The card could not be opened for writing. Check that it is in and not locked. (devkit-write exit 2)"},
    {{0, 0, 0, 3}, JOB_FAIL_CARD,
     "The installer could not keep its working files. Restart the board and try again. (devkit-write exit 3)"},
    {{0, 0, 0, 4}, JOB_FAIL_CARD,
     "The install stopped before the image's start was written. Install again. (devkit-write exit 4)"},
    {{0, 0, 0, 5}, JOB_FAIL_CARD,
     "The image does not match its block map, so the card was left unbootable. Tell its publisher. (devkit-write "
     "exit 5)"},
    {{0, 0, 0, 137}, JOB_FAIL_CARD,
     "Writing the card failed. Try again, or try another card. (devkit-write killed by signal 9)"},
    {{0, 0, -1, -1}, JOB_FAIL_BOARD, "The install stopped unexpectedly. Try again. (no exit status from swallow)"},
    {{0, 0, 0, -1}, JOB_FAIL_BOARD,
     "The install stopped unexpectedly. Try again. (no exit status from devkit-write)"},
    {{0, 0, 0, 0}, JOB_FAIL_NONE, ""},
};

TEST(JobVerdict, EachFailedStageIsToldInPlainWordsWithItsDetail) {
    for (const StageCase& c : STAGE_CASES) {
        VerdictFacts f = Facts_Good(0);  // the size unknown: wget's word stands
        for (int i = 0; i < JOB_STAGES; i++) f.status[i] = c.status[i];
        char message[WGET_LINE_SIZE];
        EXPECT_EQ(Job_Verdict(&f, message, sizeof message), c.kind) << c.message;
        EXPECT_STREQ(message, c.message);
        if (!message[0]) continue;
        EXPECT_TRUE(Plain_Words(message)) << message;
        EXPECT_TRUE(Dialog_Fits(message)) << message;
    }
}

// What is left to blame once every stage ended well: the card, the sync
// behind the writer, counts that disagree.
TEST(JobVerdict, AfterTheStagesTheCardTheSyncAndTheCountsAreJudged) {
    const char* TAKEN_OUT = "The card was taken out during the write. Put it back and install again.";
    struct Case {
        const char* what;
        int cardPresent, shellCode;
        uint64_t total, writer, swallow;
        JobFailure kind;
        const char* message;
    } cases[] = {
        {"good", 1, 0, 6291456, 6291456, 6291456, JOB_FAIL_NONE, ""},
        {"size unknown", 1, 0, 0, 6291456, 6291456, JOB_FAIL_NONE, ""},
        {"no swallow count", 1, 0, 6291456, 6291456, 0, JOB_FAIL_NONE, ""},
        {"shell not looked at", 1, -1, 6291456, 6291456, 6291456, JOB_FAIL_NONE, ""},
        {"card out", 0, 0, 6291456, 6291456, 6291456, JOB_FAIL_CARD, TAKEN_OUT},
        {"card out before the sync's word", 0, 1, 6291456, 6291456, 6291456, JOB_FAIL_CARD, TAKEN_OUT},
        {"sync failed", 1, 1, 6291456, 6291456, 6291456, JOB_FAIL_CARD,
         "Finishing the write failed. Try again, or try another card. (sync exit 1)"},
        {"sync killed", 1, 137, 6291456, 6291456, 6291456, JOB_FAIL_CARD,
         "Finishing the write failed. Try again, or try another card. (sync killed by signal 9)"},
        {"short of the size", 1, 0, 6291456, 4194304, 4194304, JOB_FAIL_CARD,
         "The image was not written completely. Try again. (4194304 of 6291456 bytes written)"},
        {"swallow saw less", 1, 0, 6291456, 6291456, 2097152, JOB_FAIL_CARD,
         "The image was not written completely. Try again. (2097152 of 6291456 bytes written)"},
        {"swallow saw more, size unknown", 1, 0, 0, 2097152, 6291456, JOB_FAIL_CARD,
         "The image was not written completely. Try again. (2097152 of 6291456 bytes written)"},
    };
    for (const Case& c : cases) {
        VerdictFacts f = Facts_Good();
        f.cardPresent = c.cardPresent;
        f.shellCode = c.shellCode;
        f.totalBytes = c.total;
        f.writerCount = c.writer;
        f.swallowCount = c.swallow;
        char message[WGET_LINE_SIZE];
        EXPECT_EQ(Job_Verdict(&f, message, sizeof message), c.kind) << c.what;
        EXPECT_STREQ(message, c.message) << c.what;
        if (message[0]) {
            EXPECT_TRUE(Plain_Words(message)) << message;
        }
    }
    // the stages before the writer, as the job asks once the stream is on the card
    VerdictFacts f = Facts_Good();
    f.stages = JOB_STAGES - 1;
    f.status[JOB_STAGES - 1] = -1;
    f.cardPresent = 0;
    char message[WGET_LINE_SIZE];
    EXPECT_EQ(Job_Verdict(&f, message, sizeof message), JOB_FAIL_CARD);
    EXPECT_STREQ(message, TAKEN_OUT);
}

// The archive's digest stage of a keyed build, between wget and xzcat: to
// blame when it failed by itself, not when the decoder behind it went first.
TEST(JobVerdict, TheArchiveDigestStageIsBlamedOnlyForItsOwnFailure) {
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
        VerdictFacts f = Facts_Good(0);
        for (int i = 0; i < JOB_STAGES; i++) f.status[i] = c.status[i];
        f.digest = c.digest;
        char message[WGET_LINE_SIZE];
        Job_Verdict(&f, message, sizeof message);
        EXPECT_STREQ(message, c.message);
        EXPECT_TRUE(Dialog_Fits(message)) << message;
    }
}

// wget ends with 4 when the server's Content-Length promised more than the
// body it sent. When xzcat still ended well and the writer has every byte of
// the probed size, the card holds the whole image: no download failed.
// Short of the size, or with the size unknown, the download was cut off.
TEST(JobVerdict, ACompleteCardIsNoFailedDownload) {
    const char* CUT = "The download was cut off. Check the network and try again. (wget exit 4)";
    struct {
        uint64_t total, written;
        const char* message;
    } cases[] = {
        {6291456, 6291456, ""},
        {6291456, 6291455, CUT},
        {0, 6291456, CUT},
    };
    for (auto& c : cases) {
        for (int stages : {JOB_STAGES - 1, JOB_STAGES}) {
            VerdictFacts f = Facts_Good();
            f.stages = stages;
            if (stages < JOB_STAGES) f.status[JOB_STAGES - 1] = -1;
            f.status[0] = 4;
            f.shellCode = -1;
            f.totalBytes = c.total;
            f.writerCount = f.swallowCount = c.written;
            char message[WGET_LINE_SIZE];
            Job_Verdict(&f, message, sizeof message);
            EXPECT_STREQ(message, c.message) << c.total << " " << c.written << ", " << stages << " stages";
        }
    }
}

// The facts as the job gathers them from its directory: each of the first
// stages' status files (none: -1), the digest stage's, and outside the
// simulator no card.
TEST(JobVerdict, TheFactsAreGatheredFromTheStagesStatusFiles) {
    ASSERT_NE(access(CARD_DEVICE, F_OK), 0) << "this test runs where there is no card";
    char dir[] = "/dev/shm/verdict.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const int written[] = {4, 0, -1, 2};
    for (int i = 0; i <= JOB_STAGES; i++) {
        int status = i < JOB_STAGES ? written[i] : 137;
        if (status < 0) continue;
        std::string path = std::string(dir) + "/status." + (i < JOB_STAGES ? JOB_STAGE_NAMES[i] : DIGEST_STAGE);
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "%d\n", status);
        fclose(f);
    }
    for (int stages : {JOB_STAGES - 1, JOB_STAGES}) {
        VerdictFacts f;
        Verdict_Gather(dir, stages, 7, 100, 90, &f);
        EXPECT_EQ(f.stages, stages);
        for (int i = 0; i < JOB_STAGES; i++) EXPECT_EQ(f.status[i], i < stages ? written[i] : -1) << i;
        EXPECT_EQ(f.digest, 137);
        EXPECT_EQ(f.shellCode, 7);
        EXPECT_EQ(f.totalBytes, 100u);
        EXPECT_EQ(f.writerCount, 90u);
        EXPECT_EQ(f.cardPresent, 0);
    }
    EXPECT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
}

}  // namespace

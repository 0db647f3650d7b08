// The card and network checks and the start of a download job, in the
// simulator against the real commands.
#include <fcntl.h>
#include <sys/stat.h>

#include "tests/app/job_fixture.h"

namespace {

using DownloadTest = JobTest;

TEST_F(DownloadTest, CardPresentFollowsTheCard) {
    EXPECT_EQ(Card_Present(), 1);
    ASSERT_EQ(Sim("simctl card remove"), 0);
    EXPECT_EQ(Card_Present(), 0);
    ASSERT_EQ(Sim("simctl card insert"), 0);
    EXPECT_EQ(Card_Present(), 1);
}

TEST_F(DownloadTest, UpdateCheckReadsTheAnnouncementOnce) {
    ASSERT_EQ(Sim("simctl network down"), 0);  // the announcer would rewrite the file
    struct Case {
        const char* content;  // null: no file
        int result;
        const char* text;
        double announced;
    };
    const Case cases[] = {
        {nullptr, 0, nullptr, 0},
        {"1.06\n", 5, "1.06", 1.06},
        {"2\n", 5, "2\n", 2.0},
        {"", 5, "", 0},
        {"v1.2\n", 5, "v1.2", 0},
    };
    for (const Case& c : cases) {
        Installer in;
        Installer_Init(&in);
        remove("/tmp/latest.txt");
        if (c.content) File_Write("/tmp/latest.txt", c.content);
        EXPECT_EQ(Update_Check(&in), c.result) << c.content;
        if (c.text) {
            ASSERT_NE(in.latestText, nullptr);
            EXPECT_STREQ(in.latestText, c.text);
            EXPECT_DOUBLE_EQ(in.announcedVersion, c.announced);
            EXPECT_DOUBLE_EQ(in.builtinVersion, 1.05);
            // read once: neither a new content nor a removed file is seen
            File_Write("/tmp/latest.txt", "9.99\n");
            EXPECT_EQ(Update_Check(&in), 5);
            remove("/tmp/latest.txt");
            EXPECT_EQ(Update_Check(&in), 5);
            EXPECT_STREQ(in.latestText, c.text);
            EXPECT_DOUBLE_EQ(in.announcedVersion, c.announced);
        } else {
            EXPECT_EQ(in.latestText, nullptr);
        }
        Memory_Free(in.latestText);
        DArray_Free(in.backStack, nullptr);
    }
}

TEST_F(DownloadTest, MissingCardOrNetworkSendsToTheirWaitingState) {
    struct Case {
        bool card, network;
        int state;
    };
    for (Case c : {Case{false, true, STATE_WAIT_CARD}, Case{true, false, STATE_WAIT_NETWORK},
                   Case{false, false, STATE_WAIT_CARD}}) {
        Board_Reset();
        if (!c.card) {
            ASSERT_EQ(Sim("simctl card remove"), 0);
        }
        if (!c.network) {
            ASSERT_EQ(Sim("simctl network down"), 0);
        }
        Memory_Free(installer.latestText);
        installer.latestText = nullptr;
        installer.backStack->count = 0;
        installer.animFrame = 2;
        installer.selectedIndex = 0;
        installer.state = STATE_BEGIN_DOWNLOAD;
        double before = Time_Now();
        Pass();
        EXPECT_EQ(installer.state, c.state) << c.card << c.network;
        ASSERT_EQ(installer.backStack->count, 1);
        EXPECT_EQ(intptr_t(installer.backStack->items[0]), STATE_BEGIN_DOWNLOAD);
        EXPECT_EQ(installer.animFrame, 0);
        EXPECT_GE(installer.animTime, before);
        EXPECT_EQ(installer.job, nullptr);
    }
}

TEST_F(DownloadTest, NoUsableSelectionChangesNothing) {
    installer.selectedIndex = -1;
    installer.state = STATE_BEGIN_DOWNLOAD;
    EXPECT_EQ(Download_Start(&installer), DOWNLOAD_NO_SELECTION);
    Pass();
    EXPECT_EQ(installer.state, STATE_BEGIN_DOWNLOAD);
    EXPECT_EQ(installer.backStack->count, 0);
    EXPECT_EQ(installer.job, nullptr);
}

// Whatever stands at the log's name before a job (an old pipe, a file with
// stale lines that wget would append to, a link to somewhere else) is
// replaced by a new pipe, and nothing it pointed to is written.
TEST_F(DownloadTest, StartedJobMakesTheLogPipeAfreshAndReadsItWithoutBlocking) {
    struct Case {
        const char* what;
        const char* plant;
    } cases[] = {
        {"an old pipe", "mkfifo -m 0600 /tmp/progress"},
        {"a file of stale lines", "printf 'Length: 5 (\\n   100%%\\n' > /tmp/progress"},
        {"a link to a file elsewhere", "printf 'keep' > /dev/shm/outside && ln -s /dev/shm/outside /tmp/progress"},
    };
    for (const Case& c : cases) {
        remove("/tmp/progress");
        ASSERT_EQ(Sim(c.plant), 0) << c.what;
        struct stat old;
        ASSERT_EQ(lstat("/tmp/progress", &old), 0);
        StdoutCapture capture;
        installer.selectedIndex = 2;
        installer.state = STATE_BEGIN_DOWNLOAD;
        installer.writtenBytes = 12345;  // left over from an earlier job
        Pass();
        EXPECT_EQ(installer.state, STATE_DOWNLOADING);
        EXPECT_EQ(installer.writtenBytes, 0u);
        ASSERT_TRUE(Until(JOB_HEADER, 30)) << c.what << ": " << (installer.job ? installer.job->message : installer.jobError);
        std::string out = capture.Finish();
        std::string raw = Image_Raw("rescue.xz");
        EXPECT_EQ(installer.totalBytes, raw.size());
        EXPECT_EQ(out, "Aquire size " + std::to_string(raw.size()) +
                           " for http://127.0.0.1/software/ysp2_lb_qrk4w/orvel-070/rescue.xz\n");
        ASSERT_NE(installer.job, nullptr);
        ASSERT_GT(installer.job->pipeline.pid, 0);
        ASSERT_GE(installer.job->logFd, 0);
        EXPECT_TRUE(fcntl(installer.job->logFd, F_GETFL) & O_NONBLOCK);
        struct stat st;
        ASSERT_EQ(lstat("/tmp/progress", &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.what;
        EXPECT_NE(st.st_ino, old.st_ino) << c.what << ": not made afresh";
        std::string dir = installer.job->dir;
        Job_Free(installer.job);
        installer.job = nullptr;
        EXPECT_NE(access(dir.c_str(), F_OK), 0) << "the job's directory is kept";
    }
    EXPECT_EQ(File_Text("/dev/shm/outside"), "keep") << "the log was written through the link";
    remove("/dev/shm/outside");
}

TEST_F(DownloadTest, APipelineThatNeverWritesItsLogIsGivenUp) {
    // A wget that dies at once, before it opens the log.
    Sim("mkdir -p /tmp/nowget && printf '#!/bin/sh\\nexit 1\\n' > /tmp/nowget/wget && chmod +x /tmp/nowget/wget");
    std::string path = getenv("PATH");
    setenv("PATH", ("/tmp/nowget:" + path).c_str(), 1);
    DialogAnswerer answerer(&installer);
    JobRun run = Job(2, 60);
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(run.started, -1);
    EXPECT_EQ(run.endState, STATE_START);
    EXPECT_GE(run.seconds, 15.0);
    EXPECT_EQ(installer.job, nullptr);
    EXPECT_EQ(installer.selectedIndex, -1);
    EXPECT_EQ(answerer.Answered(), std::vector<std::string>{"The download did not start"});

    JobRun good = Job(2, 60);
    EXPECT_EQ(good.endState, STATE_TAKE_OUT_CARD) << installer.jobError;
}

}  // namespace

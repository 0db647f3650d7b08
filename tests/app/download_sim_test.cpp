// The card and network checks and the start of a download job, in the
// simulator against the real commands.
#include <fcntl.h>
#include <sys/stat.h>

#include "job/values.h"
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

// The announcement's whole first line is the version text; the version form
// is digits with at most one point, beginning and ending with a digit, and
// trailing white space (the line end) is dropped. Anything else is no
// version, though the file still says the network is up; an empty or blank
// line says nothing, so the network is down.
TEST_F(DownloadTest, UpdateCheckTakesTheWholeFirstLine) {
    ASSERT_EQ(Sim("simctl network down"), 0);  // the announcer would rewrite the file
    const std::string longLine = "1" + std::string(100, '0') + "\n";
    struct Case {
        std::string content;
        int result;
        const char* text;     // null: none kept
        const char* version;  // null: no version
        double announced;
    };
    const Case cases[] = {
        {"1.06\n", 5, "1.06", "1.06", 1.06},
        {"1.100\n", 5, "1.100", "1.100", 1.1},             // not cut to 1.10
        {"12345\n", 5, "12345", "12345", 12345},           // not cut to 1234
        {"2\n", 5, "2", "2", 2.0},
        {"1.06 \r\n", 5, "1.06 \r", "1.06", 1.06},        // trailing white space dropped
        {"1.07\n1.08\n", 5, "1.07", "1.07", 1.07},         // the first line only
        {"1.06junk\n", 5, "1.06junk", nullptr, 0},         // not 1.06
        {"1.05.1\n", 5, "1.05.1", nullptr, 0},             // two points
        {"-1.06\n", 5, "-1.06", nullptr, 0},
        {" 1.06\n", 5, " 1.06", nullptr, 0},
        {"1 .06\n", 5, "1 .06", nullptr, 0},
        {"v1.2\n", 5, "v1.2", nullptr, 0},
        {std::string("1.06\0x\n", 7), 5, "1.06?x", nullptr, 0},  // a NUL cuts nothing short
        {"1.06\xc2\xa0\n", 5, "1.06\xc2\xa0", nullptr, 0},    // no-break space is no white space
        {"\xef\xbc\x91.06\n", 5, "\xef\xbc\x91.06", nullptr, 0}, // a full-width digit is none
        {longLine, 5, nullptr, nullptr, 0},                // kept cut: no version
        {"", 0, nullptr, nullptr, 0},
        {"\n", 0, nullptr, nullptr, 0},
        {"  \t\n1.06\n", 0, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.content + "\"");
        Installer in;
        Installer_Init(&in);
        remove(LATEST_FILE);
        File_Put(LATEST_FILE, c.content);
        EXPECT_EQ(Update_Check(&in), c.result);
        EXPECT_DOUBLE_EQ(in.builtinVersion, 1.05);
        EXPECT_DOUBLE_EQ(in.announcedVersion, c.announced);
        if (c.result == 0) {
            EXPECT_EQ(in.latestText, nullptr);
        } else if (c.text) {
            ASSERT_NE(in.latestText, nullptr);
            EXPECT_STREQ(in.latestText, c.text);
        } else {
            ASSERT_NE(in.latestText, nullptr);
            EXPECT_EQ(strlen(in.latestText), 64u) << "a line longer than any version is kept cut";
        }
        char version[VERSION_SIZE] = "";
        int isVersion = in.latestText ? Version_Text(in.latestText, version, sizeof version) : 0;
        EXPECT_EQ(isVersion, c.version ? 1 : 0);
        if (c.version) {
            EXPECT_STREQ(version, c.version);
        }
        Memory_Free(in.latestText);
        DArray_Free(in.backStack, nullptr);
    }
    remove(LATEST_FILE);
}

// Something else at the announcement's name keeps the network down; the
// console says what stands there, once, and again only after it changed.
TEST_F(DownloadTest, AnAnnouncementThatIsNoFileIsToldOnce) {
    struct Case {
        const char* plant;
        const char* kind;
    } cases[] = {
        {"mkdir /tmp/latest.txt", "a directory"},
        {"ln -s /etc/hostname /tmp/latest.txt", "a link"},
        {"mkfifo /tmp/latest.txt", "a named pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plant);
        Installer in;
        Installer_Init(&in);
        ASSERT_EQ(Sim("rm -rf /tmp/latest.txt && " + std::string(c.plant)), 0);
        StdoutCapture capture;
        for (int i = 0; i < 3; i++) {
            in.latestReadAt -= 1.0;
            EXPECT_EQ(Update_Check(&in), 0);
        }
        ASSERT_EQ(Sim("rm -rf /tmp/latest.txt"), 0);
        File_Put(LATEST_FILE, "1.06\n");
        in.latestReadAt -= 1.0;
        EXPECT_EQ(Update_Check(&in), 5);
        std::string out = capture.Finish();
        EXPECT_EQ(out, std::string(" ++++ /tmp/latest.txt is ") + c.kind +
                           ", not the announcer's file: the network counts as down ++++\n");
        Memory_Free(in.latestText);
        DArray_Free(in.backStack, nullptr);
    }
    remove(LATEST_FILE);
}

// The announcement is read again (at most once a second), so the offer and
// the network light follow the announcer: a later version, a network gone.
TEST_F(DownloadTest, UpdateCheckFollowsTheAnnouncer) {
    ASSERT_EQ(Sim("simctl network down"), 0);
    Installer in;
    Installer_Init(&in);
    remove(LATEST_FILE);
    EXPECT_EQ(Update_Check(&in), 0);
    File_Put(LATEST_FILE, "1.06\n");
    EXPECT_EQ(Update_Check(&in), 0) << "read again before a second has passed";
    in.latestReadAt -= 1.0;
    EXPECT_EQ(Update_Check(&in), 5);
    EXPECT_DOUBLE_EQ(in.announcedVersion, 1.06);
    File_Put(LATEST_FILE, "1.07\n");
    in.latestReadAt -= 1.0;
    EXPECT_EQ(Update_Check(&in), 5);
    EXPECT_STREQ(in.latestText, "1.07");
    EXPECT_DOUBLE_EQ(in.announcedVersion, 1.07);
    remove(LATEST_FILE);
    in.latestReadAt -= 1.0;
    EXPECT_EQ(Update_Check(&in), 0) << "the network went down";
    EXPECT_EQ(in.latestText, nullptr);
    EXPECT_DOUBLE_EQ(in.announcedVersion, 0);
    // the real announcer, as the sandbox runs it
    ASSERT_EQ(Sim("simctl network up >/dev/null"), 0);
    in.latestReadAt -= 1.0;
    EXPECT_EQ(Update_Check(&in), 5);
    DArray_Free(in.backStack, nullptr);
    Memory_Free(in.latestText);
}

// What someone else plants at the name is no announcement, and reading it
// never waits: a pipe with no writer (a blocking open would wait for ever),
// a link to a good file, a directory, a device.
TEST_F(DownloadTest, UpdateCheckTakesOnlyARegularFile) {
    ASSERT_EQ(Sim("simctl network down"), 0);
    File_Put("/tmp/good-latest", "1.06\n");
    struct Case {
        const char* what;
        const char* plant;
    } cases[] = {
        {"a pipe", "mkfifo \"$LATEST_FILE\""},
        {"a link to a good file", "ln -s /tmp/good-latest \"$LATEST_FILE\""},
        {"a directory", "mkdir \"$LATEST_FILE\" && cp /tmp/good-latest \"$LATEST_FILE\"/x"},
        {"a device", "mknod \"$LATEST_FILE\" c 1 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Sim("rm -rf \"$LATEST_FILE\""), 0);
        ASSERT_EQ(Sim(c.plant), 0);
        Installer in;
        Installer_Init(&in);
        alarm(10);  // a read that blocks ends the test here
        EXPECT_EQ(Update_Check(&in), 0);
        alarm(0);
        EXPECT_EQ(in.latestText, nullptr);
        DArray_Free(in.backStack, nullptr);
    }
    Sim("rm -rf \"$LATEST_FILE\" /tmp/good-latest");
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
    EXPECT_EQ(Download_Start(&installer, Time_Now()), DOWNLOAD_NO_SELECTION);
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
        {"an old pipe", "mkfifo -m 0600 \"$PROGRESS_PIPE\""},
        {"a file of stale lines", "printf 'Length: 5 (\\n   100%%\\n' > \"$PROGRESS_PIPE\""},
        {"a link to a file elsewhere", "printf 'keep' > /dev/shm/outside && ln -s /dev/shm/outside \"$PROGRESS_PIPE\""},
    };
    for (const Case& c : cases) {
        remove(PROGRESS_PIPE);
        ASSERT_EQ(Sim(c.plant), 0) << c.what;
        struct stat old;
        ASSERT_EQ(lstat(PROGRESS_PIPE, &old), 0);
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
        // then the archive's validator, whatever the server made of it
        std::string said = "Aquire size " + std::to_string(raw.size()) +
                           " for http://127.0.0.1/software/ysp2_lb_qrk4w/orvel-070/rescue.xz\n"
                           " ++++ No block map beside rescue.xz: every byte is written ++++\n"
                           " ++++ The archive's validator: ";
        EXPECT_EQ(out.substr(0, said.size()), said);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
        ASSERT_NE(installer.job, nullptr);
        ASSERT_GT(installer.job->pipeline.pid, 0);
        ASSERT_GE(installer.job->logFd, 0);
        EXPECT_TRUE(fcntl(installer.job->logFd, F_GETFL) & O_NONBLOCK);
        struct stat st;
        ASSERT_EQ(lstat(PROGRESS_PIPE, &st), 0);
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
    EXPECT_EQ(answerer.Answered(), std::vector<std::string>{"The download did not start. Check the network and try again. (no word from wget)"});

    JobRun good = Job(2, 60);
    EXPECT_EQ(good.endState, STATE_TAKE_OUT_CARD) << installer.jobError;
}

}  // namespace

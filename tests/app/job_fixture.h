// Helpers of the download and monitor tests, which run inside the board
// simulator against the real wget, xzcat, swallow and dd: an Installer with a
// Screen on a private Xvfb, a thread that answers the job's error dialogs
// with real clicks, and a driver that runs one job through its passes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/installer.h"
#include "job/record.h"
#include "job/values.h"
#include "tests/support/card.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/dialog_window.h"
#include "tests/support/xserver.h"

inline int Sim(const std::string& command) { return Shell(command); }

// The board as the sandbox starts it: card in, server healthy, network up.
inline void Board_Reset() {
    Sim("simctl fault none >/dev/null");
    if (access(CARD_DEVICE, F_OK) != 0) Sim("simctl card insert >/dev/null");
    Sim("simctl network up >/dev/null");
}

// Answers every job dialog that appears: the dialog's size follows from its
// text (kept in jobError before the dialog opens), and its OK button is
// clicked for real.
struct DialogAnswerer {
    Installer* installer;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::string> answered;

    explicit DialogAnswerer(Installer* in) : installer(in) { thread = std::thread([this] { Loop(); }); }
    ~DialogAnswerer() {
        stop = true;
        thread.join();
    }
    std::vector<std::string> Answered() {
        std::lock_guard<std::mutex> lock(mutex);
        return answered;
    }
    void Loop() {
        while (!stop) {
            char text[WGET_LINE_SIZE];
            memcpy(text, installer->jobError, sizeof text);
            text[sizeof text - 1] = 0;
            if (!text[0]) {
                Time_Sleep(0.05);
                continue;
            }
            DialogWindow dialog = Dialog_Wait(text, {"OK"}, 0.2);
            if (!dialog.window) continue;
            XTest_Move(dialog.ButtonX(0), dialog.ButtonY(0));
            Time_Sleep(0.05);
            {
                // before the press: the dialog returns on it
                std::lock_guard<std::mutex> lock(mutex);
                answered.push_back(text);
            }
            XTest_Button(1, true);
            Time_Sleep(0.15);
            XTest_Button(1, false);
            const DialogGeometry& g = dialog.geometry;
            for (int i = 0; i < 100 && X_FindWindowBySize(g.width, g.height, 0); i++) Time_Sleep(0.02);
        }
    }
};

// Standard output into a file while it lives. Not gtest's capture: its file
// is in /tmp, which the size probe moves away and back.
struct StdoutCapture {
    int saved;
    StdoutCapture() {
        fflush(stdout);
        saved = dup(1);
        int fd = open("/dev/shm/job-stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        close(fd);
    }
    std::string Finish() {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        return File_Text("/dev/shm/job-stdout");
    }
};

// What one job did, pass by pass.
struct JobRun {
    int started = -1;           // 0 once the pipeline ran and wget opened its log
    int endState = -1;
    double seconds = 0;         // from the start to the end of the last pass, on the job's clock
    int passes = 0;
    std::vector<uint64_t> written;
    std::vector<uint32_t> eta;
    std::vector<int64_t> logged;
    std::string out;            // standard output meanwhile
};

struct JobTest : ::testing::Test {
    static XvfbServer* server;
    Installer installer;

    static void SetUpTestSuite() { server = new XvfbServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(server->display.empty());
        Board_Reset();
        Installer_Init(&installer);
        Target_Setup(&installer);
        installer.screen = Screen_Alloc();
        installer.screen->window = Screen_Open(0, 0, -1, -1);
        ASSERT_NE(installer.screen->window, nullptr);
        Screen_Init(installer.screen);
    }
    void TearDown() override {
        Job_Free(installer.job);
        installer.job = nullptr;
        if (installer.screen && installer.screen->window) Screen_Close(installer.screen);
        installer.screen = nullptr;
        Memory_Free(installer.latestText);
        DArray_Free(installer.backStack, nullptr);
        Board_Reset();
    }
    // Chooses entry index and runs the job through the state machine, until
    // it leaves state 3 or limit seconds have passed, waiting between passes
    // on what the job waits on. During each pass, during(run) may act on the
    // board.
    template <typename During>
    JobRun Job(int index, double limit, During during) {
        JobRun run;
        StdoutCapture capture;
        double start = Time_Now(), jobStart = Now();
        installer.selectedIndex = index;
        installer.state = STATE_BEGIN_DOWNLOAD;
        Pass();
        while (installer.state == STATE_DOWNLOADING && Time_Now() - start < limit) {
            Job_Wait(installer.job, 0.5);
            ::Job* job = installer.job;
            if (job && ((job->phase >= JOB_HEADER && job->phase < JOB_STOPPING) || job->headerLines != 0)) run.started = 0;
            Pass();
            run.passes++;
            run.written.push_back(installer.writtenBytes);
            run.eta.push_back(installer.etaSeconds);
            // wget's progress part way, as the log showed it
            ::Job* now = installer.job;
            bool partWay = now && now->phase == JOB_STREAM && now->logBytes < now->logLength;
            run.logged.push_back(partWay ? now->logBytes : -1);
            during(run);
        }
        run.seconds = Now() - jobStart;  // on the job's clock, as the journal counts
        run.endState = installer.state;
        run.out = capture.Finish();
        return run;
    }
    // The job's clock: the monotonic one, moved on past every pause before a
    // broken download's next try (the pauses are the resume's own tables).
    double skew = 0;
    double Now() { return Time_Now() + skew; }
    void Retry_Skip() {
        if (!installer.job) return;
        JobProgress p;
        Job_Progress(installer.job, Now(), &p);
        if (p.phase == JOB_WAITING) skew += p.retrySeconds;
    }
    // One state step with no input.
    void Pass() {
        installer.screen->clickedId = -1;
        installer.screen->keyChar = 0;
        State_Step(&installer, Now());
        Retry_Skip();
    }
    // Steps the running job until it is in phase or later (or has ended);
    // false when limit seconds passed first.
    bool Until(JobPhase phase, double limit) {
        double start = Time_Now();
        while (installer.job && installer.job->phase < phase && installer.state == STATE_DOWNLOADING) {
            if (Time_Now() - start >= limit) return false;
            Job_Wait(installer.job, 0.5);
            Progress_Monitor(&installer, Now());
            Retry_Skip();
        }
        return installer.job && installer.job->phase >= phase;
    }
    JobRun Job(int index, double limit) {
        return Job(index, limit, [](JobRun&) {});
    }
};

inline XvfbServer* JobTest::server = nullptr;

// The served image, decompressed.
inline std::string Image_Raw(const char* archiveName) {
    std::string command = std::string("xzcat ") + getenv("SIM_IMAGES") + "/" + archiveName;
    std::string raw;
    FILE* p = popen(command.c_str(), "r");
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) raw.append(buffer, n);
    pclose(p);
    return raw;
}

// A card whose first 8 MiB hold a pattern that no job may touch.
inline std::string Card_Prepare(size_t size = 64u << 20) {
    if (Sim("simctl card new " + std::to_string(size)) != 0) ADD_FAILURE() << "cannot size the card";
    if (!Card_Fill(0, CARD_OFFSET)) ADD_FAILURE() << "cannot fill the card";
    return Card_Pattern(0, CARD_OFFSET);
}

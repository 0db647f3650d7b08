// A step that never waits: a process the job no longer needs (a HEAD or an
// xz index read past its time, a try's stale pipeline) leaves the step that
// gave it up at once and is stopped over the following steps, TERM first and
// KILL once the step's time (given, not slept) reaches the grace; the board's
// sync is only reaped, never signalled. Children here ignore TERM, so a step
// that waited for them would find them gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "job/record.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

// Each child says when its trap is set (into the file READY names).
const char* const READY = "READY";
const char* const IGNORES_TERM = "trap '' TERM; echo >>\"$READY\"; exec sleep 30";

// A job of the given phase with nothing of its own running, its directory dir.
Job* Job_Idle(JobPhase phase, double now, const std::string& dir = "") {
    Job* job = static_cast<Job*>(Memory_Alloc(sizeof(Job)));
    memset(job, 0, sizeof *job);
    job->phase = phase;
    job->now = now;
    for (Process* p : {&job->probe, &job->decodeProbe, &job->fetch, &job->pipeline}) *p = Process{0, -1, -1, 0};
    job->fetchFile = job->logFd = job->control = job->lockFd = -1;
    job->logLength = job->logBytes = -1;
    job->clock = Time_Now;
    snprintf(job->dir, sizeof job->dir, "%s", dir.c_str());
    snprintf(job->serverHost, sizeof job->serverHost, "127.0.0.1");
    snprintf(job->serverPath, sizeof job->serverPath, "/software/b/orvel-070/");
    snprintf(job->archiveName, sizeof job->archiveName, "rescue.xz");
    return job;
}

// Waits until a child has said it is ready, at most 30 s.
void Ready_Wait(const std::string& ready) {
    for (int i = 0; i < 3000 && File_Text(ready).empty(); i++) Time_Sleep(0.01);
    EXPECT_FALSE(File_Text(ready).empty()) << "the child never got going";
}

// A child of command, once it is ready where it says so.
struct Child {
    TempDir dir;
    Process process{0, -1, -1, 0};
    int32_t pid = 0;
    explicit Child(const std::string& command) {
        setenv(READY, dir.File("ready").c_str(), 1);
        EXPECT_EQ(Process_Start(&process, command.c_str(), 0), 0) << command;
        pid = process.pid;
        if (command.find(READY) != std::string::npos) Ready_Wait(dir.File("ready"));
    }
};

bool Group_Alive(int32_t pid) { return pid > 0 && kill(-pid, 0) == 0; }

// Nothing of ours left to reap: waitpid knows no such child.
bool Reaped(int32_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

bool Retired_Empty(const Job* job) {
    for (const Retired& r : job->retired)
        if (r.process.pid > 0) return false;
    return true;
}

// Steps the job at now (the kernel given a moment between steps to deliver
// what was sent, and init to reap what an ended shell left) until nothing
// is retired; false when limit steps passed.
bool Step_UntilEmpty(Job* job, double now, int limit = 1000) {
    for (int i = 0; i < limit && !Retired_Empty(job); i++) {
        Job_Step(job, now);
        if (!Retired_Empty(job)) Time_Sleep(0.01);
    }
    return Retired_Empty(job);
}

// A fake wget first on PATH for the test's length: it ignores TERM and
// never answers.
struct SilentWget {
    TempDir bin;
    std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    SilentWget() {
        setenv(READY, bin.File("ready").c_str(), 1);
        EXPECT_TRUE(File_Put(bin.File("wget"), std::string("#!/bin/sh\n") + IGNORES_TERM + "\n"));
        chmod(bin.File("wget").c_str(), 0755);
        setenv("PATH", (bin.path + ":" + path).c_str(), 1);
    }
    ~SilentWget() { setenv("PATH", path.c_str(), 1); }
    void Ready() { Ready_Wait(bin.File("ready")); }
};

// Retired at 1000 with a grace of 0.5: each child stepped at the times
// given, whether it is still there after each, then stepped at the last
// time until it is gone.
TEST(JobRetire, TermAtOnceKillAtTheGraceThenReaped) {
    struct Case {
        const char* what;
        const char* command;
        double aliveAt;   // a step at which it is still there; 0 none
        double goneAt;    // the step time it goes by
    } cases[] = {
        {"one that goes at TERM", "sleep 30", 0, 1000},
        {"one that ignores TERM, until the grace", IGNORES_TERM, 1000.49, 1000.5},
        {"a group that outlives its shell", "trap '' TERM; sleep 30 & echo >>\"$READY\"", 1000.49, 1000.5},
    };
    for (const Case& c : cases) {
        Job* job = Job_Idle(JOB_FAILED, 1000);
        Child child(c.command);
        int32_t pid = child.pid;
        Job_Retire(job, &child.process, 0.5);
        EXPECT_EQ(child.process.pid, 0) << c.what << ": the slot is free for another start";
        EXPECT_TRUE(Job_Retiring(job, pid)) << c.what;
        if (c.aliveAt != 0) {
            EXPECT_TRUE(Group_Alive(pid)) << c.what << ": the step that retired it waited for it";
            Time_Sleep(0.1);
            Job_Step(job, c.aliveAt);
            EXPECT_TRUE(Group_Alive(pid)) << c.what << ": killed before its grace";
            EXPECT_TRUE(Job_Retiring(job, pid)) << c.what;
        }
        double timeout = 0;
        Job_Wants(job, c.goneAt, nullptr, 0, &timeout);
        EXPECT_LE(timeout, 0.05) << c.what << ": a retired process is looked at soon";
        EXPECT_TRUE(Step_UntilEmpty(job, c.goneAt)) << c.what;
        EXPECT_FALSE(Group_Alive(pid)) << c.what;
        EXPECT_TRUE(Reaped(pid)) << c.what << ": a zombie of ours";
        EXPECT_FALSE(Job_Retiring(job, pid)) << c.what;
        Job_Free(job);
    }
}

// The board's sync must finish: however late the steps, it is never
// signalled, and it is reaped once it ends by itself; at Job_Free too.
TEST(JobLeave, NeverSignalledAndReapedOnceItEnds) {
    TempDir dir;
    std::string mark = dir.File("mark");
    std::string command = "trap 'echo TERM >>" + mark + "' TERM; sleep 0.3; echo done >>" + mark;
    for (bool freed : {false, true}) {
        File_Put(mark, "");
        Job* job = Job_Idle(JOB_DONE, 1000);
        Child child(command);
        int32_t pid = child.pid;
        Job_Leave(job, &child.process);
        EXPECT_EQ(child.process.pid, 0);
        EXPECT_FALSE(Job_Retiring(job, pid)) << "nothing of the job's to wait for";
        if (freed) {
            Job_Free(job);
        } else {
            for (int i = 0; i < 300 && !Retired_Empty(job); i++) {
                Job_Step(job, 1000 + 100.0 * i);  // long past any grace
                Time_Sleep(0.01);
            }
            EXPECT_TRUE(Retired_Empty(job));
            Job_Free(job);
        }
        EXPECT_EQ(File_Text(mark), "done\n") << (freed ? "at Job_Free" : "stepped");
        EXPECT_TRUE(Reaped(pid)) << (freed ? "at Job_Free" : "stepped");
    }
}

// Job_Free stops what is still retired the old way: nothing left behind.
TEST(JobRetire, JobFreeStopsWhatIsLeft) {
    Job* job = Job_Idle(JOB_FAILED, 1000);
    Child child(IGNORES_TERM);
    int32_t pid = child.pid;
    Job_Retire(job, &child.process, 0.2);
    Job_Free(job);
    EXPECT_FALSE(Group_Alive(pid));
    EXPECT_TRUE(Reaped(pid));
}

// A HEAD for the archive's validator that outlives its deadline: the step
// goes on without a validator at once, the HEAD is stopped beside.
TEST(ValidatorStep, AHeadPastItsDeadlineIsRetired) {
    SilentWget wget;
    TempDir dir;
    Job* job = Job_Idle(JOB_MAP, 1000, dir.path);
    ASSERT_TRUE(Validator_Begin(job));
    int32_t pid = job->fetch.pid;
    wget.Ready();
    EXPECT_FALSE(Validator_Step(job)) << "before its deadline it is waited for";
    job->now = job->validator.deadline;
    EXPECT_TRUE(Validator_Step(job));
    EXPECT_EQ(job->validator.state, VALIDATOR_ASKED);
    EXPECT_STREQ(job->validator.value, "");
    EXPECT_EQ(job->fetch.pid, 0) << "the fetch slot is free for the next";
    EXPECT_TRUE(Group_Alive(pid)) << "the step waited for the HEAD";
    job->phase = JOB_FAILED;
    EXPECT_TRUE(Step_UntilEmpty(job, job->validator.deadline + 0.2));
    EXPECT_TRUE(Reaped(pid));
    Job_Free(job);
}

// The xz index read that does not come in time is given up at once (a
// broken download then starts over), and stopped beside the steps.
TEST(ResumePoll, AnIndexReadPastItsTimeIsGivenUpAtOnce) {
    SilentWget wget;
    TempDir dir;
    Job* job = Job_Idle(JOB_STREAM, 1000, dir.path);
    snprintf(job->validator.value, sizeof job->validator.value, "\"etag\"");
    job->validator.size = 1 << 20;
    Resume_Start(job);
    wget.Ready();
    testing::internal::CaptureStdout();
    job->now = 1014.9;
    Resume_Poll(job);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "given up before its time";
    EXPECT_TRUE(Retired_Empty(job)) << "retired before its time";
    testing::internal::CaptureStdout();
    job->now = 1015;
    Resume_Poll(job);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " ++++ The xz index did not come in time: a broken download starts over ++++\n");
    ASSERT_FALSE(Retired_Empty(job));
    int32_t pid = job->retired[0].process.pid;
    EXPECT_TRUE(Group_Alive(pid)) << "the step waited for the index read";
    job->phase = JOB_FAILED;
    Job_Step(job, 1015.1);
    EXPECT_TRUE(Group_Alive(pid)) << "killed before its grace";
    EXPECT_TRUE(Step_UntilEmpty(job, 1015.2));
    EXPECT_TRUE(Reaped(pid));
    Job_Free(job);
}

}  // namespace

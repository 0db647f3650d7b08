// The job itself, driven without the installer, in the simulator (its own
// /tmp, card and server): the private directory it keeps its files in, the
// log pipe it will read and nothing else, and wget's length past 32 bits
// taken whole.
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
#include "job/record.h"
#include "job/values.h"
#include "tests/support/quiet_wget.h"
#include "build_config.h"
#include "tests/support/shell.h"

namespace {

int Sim(const std::string& command) { return Shell(command); }

// What the installer would ask for the rescue image, without a list to fetch
// and without the read-back, whatever this build says.
struct Settings {
    Installer installer;
    JobSettings settings;
    Settings() {
        Installer_Init(&installer);
        Target_Setup(&installer);
        settings = {SERVER_HOST, installer.serverPath, "rescue.xz", "xzcat", "", 0, 0};
    }
    ~Settings() {
        DArray_Free(installer.backStack, nullptr);
        Memory_Free(installer.latestText);
    }
};

// Steps the job until it is in phase or later (or has ended); false when
// limit seconds passed first.
bool Step_Until(Job* job, JobPhase phase, double limit) {
    for (double start = Time_Now(); job->phase < phase;) {
        if (Time_Now() - start >= limit) return false;
        Job_Wait(job, 0.5);
        if (Job_Step(job, Time_Now()) != JOB_RUNNING) break;
    }
    return job->phase >= phase && job->phase != JOB_FAILED;
}

// The job's files (the held first MiB of the image among them) are root's
// alone, in a directory whose name nobody can guess and plant beforehand.
TEST(JobDir, PrivateAndNamedAfreshForEveryJob) {
    ASSERT_EQ(Sim("[ -e \"$CARD_DEVICE\" ] || simctl card insert; simctl network up >/dev/null"), 0);
    Settings s;
    const std::string tmpl = JOB_DIR_TEMPLATE;
    const std::string stem = tmpl.substr(0, tmpl.size() - 6);
    std::vector<std::string> names;
    for (int i = 0; i < 2; i++) {
        Job* job = Job_Start(&s.settings, Time_Now());
        Step_Until(job, JOB_OPENING, 30);
        std::string dir = job->dir;
        if (dir.empty()) {
            ADD_FAILURE() << "job " << i << " made no directory (phase " << Job_PhaseName(job->phase) << ": "
                          << job->message << ")";
            Job_Free(job);
            continue;
        }
        struct stat st;
        ASSERT_EQ(lstat(dir.c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
        EXPECT_EQ(st.st_uid, 0u) << dir << ": the sandbox runs the job as root";
        EXPECT_EQ(dir.size(), tmpl.size()) << dir;
        EXPECT_EQ(dir.compare(0, stem.size(), stem), 0) << dir;
        EXPECT_NE(dir.substr(stem.size()), "XXXXXX") << "the template taken as the name";
        names.push_back(dir);
        Job_Free(job);
        EXPECT_NE(access(dir.c_str(), F_OK), 0) << dir << " is left behind";
    }
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]) << "two jobs, one directory name";
}

// Only a pipe at the log's name is read, never one reached through a link;
// a file or a directory planted there is not taken for wget's log.
TEST(JobOpenLog, OnlyAPipeAtTheNameItself) {
    struct Case {
        const char* what;
        const char* plant;
        bool taken;
    } cases[] = {
        {"a pipe", "mkfifo \"$PROGRESS_PIPE\"", true},
        {"nothing", "true", false},
        {"a link to a pipe", "mkfifo /tmp/elsewhere && ln -s /tmp/elsewhere \"$PROGRESS_PIPE\"", false},
        {"a regular file", "printf 'Length: 5 (\\n' > \"$PROGRESS_PIPE\"", false},
        {"a directory", "mkdir \"$PROGRESS_PIPE\"", false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Sim("rm -rf \"$PROGRESS_PIPE\" /tmp/elsewhere"), 0);
        ASSERT_EQ(Sim(c.plant), 0) << c.what;
        int fd = Job_OpenLog();
        EXPECT_EQ(fd >= 0, c.taken) << c.what;
        if (fd >= 0) {
            struct stat st;
            EXPECT_TRUE(fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) << c.what;
            close(fd);
        }
    }
    Sim("rm -rf \"$PROGRESS_PIPE\" /tmp/elsewhere");
}

// Images past 2 GiB and past 4 GiB: the length wget announces is kept whole
// on every target, 32-bit ARM included.
TEST(JobLog, LengthPastThirtyTwoBitsIsTakenWhole) {
    ASSERT_EQ(Sim("[ -e \"$CARD_DEVICE\" ] || simctl card insert; simctl network up >/dev/null"), 0);
    ASSERT_EQ(Sim(QUIET_WGET), 0);
    std::string path = getenv("PATH");
    setenv("PATH", ("/dev/shm/quietwget:" + path).c_str(), 1);
    Settings s;
    const int64_t lengths[] = {int64_t(1) << 31, (int64_t(1) << 32) + 1234};
    for (int64_t length : lengths) {
        Job* job = Job_Start(&s.settings, Time_Now());
        if (!Step_Until(job, JOB_HEADER, 60)) {
            ADD_FAILURE() << "wget did not open its log (phase " << Job_PhaseName(job->phase) << ": " << job->message
                          << ")";
            Job_Free(job);
            continue;
        }
        int log = open(PROGRESS_PIPE, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(log, 0);
        char text[256];
        snprintf(text, sizeof text,
                 "Connecting to 127.0.0.1:80... connected.\n"
                 "HTTP request sent, awaiting response... 200 OK\n"
                 "Length: %" PRId64 " (big) [application/x-xz]\n",
                 length);
        ASSERT_EQ(write(log, text, strlen(text)), ssize_t(strlen(text)));
        for (double start = Time_Now(); job->logLength < 0 && Time_Now() - start < 10;) {
            Job_Wait(job, 0.2);
            if (Job_Step(job, Time_Now()) != JOB_RUNNING) break;
        }
        EXPECT_EQ(job->phase, JOB_STREAM) << job->message;
        EXPECT_EQ(job->logLength, length);
        close(log);
        Job_Free(job);
    }
    setenv("PATH", path.c_str(), 1);
}

// Children of ours that have ended and are not reaped.
int Zombies_Ours() {
    int pid = int(getpid());
    return atoi(Shell_Output("for f in /proc/[0-9]*/stat; do cat \"$f\" 2>/dev/null; echo; done | "
                             "sed 's/.*) //' | awk '$1 == \"Z\" && $2 == " + std::to_string(pid) + "' | wc -l")
                    .c_str());
}

// The board's sync of every file system at a job's end is not waited for:
// it goes on after the job is freed (as the installer frees it at once), is
// never signalled, and nothing of it is left for us to reap. The board's
// sync stands in for by one that takes two seconds and marks a signal.
TEST(JobFinish, TheBoardsSyncIsLeftToFinish) {
    ASSERT_EQ(Sim("[ -e \"$CARD_DEVICE\" ] || simctl card insert; simctl network up >/dev/null; simctl fault none >/dev/null"), 0);
    ASSERT_EQ(Sim("mkdir -p /dev/shm/slowsync && rm -f /dev/shm/slowsync.mark && cat > /dev/shm/slowsync/sync <<'EOF' && "
                  "chmod +x /dev/shm/slowsync/sync\n"
                  "#!/bin/sh\n"
                  "trap 'echo TERM >> /dev/shm/slowsync.mark' TERM\n"
                  "sleep 2; /bin/sync; echo done >> /dev/shm/slowsync.mark\n"
                  "EOF\n"),
              0);
    std::string path = getenv("PATH");
    setenv("PATH", ("/dev/shm/slowsync:" + path).c_str(), 1);
    Settings s;
    Job* job = Job_Start(&s.settings, Time_Now());
    int result = JOB_RUNNING;
    for (double start = Time_Now(); result == JOB_RUNNING && Time_Now() - start < 60;) {
        Job_Wait(job, 0.2);
        result = Job_Step(job, Time_Now());
    }
    EXPECT_EQ(result, JOB_SUCCEEDED) << job->message;
    Job_Free(job);
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(Shell_Output("cat /dev/shm/slowsync.mark 2>/dev/null"), "") << "the job waited for the sync";
    for (int i = 0; i < 100 && Shell_Output("cat /dev/shm/slowsync.mark 2>/dev/null").empty(); i++) Time_Sleep(0.1);
    EXPECT_EQ(Shell_Output("cat /dev/shm/slowsync.mark"), "done\n") << "the sync was stopped, or never ran";
    EXPECT_EQ(Zombies_Ours(), 0);
    Sim("rm -rf /dev/shm/slowsync /dev/shm/slowsync.mark");
}

}  // namespace

namespace {

// What is mounted on a path now, one line per mount, the newest last.
int Mounts_On(const char* point) {
    return atoi(Shell_Output(std::string("awk '$5 == \"") + point + "\"' /proc/self/mountinfo | wc -l").c_str());
}

// The probe the job runs, for the rescue image, as root.
std::string Probe_Run() {
    Settings s;
    char* command = Job_ProbeCommand(SERVER_HOST, s.installer.serverPath, "rescue.xz");
    std::string out = Shell_Output(command);
    Memory_Free(command);
    return out;
}

// The probe moves /tmp onto a tmpfs of its own once, where the board has
// none yet (the sandbox's own is taken away for that); every later probe
// keeps it: several probes leave one tmpfs, /home/qc free, /tmp's files in
// place. A /tmp too full for the move (an unprivileged user's files) gets
// them all back, no copy left on /home/qc, and the probe says so.
TEST(JobProbe, RemountsTmpOnceAndStrandsNothing) {
    const std::string size = Shell_Output("xzcat \"$SIM_IMAGES\"/rescue.xz | wc -c");
    ASSERT_EQ(Sim("umount /var/volatile/tmp && echo kept > /tmp/probe-marker"), 0);
    ASSERT_EQ(Mounts_On("/var/volatile/tmp"), 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(Probe_Run(), size) << "probe " << i;
    EXPECT_EQ(Mounts_On("/var/volatile/tmp"), 1) << Shell_Output("grep volatile /proc/self/mountinfo");
    EXPECT_EQ(Mounts_On("/home/qc"), 0);
    EXPECT_EQ(Shell_Output("cat /tmp/probe-marker"), "kept\n");

    ASSERT_EQ(Sim("umount /var/volatile/tmp"), 0);
    // 24 MiB in files of 1 MiB: the move to the 20 MiB /home/qc fails part way
    ASSERT_EQ(Sim("mkdir /tmp/filled && chmod 777 /tmp/filled && setpriv --reuid=65534 --regid=65534 --clear-groups "
                  "sh -c 'for i in $(seq 24); do head -c 1M /dev/urandom > /tmp/filled/$i; done' && "
                  "cat /tmp/filled/* | sha256sum > /dev/shm/filled.sum"),
              0);
    EXPECT_EQ(Probe_Run(), std::string(PROBE_REMOUNT_FAILED) + "\n");
    EXPECT_EQ(Mounts_On("/home/qc"), 0) << "copies stranded on /home/qc: " << Shell_Output("ls -R /home/qc");
    EXPECT_EQ(Mounts_On("/var/volatile/tmp"), 0);
    EXPECT_EQ(Sim("cat /tmp/filled/* | sha256sum | cmp -s - /dev/shm/filled.sum"), 0) << "the user's files changed";
    EXPECT_EQ(Shell_Output("cat /tmp/probe-marker"), "kept\n");
    Sim("rm -rf /tmp/filled /tmp/probe-marker /dev/shm/filled.sum; mount -t tmpfs -o mode=1777 simvolatile /var/volatile/tmp");
}

}  // namespace

// The download-and-write job: the card and network checks, the size probe,
// and the one shell pipeline that streams the image from the server through
// xzcat and swallow onto the card, 8 MiB in. The installer only watches it
// (monitor.cpp).
#include <fcntl.h>
#include <inttypes.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "app/installer.h"
#include "app/job.h"
#include "build_config.h"

extern char** environ;

namespace {

constexpr const char* CARD_DEVICE = "/dev/mmcblk0";
constexpr const char* LATEST_FILE = "/tmp/latest.txt";
constexpr const char* PROGRESS_PIPE = "/tmp/progress";
constexpr int PROGRESS_PIPE_BYTES = 1 << 20;
constexpr double WRITER_WAIT_SECONDS = 15.0;
constexpr double PROBE_SECONDS = 20.0;  // then the image installs with its size unknown
constexpr int PROBE_BYTES = 32;
constexpr uint64_t CARD_OFFSET = 8388608;  // where dd starts writing

constexpr const char* PROBE_FORMAT =
    "mount -t tmpfs tmpfs /home/qc -o size=20m && mv /tmp/* /home/qc/ &&  mount -t tmpfs tmpfs "
    "/var/volatile/tmp -o size=32m && mv /home/qc/* /tmp/ && umount /home/qc && "
    "/home/root/xzsize/getxzsize.sh http://" SERVER_HOST "%s%s | tail -n1";

// The stages and their options as the board expects them; each stage's group
// records its status in the job's own directory (%4$s), and the last one
// fails when dd did, so that the date and the sync still follow only a
// good write. dd's status file is also how the job knows its writer is done.
// The decode stage (%5$s) is xzcat, on every core where the board's xz can.
constexpr const char* PIPELINE_FORMAT =
    "{ wget -t 1 --dns-timeout=3 --connect-timeout=7 -O - -a %1$s --progress=dot http://" SERVER_HOST
    "%2$s%3$s; echo $? > %4$s/status.wget; }"
    " | { %5$s; echo $? > %4$s/status.xzcat; }"
    " | { swallow -spt /tmp/8M -s 8388608 -p /tmp/progress.log -d %4$s/digest; echo $? > %4$s/status.swallow; }"
    " | { dd of=/dev/mmcblk0 bs=1048576 seek=8 oflag=dsync; s=$?; echo $s > %4$s/status.dd; test $s = 0; }"
    " && date > /tmp/time_finish && sync ";

void Back_Push(Installer* installer) {
    DArray_Push(installer->backStack, reinterpret_cast<void*>(intptr_t(installer->state)));
}

void Wait_Enter(Installer* installer, int state) {
    Back_Push(installer);
    installer->animFrame = 0;
    installer->state = state;
    installer->animTime = Time_Now();
}

// Reads what the probe prints, at most PROBE_BYTES, until it ends or the
// limit passes; a probe still running then is stopped, and its size is
// unknown. Returns the bytes read, -1 when the probe did not end by itself.
int Probe_Read(FILE* stream, char* text, double limit) {
    double deadline = Time_Now() + limit;
    int fd = fileno(stream);
    int n = 0;
    for (;;) {
        int left = int((deadline - Time_Now()) * 1000.0);
        if (left <= 0) return -1;
        pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, left);
        if (ready < 0 && errno != EINTR) return -1;
        if (ready <= 0) continue;
        char scratch[256];
        bool keep = n < PROBE_BYTES;
        ssize_t got = read(fd, keep ? text + n : scratch, keep ? size_t(PROBE_BYTES - n) : sizeof scratch);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return n;  // the probe has closed its output
        if (keep) n += int(got);
    }
}

void Group_Stop(pid_t pid) {
    kill(-pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void Size_Probe(Installer* installer, const char* archiveName) {
    char* probe = Probe_Command(installer, archiveName);
    int32_t pid = 0;
    if (FILE* stream = Pipeline_Start(probe, &pid)) {
        char text[PROBE_BYTES + 1];
        int n = Probe_Read(stream, text, PROBE_SECONDS);
        fclose(stream);
        if (n < 0) {
            Group_Stop(pid);
            printf("Size probe gave up after %.0f s: size unknown\n", PROBE_SECONDS);
        } else {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (n > 0) {
            text[n] = 0;
            uint64_t size = 0;
            installer->totalBytes = Bytes_Parse(text, &size) ? size : 0;
            printf("Aquire size %" PRIu64 " for http://%s%s%s\n", installer->totalBytes, SERVER_HOST,
                   installer->serverPath, archiveName);
        }
        fflush(stdout);
    }
    Memory_Free(probe);
}

// "7.9 GB": tenths of 10^9 bytes, rounded up for what is needed and down for
// what the card holds, so the two never read the same.
void Card_TooSmall(Installer* installer, uint64_t needed, uint64_t card) {
    uint64_t neededTenths = (needed + 99999999) / 100000000;
    uint64_t cardTenths = card / 100000000;
    char* text = Std_Format("This image needs %" PRIu64 ".%" PRIu64 " GB; the card holds %" PRIu64 ".%" PRIu64 " GB",
                            neededTenths / 10, neededTenths % 10, cardTenths / 10, cardTenths % 10);
    installer->state = STATE_START;
    installer->selectedIndex = -1;
    Job_Fail(installer, text);
    Memory_Free(text);
}

// The log's pipe made afresh: whatever stands at its name (a file that wget
// would append to, a link) goes first, and only a pipe of ours will do.
bool Log_Make() {
    if (unlink(PROGRESS_PIPE) != 0 && errno != ENOENT) return false;
    return mkfifo(PROGRESS_PIPE, 0666) == 0;
}

bool Job_DirMake(Installer* installer) {
    char dir[] = "/tmp/devkit-job.XXXXXX";
    if (!mkdtemp(dir)) return false;
    snprintf(installer->jobDir, sizeof installer->jobDir, "%s", dir);
    return true;
}

// Opens the log's read end without waiting for a writer, then waits a bounded
// time for wget's first bytes: a pipeline that died before wget started must
// not freeze the installer. Returns the descriptor, or -1.
int Log_Open() {
    int fd = open(PROGRESS_PIPE, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        return -1;
    }
    // wget's dot log grows by one line per 50 KiB; a big pipe lets it run
    // far ahead of the monitor. The kernel may refuse, which costs only slack.
    fcntl(fd, F_SETPIPE_SZ, PROGRESS_PIPE_BYTES);
    double deadline = Time_Now() + WRITER_WAIT_SECONDS;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        int left = int((deadline - Time_Now()) * 1000.0);
        if (left <= 0) break;
        int n = poll(&p, 1, left);
        if (n > 0 && (p.revents & POLLIN)) return fd;
        if (n > 0) break;  // the writer came and went without a word
    }
    close(fd);
    return -1;
}

}  // namespace

const char* const JOB_STAGE_NAMES[JOB_STAGES] = {"wget", "xzcat", "swallow", "dd"};
const char* const JOB_FILES[JOB_FILE_COUNT] = {"digest", "SHA256SUMS", "SHA256SUMS.minisig"};

char* Probe_Command(const Installer* installer, const char* archiveName) {
    return Std_Format(PROBE_FORMAT, installer->serverPath, archiveName);
}

char* Pipeline_Command(Installer* installer, const char* archiveName) {
    if (!installer->decodeCommand[0])
        Decode_Choose(installer->decodeCommand, sizeof installer->decodeCommand, Decode_MemoryCap());
    return Std_Format(PIPELINE_FORMAT, PROGRESS_PIPE, installer->serverPath, archiveName, installer->jobDir,
                      installer->decodeCommand);
}

void Job_StatusPath(const Installer* installer, int stage, char* path, size_t size) {
    snprintf(path, size, "%s/status.%s", installer->jobDir, JOB_STAGE_NAMES[stage]);
}

void Job_DirRemove(Installer* installer) {
    if (!installer->jobDir[0]) return;
    char path[64];
    for (int i = 0; i < JOB_STAGES; i++) {
        Job_StatusPath(installer, i, path, sizeof path);
        unlink(path);
    }
    for (const char* name : JOB_FILES) {
        snprintf(path, sizeof path, "%s/%s", installer->jobDir, name);
        unlink(path);
    }
    rmdir(installer->jobDir);
    installer->jobDir[0] = 0;
}

int Job_WriterRunning(const Installer* installer) {
    if (installer->pipelinePid <= 0 || !installer->jobDir[0]) return 0;
    char path[64];
    Job_StatusPath(installer, JOB_STAGES - 1, path, sizeof path);
    if (access(path, F_OK) == 0) return 0;
    // No status and no process of the job left: the writer died with the rest.
    return kill(-installer->pipelinePid, 0) == 0;
}

FILE* Pipeline_Start(const char* command, int32_t* pid) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own group, so a job given up can be stopped as a whole.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    char sh[] = "sh", c[] = "-c";
    char* argv[] = {sh, c, const_cast<char*>(command), nullptr};
    pid_t child = 0;
    int failed = posix_spawn(&child, "/bin/sh", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (failed) {
        close(fds[0]);
        return nullptr;
    }
    FILE* stream = fdopen(fds[0], "r");
    if (!stream) close(fds[0]);
    *pid = int32_t(child);
    return stream;
}

// Waits up to seconds for the shell; 1 with *status when it ended.
static int Shell_Wait(Installer* installer, pid_t pid, double seconds, int* status) {
    double deadline = Time_Now() + seconds;
    for (;;) {
        Log_Drain(installer);
        pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return r == pid;
        if (Time_Now() >= deadline) return 0;
        Time_Sleep(0.02);
    }
}

// Waits up to seconds for every process of the group to end; 1 when none is left.
static int Group_Wait(Installer* installer, pid_t group, double seconds) {
    double deadline = Time_Now() + seconds;
    while (kill(-group, 0) == 0) {
        if (Time_Now() >= deadline) return 0;
        Log_Drain(installer);
        Time_Sleep(0.02);
    }
    return 1;
}

int Pipeline_Close(Installer* installer, double grace) {
    if (installer->pipeline) fclose(installer->pipeline);
    installer->pipeline = nullptr;
    pid_t pid = installer->pipelinePid;
    installer->pipelinePid = 0;
    if (pid <= 0) return -1;
    int status = -1;
    if (Shell_Wait(installer, pid, grace, &status)) return status;
    kill(-pid, SIGTERM);
    if (!Shell_Wait(installer, pid, 2.0, &status)) {
        kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The shell dies at once on the signal, its pipeline a moment later: a
    // job given up is over only when none of it is left (a wget still
    // holding the connection, a dd still writing the card).
    if (!Group_Wait(installer, pid, 2.0)) {
        kill(-pid, SIGKILL);
        Group_Wait(installer, pid, 2.0);
    }
    return status;
}

int Card_Present() {
    FILE* card = fopen(CARD_DEVICE, "rb");
    if (!card) return 0;
    File_CloseSynced(card);
    return 1;
}

int Update_Check(Installer* installer) {
    if (!installer->latestText) {
        FILE* file = fopen(LATEST_FILE, "r");
        if (!file) return 0;
        char* text = static_cast<char*>(Memory_Alloc(5));
        size_t n = fread(text, 1, 4, file);
        text[n] = 0;
        File_CloseSynced(file);
        installer->latestText = text;
    }
    installer->builtinVersion = strtod(BUILT_IN_VERSION, nullptr);
    installer->announcedVersion = strtod(installer->latestText, nullptr);
    return 5;
}

uint64_t Card_Size() {
    int fd = open(CARD_DEVICE, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint64_t size = 0;
    struct stat st;
    if (fstat(fd, &st) == 0) {
        if (S_ISBLK(st.st_mode)) {
            if (ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
        } else if (S_ISREG(st.st_mode)) {
            size = uint64_t(st.st_size);
        }
    }
    close(fd);
    return size;
}

int Download_Start(Installer* installer) {
    if (!Card_Present()) {
        Wait_Enter(installer, STATE_WAIT_CARD);
        return -1;
    }
    if (!Update_Check(installer)) {
        Wait_Enter(installer, STATE_WAIT_NETWORK);
        return -1;
    }
    int index = installer->selectedIndex;
    if (index < 0 || index >= CATALOGUE_SIZE || !CATALOGUE[index].archiveName) return -1;
    const char* archiveName = CATALOGUE[index].archiveName;

    installer->state = STATE_DOWNLOADING;
    installer->totalBytes = 0;
    installer->writtenBytes = 0;
    installer->logLength = -1;
    installer->logHeaderRead = 0;
    installer->logNewest = 0;
    installer->logDone = 0;
    installer->jobError[0] = 0;
    WgetLog_Reset(&installer->wgetLog);
    Size_Probe(installer, archiveName);
    uint64_t card = Card_Size();
    if (installer->totalBytes != 0 && card != 0 && installer->totalBytes > card - std::min(card, CARD_OFFSET)) {
        Card_TooSmall(installer, installer->totalBytes + CARD_OFFSET, card);
        return -1;
    }
    if (!Log_Make() || !Job_DirMake(installer)) {
        installer->state = STATE_START;
        installer->selectedIndex = -1;
        Job_Fail(installer, "The download did not start");
        return -1;
    }
    char refusal[WGET_LINE_SIZE];
    if (DigestList_Check(installer, archiveName, refusal, sizeof refusal) != 0) {
        Job_DirRemove(installer);
        installer->state = STATE_START;
        installer->selectedIndex = -1;
        Job_Fail(installer, refusal);
        return -1;
    }
    char* command = Pipeline_Command(installer, archiveName);
    installer->pipeline = Pipeline_Start(command, &installer->pipelinePid);
    Memory_Free(command);
    installer->downloadStart = Time_Now();

    int fd = installer->pipeline ? Log_Open() : -1;
    installer->progressPipe = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!installer->progressPipe) {
        if (fd >= 0) close(fd);
        Job_Abort(installer, 3.0);
        Job_Fail(installer, "The download did not start");
        return -1;
    }
    installer->lastActivity = Time_Now();
    return 0;
}

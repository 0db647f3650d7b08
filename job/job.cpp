// The job, stepped. Job_Step looks at what the current phase waits for, takes
// whatever is there now and moves on when it can; nothing in a step waits on
// the network, the card or a child. Deadlines are times on the monotonic
// clock that the caller gives each step (job->now), checked at every step,
// so a phase that gets no answer ends on time although no step ever sleeps
// through it, and a test can step through them at once. A child given up
// goes to the retired set, stopped over the following steps (Job_Retire). The job's decisions
// (the verdict, the stall limits, the resume's block, the estimate) are pure
// functions of facts (pipeline.cpp, progress.cpp, resume.cpp); the steps
// here gather the facts and carry the decisions out.
//
// wget's log must never hold wget up: every step takes all the pipe has.
// Lines are assembled across reads and steps (wgetlog.cpp); the first ones
// are the header (connection and response), then the length, then progress.
#include <dirent.h>
#include <fcntl.h>
#include <inttypes.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "build_config.h"
#include "job/fetch.h"
#include "job/cardcheck.h"
#include "job/mapload.h"
#include "job/number.h"
#include "job/record.h"
#include "job/verify.h"

namespace {

constexpr int PROBE_BYTES = 32;
constexpr int PROGRESS_PIPE_BYTES = 1 << 20;
constexpr double LOG_OPEN_SECONDS = 15.0;   // for wget to open its log
constexpr double FIRST_LINE_SECONDS = 1.0;  // for the log's first line
constexpr double HEADER_LINE_SECONDS = 10.0;
constexpr int HEADER_LINES = 3;             // after the URL line
constexpr double ABORT_GRACE = 3.0;         // for a pipeline whose wget has given up
constexpr double FINISH_GRACE = 60.0;       // for the first MiB and the date
constexpr double STAGES_GRACE = 5.0;        // for the stages before the writer to leave their status
constexpr double TERM_GRACE = 2.0;          // between TERM and KILL
constexpr double DRAIN_INTERVAL = 0.1;      // the log is looked at this often
constexpr double COUNT_INTERVAL = 0.25;     // and the count
constexpr double VERIFY_SLICE = 0.02;       // of card reading per step
constexpr double TRY_FIRST_LINE_SECONDS = 5.0;  // a resumed try's first log line
constexpr double CARD_BUSY_SECONDS = 1.0;   // still this long: is it the card?
constexpr double RETIRED_INTERVAL = 0.05;   // a retired process is looked at this often
constexpr double LEAVE_WAIT = 2.0;          // at Job_Free, for a left child to end by itself

void Console_Line(const char* line) {
    printf("%s\n", line);
    fflush(stdout);
}

// The one place the phase changes.
void Phase_Enter(Job* job, JobPhase phase) {
    job->phase = phase;
    job->phaseStart = job->now;
}

void Copy(char* to, size_t size, const char* from) { snprintf(to, size, "%s", from ? from : ""); }

// One retired process at now: what its stop has due sent; true once it is
// done with (reaped, and its group gone or no longer waited for), its slot
// free again. A shell still there after KILL (a stage in the card's I/O)
// stays until it is reaped: never a zombie of ours.
bool Retired_Step(Retired* r, double now) {
    Process* p = &r->process;
    Process_Poll(p);
    bool done = p->ended && (r->leave || !Process_GroupAlive(p) || ProcessStop_GivenUp(&r->stop, now));
    if (done) {
        Process_Release(p);
        return true;
    }
    if (!r->leave)
        if (int signal = ProcessStop_Next(&r->stop, now)) Process_Signal(p, signal);
    return false;
}

void Retired_StepAll(Job* job) {
    for (Retired& r : job->retired)
        if (r.process.pid > 0) Retired_Step(&r, job->now);
}

// Whether a retired process is still being stopped (the left ones are not
// the job's to wait for).
bool Retired_Busy(const Job* job) {
    for (const Retired& r : job->retired)
        if (r.process.pid > 0 && !r.leave) return true;
    return false;
}

bool Retired_Any(const Job* job) {
    for (const Retired& r : job->retired)
        if (r.process.pid > 0) return true;
    return false;
}

// Takes *process into a free slot; null when all are taken.
Retired* Retired_Take(Job* job, Process* process, int leave) {
    for (Retired& r : job->retired) {
        if (r.process.pid > 0) continue;
        r = Retired{};
        r.process = *process;
        r.leave = leave;
        // nothing reads it any more: a child writing to it gets EPIPE
        if (r.process.out >= 0) close(r.process.out);
        r.process.out = -1;
        *process = Process{0, -1, -1, 0};
        return &r;
    }
    return nullptr;
}

// At release: the retired ones stopped the blocking way, the left ones a
// moment given to end by themselves.
void Retired_Finish(Job* job) {
    for (Retired& r : job->retired) {
        if (r.process.pid <= 0) continue;
        if (!r.leave) Process_Stop(&r.process, r.stop.killAt - r.stop.termAt);
        else if (Process_Wait(&r.process, LEAVE_WAIT)) Process_Release(&r.process);
        r.process.pid = 0;  // a left one still running is not ours to kill
    }
}

}  // namespace

void Job_Retire(Job* job, Process* process, double grace) {
    if (process->pid <= 0) {
        Process_Release(process);
        return;
    }
    Retired* r = Retired_Take(job, process, 0);
    if (!r) {
        // more than the set holds is never asked for; should it be, the old way
        Process_Stop(process, grace);
        return;
    }
    ProcessStop_Begin(&r->stop, job->now, 0, grace);
    Retired_Step(r, job->now);
}

void Job_Leave(Job* job, Process* process) {
    if (process->pid > 0 && !Retired_Take(job, process, 1)) Process_Release(process);
}

int Job_Retiring(const Job* job, int32_t pid) {
    for (const Retired& r : job->retired)
        if (pid > 0 && r.process.pid == pid && !r.leave && !ProcessStop_GivenUp(&r.stop, job->now)) return 1;
    return 0;
}

void Pipeline_Members(const Job* job, const char* program, void (*fn)(int pid, char state, void* context),
                      void* context) {
    if (job->pipeline.pid <= 0) return;
    DIR* proc = opendir("/proc");
    if (!proc) return;
    char name[32];
    snprintf(name, sizeof name, "(%.15s)", program);
    while (dirent* e = readdir(proc)) {
        int pid = atoi(e->d_name);
        if (pid <= 0) continue;
        char path[64], stat[512];
        snprintf(path, sizeof path, "/proc/%d/stat", pid);
        FILE* f = fopen(path, "re");
        if (!f) continue;
        size_t n = fread(stat, 1, sizeof stat - 1, f);
        fclose(f);
        stat[n] = 0;
        const char* open = strchr(stat, '(');
        char* close = strrchr(stat, ')');
        if (!open || !close || size_t(close + 1 - open) != strlen(name) || strncmp(open, name, strlen(name)) != 0)
            continue;
        char state = 0;
        int pgrp = 0;
        if (sscanf(close + 1, " %c %*d %d", &state, &pgrp) == 2 && pgrp == job->pipeline.pid) fn(pid, state, context);
    }
    closedir(proc);
}

namespace {

// Whether the writer got the card open (it leaves its first count once it
// has zeroed the image's first MiB): only then can the card hold anything of
// this job's.
bool Writer_Started(const Job* job) {
    char path[64];
    snprintf(path, sizeof path, "%s/%s", job->dir, JOB_COUNT_FILE);
    return job->dir[0] && access(path, F_OK) == 0;
}

// A failure with nothing left running.
void Job_FailNow(Job* job, JobFailure kind, const char* message) {
    if (message != job->message) Copy(job->message, sizeof job->message, message);
    job->failure = kind;
    if (job->wipeCard && Writer_Started(job)) {
        // only the card written is wiped; another one put in is left as it is
        CardSeen seen = Card_Now(&job->card);
        if (seen == CARD_SAME) Card_MakeUnbootable();
        if (seen == CARD_OTHER) Copy(job->message, sizeof job->message, CARD_OTHER_TEXT);
    }
    Phase_Enter(job, JOB_FAILED);
}

void Control_Close(Job* job) {
    if (job->control >= 0) close(job->control);
    job->control = -1;
}

void Stream_Enter(Job* job);

// A failure while the pipeline may still run: it gets grace seconds to end
// by itself, then TERM, then KILL; the job fails once all of it is gone. A
// broken download the resume takes over goes on instead.
void Job_FailStop(Job* job, JobFailure kind, const char* message, double grace) {
    if (Resume_TryFailed(job, kind, message) == RESUME_REFETCH) {
        Stream_Enter(job);  // the writer ends its input and says "written"; the check then waits again
        return;
    }
    Resume_Stop(job);
    Copy(job->message, sizeof job->message, message);
    job->failure = kind;
    // The writer stops at once when its control pipe closes, before the
    // image's first MiB, whatever the rest of the pipeline does.
    Control_Close(job);
    if (job->pipeline.pid <= 0 && job->probe.pid <= 0 && job->fetch.pid <= 0 && job->decodeProbe.pid <= 0 &&
        !Retired_Busy(job)) {
        Job_FailNow(job, kind, message);
        return;
    }
    ProcessStop_Begin(&job->stop, job->now, grace, TERM_GRACE);
    Phase_Enter(job, JOB_STOPPING);
}

void Line_Take(const char* line, void* context);

const char* const NOT_STARTED_SILENT = "The download did not start. Check the network and try again. (no word from wget)";
const char* const NOT_STARTED_HERE =
    "The download did not start. Restart the board and try again. (the pipeline could not be set up)";

// Takes in everything the log holds at this moment, without blocking. A log
// with no writer reads as its end; it is then read at every step but no
// longer waited on (its end would wake the loop at once, for ever).
void Log_Drain(Job* job) {
    if (job->logFd < 0) return;
    static char chunk[64 * 1024];
    size_t total = 0;
    for (;;) {
        ssize_t n = read(job->logFd, chunk, sizeof chunk);
        if (n > 0) {
            job->logEnded = 0;
            WgetLog_Feed(&job->wgetLog, chunk, size_t(n), Line_Take, job);
            total += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) job->logEnded = 1;  // no writer (wget has closed it)
        break;
    }
    job->lastDrain = job->now;
    if (total) job->lastActivity = job->lastDrain;
}

// A stream (again): its stall limits counted from now.
void Stream_Enter(Job* job) {
    Phase_Enter(job, JOB_STREAM);
    job->lastActivity = job->now;
    job->progressSince = job->now;
    job->progressFrom = job->writtenBytes;
}

void Header_Done(Job* job) {
    job->logBytes = 0;
    Stream_Enter(job);
}

// One of the log's first lines: the URL, then with a host name the
// resolver's line, the connect line and the response line.
void Header_Line(Job* job, const char* line) {
    if (job->headerLines < 0) {  // the first line came late: it is the news
        Job_FailStop(job, JOB_FAIL_NETWORK, line[0] ? line : NOT_STARTED_SILENT, ABORT_GRACE);
        return;
    }
    job->headerLines++;
    job->headerDeadline = job->now + HEADER_LINE_SECONDS;
    if (job->headerLines == 1) return;
    char failure[WGET_LINE_SIZE];
    switch (WgetLog_Header(line, failure, sizeof failure)) {
    case WGET_HEADER_RESOLVED: break;
    case WGET_HEADER_CONNECTED: job->headerConnected = 1; break;
    case WGET_HEADER_FAILED: Job_FailStop(job, JOB_FAIL_NETWORK, failure, ABORT_GRACE); return;
    case WGET_HEADER_NOT_FOUND: Job_FailStop(job, JOB_FAIL_NOT_FOUND, "File not found (Error 404)", ABORT_GRACE); return;
    default:
        Resume_Response(job, line);
        Header_Done(job);
        return;
    }
    if (job->headerLines > HEADER_LINES) Header_Done(job);
}

void Line_Take(const char* line, void* context) {
    Job* job = static_cast<Job*>(context);
    if (job->phase == JOB_HEADER) {
        Header_Line(job, line);
        return;
    }
    if (job->phase < JOB_STREAM || job->phase == JOB_DONE || job->phase == JOB_FAILED) return;
    if (job->logLength < 0) {
        WgetLog_Length(line, &job->logLength);
        return;
    }
    if (WgetLog_IsDone(line)) job->logDone = 1;
    int64_t bytes = WgetLog_Progress(line);
    if (bytes > 0) job->logNewest = bytes;
}

// The header's time limits: the first line within a second (else whatever
// comes in the next ten is the news), each next one within ten.
void Header_Step(Job* job) {
    Log_Drain(job);
    if (job->phase != JOB_HEADER) return;
    double now = job->now;
    if (now < job->headerDeadline) return;
    if (job->headerLines == 0) {
        job->headerLines = -1;
        job->headerDeadline = now + HEADER_LINE_SECONDS;
    } else if (job->headerLines < 0) {
        char partial[WGET_LINE_SIZE];
        snprintf(partial, sizeof partial, "%.*s", int(job->wgetLog.length), job->wgetLog.line);
        Job_FailStop(job, JOB_FAIL_NETWORK, partial[0] ? partial : NOT_STARTED_SILENT, ABORT_GRACE);
    } else if (!job->headerConnected) {
        Job_FailStop(job, JOB_FAIL_NETWORK, "Connection timeout (DNS/network problem?)", ABORT_GRACE);
    } else {
        Header_Done(job);
    }
}

}  // namespace

int Job_OpenLog() {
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
    return fd;
}

namespace {

// The log's pipe made afresh: whatever stands at its name (a file that wget
// would append to, a link) goes first, and only a pipe of ours will do.
bool Log_Make() {
    if (unlink(PROGRESS_PIPE) != 0 && errno != ENOENT) return false;
    return mkfifo(PROGRESS_PIPE, 0666) == 0;
}

// The shared names the board's commands write (swallow's count and end
// files) must be plain files or absent: a directory there would fail the job
// only after the whole card is written, a link would be written through. The
// log's pipe is made afresh over whatever stands at its name, but for a
// directory, which cannot be.
bool Shared_NamesSane(char* message, size_t size) {
    for (const char* name : {COUNT_FILE, SWALLOW_END_FILE, PROGRESS_PIPE}) {
        struct stat st;
        if (lstat(name, &st) != 0) {
            if (errno == ENOENT) continue;
        } else if (name == PROGRESS_PIPE ? !S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) {
            continue;
        }
        snprintf(message, size, "Something unexpected is in the installer's way. Restart the board and try again. (%s)",
                 name);
        return false;
    }
    return true;
}

void Job_Launch(Job* job) {
    int control[2];
    if (pipe2(control, O_CLOEXEC) != 0) {
        Job_FailNow(job, JOB_FAIL_BOARD, NOT_STARTED_HERE);
        return;
    }
    JobSettings s = {job->serverHost, job->serverPath, job->archiveName, job->decodeCommand, job->publicKey,
                     job->verifyCard, job->requireSigned};
    char* command = Job_PipelineCommand(&s, job->dir, control[0]);
    // the lock goes along: while anything of this job lives, no other starts
    int keep[2] = {control[0], job->lockFd};
    int started = Process_Start(&job->pipeline, command, PROCESS_OUTPUT, keep, job->lockFd >= 0 ? 2 : 1);
    Memory_Free(command);
    close(control[0]);
    job->control = control[1];
    // From here on every failure ends with the image's first MiB zeroed,
    // also on a card that did not keep what the writer wrote there.
    job->wipeCard = started == 0;
    job->downloadStart = job->now;
    job->lastCount = job->downloadStart;
    job->logFd = started == 0 ? Job_OpenLog() : -1;
    if (started == 0) Resume_Start(job);
    if (job->logFd < 0) {
        Job_FailStop(job, JOB_FAIL_BOARD, NOT_STARTED_HERE, ABORT_GRACE);
        return;
    }
    Phase_Enter(job, JOB_OPENING);
}

void Opening_Step(Job* job) {
    pollfd p = {job->logFd, POLLIN, 0};
    int n = poll(&p, 1, 0);
    if (n > 0 && (p.revents & POLLIN)) {
        Phase_Enter(job, JOB_HEADER);
        job->headerDeadline = job->phaseStart + FIRST_LINE_SECONDS;
        job->lastActivity = job->phaseStart;
        Header_Step(job);
        return;
    }
    // the writer came and went without a word, or never came
    if (n > 0 || job->now - job->phaseStart >= LOG_OPEN_SECONDS)
        Job_FailStop(job, JOB_FAIL_NETWORK, NOT_STARTED_SILENT, ABORT_GRACE);
}

// Starts fetching name from the image's directory into the job's directory
// (as local).
bool Fetch_BeginAs(Job* job, const char* name, const char* local, uint64_t limit) {
    char path[64];
    snprintf(path, sizeof path, "%s/%s", job->dir, local);
    char* url = Std_Format("http://%s%s%s", job->serverHost, job->serverPath, name);
    int started = Fetch_StartInto(&job->fetch, &job->fetchFile, path, url, FETCH_SECONDS);
    Memory_Free(url);
    job->fetchGot = 0;
    job->fetchLimit = limit;
    job->fetchDeadline = job->now + FETCH_SECONDS;
    return started == 0;
}

bool Fetch_Begin(Job* job, const char* name, uint64_t limit) { return Fetch_BeginAs(job, name, name, limit); }

FetchResult Fetch_Pass(Job* job) {
    return Fetch_StepInto(&job->fetch, &job->fetchFile, job->fetchLimit, &job->fetchGot, job->fetchDeadline, job->now);
}

const char* const NO_KEY =
    "This image cannot be checked. Install a build with a signing key. (this build has no key)";
const char* const LIST_NOT_FETCHED =
    "The image's checksum list could not be fetched. Try again later. (SHA256SUMS broken off or too large)";
const char* const LIST_NOT_SIGNED =
    "The image's checksum list is not signed for this build. Ask its publisher. (no SHA256SUMS.minisig)";

void Map_Begin(Job* job);

void List_Begin(Job* job) {
    if (!job->publicKey[0]) {
        if (job->requireSigned) Job_FailNow(job, JOB_FAIL_IMAGE, NO_KEY);
        else Map_Begin(job);
        return;
    }
    if (!Fetch_Begin(job, JOB_LIST_FILE, LIST_LIMIT)) {
        Job_FailNow(job, JOB_FAIL_NETWORK, LIST_NOT_FETCHED);
        return;
    }
    Phase_Enter(job, JOB_LIST);
}

void List_Step(Job* job) {
    FetchResult r = Fetch_Pass(job);
    if (r == FETCH_RUNNING) return;
    if (r == FETCH_ABSENT) {
        ListPlace place = {job->serverPath, job->archiveName, LIST_SERIAL_FILE, MIN_LIST_SERIAL};
        char message[WGET_LINE_SIZE];
        if (DigestList_Absent(&place, job->requireSigned, message, sizeof message) != 0)
            Job_FailNow(job, JOB_FAIL_IMAGE, message);
        else Map_Begin(job);
        return;
    }
    if (r == FETCH_BROKEN) {
        Job_FailNow(job, JOB_FAIL_NETWORK, LIST_NOT_FETCHED);
        return;
    }
    if (!Fetch_Begin(job, JOB_SIGNATURE_FILE, SIGNATURE_LIMIT)) {
        Job_FailNow(job, JOB_FAIL_NETWORK, LIST_NOT_SIGNED);
        return;
    }
    Phase_Enter(job, JOB_SIGNATURE);
}

void Signature_Step(Job* job) {
    FetchResult r = Fetch_Pass(job);
    if (r == FETCH_RUNNING) return;
    char list[64], signature[80], message[WGET_LINE_SIZE];
    snprintf(list, sizeof list, "%s/%s", job->dir, JOB_LIST_FILE);
    snprintf(signature, sizeof signature, "%s/%s", job->dir, JOB_SIGNATURE_FILE);
    if (r != FETCH_OK) {
        Job_FailNow(job, JOB_FAIL_IMAGE, LIST_NOT_SIGNED);
        return;
    }
    ListPlace place = {job->serverPath, job->archiveName, LIST_SERIAL_FILE, MIN_LIST_SERIAL, job->totalBytes};
    if (DigestList_Verify(job->publicKey, list, signature, &place, &job->list, message, sizeof message) != 0) {
        job->list = ListCheck{};
        Job_FailNow(job, JOB_FAIL_IMAGE, message);
        return;
    }
    if (job->list.archive[0])
        printf(" ++++ Signed checksum of %s as served: %s ++++\n", job->archiveName, job->list.archive);
    if (job->list.image[0]) printf(" ++++ Signed checksum of %s: %s ++++\n", job->archiveName, job->list.image);
    printf(" ++++ Checksum list serial %s ++++\n", job->list.serial);
    fflush(stdout);
    job->listVerified = 1;
    Map_Begin(job);
}

// The image's block map beside the archive, under the name bmaptool copy
// looks for first; within the list's size and time limits. None on the
// server (or no answer): every byte is written, as without maps. The map is
// checked whole before the pipeline starts, so a bad one leaves the card as
// it was; only a map that is used stays in the job's directory.
void Map_Name(const Job* job, char* name, size_t size) { BlockMap_Name(job->archiveName, job->mapName, name, size); }

void Map_Begin(Job* job) {
    char name[300];
    Map_Name(job, name, sizeof name);
    if (!Fetch_BeginAs(job, name, JOB_MAP_FILE, BLOCKMAP_SIZE_LIMIT)) {
        Job_FailNow(job, JOB_FAIL_BOARD, "The image's block map could not be fetched, so nothing was written. Try again.");
        return;
    }
    Phase_Enter(job, JOB_MAP);
}

void Card_TooSmall(Job* job, uint64_t needed, uint64_t card);

// No map under this name: the next name asked for (true), or none found.
bool Map_Absent(Job* job, const char* path) {
    char name[300];
    unlink(path);
    if (BlockMap_Name(job->archiveName, ++job->mapName, name, sizeof name)) {
        Map_Begin(job);
        return true;
    }
    printf(" ++++ No block map beside %s: every byte is written ++++\n", job->archiveName);
    fflush(stdout);
    return false;
}

void Map_Step(Job* job) {
    if (job->validator.state == VALIDATOR_ASKING) {
        if (Validator_Step(job)) Job_Launch(job);
        return;
    }
    FetchResult r = Fetch_Pass(job);
    if (r == FETCH_RUNNING) return;
    char name[300], path[64], list[64], message[WGET_LINE_SIZE], detail[64];
    Map_Name(job, name, sizeof name);
    snprintf(path, sizeof path, "%s/%s", job->dir, JOB_MAP_FILE);
    snprintf(list, sizeof list, "%s/%s", job->dir, JOB_LIST_FILE);
    if (r == FETCH_BROKEN) {
        unlink(path);
        if (job->fetchGot > BLOCKMAP_SIZE_LIMIT) snprintf(detail, sizeof detail, "over %zu bytes", BLOCKMAP_SIZE_LIMIT);
        else snprintf(detail, sizeof detail, "cut off after %" PRIu64 " bytes", job->fetchGot);
        snprintf(message, sizeof message,
                 "The image's block map could not be fetched whole, so nothing was written. Try again. (%.80s: %.40s)",
                 name, detail);
        Job_FailNow(job, JOB_FAIL_NETWORK, message);
        return;
    }
    if (r == FETCH_ABSENT && Map_Absent(job, path)) return;
    int used = r == FETCH_OK ? BlockMap_Load(path, job->listVerified ? list : nullptr, name, job->totalBytes,
                                              job->requireSigned, &job->map, message, sizeof message)
                             : 0;
    if (used < 0) {
        unlink(path);
        Job_FailNow(job, JOB_FAIL_IMAGE, message);
        return;
    }
    if (used == 0) {
        unlink(path);
    } else {
        if (job->totalBytes == 0) job->totalBytes = job->map->imageSize;
        printf(" ++++ Block map %s: %" PRIu64 " of %" PRIu64 " bytes mapped ++++\n", name, job->map->mappedBytes,
               job->map->imageSize);
        fflush(stdout);
        uint64_t card = Card_Size();
        if (card != 0 && job->totalBytes > card - std::min(card, CARD_OFFSET)) {
            Card_TooSmall(job, job->totalBytes + CARD_OFFSET, card);
            return;
        }
    }
    // the archive's validator first, so that the stream is of that version or a newer one
    if (!Validator_Begin(job)) Job_Launch(job);
}

// "7.9 GB" in tenths of 10^9 bytes, "72 MB" below 1 GB: rounded up for what
// is needed and down for what the card holds, so the two never read the same.
void Size_Text(uint64_t bytes, bool up, char* text, size_t size) {
    uint64_t mb = (bytes + (up ? 999999 : 0)) / 1000000;
    if (mb < 1000) {
        snprintf(text, size, "%" PRIu64 " MB", mb);
        return;
    }
    uint64_t tenths = (bytes + (up ? 99999999 : 0)) / 100000000;
    snprintf(text, size, "%" PRIu64 ".%" PRIu64 " GB", tenths / 10, tenths % 10);
}

void Card_TooSmall(Job* job, uint64_t needed, uint64_t card) {
    char neededText[32], cardText[32], text[WGET_LINE_SIZE];
    Size_Text(needed, true, neededText, sizeof neededText);
    Size_Text(card, false, cardText, sizeof cardText);
    snprintf(text, sizeof text, "The card is too small for this image. Use a larger card. (this image needs %s; "
             "the card holds %s)", neededText, cardText);
    Job_FailNow(job, JOB_FAIL_CARD, text);
}

void Dir_Remove(Job* job) {
    if (!job->dir[0]) return;
    char path[64];
    for (int i = 0; i < JOB_STAGES; i++) {
        snprintf(path, sizeof path, "%s/status.%s", job->dir, JOB_STAGE_NAMES[i]);
        unlink(path);
    }
    snprintf(path, sizeof path, "%s/status.%s", job->dir, DIGEST_STAGE);
    unlink(path);
    for (const char* name : {JOB_DIGEST_FILE, JOB_LIST_FILE, JOB_SIGNATURE_FILE, JOB_FINISH_FILE, JOB_COUNT_FILE,
                             JOB_HEAD_FILE, JOB_COUNT_SPARE_FILE, JOB_ARCHIVE_FILE, JOB_MAP_FILE, JOB_INPUT_FILE,
                             JOB_INDEX_HEAD_FILE, JOB_INDEX_TAIL_FILE, VALIDATOR_FILE}) {
        snprintf(path, sizeof path, "%s/%s", job->dir, name);
        unlink(path);
    }
    rmdir(job->dir);
    job->dir[0] = 0;
}

// What a job killed with the installer left in /tmp (its directory with the
// held first MiB), swept by the next job, which holds the lock: so none of
// them can be a living job's. Only our own directories, never through a link.
void Dirs_Sweep() {
    DIR* tmp = opendir("/tmp");
    if (!tmp) return;
    const char* prefix = strrchr(JOB_DIR_TEMPLATE, '/') + 1;
    size_t stem = strlen(prefix) - 6;  // without the XXXXXX
    while (dirent* e = readdir(tmp)) {
        if (strncmp(e->d_name, prefix, stem) != 0 || strlen(e->d_name) != stem + 6) continue;
        char path[JOB_DIR_SIZE];
        if (snprintf(path, sizeof path, "/tmp/%.*s", int(stem + 6), e->d_name) >= int(sizeof path)) continue;
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
        Job dead{};
        Copy(dead.dir, sizeof dead.dir, path);
        Dir_Remove(&dead);
    }
    closedir(tmp);
}

// The card's device numbers ("179:0") and its partitions' (from sysfs,
// where the kernel lists them: mmcblk0p1 and on), at most max of them.
int Card_Numbers(char numbers[][16], int max) {
    int n = 0;
    struct stat st;
    if (stat(CARD_DEVICE, &st) == 0 && S_ISBLK(st.st_mode))
        snprintf(numbers[n++], 16, "%u:%u", major(st.st_rdev), minor(st.st_rdev));
    const char* base = strrchr(CARD_DEVICE, '/') + 1;
    char path[128];
    snprintf(path, sizeof path, "/sys/block/%s", base);
    DIR* dir = opendir(path);
    if (!dir) return n;
    while (dirent* e = readdir(dir)) {
        if (n >= max || strncmp(e->d_name, base, strlen(base)) != 0) continue;
        char file[400];
        snprintf(file, sizeof file, "%s/%s/dev", path, e->d_name);
        FILE* f = fopen(file, "re");
        if (!f) continue;
        if (fgets(numbers[n], 16, f)) {
            numbers[n][strcspn(numbers[n], "\n")] = 0;
            n++;
        }
        fclose(f);
    }
    closedir(dir);
    return n;
}

// A mount's source that names the card or one of its partitions (mmcblk0p1).
bool Card_Named(const char* source) {
    size_t n = strlen(CARD_DEVICE);
    if (strncmp(source, CARD_DEVICE, n) != 0) return false;
    const char* rest = source + n;
    if (*rest == 0) return true;
    if (*rest != 'p' || !rest[1]) return false;
    for (rest++; *rest; rest++)
        if (*rest < '0' || *rest > '9') return false;
    return true;
}

// Whether the card or a partition of it is mounted (the board's own root,
// booted from the card, reads as /dev/root: its device number tells), with
// what is mounted where in the message.
bool Card_Mounted(char* message, size_t size) {
    char numbers[64][16];
    int count = Card_Numbers(numbers, 64);
    FILE* f = fopen("/proc/self/mountinfo", "re");
    if (!f) return false;
    char line[4096];
    bool found = false, lineStart = true;
    while (!found && fgets(line, sizeof line, f)) {
        bool whole = strchr(line, '\n') != nullptr;
        bool take = lineStart;
        lineStart = whole;
        if (!take) continue;
        // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS... - TYPE SOURCE ...
        char number[32] = "", point[1024] = "", source[1024] = "";
        if (sscanf(line, "%*s %*s %31s %*s %1023s", number, point) != 2) continue;
        const char* dash = strstr(line, " - ");
        if (!dash || sscanf(dash + 3, "%*s %1023s", source) != 1) continue;
        bool ours = Card_Named(source);
        for (int i = 0; i < count && !ours; i++) ours = strcmp(number, numbers[i]) == 0;
        if (!ours) continue;
        Card_InUseText(source, point, message, size);
        found = true;
    }
    fclose(f);
    return found;
}

// The end of a good job, once the card that answers now is the one written.
void Job_Finish(Job* job) {
    if (const char* text = Card_Text(Card_Now(&job->card), CARD_AFTER_COMMIT)) {
        // not the card written: it is left as it is
        job->wipeCard = 0;
        Job_FailNow(job, JOB_FAIL_CARD, text);
        return;
    }
    // the board's sync of every file system, as the pipeline had it: beside,
    // never waited for nor stopped, and without the lock (the writer synced
    // the card). The shell puts sync in the background and ends at once; the
    // job reaps the shell, sync goes on as init's, in the shell's group,
    // which is never signalled.
    Process sync = {0, -1, -1, 0};
    if (Process_Start(&sync, "sync &", 0) == 0) Job_Leave(job, &sync);
    // said only of a job that ended well: a failed one never reads as finished
    Console_Line(" ++++ Finished. ++++ : Please reboot.");
    Phase_Enter(job, JOB_DONE);
}

// After the probe: the card must hold the image; then the job's pipe and
// directory, and the list where the build checks one.
void Job_Prepare(Job* job) {
    uint64_t card = Card_Size();
    if (job->totalBytes != 0 && card != 0 && job->totalBytes > card - std::min(card, CARD_OFFSET)) {
        Card_TooSmall(job, job->totalBytes + CARD_OFFSET, card);
        return;
    }
    if (job->lockFd >= 0) Dirs_Sweep();
    char message[WGET_LINE_SIZE];
    if (Card_Mounted(message, sizeof message)) {
        Job_FailNow(job, JOB_FAIL_CARD, message);
        return;
    }
    if (!Shared_NamesSane(message, sizeof message)) {
        Job_FailNow(job, JOB_FAIL_BOARD, message);
        return;
    }
    char dir[JOB_DIR_SIZE];
    Copy(dir, sizeof dir, JOB_DIR_TEMPLATE);
    if (!Log_Make() || !mkdtemp(dir)) {
        Job_FailNow(job, JOB_FAIL_BOARD, NOT_STARTED_HERE);
        return;
    }
    Copy(job->dir, sizeof job->dir, dir);
    List_Begin(job);
}

void Probe_End(Job* job) {
    if (job->probeBytes > 0) {
        job->probeText[job->probeBytes] = 0;
        uint64_t size = 0;
        if (Bytes_Parse(job->probeText, &size)) {
            job->totalBytes = size;
            printf("Aquire size %" PRIu64 " for http://%s%s%s\n", job->totalBytes, job->serverHost,
                   job->serverPath, job->archiveName);
        } else {
            // no size but news (a full /tmp): said as it came, the size unknown
            job->totalBytes = 0;
            printf("Size probe: %.*s\n", int(strcspn(job->probeText, "\n")), job->probeText);
        }
        fflush(stdout);
    }
    Job_Prepare(job);
}

// The decode stage, chosen beside the size probe (a probe of the board's xz
// that takes ms); one still running at the size probe's limit is stopped and
// plain xzcat used. True once chosen.
bool Decode_Ready(Job* job) {
    Process* p = &job->decodeProbe;
    if (job->decodeCommand[0]) return true;
    bool late = job->now - job->phaseStart >= PROBE_SECONDS;
    if (p->pid > 0 && !Process_Poll(p) && !late) return false;
    Decode_Chosen(p, Decode_MemoryCap(), job->decodeCommand, sizeof job->decodeCommand);
    if (p->pid > 0) Process_Release(p);
    return true;
}

// What the probe prints, at most PROBE_BYTES, until it ends or its limit
// passes; a probe still running then is stopped (TERM, so that its script
// cleans up after itself, then KILL), beside the frame loop, and the size is
// unknown.
void Probe_Step(Job* job) {
    char scratch[256];
    for (;;) {
        bool keep = job->probeBytes < PROBE_BYTES && job->stop.termAt == 0;
        int n = Process_Read(&job->probe, keep ? job->probeText + job->probeBytes : scratch,
                             keep ? size_t(PROBE_BYTES - job->probeBytes) : sizeof scratch);
        if (n <= 0) break;
        if (keep) job->probeBytes += n;
    }
    double now = job->now;
    if (job->stop.termAt != 0) {
        if (!Process_StopStep(&job->probe, &job->stop, now)) return;
        job->stop = ProcessStop{};
        Decode_Ready(job);  // long past its limit: chosen now
        job->probeBytes = 0;
        Job_Prepare(job);
        return;
    }
    if (Process_Poll(&job->probe) && job->probe.out < 0) {
        if (!Decode_Ready(job)) return;
        Process_Release(&job->probe);
        Probe_End(job);
        return;
    }
    if (now - job->phaseStart < PROBE_SECONDS) return;
    ProcessStop_Begin(&job->stop, now, 0, TERM_GRACE);
    Process_Signal(&job->probe, ProcessStop_Next(&job->stop, now));
    printf("Size probe gave up after %.0f s: size unknown\n", PROBE_SECONDS);
    fflush(stdout);
}

// Whether the writer is inside the card's I/O (the kernel's D state): then
// it holds the stream back, not the network.
bool Writer_OnCard(const Job* job) {
    bool onCard = false;
    Pipeline_Members(job, WRITER_PROGRAM, [](int, char state, void* context) {
        if (state == 'D') *static_cast<bool*>(context) = true;
    }, &onCard);
    return onCard;
}

// The writer's count (its file in the job's directory), for the bar; while
// it stands still, whether the card is what holds it.
void Count_Take(Job* job) {
    double now = job->now;
    job->lastCount = now;
    char path[64];
    snprintf(path, sizeof path, "%s/%s", job->dir, JOB_COUNT_FILE);
    uint64_t v = Count_ReadFile(path);
    if (v == 0 || v == job->writtenBytes) {
        job->cardBusy = now - job->lastActivity >= CARD_BUSY_SECONDS && Writer_OnCard(job);
        return;
    }
    job->cardBusy = 0;
    job->lastActivity = now;
    job->writtenBytes = v;
}

// The log's progress: the newest count since the last step, the end.
void Log_Take(Job* job) {
    if (job->logLength < 0 || job->logBytes >= job->logLength) return;
    if (job->logDone) {
        Console_Line(" ++++ Download done, syncing ++++");
        job->logBytes = job->logLength;
    } else if (job->logNewest > 0) {
        job->logBytes = job->logNewest;
        job->logNewest = 0;
    }
}

// The writer's lines on its standard output: "written BYTES" once the stream
// is on the card, "committed" once the first MiB is.
void Writer_Line(Job* job, const char* line) {
    size_t word = strlen(WRITER_WRITTEN_WORD);
    if (strncmp(line, WRITER_WRITTEN_WORD, word) == 0 && line[word] == ' ') {
        uint64_t bytes = 0;
        if (Bytes_Parse(line + word + 1, &bytes)) {
            job->writerDone = 1;
            job->writerCount = bytes;
        }
    } else if (strcmp(line, WRITER_COMMITTED_WORD) == 0) {
        job->committed = 1;
    }
}

void Writer_Read(Job* job) {
    char chunk[256];
    int n;
    while ((n = Process_Read(&job->pipeline, chunk, sizeof chunk)) > 0) {
        for (int i = 0; i < n; i++) {
            char c = chunk[i];
            if (c != '\n') {
                if (job->writerLineLength < int(sizeof job->writerLine) - 1) job->writerLine[job->writerLineLength++] = c;
                continue;
            }
            job->writerLine[job->writerLineLength] = 0;
            Writer_Line(job, job->writerLine);
            job->writerLineLength = 0;
        }
    }
}

// The verdict over the first stages, from what the job's directory, the
// card and swallow's count say now.
JobFailure Pipeline_Verdict(const Job* job, int stages, int shellCode, char* message, size_t size) {
    VerdictFacts facts;
    Verdict_Gather(job->dir, stages, shellCode, job->totalBytes, job->writerCount, &facts);
    return Job_Verdict(&facts, message, size);
}

// The pipeline ended before its writer had the stream on the card: the
// stages say why.
void Pipeline_Ended(Job* job) {
    int shellStatus = job->pipeline.status;
    Process_Release(&job->pipeline);
    char message[WGET_LINE_SIZE];
    JobFailure kind = Pipeline_Verdict(job, JOB_STAGES, Process_ExitCode(shellStatus), message, sizeof message);
    if (kind == JOB_FAIL_NONE)
        Job_FailStop(job, JOB_FAIL_BOARD, "The install stopped unexpectedly. Try again. (no word from the writer)", 0.0);
    else Job_FailStop(job, kind, message, 0.0);
}

void Stream_Step(Job* job) {
    Log_Drain(job);
    Resume_Poll(job);
    Log_Take(job);
    Writer_Read(job);
    if (job->now - job->lastCount >= COUNT_INTERVAL || job->writerDone) Count_Take(job);
    if (job->writerDone) {
        job->writtenBytes = job->writerCount;
        Phase_Enter(job, JOB_CHECK);
        job->deadline = job->phaseStart + STAGES_GRACE;
        return;
    }
    if (Process_Poll(&job->pipeline)) {
        Pipeline_Ended(job);
        return;
    }
    double now = job->now;
    if (job->progressSince == 0) job->progressSince = now;  // a stream entered from outside
    switch (Stream_Judge(now, job->lastActivity, job->progressSince, job->progressFrom, job->writtenBytes)) {
    case STREAM_MOVING: break;
    case STREAM_NEXT_WINDOW:
        job->progressSince = now;
        job->progressFrom = job->writtenBytes;
        break;
    case STREAM_SILENT:
        Job_FailStop(job, JOB_FAIL_NETWORK, "The download stalled. Check the network and try again. (no data for 20 s)",
                     0.0);
        break;
    case STREAM_TRICKLE:
        Job_FailStop(job, JOB_FAIL_NETWORK,
                     "The download stalled. Check the network and try again. (under 64 KiB in 60 s)", 0.0);
        break;
    }
}

// The card holds something that must not boot: its start is wiped.
void Job_Refuse(Job* job, JobFailure kind, const char* message) {
    job->wipeCard = 1;
    Job_FailNow(job, kind, message);
}

void Commit_Begin(Job* job) {
    char commit[16];
    int length = snprintf(commit, sizeof commit, "%s\n", WRITER_COMMIT_WORD);
    bool sent = job->control >= 0 && write(job->control, commit, size_t(length)) == length;
    if (!sent) {
        Job_FailStop(job, JOB_FAIL_CARD, "The install stopped before the image's start was written. Install again. "
                          "(the writer had gone)", 0.0);
        return;
    }
    Phase_Enter(job, JOB_COMMIT);
    job->deadline = job->phaseStart + FINISH_GRACE;
}

void Job_Path(const Job* job, const char* name, char* path, size_t size) {
    snprintf(path, size, "%s/%s", job->dir, name);
}

// The stream is on the card but for its first MiB: every stage's word, the
// counts, the stream against the signed list; then the read-back of the rest
// (verifyCard), or the commit.
void Check_Step(Job* job) {
    Log_Drain(job);
    if (Resume_Check(job) == RESUME_WAIT) {
        Phase_Enter(job, JOB_WAITING);
        return;
    }
    bool digestDue = job->publicKey[0] && !Job_DigestEnded(job->dir);
    if ((!Job_StagesEnded(job->dir, JOB_STAGES - 1) || digestDue) && job->now < job->deadline) return;
    char message[WGET_LINE_SIZE];
    JobFailure kind = Pipeline_Verdict(job, JOB_STAGES - 1, -1, message, sizeof message);
    if (kind != JOB_FAIL_NONE) {
        Job_FailStop(job, kind, message, 0.0);
        return;
    }
    if (Job_StageStatus(job->dir, JOB_STAGE_NAMES[2]) == SWALLOW_SIDE_FILES_LOST)
        printf(" ++++ Warning: swallow could not write %s or %s; the stream passed whole ++++\n", COUNT_FILE,
               SWALLOW_END_FILE);
    char digestPath[64], headPath[64];
    Job_Path(job, JOB_DIGEST_FILE, digestPath, sizeof digestPath);
    Job_Path(job, JOB_HEAD_FILE, headPath, sizeof headPath);
    ListCheck list = job->list;
    if (Resume_Partial(job) && list.image[0] && list.archive[0]) {
        // resumed midway: the archive was never seen whole; the decoded
        // image's line checks what was written
        printf(" ++++ Resumed: the archive's own digest cannot be taken; the image's is checked ++++\n");
        list.archive[0] = 0;
    }
    if (DigestList_Match(&list, job->dir, job->archiveName, message, sizeof message) != 0) {
        Job_FailStop(job, JOB_FAIL_IMAGE, message, 0.0);
        return;
    }
    if (const char* text = Card_Text(Card_Now(&job->card), CARD_BEFORE_READBACK)) {
        Job_FailStop(job, JOB_FAIL_CARD, text, 0.0);
        return;
    }
    if (!job->verifyCard) {
        Commit_Begin(job);
        return;
    }
    job->verify = job->map ? Verify_StartMapped(job->map, headPath, job->now, message, sizeof message)
                           : Verify_Start(digestPath, headPath, job->writerCount, job->now, message, sizeof message);
    if (!job->verify) {
        Job_FailStop(job, JOB_FAIL_CARD, message, 0.0);
        return;
    }
    if (job->totalBytes == 0) job->totalBytes = job->writerCount;
    job->verifyBytes = 0;
    job->verifyStart = job->now;
    // The download's log is over with its pipeline; only the card is read now.
    job->logLength = -1;
    job->logBytes = -1;
    Phase_Enter(job, JOB_VERIFY);
    Console_Line(" ++++ Verifying the card ++++");
}

void Verify_Pass(Job* job) {
    char message[WGET_LINE_SIZE];
    int result = Verify_Step(job->verify, job->now, job->clock, VERIFY_SLICE, message, sizeof message);
    job->verifyBytes = Verify_Done(job->verify);
    if (result == 0) return;
    Verify_Free(job->verify);
    job->verify = nullptr;
    if (job->phase == JOB_HEAD) {
        if (result < 0) {
            Job_Refuse(job, JOB_FAIL_CARD, message);
            return;
        }
        Job_Finish(job);
        return;
    }
    if (result < 0) {
        Job_FailStop(job, JOB_FAIL_CARD, message, 0.0);
        return;
    }
    Console_Line(" ++++ Card verified ++++");
    if (const char* text = Card_Text(Card_Now(&job->card), CARD_AFTER_READBACK)) {
        Job_FailStop(job, JOB_FAIL_CARD, text, 0.0);
        return;
    }
    Commit_Begin(job);
}

// The writer writes the first MiB; then the pipeline's last steps (the date,
// the sync) within their grace; then what every stage says.
void Commit_Step(Job* job) {
    Log_Drain(job);
    Writer_Read(job);
    if (!Process_Poll(&job->pipeline) && job->now < job->deadline) return;
    if (!job->pipeline.ended) {
        // the first MiB may be half written: stopped beside the loop, then wiped
        job->wipeCard = 1;
        Job_FailStop(job, JOB_FAIL_CARD, "Writing the card did not finish. Try again, or try another card. "
                          "(its last steps took over 60 s)", 0.0);
        return;
    }
    int shellStatus = job->pipeline.status;
    Process_Release(&job->pipeline);
    Control_Close(job);
    if (const char* text = Card_Text(Card_Now(&job->card), CARD_AFTER_COMMIT)) {
        Job_Refuse(job, JOB_FAIL_CARD, text);
        return;
    }
    char message[WGET_LINE_SIZE];
    JobFailure kind = Pipeline_Verdict(job, JOB_STAGES, Process_ExitCode(shellStatus), message, sizeof message);
    if (kind == JOB_FAIL_NONE && !job->committed) {
        kind = JOB_FAIL_CARD;
        snprintf(message, sizeof message, "Writing the card failed. Try again, or try another card. (not committed)");
    }
    if (kind != JOB_FAIL_NONE) {
        Job_Refuse(job, kind, message);
        return;
    }
    if (!job->verifyCard) {
        Job_Finish(job);
        return;
    }
    char headPath[64];
    Job_Path(job, JOB_HEAD_FILE, headPath, sizeof headPath);
    job->verify = Verify_StartHead(headPath, job->now, message, sizeof message);
    if (!job->verify) {
        Job_Refuse(job, JOB_FAIL_CARD, message);
        return;
    }
    Phase_Enter(job, JOB_HEAD);
}

// Every process of the job that still runs: the probe, a fetch, the pipeline.
bool Job_Alive(Job* job) {
    bool alive = false;
    for (Process* p : {&job->probe, &job->decodeProbe, &job->fetch, &job->pipeline}) {
        if (p->pid <= 0) continue;
        Process_Poll(p);
        if (p->ended && !Process_GroupAlive(p)) Process_Release(p);
        else alive = true;
    }
    return alive;
}

void Job_SignalAll(Job* job, int signal) {
    for (Process* p : {&job->probe, &job->decodeProbe, &job->fetch, &job->pipeline})
        if (p->pid > 0) Process_Signal(p, signal);
}

void Stopping_Step(Job* job) {
    Log_Drain(job);
    double now = job->now;
    if ((!Job_Alive(job) && !Retired_Busy(job)) || ProcessStop_GivenUp(&job->stop, now)) {
        for (Process* p : {&job->probe, &job->decodeProbe, &job->fetch, &job->pipeline}) Process_Release(p);
        Job_FailNow(job, job->failure, job->message);
        return;
    }
    int signal = ProcessStop_Next(&job->stop, now);
    if (signal) Job_SignalAll(job, signal);
}

// Everything of the job closed and removed; nothing runs after this.
void Job_Release(Job* job) {
    if (job->probe.pid > 0) Process_Stop(&job->probe, 0.5);
    if (job->decodeProbe.pid > 0) Process_Stop(&job->decodeProbe, 0.5);
    if (job->fetch.pid > 0) Process_Stop(&job->fetch, 0.5);
    if (job->fetchFile >= 0) close(job->fetchFile);
    job->fetchFile = -1;
    Control_Close(job);
    if (job->pipeline.pid > 0) Process_Stop(&job->pipeline, TERM_GRACE);
    if (job->lockFd >= 0) close(job->lockFd);
    job->lockFd = -1;
    Verify_Free(job->verify);
    job->verify = nullptr;
    Resume_Free(job);
    if (job->logFd >= 0) close(job->logFd);
    job->logFd = -1;
    // a retired process may still write there (Job_Free removes it after them)
    if (!Retired_Busy(job)) Dir_Remove(job);
}

// A resumed try's pipeline runs: its log is read from its first line again,
// and the pause is no time of the download's (the estimate goes on from
// where it was).
void Try_Begin(Job* job) {
    job->downloadStart += job->now - job->phaseStart;
    job->writerDone = 0;
    job->writerLineLength = 0;
    WgetLog_Reset(&job->wgetLog);
    job->headerLines = 0;
    job->headerConnected = 0;
    job->logLength = -1;
    job->logBytes = -1;
    job->logNewest = 0;
    job->logDone = 0;
    Phase_Enter(job, JOB_HEADER);
    job->headerDeadline = job->now + TRY_FIRST_LINE_SECONDS;
    job->lastActivity = job->now;
}

void Waiting_Step(Job* job) {
    switch (Resume_Step(job)) {
    case RESUME_TRY: Try_Begin(job); break;
    case RESUME_GIVE_UP: Job_FailStop(job, JOB_FAIL_BOARD, job->message, 0.0); break;
    default: break;
    }
}

// One installer at a time. Where there is no /run to keep the lock in, the
// job goes on without it.
bool Job_Lock(Job* job) {
    int fd = open(JOB_LOCK_FILE, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    job->lockFd = fd;
    return true;
}

}  // namespace

Job* Job_Start(const JobSettings* s, double now) {
    Job* job = static_cast<Job*>(Memory_Alloc(sizeof(Job)));
    memset(job, 0, sizeof *job);
    job->now = now;
    Copy(job->serverHost, sizeof job->serverHost, s->serverHost);
    Copy(job->serverPath, sizeof job->serverPath, s->serverPath);
    Copy(job->archiveName, sizeof job->archiveName, s->archiveName);
    Copy(job->decodeCommand, sizeof job->decodeCommand, s->decodeCommand);
    Copy(job->publicKey, sizeof job->publicKey, s->publicKey);
    job->verifyCard = s->verifyCard;
    job->requireSigned = s->requireSigned;
    job->clock = s->clock ? s->clock : Time_Now;
    for (Process* p : {&job->probe, &job->decodeProbe, &job->fetch, &job->pipeline}) {
        p->out = -1;
        p->status = -1;
    }
    job->fetchFile = -1;
    job->logFd = -1;
    job->control = -1;
    job->lockFd = -1;
    job->logLength = -1;
    job->logBytes = -1;
    WgetLog_Reset(&job->wgetLog);
    Phase_Enter(job, JOB_PROBE);
    Card_Identity(&job->card);
    if (!Job_Lock(job)) {
        Job_FailNow(job, JOB_FAIL_BOARD, "The card is busy. Wait for the other installer to finish. (another installer is writing it)");
        return job;
    }
    if (!job->decodeCommand[0]) Decode_ProbeStart(&job->decodeProbe, Decode_MemoryCap());
    char* probe = Job_ProbeCommand(job->serverHost, job->serverPath, job->archiveName);
    int started = Process_Start(&job->probe, probe, PROCESS_OUTPUT);
    Memory_Free(probe);
    if (started != 0) {
        fflush(stdout);
        if (Decode_Ready(job)) Job_Prepare(job);  // else once the decoder is chosen (Probe_Step)
    }
    return job;
}

int Job_Step(Job* job, double now) {
    if (job->pausedAt != 0) return JOB_RUNNING;
    job->now = now;
    Retired_StepAll(job);
    switch (job->phase) {
    case JOB_PROBE: Probe_Step(job); break;
    case JOB_LIST: List_Step(job); break;
    case JOB_SIGNATURE: Signature_Step(job); break;
    case JOB_MAP: Map_Step(job); break;
    case JOB_OPENING: Opening_Step(job); break;
    case JOB_HEADER: Header_Step(job); break;
    case JOB_STREAM: Stream_Step(job); break;
    case JOB_CHECK: Check_Step(job); break;
    case JOB_VERIFY:
    case JOB_HEAD: Verify_Pass(job); break;
    case JOB_COMMIT: Commit_Step(job); break;
    case JOB_STOPPING: Stopping_Step(job); break;
    case JOB_WAITING: Waiting_Step(job); break;
    case JOB_DONE:
    case JOB_FAILED: break;
    }
    if (job->phase == JOB_DONE || job->phase == JOB_FAILED) {
        Job_Release(job);
        return job->phase == JOB_DONE ? JOB_SUCCEEDED : JOB_FAILURE;
    }
    return JOB_RUNNING;
}

void Job_Cancel(Job* job, const char* message, double now) {
    if (!job || job->phase == JOB_DONE || job->phase == JOB_FAILED) return;
    job->now = now;
    // once the first MiB is being written, only a wipe makes the card safe
    if (job->phase == JOB_COMMIT || job->phase == JOB_HEAD) job->wipeCard = 1;
    if (job->phase == JOB_STOPPING) {
        // already on its way out: at once now, and with this news
        Copy(job->message, sizeof job->message, message);
        job->failure = JOB_FAIL_STOPPED;
        job->stop.termAt = std::min(job->stop.termAt, now);
        return;
    }
    if (job->fetchFile >= 0) close(job->fetchFile);
    job->fetchFile = -1;
    Verify_Free(job->verify);
    job->verify = nullptr;
    Resume_Stop(job);
    Job_FailStop(job, JOB_FAIL_STOPPED, message, 0.0);
}

void Job_Pause(Job* job, double now) {
    if (job && job->pausedAt == 0) job->pausedAt = now;
}

// Every clock of the job moves on by the pause: the phase's, the limits',
// the estimate's, the stop's and the resume's.
void Job_Continue(Job* job, double now) {
    if (!job || job->pausedAt == 0) return;
    double held = now - job->pausedAt;
    job->pausedAt = 0;
    if (held <= 0) return;
    for (double* clock : {&job->phaseStart, &job->downloadStart, &job->verifyStart, &job->lastActivity,
                          &job->progressSince, &job->fetchDeadline, &job->headerDeadline, &job->lastDrain,
                          &job->lastCount, &job->deadline, &job->stop.termAt, &job->stop.killAt, &job->stop.giveUpAt})
        if (*clock != 0) *clock += held;
    for (Retired& r : job->retired)
        if (r.process.pid > 0 && !r.leave)
            for (double* clock : {&r.stop.termAt, &r.stop.killAt, &r.stop.giveUpAt}) *clock += held;
    Resume_Shift(job, held);
    Verify_Shift(job->verify, held);
}

void Job_Free(Job* job) {
    if (!job) return;
    // a cancelled job freed before its stop ended: the card made safe once
    // nothing of the job is left
    bool wipe = job->phase == JOB_STOPPING && job->wipeCard && Writer_Started(job);
    Job_Release(job);
    Retired_Finish(job);
    Dir_Remove(job);
    if (wipe && Card_Now(&job->card) == CARD_SAME) Card_MakeUnbootable();
    BlockMap_Free(job->map);
    Memory_Free(job);
}

int Job_WriterRunning(const Job* job) {
    if (!job || job->pipeline.pid <= 0 || !job->dir[0] || job->writerDone) return 0;
    char path[64];
    snprintf(path, sizeof path, "%s/status.%s", job->dir, JOB_STAGE_NAMES[JOB_STAGES - 1]);
    if (access(path, F_OK) == 0) return 0;
    // No status and no process of the job left: the writer died with the rest.
    return Process_GroupAlive(&job->pipeline);
}

int Job_Wants(const Job* job, double now, int* fds, int max, double* timeout) {
    int n = 0;
    double wait = 0.1;
    auto add = [&](int fd) {
        if (fd >= 0 && n < max) fds[n++] = fd;
    };
    switch (job->phase) {
    case JOB_PROBE: add(job->probe.out); break;
    case JOB_LIST:
    case JOB_SIGNATURE:
    case JOB_MAP: add(job->fetch.out); break;
    case JOB_OPENING: add(job->logFd); break;
    case JOB_HEADER:
    case JOB_STREAM:
    case JOB_CHECK:
    case JOB_COMMIT:
    case JOB_STOPPING: {
        // the log at most every DRAIN_INTERVAL: each line wakes the loop
        double next = job->lastDrain + DRAIN_INTERVAL;
        if (!job->logEnded && now >= next) add(job->logFd);
        else if (!job->logEnded) wait = std::min(wait, next - now);
        if (job->phase == JOB_STREAM || job->phase == JOB_COMMIT) add(job->pipeline.out);
        if (job->phase == JOB_STREAM) wait = std::min(wait, job->lastCount + COUNT_INTERVAL - now);
        if (job->phase != JOB_STREAM) wait = std::min(wait, 0.05);
        break;
    }
    case JOB_VERIFY:
    case JOB_HEAD: wait = 0.002; break;
    case JOB_DONE:
    case JOB_FAILED: wait = 0; break;
    case JOB_WAITING: break;
    }
    if (Retired_Any(job)) wait = std::min(wait, RETIRED_INTERVAL);
    *timeout = wait > 0 ? wait : 0;
    return n;
}

void Job_Wait(const Job* job, double limit) {
    int fds[8];
    double timeout = limit;
    int n = Job_Wants(job, Time_Now(), fds, 8, &timeout);
    pollfd polls[8];
    for (int i = 0; i < n; i++) polls[i] = {fds[i], POLLIN, 0};
    double wait = std::min(timeout, limit);
    poll(polls, nfds_t(n), int(ceil(wait * 1000.0)));
}

const char* Job_PhaseName(JobPhase phase) {
    static const char* const NAMES[] = {"probe",  "list",   "signature", "map",      "opening", "header",
                                        "stream", "check",  "verify",    "commit",   "head",    "stopping",
                                        "done",   "failed", "waiting"};
    return NAMES[phase];
}

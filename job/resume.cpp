// A download that breaks picks up where it broke. The job reads the image's
// xz index itself at the start (one Range request for the file's tail, size
// capped and time limited) and keeps its writer when the connection is
// refused, reset, cut or stalls: after a pause it fetches again from the
// start of the xz block that holds the first byte not yet on the card
// (wget --start-pos), decodes from there with xzblocks and hands the stream
// to the writer through DIR/input ("resume FROM"), which checks the bytes it
// already has and goes on. An image with no usable index, or of one block,
// is fetched whole again (the writer checks it from byte 0). A limited
// number of tries with growing pauses, within a total time; then the job
// fails as any other.
#include <dirent.h>
#include <fcntl.h>
#include <inttypes.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "job/blockmap.h"
#include "job/record.h"
#include "job/xzindex.h"

namespace {

constexpr int RESUME_TRIES = 5;
constexpr double RESUME_PAUSES[RESUME_TRIES] = {2, 4, 8, 16, 30};
constexpr double RESUME_SECONDS = 150.0;  // from the first break to the last try's start
constexpr uint64_t INDEX_TAIL_BYTES = 64 << 10;
constexpr double INDEX_SECONDS = 15.0;
constexpr double INDEX_STOP_GRACE = 0.2;  // between TERM and KILL, for what no longer counts
constexpr double TRY_STOP_GRACE = 0.5;

}  // namespace

struct Resume {
    Process index;          // the index read: the file's size, then its tail
    int indexStage;         // 1 the size, 2 the tail
    double indexDeadline;
    int indexKnown;         // 1 read, -1 none to be had, 0 still reading
    XzBlocks xz;
    Process fetch;          // a try's pipeline
    int32_t stale;          // the last try's, retired: the next starts once it is gone
    int tries;
    double firstBreak;
    double nextTry;
    int trying;             // a try's pipeline feeds the writer
    int broken;             // the stream broke without wget saying so (a stall, a failed try)
    int stopped;            // the job is failing: no more tries
    int toldRestart;
    int partial;            // a try began past the archive's first byte
    int rangeAsked;         // the try asked from past the archive's start (If-Range)
    int lengthSeen;         // its total size looked at
    int startOver;          // an answer said the archive is not the one begun with
};

namespace {

void Copy_Message(Job* job, const char* text) { snprintf(job->message, sizeof job->message, "%s", text); }

void Dir_Path(const Job* job, const char* name, char* path, size_t size) {
    snprintf(path, size, "%s/%s", job->dir, name);
}

// A file of the job's directory, at most limit bytes; its length, -1 none.
long File_Slurp(const Job* job, const char* name, uint8_t* data, size_t limit) {
    char path[64];
    Dir_Path(job, name, path, sizeof path);
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t got = 0;
    ssize_t n;
    while (got < limit && (n = read(fd, data + got, limit - got)) > 0) got += size_t(n);
    close(fd);
    return long(got);
}

// wget's response headers of the index read ("index.head") as text, the first
// 8 KiB at most.
const char* Headers_Load(const Job* job) {
    static char headers[8192];
    long h = File_Slurp(job, JOB_INDEX_HEAD_FILE, reinterpret_cast<uint8_t*>(headers), sizeof headers - 1);
    headers[h > 0 ? h : 0] = 0;
    return headers;
}

}  // namespace

namespace {

void Index_None(Job* job, const char* why);

// Once the index read has ended: what it brought.
void Resume_IndexEnded(Job* job) {
    Resume* r = job->resume;
    Process_Release(&r->index);
    const char* headers = Headers_Load(job);
    uint8_t* tail = static_cast<uint8_t*>(Memory_Alloc(INDEX_TAIL_BYTES));
    long t = File_Slurp(job, JOB_INDEX_TAIL_FILE, tail, INDEX_TAIL_BYTES);
    // only the tail of the version the stream began with
    bool known = t > 0 && Validator_Matches(job, headers) &&
                 XzBlocks_Parse(headers, tail, uint64_t(t), job->totalBytes, &r->xz);
    Memory_Free(tail);
    if (!known) {
        Index_None(job, "No usable xz index");
        return;
    }
    r->indexKnown = 1;
    printf(" ++++ xz index: %" PRIu32 " blocks; a broken download resumes at a block ++++\n", r->xz.count);
    fflush(stdout);
}

// wget with its response headers in "index.head": the file's size (a HEAD
// request), or its last bytes from start (a Range request; wget takes one
// only with its start position given as well), at most INDEX_TAIL_BYTES.
bool Index_Fetch(Job* job, uint64_t start, uint64_t size) {
    Resume* r = job->resume;
    char* command;
    if (size == 0) {
        command = Std_Format("cd %s && wget -nv -S --spider " JOB_WGET_TRIES " -T %d 'http://%s%s%s' 2>%s", job->dir,
                             int(INDEX_SECONDS), job->serverHost, job->serverPath, job->archiveName, JOB_INDEX_HEAD_FILE);
    } else {
        char ifRange[160];
        Validator_IfRange(job, ifRange, sizeof ifRange);
        command = Std_Format("cd %s && wget -nv -S " JOB_WGET_TRIES " -T %d --start-pos=%" PRIu64
                             " --header='Range: bytes=%" PRIu64 "-%" PRIu64 "'%s -O - 'http://%s%s%s' 2>%s | head -c %" PRIu64
                             " >%s",
                             job->dir, int(INDEX_SECONDS), start, start, size - 1, ifRange, job->serverHost, job->serverPath,
                             job->archiveName, JOB_INDEX_HEAD_FILE, INDEX_TAIL_BYTES, JOB_INDEX_TAIL_FILE);
    }
    int started = Process_Start(&r->index, command, 0);
    Memory_Free(command);
    r->indexStage = size == 0 ? 1 : 2;
    return started == 0;
}

// The size from the HEAD request, and the tail's request.
bool Index_Tail(Job* job) {
    Resume* r = job->resume;
    Process_Release(&r->index);
    const char* headers = Headers_Load(job);
    const char* length = strstr(headers, "Content-Length: ");
    uint64_t size = 0;
    if (!strstr(headers, " 200") || !length || sscanf(length, "Content-Length: %" SCNu64, &size) != 1 ||
        size < 2 * XZ_HEADER_BYTES)
        return false;
    uint64_t start = size > INDEX_TAIL_BYTES ? size - INDEX_TAIL_BYTES : 0;
    char path[64];
    Dir_Path(job, JOB_INDEX_HEAD_FILE, path, sizeof path);
    unlink(path);
    return Index_Fetch(job, start, size);
}

void Index_None(Job* job, const char* why) {
    job->resume->indexKnown = -1;
    printf(" ++++ %s: a broken download starts over ++++\n", why);
    fflush(stdout);
}

}  // namespace

// A try's answer is of another archive than the one begun with: the try
// ends now, before the writer takes any of it, and the next one fetches the
// image from byte 0 into a fresh writer stream.
static void Resume_StartOver(Job* job, const char* why) {
    Resume* r = job->resume;
    if (r->startOver) return;
    r->startOver = 1;
    r->broken = 1;
    if (r->fetch.pid > 0) Process_Signal(&r->fetch, SIGKILL);
    printf(" ++++ The server's file is not the one the download began with (%s): the image starts over from byte 0 ++++\n",
           why);
    fflush(stdout);
}

void Resume_Start(Job* job) {
    Resume* r = static_cast<Resume*>(Memory_Alloc(sizeof(Resume)));
    memset(r, 0, sizeof *r);
    for (Process* p : {&r->index, &r->fetch}) {
        p->out = -1;
        p->status = -1;
    }
    job->resume = r;
    r->indexDeadline = job->now + INDEX_SECONDS;
    // the size is the validator's answer's; without a validator no index can be tied to the stream
    uint64_t size = job->validator.size;
    if (!job->validator.value[0] || size < 2 * XZ_HEADER_BYTES)
        Index_None(job, "The server gave no ETag or Last-Modified");
    else if (!Index_Fetch(job, size > INDEX_TAIL_BYTES ? size - INDEX_TAIL_BYTES : 0, size))
        r->indexKnown = -1;
}

void Resume_Poll(Job* job) {
    Resume* r = job->resume;
    if (!r) return;
    if (r->indexKnown == 0 && r->index.pid > 0) {
        if (Process_Poll(&r->index) && !Process_GroupAlive(&r->index)) {
            if (r->indexStage == 2) Resume_IndexEnded(job);
            else if (!Index_Tail(job)) Index_None(job, "No xz index to be had (no file size)");
        } else if (job->now >= r->indexDeadline) {
            Job_Retire(job, &r->index, INDEX_STOP_GRACE);
            Index_None(job, "The xz index did not come in time");
        }
    }
    if (r->fetch.pid > 0 && Process_Poll(&r->fetch) && !Process_GroupAlive(&r->fetch)) Process_Release(&r->fetch);
    if (r->trying && !r->lengthSeen && job->logLength >= 0) {
        r->lengthSeen = 1;
        uint64_t total = job->logLength == INT64_MAX ? 0 : uint64_t(job->logLength);
        if (Try_Judge(&job->validator, r->rangeAsked, 206, total) == TRY_ANSWER_START_OVER)
            Resume_StartOver(job, "another size");
    }
}

namespace {

bool Resume_Allowed(const Job* job) {
    const Resume* r = job->resume;
    if (!r || r->stopped || job->pipeline.pid <= 0 || job->pipeline.ended) return false;
    if (r->tries >= RESUME_TRIES) return false;
    return r->tries == 0 || job->now - r->firstBreak < RESUME_SECONDS;
}


// The wget processes of the first pipeline's group: a stalled download
// ends, the writer stays.
void Wget_Stop(const Job* job) {
    Pipeline_Members(job, "wget", [](int pid, char, void*) { kill(pid, SIGTERM); }, nullptr);
}

// The try's pipeline, which may still feed the writer's input, stopped
// beside the steps; the next try waits until it is gone.
void Try_Retire(Job* job) {
    Resume* r = job->resume;
    if (r->fetch.pid > 0) r->stale = r->fetch.pid;
    Job_Retire(job, &r->fetch, TRY_STOP_GRACE);
}

void Wait_Begin(Job* job) {
    Resume* r = job->resume;
    double now = job->now;
    if (r->tries == 0) r->firstBreak = now;
    double pause = RESUME_PAUSES[r->tries];
    r->tries++;
    r->trying = 0;
    r->broken = 0;
    r->nextTry = now + pause;
    printf(" ++++ The download broke after %" PRIu64 " bytes written; trying again in %.0f s (%d of %d) ++++\n",
           job->writerCount, pause, r->tries, RESUME_TRIES);
    fflush(stdout);
}

}  // namespace

ResumeAction Resume_TryFailed(Job* job, JobFailure kind, const char* message) {
    Resume* r = job->resume;
    if (!r || !Resume_Allowed(job) || job->writerDone) return RESUME_NONE;
    // what the server does not have, fetching again cannot bring
    if (kind != JOB_FAIL_NETWORK) return RESUME_NONE;
    if (r->trying) {
        if (job->phase != JOB_HEADER && job->phase != JOB_STREAM) return RESUME_NONE;
        printf(" ++++ Try %d failed: %s ++++\n", r->tries, message);
        fflush(stdout);
        if (r->fetch.pid > 0) Process_Signal(&r->fetch, SIGKILL);
    } else {
        if (job->phase != JOB_STREAM) return RESUME_NONE;  // the first connection: as it always was
        Wget_Stop(job);
    }
    r->broken = 1;
    return RESUME_REFETCH;
}

ResumeAction Resume_Check(Job* job) {
    Resume* r = job->resume;
    if (!r) return RESUME_NONE;
    Resume_Poll(job);
    int wget = Job_StageStatus(job->dir, JOB_STAGE_NAMES[0]);
    // wget's 4 is the network's failure (refused, reset, cut); anything else
    // (a damaged block stops the decoder first, and wget with it) fails
    if (!r->broken && wget != 4) return RESUME_NONE;
    if (!Resume_Allowed(job)) return RESUME_NONE;
    Try_Retire(job);
    Wait_Begin(job);
    return RESUME_WAIT;
}

void Resume_Next(const Job* job, double now, double* seconds, int* number, int* most) {
    const Resume* r = job->resume;
    *seconds = r && r->nextTry > now ? r->nextTry - now : 0;
    *number = r ? r->tries : 0;
    *most = RESUME_TRIES;
}

void Resume_Shift(Job* job, double held) {
    Resume* r = job->resume;
    if (!r) return;
    for (double* clock : {&r->indexDeadline, &r->firstBreak, &r->nextTry})
        if (*clock != 0) *clock += held;
}

void Resume_Stop(Job* job) {
    Resume* r = job->resume;
    if (!r) return;
    r->stopped = 1;
    Job_Retire(job, &r->index, INDEX_STOP_GRACE);
    Try_Retire(job);
}

void Resume_Free(Job* job) {
    Resume* r = job->resume;
    if (!r) return;
    Resume_Stop(job);
    XzBlocks_Free(&r->xz);
    Memory_Free(r);
    job->resume = nullptr;
}

void Resume_Response(Job* job, const char* line) {
    Resume* r = job->resume;
    if (!r || !r->trying) return;
    int status = Response_Status(line);
    if (Try_Judge(&job->validator, r->rangeAsked, status, 0) == TRY_ANSWER_GOOD) return;
    char why[48];
    snprintf(why, sizeof why, "its answer to the range: %d", status);
    Resume_StartOver(job, why);
}

ResumeFrom Resume_Choose(const XzBlocks* xz, uint64_t written, const ListCheck* list) {
    if (!xz || xz->count <= 1) return {xz ? RESUME_ONE_BLOCK : RESUME_NO_INDEX, 0, 0};
    // A signed list that vouches for the archive as served alone needs the
    // whole archive digested again: its digest cannot be taken up midway.
    // With the decoded image's line too, what is written is checked anyway.
    if (list->archive[0] && !list->image[0]) return {RESUME_WHOLE_ARCHIVE, 0, 0};
    uint32_t i = xz->count - 1;
    while (i > 0 && xz->unpacked[i] > written) i--;
    return {RESUME_AT_BLOCK, xz->packed[i], xz->unpacked[i]};
}

namespace {

// Why a try starts over, said once.
void Restart_Tell(Resume* r, ResumeStart start) {
    if (start == RESUME_AT_BLOCK || r->toldRestart) return;
    if (start == RESUME_WHOLE_ARCHIVE)
        printf(" ++++ The signed list vouches for the archive as served only: the download starts over ++++\n");
    else
        printf(" ++++ %s: the download starts over from the image's start ++++\n",
               start == RESUME_ONE_BLOCK ? "This image is one xz block" : "This image has no usable xz index");
    r->toldRestart = 1;
}

ResumeAction Try_GiveUp(Job* job, const char* text) {
    job->resume->stopped = 1;
    Copy_Message(job, text);
    return RESUME_GIVE_UP;
}

}  // namespace

// The pause over, the next try: from the block that holds the writer's
// count, or from the start.
ResumeAction Resume_Step(Job* job) {
    Resume* r = job->resume;
    Resume_Poll(job);
    if (job->now < r->nextTry || Job_Retiring(job, r->stale)) return RESUME_NONE;
    ResumeFrom at = Resume_Choose(r->indexKnown == 1 ? &r->xz : nullptr, job->writerCount, &job->list);
    bool blocks = Try_FromBlock(job->validator.value[0] != 0, r->startOver, at.start == RESUME_AT_BLOCK, false);
    if (!blocks) at.packed = at.from = 0;
    if (!r->startOver) Restart_Tell(r, at.start);
    printf(" ++++ Resuming at image byte %" PRIu64 " (file byte %" PRIu64 ") ++++\n", at.from, at.packed);
    fflush(stdout);
    char path[64];
    for (const char* stage : {JOB_STAGE_NAMES[0], JOB_STAGE_NAMES[1]}) {
        char name[32];
        snprintf(name, sizeof name, "status.%s", stage);
        Dir_Path(job, name, path, sizeof path);
        unlink(path);
    }
    // swallow's count and end are of the first pipeline's stream only
    unlink(COUNT_FILE);
    unlink(SWALLOW_END_FILE);
    Dir_Path(job, JOB_INPUT_FILE, path, sizeof path);
    struct stat st;
    if (lstat(path, &st) != 0 && mkfifo(path, 0600) != 0)
        return Try_GiveUp(job, "The download could not be resumed. Restart the board and try again. (no input pipe for the writer)");
    // from byte 0 the writer starts a fresh stream: no byte of what it took is kept
    char word[48];
    int length = blocks ? snprintf(word, sizeof word, "%s %" PRIu64 "\n", WRITER_RESUME_WORD, at.from)
                        : snprintf(word, sizeof word, "%s\n", WRITER_RESTART_WORD);
    if (job->control < 0 || write(job->control, word, size_t(length)) != length)
        return Try_GiveUp(job, "The install stopped before the image's start was written. Install again. (the writer has gone)");
    char decode[128];
    if (blocks) snprintf(decode, sizeof decode, "%s %d %" PRIu64, XZBLOCKS_PROGRAM, r->xz.check, at.from);
    else snprintf(decode, sizeof decode, "%s", job->decodeCommand);
    // the archive from its start again: digested again where the list has its line
    bool digest = at.packed == 0 && job->list.archive[0];
    if (digest) {
        char name[32], stale[64];
        snprintf(name, sizeof name, "status.%s", DIGEST_STAGE);
        for (const char* file : {static_cast<const char*>(name), JOB_ARCHIVE_FILE}) {
            Dir_Path(job, file, stale, sizeof stale);
            unlink(stale);
        }
    }
    r->partial = at.packed > 0;
    r->rangeAsked = at.packed > 0;
    r->lengthSeen = 0;
    char ifRange[160] = "";
    if (at.packed > 0) Validator_IfRange(job, ifRange, sizeof ifRange);
    if (!blocks) {
        // a fresh stream: of an archive not known to be the first one, and
        // nothing to tie a later try to
        if (r->startOver) {
            job->validator.value[0] = 0;
            job->totalBytes = job->map ? job->map->imageSize : 0;
        }
        r->startOver = 0;
        job->writerCount = 0;
        job->writtenBytes = 0;
    }
    char* head = Pipeline_Head(job->serverHost, job->serverPath, job->archiveName, job->dir, at.packed, ifRange, digest,
                               decode);
    char* command = Std_Format("%s > %s", head, path);
    Memory_Free(head);
    int started = Process_Start(&r->fetch, command, 0);
    Memory_Free(command);
    if (started != 0)
        return Try_GiveUp(job, "The download could not be resumed. Restart the board and try again. (its pipeline did not start)");
    r->trying = 1;
    return RESUME_TRY;
}

int Resume_Partial(const Job* job) { return job->resume && job->resume->partial; }

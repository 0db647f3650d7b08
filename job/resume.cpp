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

#include "job/job.h"

namespace {

constexpr int RESUME_TRIES = 5;
constexpr double RESUME_PAUSES[RESUME_TRIES] = {2, 4, 8, 16, 30};
constexpr double RESUME_SECONDS = 150.0;  // from the first break to the last try's start
constexpr uint64_t INDEX_TAIL_BYTES = 64 << 10;
constexpr double INDEX_SECONDS = 15.0;
constexpr double TRY_FIRST_LINE_SECONDS = 5.0;
constexpr const char* INDEX_HEAD = "index.head";
constexpr const char* INDEX_TAIL = "index.tail";
constexpr const char* INPUT_FIFO = "input";  // the writer's input after a resume
constexpr uint64_t XZ_HEADER_BYTES = 12;
constexpr const char* XZBLOCKS_PROGRAM = "xzblocks";  // board/xzblocks.cpp

}  // namespace

struct Resume {
    Process index;          // the index read: the file's size, then its tail
    int indexStage;         // 1 the size, 2 the tail
    double indexDeadline;
    int indexKnown;         // 1 read, -1 none to be had, 0 still reading
    XzBlocks xz;
    Process fetch;          // a try's pipeline
    int tries;
    double firstBreak;
    double nextTry;
    double waitStart;
    int trying;             // a try's pipeline feeds the writer
    int broken;             // the stream broke without wget saying so (a stall, a failed try)
    int stopped;            // the job is failing: no more tries
    int toldRestart;
    int partial;            // a try began past the archive's first byte
};

namespace {

uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool Varint(const uint8_t* b, size_t* pos, size_t end, uint64_t* value) {
    *value = 0;
    for (int i = 0; i < 9 && *pos < end; i++) {
        uint8_t byte = b[(*pos)++];
        *value |= uint64_t(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) return true;
    }
    return false;
}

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

// wget's response headers of the index read (INDEX_HEAD) as text, the first
// 8 KiB at most.
const char* Headers_Load(const Job* job) {
    static char headers[8192];
    long h = File_Slurp(job, INDEX_HEAD, reinterpret_cast<uint8_t*>(headers), sizeof headers - 1);
    headers[h > 0 ? h : 0] = 0;
    return headers;
}

}  // namespace

// The tail as the server sent it (headers in INDEX_HEAD, body in INDEX_TAIL):
// the blocks of a file that is one xz stream. False for anything else.
bool XzBlocks_Parse(const char* headers, const uint8_t* tail, uint64_t tailBytes, uint64_t imageBytes, XzBlocks* r) {
    const char* range = strstr(headers, "Content-Range: bytes ");
    if (!strstr(headers, " 206") || !range) return false;
    uint64_t first = 0, last = 0, size = 0;
    if (sscanf(range, "Content-Range: bytes %" SCNu64 "-%" SCNu64 "/%" SCNu64, &first, &last, &size) != 3) return false;
    if (last + 1 != size || last < first || last - first + 1 != tailBytes || tailBytes < 2 * XZ_HEADER_BYTES)
        return false;
    const uint8_t* footer = tail + tailBytes - XZ_HEADER_BYTES;
    if (footer[10] != 'Y' || footer[11] != 'Z' || Crc32(footer + 4, 6) != Le32(footer)) return false;
    uint64_t indexBytes = (uint64_t(Le32(footer + 4)) + 1) * 4;
    if (indexBytes + XZ_HEADER_BYTES > tailBytes) return false;
    const uint8_t* index = footer - indexBytes;
    if (index[0] != 0 || Crc32(index, size_t(indexBytes - 4)) != Le32(index + indexBytes - 4)) return false;
    size_t pos = 1, end = size_t(indexBytes - 4);
    uint64_t count = 0;
    if (!Varint(index, &pos, end, &count) || count == 0 || count > indexBytes / 2) return false;
    uint64_t* packed = static_cast<uint64_t*>(Memory_AllocArray(size_t(count), sizeof(uint64_t)));
    uint64_t* unpacked = static_cast<uint64_t*>(Memory_AllocArray(size_t(count), sizeof(uint64_t)));
    uint64_t at = XZ_HEADER_BYTES, image = 0;
    bool ok = true;
    for (uint64_t i = 0; i < count && ok; i++) {
        uint64_t unpadded = 0, bytes = 0;
        ok = Varint(index, &pos, end, &unpadded) && Varint(index, &pos, end, &bytes) && unpadded >= 5 &&
             unpadded < (uint64_t(1) << 62);
        packed[i] = at;
        unpacked[i] = image;
        at += (unpadded + 3) & ~uint64_t(3);
        image += bytes;
    }
    // one stream, from the file's first byte, of the image's size
    ok = ok && at + indexBytes + XZ_HEADER_BYTES == size && (imageBytes == 0 || image == imageBytes);
    if (!ok) {
        Memory_Free(packed);
        Memory_Free(unpacked);
        return false;
    }
    r->count = uint32_t(count);
    r->packed = packed;
    r->unpacked = unpacked;
    r->check = footer[9] & 0x0F;
    return true;
}

namespace {

void Index_None(Job* job, const char* why);

// Once the index read has ended: what it brought.
void Resume_IndexEnded(Job* job) {
    Resume* r = job->resume;
    Process_Release(&r->index);
    const char* headers = Headers_Load(job);
    uint8_t* tail = static_cast<uint8_t*>(Memory_Alloc(INDEX_TAIL_BYTES));
    long t = File_Slurp(job, INDEX_TAIL, tail, INDEX_TAIL_BYTES);
    bool known = t > 0 && XzBlocks_Parse(headers, tail, uint64_t(t), job->totalBytes, &r->xz);
    Memory_Free(tail);
    if (!known) {
        Index_None(job, "No usable xz index");
        return;
    }
    r->indexKnown = 1;
    printf(" ++++ xz index: %" PRIu32 " blocks; a broken download resumes at a block ++++\n", r->xz.count);
    fflush(stdout);
}

// wget with its response headers in INDEX_HEAD: the file's size (a HEAD
// request), or its last bytes from start (a Range request; wget takes one
// only with its start position given as well), at most INDEX_TAIL_BYTES.
bool Index_Fetch(Job* job, uint64_t start, uint64_t size) {
    Resume* r = job->resume;
    char* command;
    if (size == 0) {
        command = Std_Format("cd %s && wget -nv -S --spider " JOB_WGET_TRIES " -T %d 'http://%s%s%s' 2>%s", job->dir,
                             int(INDEX_SECONDS), job->serverHost, job->serverPath, job->archiveName, INDEX_HEAD);
    } else {
        command = Std_Format("cd %s && wget -nv -S " JOB_WGET_TRIES " -T %d --start-pos=%" PRIu64
                             " --header='Range: bytes=%" PRIu64 "-%" PRIu64 "' -O - 'http://%s%s%s' 2>%s | head -c %" PRIu64
                             " >%s",
                             job->dir, int(INDEX_SECONDS), start, start, size - 1, job->serverHost, job->serverPath,
                             job->archiveName, INDEX_HEAD, INDEX_TAIL_BYTES, INDEX_TAIL);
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
    Dir_Path(job, INDEX_HEAD, path, sizeof path);
    unlink(path);
    return Index_Fetch(job, start, size);
}

void Index_None(Job* job, const char* why) {
    job->resume->indexKnown = -1;
    printf(" ++++ %s: a broken download starts over ++++\n", why);
    fflush(stdout);
}

}  // namespace

void XzBlocks_Free(XzBlocks* blocks) {
    Memory_Free(blocks->packed);
    Memory_Free(blocks->unpacked);
    *blocks = {};
}

void Resume_Start(Job* job) {
    Resume* r = static_cast<Resume*>(Memory_Alloc(sizeof(Resume)));
    memset(r, 0, sizeof *r);
    for (Process* p : {&r->index, &r->fetch}) {
        p->out = -1;
        p->status = -1;
    }
    job->resume = r;
    if (!Index_Fetch(job, 0, 0)) r->indexKnown = -1;
    r->indexDeadline = Time_Now() + INDEX_SECONDS;
}

void Resume_Poll(Job* job) {
    Resume* r = job->resume;
    if (!r) return;
    if (r->indexKnown == 0 && r->index.pid > 0) {
        if (Process_Poll(&r->index) && !Process_GroupAlive(&r->index)) {
            if (r->indexStage == 2) Resume_IndexEnded(job);
            else if (!Index_Tail(job)) Index_None(job, "No xz index to be had (no file size)");
        } else if (Time_Now() >= r->indexDeadline) {
            Process_Stop(&r->index, 0.2);
            Index_None(job, "The xz index did not come in time");
        }
    }
    if (r->fetch.pid > 0 && Process_Poll(&r->fetch) && !Process_GroupAlive(&r->fetch)) Process_Release(&r->fetch);
}

namespace {

bool Resume_Allowed(const Job* job) {
    const Resume* r = job->resume;
    if (!r || r->stopped || job->pipeline.pid <= 0 || job->pipeline.ended) return false;
    if (r->tries >= RESUME_TRIES) return false;
    return r->tries == 0 || Time_Now() - r->firstBreak < RESUME_SECONDS;
}


// The wget processes of the first pipeline's group: a stalled download
// ends, the writer stays.
void Wget_Stop(const Job* job) {
    DIR* proc = opendir("/proc");
    if (!proc) return;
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
        char* close = strrchr(stat, ')');
        int pgrp = 0;
        if (!close || strncmp(strchr(stat, '(') ? strchr(stat, '(') : "", "(wget)", 6) != 0) continue;
        if (sscanf(close + 1, " %*c %*d %d", &pgrp) == 1 && pgrp == job->pipeline.pid) kill(pid, SIGTERM);
    }
    closedir(proc);
}

void Wait_Begin(Job* job) {
    Resume* r = job->resume;
    double now = Time_Now();
    if (r->tries == 0) r->firstBreak = now;
    double pause = RESUME_PAUSES[r->tries];
    r->tries++;
    r->trying = 0;
    r->broken = 0;
    r->waitStart = now;
    r->nextTry = now + pause;
    printf(" ++++ The download broke after %" PRIu64 " bytes written; trying again in %.0f s (%d of %d) ++++\n",
           job->writerCount, pause, r->tries, RESUME_TRIES);
    fflush(stdout);
    job->phase = JOB_WAITING;
    job->phaseStart = now;
}

}  // namespace

int Resume_TryFailed(Job* job, const char* message) {
    Resume* r = job->resume;
    if (!r || !Resume_Allowed(job) || job->writerDone) return 0;
    if (strstr(message, "404")) return 0;
    if (r->trying) {
        if (job->phase != JOB_HEADER && job->phase != JOB_STREAM) return 0;
        printf(" ++++ Try %d failed: %s ++++\n", r->tries, message);
        fflush(stdout);
        if (r->fetch.pid > 0) Process_Signal(&r->fetch, SIGKILL);
    } else {
        if (job->phase != JOB_STREAM) return 0;  // the first connection: as it always was
        Wget_Stop(job);
    }
    // the writer ends its input and says "written"; the check then waits again
    r->broken = 1;
    job->phase = JOB_STREAM;
    job->lastActivity = Time_Now();
    job->progressSince = job->lastActivity;
    job->progressFrom = job->writtenBytes;
    return 1;
}

int Resume_Check(Job* job) {
    Resume* r = job->resume;
    if (!r) return 0;
    Resume_Poll(job);
    int wget = Job_StageStatus(job->dir, JOB_STAGE_NAMES[0]);
    // wget's 4 is the network's failure (refused, reset, cut); anything else
    // (a damaged block stops the decoder first, and wget with it) fails
    if (!r->broken && wget != 4) return 0;
    if (!Resume_Allowed(job)) return 0;
    if (r->fetch.pid > 0) Process_Stop(&r->fetch, 0.5);
    Wait_Begin(job);
    return 1;
}

void Resume_Stop(Job* job) {
    Resume* r = job->resume;
    if (!r) return;
    r->stopped = 1;
    if (r->index.pid > 0) Process_Stop(&r->index, 0.2);
    if (r->fetch.pid > 0) Process_Stop(&r->fetch, 0.5);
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
    if (!r || !r->trying || r->indexKnown != 1 || !strstr(line, " 200 ")) return;
    printf(" ++++ The server ignored the range: the image comes from its start again ++++\n");
    fflush(stdout);
}

// The pause over, the next try: from the block that holds the writer's
// count, or from the start.
void Resume_Step(Job* job) {
    Resume* r = job->resume;
    Resume_Poll(job);
    double now = Time_Now();
    if (now < r->nextTry) return;
    uint64_t done = job->writerCount;
    uint64_t packed = 0, from = 0;
    bool blocks = r->indexKnown == 1 && r->xz.count > 1;
    // A signed list that vouches for the archive as served alone needs the
    // whole archive digested again: its digest cannot be taken up midway.
    // With the decoded image's line too, what is written is checked anyway.
    bool wholeArchive = job->list.archive[0] && !job->list.image[0];
    if (blocks && wholeArchive && !r->toldRestart) {
        printf(" ++++ The signed list vouches for the archive as served only: the download starts over ++++\n");
        r->toldRestart = 1;
    }
    blocks = blocks && !wholeArchive;
    if (blocks) {
        uint32_t i = r->xz.count - 1;
        while (i > 0 && r->xz.unpacked[i] > done) i--;
        packed = r->xz.packed[i];
        from = r->xz.unpacked[i];
    } else if (!r->toldRestart) {
        printf(" ++++ %s: the download starts over from the image's start ++++\n",
               r->indexKnown == 1 ? "This image is one xz block" : "This image has no usable xz index");
        r->toldRestart = 1;
    }
    printf(" ++++ Resuming at image byte %" PRIu64 " (file byte %" PRIu64 ") ++++\n", from, packed);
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
    Dir_Path(job, INPUT_FIFO, path, sizeof path);
    struct stat st;
    if (lstat(path, &st) != 0 && mkfifo(path, 0600) != 0) {
        r->stopped = 1;
        Copy_Message(job, "The download could not be resumed. Restart the board and try again. (no input pipe for the writer)");
        return;
    }
    char word[48];
    int length = snprintf(word, sizeof word, "resume %" PRIu64 "\n", from);
    if (job->control < 0 || write(job->control, word, size_t(length)) != length) {
        r->stopped = 1;
        Copy_Message(job, "The install stopped before the image's start was written. Install again. (the writer has gone)");
        return;
    }
    char decode[128];
    if (blocks) snprintf(decode, sizeof decode, "%s %d %" PRIu64, XZBLOCKS_PROGRAM, r->xz.check, from);
    else snprintf(decode, sizeof decode, "%s", job->decodeCommand);
    // the archive from its start again: digested again where the list has its line
    char digest[160] = "";
    if (packed == 0 && job->list.archive[0]) {
        char name[32], stale[64];
        snprintf(name, sizeof name, "status.%s", DIGEST_STAGE);
        for (const char* file : {static_cast<const char*>(name), JOB_ARCHIVE_FILE}) {
            Dir_Path(job, file, stale, sizeof stale);
            unlink(stale);
        }
        snprintf(digest, sizeof digest, " | { %s %s/%s; echo $? > %s/status.%s; }", DIGEST_PROGRAM, job->dir,
                 JOB_ARCHIVE_FILE, job->dir, DIGEST_STAGE);
    }
    if (packed > 0) r->partial = 1;
    char* command = Std_Format(
        "{ wget " JOB_WGET_TRIES " --start-pos=%" PRIu64 " -O - -a %s --progress=dot 'http://%s%s%s'; echo $? > %s/status.wget; }%s"
        " | { %s; echo $? > %s/status.xzcat; } > %s",
        packed, PROGRESS_PIPE, job->serverHost, job->serverPath, job->archiveName, job->dir, digest, decode, job->dir,
        path);
    int started = Process_Start(&r->fetch, command, 0);
    Memory_Free(command);
    if (started != 0) {
        r->stopped = 1;
        Copy_Message(job, "The download could not be resumed. Restart the board and try again. (its pipeline did not start)");
        return;
    }
    r->trying = 1;
    // the wait is no time of the download's: the estimate goes on from where it was
    job->downloadStart += now - r->waitStart;
    job->writerDone = 0;
    job->writerLineLength = 0;
    WgetLog_Reset(&job->wgetLog);
    job->headerLines = 0;
    job->headerConnected = 0;
    job->logLength = -1;
    job->logBytes = -1;
    job->logNewest = 0;
    job->logDone = 0;
    job->phase = JOB_HEADER;
    job->phaseStart = now;
    job->headerDeadline = now + TRY_FIRST_LINE_SECONDS;
    job->lastActivity = now;
}

int Resume_Partial(const Job* job) { return job->resume && job->resume->partial; }

int Resume_Failed(const Job* job) { return job->resume && job->resume->stopped && job->phase == JOB_WAITING; }

void Resume_Note(const Job* job, double now, char* note, size_t size) {
    const Resume* r = job->resume;
    note[0] = 0;
    if (!r || r->stopped || job->phase != JOB_WAITING) return;
    double left = r->nextTry > now ? ceil(r->nextTry - now) : 0;
    snprintf(note, size, "The download broke. Trying again in %.0f s (%d of %d)", left, r->tries, RESUME_TRIES);
}

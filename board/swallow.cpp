// swallow: passes standard input to standard output unchanged and keeps the
// running byte count in a file, so an observer can follow a pipeline.
//
//   swallow [-p COUNTFILE] [-s OFFSET] [-spt ENDFILE]
//
// -p    COUNTFILE holds the bytes passed so far, in decimal at its start; it is
//       set to 0 at start-up, replaced at most every 100 ms and once at the end.
// -s    the offset in bytes at which the stream lands on its target device.
// -spt  at the end, ENDFILE receives OFFSET + count: the device position just
//       past the stream. Neither option changes the stream.
//
// The bytes go through a 128 KiB buffer with plain read and write: measured
// against splice between pipes and bigger buffers, this keeps pace with cat,
// which the others did not (bench/board-bench.sh). Exit status 0 when the
// whole input reached the output, 1 when reading or writing failed, 2 on bad
// arguments, 3 when the stream passed but a count file could not be written
// (the stream is still passed: a missing count must not cost the card write).
//
// Counts and offsets are 64-bit on every target (the board is 32-bit ARM and
// its images pass 4 GiB). Neither file is ever written through a symlink: a
// link planted at /tmp/8M or at the count file is replaced, never followed.
#include <cerrno>
#include <csignal>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "job/number.h"

namespace {

constexpr size_t CHUNK_BYTES = 128 << 10;
constexpr int64_t COUNT_INTERVAL_NS = 100 * 1000 * 1000;

struct Options {
    const char* countPath = nullptr;
    const char* endPath = nullptr;
    uint64_t offset = 0;
};

int64_t Clock_Ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool Options_Parse(int argc, char** argv, Options* opt)
{
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        bool hasValue = i + 1 < argc;
        if (strcmp(a, "-p") == 0 && hasValue) {
            opt->countPath = argv[++i];
        } else if (strcmp(a, "-spt") == 0 && hasValue) {
            opt->endPath = argv[++i];
        } else if (strcmp(a, "-s") == 0 && hasValue) {
            if (!Number_Parse(argv[++i], &opt->offset))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// The count file (and the end file) is replaced whole: the number goes into a
// fresh file beside it, which is renamed over the old one, so a reader that
// opens the path gets one complete number whatever the file system does with
// concurrent reads and writes, and a symlink there is replaced, not followed.
// Where no file can be made beside it (a directory we may not write, a sticky
// /tmp with someone else's file) the number is written in place instead,
// again never through a symlink.
struct CountFile {
    const char* path = nullptr;
    char* spare = nullptr;  // mkstemp template beside path: ".NAME.XXXXXX"
    size_t spareLen = 0;
    mode_t mode = 0644;
    int inPlaceFd = -1;
    bool inPlace = false;
};

bool CountFile_Open(CountFile* c, const char* path)
{
    c->path = path;
    const char* slash = strrchr(path, '/');
    size_t dirLen = slash ? size_t(slash - path) + 1 : 0;
    const char* name = path + dirLen;
    c->spareLen = dirLen + 1 + strlen(name) + 8;
    c->spare = static_cast<char*>(malloc(c->spareLen));
    if (!c->spare)
        return false;
    snprintf(c->spare, c->spareLen, "%.*s.%s.XXXXXX", int(dirLen), path, name);
    mode_t mask = umask(0);
    umask(mask);
    c->mode = 0644 & ~mask;
    return true;
}

void CountFile_Close(CountFile* c)
{
    if (c->inPlaceFd >= 0)
        close(c->inPlaceFd);
    free(c->spare);
    c->spare = nullptr;
}

bool CountFile_Replace(CountFile* c, const char* text, size_t len)
{
    char tmp[PATH_MAX];
    if (c->spareLen > sizeof tmp)
        return false;
    memcpy(tmp, c->spare, c->spareLen);
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, c->mode) == 0 && write(fd, text, len) == ssize_t(len);
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp, c->path) == 0)
        return true;
    unlink(tmp);
    return false;
}

bool CountFile_WriteText(CountFile* c, const char* text, size_t len)
{
    if (!c->inPlace) {
        if (CountFile_Replace(c, text, len))
            return true;
        c->inPlace = true;
    }
    // In place: the number at the start, then the file cut to its length, so
    // no digits of an older, longer number show behind it.
    if (c->inPlaceFd < 0)
        c->inPlaceFd = open(c->path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    return c->inPlaceFd >= 0 && pwrite(c->inPlaceFd, text, len, 0) == ssize_t(len) &&
           ftruncate(c->inPlaceFd, off_t(len)) == 0;
}

bool CountFile_Write(CountFile* c, uint64_t value)
{
    char text[32];
    int len = snprintf(text, sizeof text, "%" PRIu64 "\n", value);
    return CountFile_WriteText(c, text, size_t(len));
}

// Writes all of data; *done tells how much got out, also when it failed.
bool Write_All(int fd, const char* data, size_t len, size_t* done)
{
    *done = 0;
    while (*done < len) {
        ssize_t n = write(fd, data + *done, len - *done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        *done += size_t(n);
    }
    return true;
}

struct Pump {
    CountFile* count = nullptr;
    bool countFailed = false;
    uint64_t passed = 0;  // bytes the reader has taken, never more
    int64_t lastCount = 0;
    char* buffer = nullptr;
    int err = 0;
};

void Pump_Note(Pump* p, size_t n)
{
    p->passed += n;
    if (!p->count)
        return;
    int64_t now = Clock_Ns();
    if (now - p->lastCount >= COUNT_INTERVAL_NS) {
        p->lastCount = now;
        if (!CountFile_Write(p->count, p->passed))
            p->countFailed = true;
    }
}

// Returns 0 at the end of input, 1 on a read error, 2 on a write error. Bytes
// are counted once written, so the count never runs ahead of the card.
int Pump_Copy(Pump* p)
{
    for (;;) {
        ssize_t n = read(0, p->buffer, CHUNK_BYTES);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            p->err = errno;
            return 1;
        }
        size_t written = 0;
        bool ok = Write_All(1, p->buffer, size_t(n), &written);
        if (!ok)
            p->err = errno;
        Pump_Note(p, written);
        if (!ok)
            return 2;
    }
}

// The end file is written the way the count file is: replaced whole, in
// place only where that cannot be done, and never through a symlink.
bool End_Write(const char* path, uint64_t offset, uint64_t passed)
{
    if (passed > UINT64_MAX - offset)
        return false;  // no position past 2^64 - 1: better none than a wrapped one
    CountFile end;
    bool ok = CountFile_Open(&end, path) && CountFile_Write(&end, offset + passed);
    CountFile_Close(&end);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (!Options_Parse(argc, argv, &opt)) {
        fprintf(stderr, "usage: swallow [-p COUNTFILE] [-s OFFSET] [-spt ENDFILE]\n");
        return 2;
    }
    // A reader that goes away must show up as a write error, not kill us
    // before the final count is written.
    signal(SIGPIPE, SIG_IGN);

    Pump pump;
    CountFile count;
    if (opt.countPath) {
        if (!CountFile_Open(&count, opt.countPath)) {
            fprintf(stderr, "swallow: out of memory\n");
            return 1;
        }
        pump.count = &count;
        if (!CountFile_Write(&count, 0)) {
            fprintf(stderr, "swallow: cannot write %s: %s\n", opt.countPath, strerror(errno));
            pump.countFailed = true;
        }
        pump.lastCount = Clock_Ns();
    }

    pump.buffer = static_cast<char*>(malloc(CHUNK_BYTES));
    if (!pump.buffer) {
        fprintf(stderr, "swallow: out of memory\n");
        return 1;
    }
    int result = Pump_Copy(&pump);
    free(pump.buffer);

    if (pump.count) {
        if (!CountFile_Write(pump.count, pump.passed))
            pump.countFailed = true;
        CountFile_Close(pump.count);
    }
    if (result == 1)
        fprintf(stderr, "swallow: read error after %" PRIu64 " bytes: %s\n", pump.passed, strerror(pump.err));
    if (result == 2)
        fprintf(stderr, "swallow: write error after %" PRIu64 " bytes: %s\n", pump.passed, strerror(pump.err));
    if (result != 0)
        return 1;
    if (opt.endPath && !End_Write(opt.endPath, opt.offset, pump.passed)) {
        fprintf(stderr, "swallow: cannot write %s\n", opt.endPath);
        return 3;
    }
    return pump.countFailed ? 3 : 0;
}

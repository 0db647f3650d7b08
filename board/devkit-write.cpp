// devkit-write: the last stage of the install pipeline. Writes the decoded
// image onto the card with its first bytes held back until the installer has
// seen the rest arrive (and read it back), so no failure, kill or power cut
// leaves a card that boots a half or unchecked image.
//
//   devkit-write -o OFFSET -H HELD -d DIR -c FD [-m MAP] CARD
//
// OFFSET and HELD are decimal bytes (digits only, 64-bit; HELD at most
// 64 MiB, it is kept in memory). DIR is the job's private directory, FD a
// descriptor whose other end the installer holds (the control descriptor).
//
// Start: CARD is opened for writing (exit 2 when it cannot be), then
// [OFFSET, OFFSET+HELD) is zeroed and synced before any input is read.
// Stream: standard input is read to its end. Its first HELD bytes stay in
// memory; every later byte goes to OFFSET + its stream position, in 4 MiB
// writes aligned on the card. The SHA-256 of the whole stream and of every
// whole MARK_BYTES prefix is taken on the way. DIR/count holds the bytes
// taken so far in decimal, replaced (count.tmp renamed over it) at most every
// 100 ms and once at the end. The end of the control descriptor, or anything
// said on it, while streaming stops the writer at once (exit 4).
// End of stream: the card is synced; DIR/head (the held bytes, min(HELD,
// length)), DIR/digest ("BYTES HEX" of the whole stream, then one such line
// per whole MARK_BYTES prefix, in order) and the final DIR/count are written;
// then "written BYTES" goes to standard output. The writer then waits for a
// line on the control descriptor: "commit" writes the head at OFFSET - all
// but its first 4 KiB, sync, then the first 4 KiB, sync, so a power cut in
// between leaves the image's first sector zero - prints "committed" and exits
// 0. "abort", any other line or the descriptor's end: exit 4, head unwritten.
// "resume FROM" instead (a download that broke and is fetched again): the
// stream goes on from the FIFO DIR/input, whose first byte is stream position
// FROM (at most the bytes taken); the bytes up to those taken are compared
// with the card's (or the head's), not written again, and one that differs
// fails with 1; at that input's end the stream is "written" again, as above.
// "restart" instead: the stream begins again from DIR/input as a fresh one
// (the server's file was not the one the first bytes came from): nothing
// taken so far is kept or compared, the count goes back to 0.
//
// Exit status: 0 committed, 1 a card write or input read failed, 2 bad usage
// or the card cannot be opened, 3 a file in DIR could not be written, 4 not
// committed, 5 the stream does not match its block map. Files in DIR are made with O_EXCL|O_NOFOLLOW and mode 0600: a
// name already taken (a planted link) is never followed, it fails with 3.
// SIGPIPE is ignored (the installer may stop reading); SIGTERM, SIGINT and
// SIGHUP kill the writer, and the head is then never written.
//
// With -m MAP (a block map file, bmaptool's XML, checked by the installer)
// only the map's ranges are written; the bytes between them are read, counted
// and hashed as ever but not written, so the card keeps what it held there.
// Each range's SHA-256 is checked as its last byte comes in, before that byte
// is written, and every byte between the ranges must be zero: a range that
// differs, a byte outside them that is not zero, or a stream longer than the
// map's image stops the writer with exit 5 (the image's start, still zero,
// unwritten).
// The held bytes are written whole at the commit, mapped or not.
//
// Writes go through the page cache: each 4 MiB write is handed to the card at
// once (sync_file_range), with an fdatasync every 32 MiB. On a card throttled
// to an SD card's speed, fed by a decoder about as fast as the card, this
// kept pace where synchronous O_DIRECT writes left the card idle while the
// next piece was read (bench/README.md);
// DEVKIT_WRITE_DIRECT=1 builds the O_DIRECT variant that measurement used.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/darray.h"
#include "job/blockmap.h"
#include "job/digestfile.h"
#include "job/sha256.h"
#include "job/values.h"
#include "job/number.h"

#ifndef DEVKIT_WRITE_DIRECT
#define DEVKIT_WRITE_DIRECT 0
#endif

namespace {

constexpr size_t CHUNK_BYTES = 4 << 20;
constexpr uint64_t SYNC_BYTES = 32 << 20;
constexpr uint64_t HELD_LIMIT = 64 << 20;
constexpr uint64_t ALIGN = 4096;
constexpr uint64_t FIRST_SECTOR = 4096;
constexpr int64_t COUNT_INTERVAL_NS = 100 * 1000 * 1000;
// The job directory's files, the exit statuses and the words are the job's
// (job/values.h).
constexpr const char* HEAD_FILE = JOB_HEAD_FILE;
constexpr const char* COUNT_FILE_NAME = JOB_COUNT_FILE;
constexpr const char* COUNT_SPARE = JOB_COUNT_SPARE_FILE;
constexpr const char* INPUT_FIFO = JOB_INPUT_FILE;  // made by the job for a resume

enum Exit {
    EXIT_COMMITTED = WRITER_EXIT_COMMITTED,
    EXIT_IO = WRITER_EXIT_IO,
    EXIT_USAGE = WRITER_EXIT_USAGE,
    EXIT_FILES = WRITER_EXIT_FILES,
    EXIT_NOT_COMMITTED = WRITER_EXIT_NOT_COMMITTED,
    EXIT_MAP = WRITER_EXIT_MAP,
};

struct Options {
    uint64_t offset = 0, held = 0;
    const char* dir = nullptr;
    const char* card = nullptr;
    const char* map = nullptr;
    int control = -1;
};

int64_t Clock_Ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}


bool Options_Parse(int argc, char** argv, Options* opt)
{
    bool haveOffset = false, haveHeld = false, haveFd = false;
    uint64_t fd = 0;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        const char* a = argv[i];
        const char* v = argv[i + 1];
        bool ok = true;
        if (strcmp(a, "-o") == 0)
            ok = haveOffset = Number_Parse(v, &opt->offset);
        else if (strcmp(a, "-H") == 0)
            ok = haveHeld = Number_Parse(v, &opt->held);
        else if (strcmp(a, "-c") == 0)
            ok = haveFd = Number_Parse(v, &fd);
        else if (strcmp(a, "-d") == 0 && v[0] != '\0')
            opt->dir = v;
        else if (strcmp(a, "-m") == 0 && v[0] != '\0')
            opt->map = v;
        else
            ok = false;
        if (!ok)
            return false;
    }
    if (i + 1 != argc || !haveOffset || !haveHeld || !haveFd || !opt->dir)
        return false;
    // The card positions must fit a signed 64-bit file offset.
    if (opt->held > HELD_LIMIT || opt->offset > uint64_t(INT64_MAX) - opt->held)
        return false;
    if (fd < 3 || fd > 1024 || fcntl(int(fd), F_GETFD) < 0)
        return false;
    opt->control = int(fd);
    opt->card = argv[i];
    return true;
}

[[noreturn]] void Fail(int status, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Fail(int status, const char* fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    fprintf(stderr, "devkit-write: %s\n", text);
    exit(status);
}

// SHA-256 of the stream with the digest of every whole MARK_BYTES prefix: a
// mark finishes a copy of the running state, so it costs one block, not a
// second pass (as swallow did).
struct Digest {
    EVP_MD_CTX* ctx = nullptr;
    EVP_MD_CTX* scratch = nullptr;
    uint64_t hashed = 0;
    std::string marks;
};

bool Digest_Open(Digest* d)
{
    d->ctx = EVP_MD_CTX_new();
    d->scratch = EVP_MD_CTX_new();
    return d->ctx && d->scratch && EVP_DigestInit_ex(d->ctx, EVP_sha256(), nullptr) == 1;
}

// "BYTES HEX\n" for everything so far; the running state goes on.
bool Digest_Line(Digest* d, std::string* line)
{
    char hex[SHA256_HEX_SIZE], text[DIGEST_LINE_SIZE];
    if (!Sha256_Peek(d->ctx, d->scratch, hex))
        return false;
    line->append(text, size_t(DigestFile_Line(text, d->hashed, hex)));
    return true;
}

bool Digest_Add(Digest* d, const char* data, size_t len)
{
    while (len > 0) {
        uint64_t toMark = MARK_BYTES - d->hashed % MARK_BYTES;
        size_t n = len < toMark ? len : size_t(toMark);
        if (EVP_DigestUpdate(d->ctx, data, n) != 1)
            return false;
        d->hashed += n;
        data += n;
        len -= n;
        if (d->hashed % MARK_BYTES == 0 && !Digest_Line(d, &d->marks))
            return false;
    }
    return true;
}

// The job directory's files: made new (O_EXCL, never through a link).
bool File_Create(int dir, const char* name, const char* data, size_t len)
{
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    while (ok && len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok) {
            data += n;
            len -= size_t(n);
        }
    }
    ok = close(fd) == 0 && ok;
    if (!ok)
        unlinkat(dir, name, 0);
    return ok;
}

bool Count_Write(int dir, uint64_t count, bool first)
{
    char text[32];
    int len = snprintf(text, sizeof text, "%" PRIu64 "\n", count);
    if (first)
        return File_Create(dir, COUNT_FILE_NAME, text, size_t(len));
    return File_Create(dir, COUNT_SPARE, text, size_t(len)) && renameat(dir, COUNT_SPARE, dir, COUNT_FILE_NAME) == 0;
}

struct Card {
    const char* path = nullptr;
    int fd = -1;        // buffered
    int direct = -1;    // O_DIRECT, when the card takes it
    uint64_t unsynced = 0;
};

[[noreturn]] void Card_Fail(const Card* c, uint64_t at, int err)
{
    if (err == ENOSPC || err == EFBIG)
        Fail(EXIT_IO, "the card is full: cannot write %s at byte %" PRIu64 ": %s", c->path, at, strerror(err));
    Fail(EXIT_IO, "cannot write %s at byte %" PRIu64 ": %s", c->path, at, strerror(err));
}

void Card_Sync(Card* c)
{
    if (fdatasync(c->fd) != 0)
        Fail(EXIT_IO, "cannot sync %s: %s", c->path, strerror(errno));
    c->unsynced = 0;
}

void Card_PwriteAll(Card* c, int fd, const char* data, size_t len, uint64_t at)
{
    while (len > 0) {
        ssize_t n = pwrite(fd, data, len, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && fd == c->direct && errno == EINVAL) {
            c->direct = -1;  // alignment the card will not take: buffered from here on
            fd = c->fd;
            continue;
        }
        if (n <= 0)
            Card_Fail(c, at, n < 0 ? errno : ENOSPC);
        data += n;
        len -= size_t(n);
        at += uint64_t(n);
        if (fd == c->direct && len > 0 && (at % ALIGN != 0 || len % ALIGN != 0))
            fd = c->fd;
    }
}

// One piece of the image at card position at: aligned pieces go straight to
// the card where O_DIRECT is in use, the rest through the page cache, handed
// to the card at once and synced every SYNC_BYTES.
void Card_Write(Card* c, const char* data, size_t len, uint64_t at)
{
    bool aligned = at % ALIGN == 0 && len % ALIGN == 0 && uintptr_t(data) % ALIGN == 0;
    if (c->direct >= 0 && aligned) {
        Card_PwriteAll(c, c->direct, data, len, at);
        if (c->direct >= 0)
            return;
    } else {
        Card_PwriteAll(c, c->fd, data, len, at);
    }
    sync_file_range(c->fd, off_t(at), off_t(len), SYNC_FILE_RANGE_WRITE);
    c->unsynced += len;
    if (c->unsynced >= SYNC_BYTES)
        Card_Sync(c);
}

void Card_Open(Card* c, const char* path)
{
    c->path = path;
    c->fd = open(path, O_WRONLY | O_CLOEXEC);
    if (c->fd < 0)
        Fail(EXIT_USAGE, "cannot open %s: %s", path, strerror(errno));
    if (DEVKIT_WRITE_DIRECT)
        c->direct = open(path, O_WRONLY | O_DIRECT | O_CLOEXEC);  // refused by tmpfs: buffered only
}

void* Aligned_Alloc(size_t len)
{
    void* p = nullptr;
    if (posix_memalign(&p, ALIGN, len ? len : ALIGN) != 0)
        Fail(EXIT_IO, "out of memory");
    return p;
}

// The installer says nothing while the stream runs: its end (it died) or
// any word from it stops the writer before the image's start is written.
[[noreturn]] void Control_Stop(int control)
{
    char c;
    ssize_t n = read(control, &c, 1);
    if (n > 0)
        Fail(EXIT_NOT_COMMITTED, "the installer stopped the write; the image's start is not written");
    Fail(EXIT_NOT_COMMITTED, "the installer has gone; the image's start is not written");
}

// The block map's ranges against the stream as it passes.
struct MapCheck {
    BlockMap* map = nullptr;
    EVP_MD_CTX* ctx = nullptr;
};

void Map_Load(MapCheck* m, const char* path)
{
    size_t length = 0;
    char* text = File_ReadAll(path, BLOCKMAP_SIZE_LIMIT, &length);
    char reason[160] = "cannot be read";
    m->map = text ? BlockMap_Parse(text, length, reason, sizeof reason) : nullptr;
    Memory_Free(text);
    if (!m->map)
        Fail(EXIT_USAGE, "block map %s: %s", path, reason);
    m->ctx = EVP_MD_CTX_new();
    if (!m->ctx)
        Fail(EXIT_IO, "no SHA-256");
}

void Range_Check(MapCheck* m, uint32_t index)
{
    char hex[SHA256_HEX_SIZE];
    if (!Sha256_End(m->ctx, hex))
        Fail(EXIT_IO, "SHA-256 failed");
    const BlockRange& r = m->map->ranges[index];
    if (strcmp(hex, r.sha256) != 0)
        Fail(EXIT_MAP, "range %" PRIu32 " of the block map (blocks %" PRIu64 "-%" PRIu64 ") does not match the stream",
             index, r.first, r.last);
}

// The offset in data[0..len) of its first byte that is not zero, or len.
size_t Zero_Prefix(const char* data, size_t len)
{
    static const char ZEROS[64 << 10] = {};
    size_t done = 0;
    while (done < len) {
        size_t n = std::min(len - done, sizeof ZEROS);
        if (memcmp(data + done, ZEROS, n) != 0)
            break;
        done += n;
    }
    while (done < len && data[done] == 0)
        done++;
    return done;
}

// A hole is the map's word that those bytes are zero: a byte there that is
// not would be left out of the card unseen.
void Hole_Check(const char* data, size_t len, uint64_t at)
{
    size_t zero = Zero_Prefix(data, len);
    if (zero < len)
        Fail(EXIT_MAP, "byte %" PRIu64 " of the stream is not zero, but the block map leaves it out", at + zero);
}

// Bytes at stream offset at: each range's digest from its first byte to its
// last, zeros between them.
void Map_Feed(MapCheck* m, const char* data, size_t len, uint64_t at)
{
    while (len > 0) {
        BlockSpan span = BlockMap_SpanAt(m->map, at);
        if (span.kind == BLOCKSPAN_PAST)
            Fail(EXIT_MAP, "the stream is longer than its block map's image of %" PRIu64 " bytes", m->map->imageSize);
        size_t n = span.end - at < len ? size_t(span.end - at) : len;
        if (span.kind == BLOCKSPAN_MAPPED) {
            bool first = at == BlockMap_RangeStart(m->map, span.index);
            if ((first && EVP_DigestInit_ex(m->ctx, EVP_sha256(), nullptr) != 1) || EVP_DigestUpdate(m->ctx, data, n) != 1)
                Fail(EXIT_IO, "SHA-256 failed");
            if (at + n == span.end)
                Range_Check(m, span.index);
        } else {
            Hole_Check(data, n, at);
        }
        data += n;
        len -= n;
        at += n;
    }
}

// Only the mapped spans of a piece at stream offset at go to the card.
void Map_Write(const MapCheck* m, Card* card, const char* data, size_t len, uint64_t at, uint64_t cardAt)
{
    while (len > 0) {
        BlockSpan span = BlockMap_SpanAt(m->map, at);
        size_t n = span.end - at < len ? size_t(span.end - at) : len;
        if (span.kind == BLOCKSPAN_MAPPED)
            Card_Write(card, data, n, cardAt);
        data += n;
        len -= n;
        at += n;
        cardAt += n;
    }
}

struct Stream {
    int control = -1;
    int input = 0;  // standard input; after a resume, the job's input pipe
    int dir = -1;
    uint64_t offset = 0, held = 0;
    uint64_t taken = 0;
    int64_t lastCount = 0;
    char* head = nullptr;
    char* chunk = nullptr;
    Digest digest;
    MapCheck map;
};

// One read of standard input into buf, waiting on the control descriptor
// too. Returns the bytes read, 0 at the end of input.
size_t Stream_Read(Stream* s, char* buf, size_t len)
{
    for (;;) {
        pollfd fds[2] = {{s->input, POLLIN, 0}, {s->control, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            Fail(EXIT_IO, "poll: %s", strerror(errno));
        }
        if (fds[1].revents)
            Control_Stop(s->control);
        if (!fds[0].revents)
            continue;
        ssize_t n = read(s->input, buf, len);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            Fail(EXIT_IO, "read error after %" PRIu64 " bytes: %s", s->taken, strerror(errno));
        return size_t(n);
    }
}

void Stream_Took(Stream* s, const char* data, size_t n)
{
    if (!Digest_Add(&s->digest, data, n))
        Fail(EXIT_IO, "SHA-256 failed");
    if (s->map.map)
        Map_Feed(&s->map, data, n, s->taken);
    s->taken += n;
    int64_t now = Clock_Ns();
    if (now - s->lastCount >= COUNT_INTERVAL_NS) {
        s->lastCount = now;
        if (!Count_Write(s->dir, s->taken, false))
            Fail(EXIT_FILES, "cannot write the count: %s", strerror(errno));
    }
}

// Reads the whole stream: the held bytes into head, the rest onto the card
// in pieces that end on CHUNK_BYTES boundaries of the card.
void Stream_Run(Stream* s, Card* card)
{
    while (s->taken < s->held) {
        size_t n = Stream_Read(s, s->head + s->taken, size_t(s->held - s->taken));
        if (n == 0)
            return;
        Stream_Took(s, s->head + s->taken, n);
    }
    for (;;) {
        uint64_t at = s->offset + s->taken;
        uint64_t streamAt = s->taken;
        size_t want = CHUNK_BYTES - size_t(at % CHUNK_BYTES);
        size_t fill = 0;
        bool end = false;
        while (fill < want) {
            size_t n = Stream_Read(s, s->chunk + fill, want - fill);
            if (n == 0) {
                end = true;
                break;
            }
            Stream_Took(s, s->chunk + fill, n);
            fill += n;
        }
        if (fill > 0 && s->map.map)
            Map_Write(&s->map, card, s->chunk, fill, streamAt, at);
        else if (fill > 0)
            Card_Write(card, s->chunk, fill, at);
        if (end)
            return;
    }
}

void Output_Text(const char* text)
{
    ssize_t ignored = write(1, text, strlen(text));  // a reader gone is the installer's business
    (void)ignored;
}

// The installer's word after "written": one whole line, else nothing.
std::string Control_Line(int control)
{
    std::string line;
    for (;;) {
        char c;
        ssize_t n = read(control, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || line.size() > 64)
            return "";
        if (c == '\n')
            return line;
        line += c;
    }
}

void Stream_Commit(Stream* s, Card* card)
{
    uint64_t len = s->taken < s->held ? s->taken : s->held;
    uint64_t first = len < FIRST_SECTOR ? len : FIRST_SECTOR;
    if (len > first) {
        Card_PwriteAll(card, card->fd, s->head + first, size_t(len - first), s->offset + first);
        Card_Sync(card);
    }
    if (first > 0) {
        Card_PwriteAll(card, card->fd, s->head, size_t(first), s->offset);
        Card_Sync(card);
    }
}

// The stream so far is on the card: synced, then the head, the digest and
// the count written, then "written BYTES" said.
void Stream_Written(Stream* s, Card* card, const char* dir)
{
    // no reader on the input pipe until the next resume: the job's next
    // pipeline cannot hand its bytes to the one that ended
    if (s->input > 0)
        close(s->input);
    s->input = -1;
    Card_Sync(card);
    uint64_t headLen = s->taken < s->held ? s->taken : s->held;
    std::string digest;
    if (!Digest_Line(&s->digest, &digest))
        Fail(EXIT_IO, "SHA-256 failed");
    digest += s->digest.marks;
    if (!File_Create(s->dir, HEAD_FILE, s->head, size_t(headLen)))
        Fail(EXIT_FILES, "cannot write %s/%s: %s", dir, HEAD_FILE, strerror(errno));
    if (!File_Create(s->dir, JOB_DIGEST_FILE, digest.data(), digest.size()))
        Fail(EXIT_FILES, "cannot write %s/%s: %s", dir, JOB_DIGEST_FILE, strerror(errno));
    if (!Count_Write(s->dir, s->taken, false))
        Fail(EXIT_FILES, "cannot write %s/%s: %s", dir, COUNT_FILE_NAME, strerror(errno));
    char written[40];
    snprintf(written, sizeof written, "%s %" PRIu64 "\n", WRITER_WRITTEN_WORD, s->taken);
    Output_Text(written);
}

// With a map the card holds only the mapped spans: between them it keeps
// what it held, and the stream held zeros there when it first passed, so the
// resumed bytes are compared with zeros (had, bytes from..n-1 of the piece at
// stream offset at).
void Map_Unwritten(const MapCheck* m, char* had, size_t from, size_t n, uint64_t at)
{
    for (size_t i = from; i < n;) {
        BlockSpan span = BlockMap_SpanAt(m->map, at + i);
        size_t end = span.end - at < n ? size_t(span.end - at) : n;
        if (span.kind != BLOCKSPAN_MAPPED)
            memset(had + i, 0, end - i);
        i = end;
    }
}

// A resumed or restarted stream: the held bytes and the digest are taken
// anew, from the job's input pipe (never through a link, only a pipe).
void Input_Open(Stream* s, const char* dir)
{
    for (const char* name : {HEAD_FILE, JOB_DIGEST_FILE})
        unlinkat(s->dir, name, 0);
    s->input = openat(s->dir, INPUT_FIFO, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (s->input < 0 || fstat(s->input, &st) != 0 || !S_ISFIFO(st.st_mode))
        Fail(EXIT_FILES, "cannot open the input pipe %s/%s", dir, INPUT_FIFO);
}

// "resume FROM" after "written": the stream goes on from the job's input
// pipe (DIR/input), whose first byte is stream position FROM, at most what
// was taken (a download that broke is fetched again from the start of the
// xz block it broke in). The bytes up to what was taken are not written
// again: each is compared with what the card (or the head) holds, and one
// that differs fails the write. False for any other word.
bool Stream_Resume(Stream* s, Card* card, const char* dir, const std::string& word)
{
    const std::string RESUME = std::string(WRITER_RESUME_WORD) + " ";
    uint64_t from = 0;
    if (word.compare(0, RESUME.size(), RESUME) != 0 || !Number_Parse(word.c_str() + RESUME.size(), &from))
        return false;
    if (from > s->taken)
        Fail(EXIT_NOT_COMMITTED, "asked to resume at byte %" PRIu64 ", past the %" PRIu64 " written", from, s->taken);
    Input_Open(s, dir);
    int reader = open(card->path, O_RDONLY | O_CLOEXEC);
    if (reader < 0)
        Fail(EXIT_IO, "cannot read %s back: %s", card->path, strerror(errno));
    for (uint64_t at = from; at < s->taken;) {
        size_t want = size_t(std::min<uint64_t>(CHUNK_BYTES / 2, s->taken - at));
        size_t n = Stream_Read(s, s->chunk, want);
        if (n == 0)
            break;  // broken again before it caught up: said as written
        char* had = s->chunk + CHUNK_BYTES / 2;
        size_t inHead = at < s->held ? size_t(std::min<uint64_t>(s->held - at, n)) : 0;
        memcpy(had, s->head + at, inHead);
        for (size_t done = inHead; done < n;) {
            ssize_t got = pread(reader, had + done, n - done, off_t(s->offset + at + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                Fail(EXIT_IO, "cannot read %s back at byte %" PRIu64, card->path, s->offset + at + done);
            done += size_t(got);
        }
        if (s->map.map)
            Map_Unwritten(&s->map, had, inHead, n, at);
        if (memcmp(s->chunk, had, n) != 0)
            Fail(EXIT_IO, "the resumed stream differs from what was written near byte %" PRIu64, at);
        at += n;
        if (at == s->taken)
            break;
    }
    close(reader);
    return true;
}

// "restart" after "written": a fresh stream from the job's input pipe; the
// image's start on the card is still zero, the rest is written over.
bool Stream_Restart(Stream* s, const char* dir, const std::string& word)
{
    if (word != WRITER_RESTART_WORD)
        return false;
    Input_Open(s, dir);
    s->taken = 0;
    s->digest.hashed = 0;
    s->digest.marks.clear();
    if (EVP_DigestInit_ex(s->digest.ctx, EVP_sha256(), nullptr) != 1)
        Fail(EXIT_IO, "SHA-256 failed");
    memset(s->head, 0, size_t(s->held));
    if (!Count_Write(s->dir, 0, false))
        Fail(EXIT_FILES, "cannot write %s/%s: %s", dir, COUNT_FILE_NAME, strerror(errno));
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (!Options_Parse(argc, argv, &opt)) {
        fprintf(stderr, "usage: devkit-write -o OFFSET -H HELD -d DIR -c FD [-m MAP] CARD\n");
        return EXIT_USAGE;
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);  // a file card past the size limit: EFBIG, reported
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        signal(sig, SIG_DFL);

    Card card;
    Card_Open(&card, opt.card);
    // lives as long as the program, whichever exit comes (Fail's included)
    static Stream s;
    s.control = opt.control;
    s.offset = opt.offset;
    s.held = opt.held;
    s.dir = open(opt.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s.dir < 0)
        Fail(EXIT_FILES, "cannot open %s: %s", opt.dir, strerror(errno));
    s.head = static_cast<char*>(Aligned_Alloc(size_t(opt.held)));
    s.chunk = static_cast<char*>(Aligned_Alloc(CHUNK_BYTES));
    if (!Digest_Open(&s.digest))
        Fail(EXIT_IO, "no SHA-256");
    if (opt.map)
        Map_Load(&s.map, opt.map);

    // Whatever the card held at the image's start is gone before the first
    // byte of the new one is read.
    memset(s.head, 0, size_t(opt.held));
    Card_PwriteAll(&card, card.fd, s.head, size_t(opt.held), opt.offset);
    Card_Sync(&card);
    if (!Count_Write(s.dir, 0, true))
        Fail(EXIT_FILES, "cannot write %s/%s: %s", opt.dir, COUNT_FILE_NAME, strerror(errno));
    s.lastCount = Clock_Ns();

    Stream_Run(&s, &card);
    Stream_Written(&s, &card, opt.dir);
    std::string word = Control_Line(opt.control);
    while (Stream_Resume(&s, &card, opt.dir, word) || Stream_Restart(&s, opt.dir, word)) {
        Stream_Run(&s, &card);
        Stream_Written(&s, &card, opt.dir);
        word = Control_Line(opt.control);
    }
    if (word != WRITER_COMMIT_WORD)
        Fail(EXIT_NOT_COMMITTED, "not committed; the image's start is not written");
    Stream_Commit(&s, &card);
    Output_Text((std::string(WRITER_COMMITTED_WORD) + "\n").c_str());
    return EXIT_COMMITTED;
}

// The card verifier. Once the pipeline has written and synced the image, the
// written range [8 MiB, 8 MiB + size) is read back past the page cache and
// hashed. The writer took the stream's SHA-256 and the digest of every whole
// 4 MiB prefix (its digest file); the read-back finishes a copy of its own
// state at the same places, so a card that did not keep the image is caught
// at the first 4 MiB that differ, and the user is told near where that is.
// The card is read as a list of pieces, each checked against the digest due
// at its end: the whole card's are its 4 MiB prefixes, a block map's are its
// ranges, each range a digest of its own.
//
// The reading goes in steps of bounded time, called once per pass, and a step
// never waits on the card: a piece still being read ends the step, so the
// progress screen answers the pointer while a card of many GiB is read; a
// card that gives no piece within READ_LIMIT has stopped answering, and the
// reads it keeps are left to it rather than waited for. Every such limit is
// reckoned from the time the step is given; only the hashing's budget is
// real time, read from the clock the caller hands in: a piece is hashed in
// slices, checking that clock between them, so a slow CPU does not hold a
// pass for a whole 4 MiB either. While one 4 MiB piece is hashed, the next three are being read
// (POSIX AIO): on the board the card and SHA-256 run at similar speeds, and
// one after the other would take about twice either; a device with requests
// queued reads faster than one that waits for each. The page cache would
// answer with what was written rather than what the card kept: a block device's buffers are dropped (BLKFLSBUF, then
// POSIX_FADV_DONTNEED), and the reads go O_DIRECT where the file system takes
// it; elsewhere the reads are plain ones after the same fadvise.
#include <aio.h>
#include <fcntl.h>
#include <inttypes.h>
#include <linux/fs.h>
#include <openssl/evp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/darray.h"
#include "job/blockmap.h"
#include "job/digestfile.h"
#include "job/sha256.h"
#include "job/values.h"
#include "job/verify.h"

namespace {

constexpr uint64_t HASH_SLICE = 256 << 10;
constexpr size_t ALIGN = 4096;            // O_DIRECT's buffer, offset and length
constexpr size_t DIGEST_FILE_LIMIT = 16 << 20;
constexpr int SLOTS = 4;                  // pieces read or being read at once
// A card that gives no piece for this long has stopped answering (an SD
// card reads 4 MiB in well under a second; one that hangs never does).
constexpr double READ_LIMIT = 10.0;
// What a verifier that goes waits for its reads in flight, at most: a card
// that has stopped answering keeps them, and the frame loop must not wait
// for it.
constexpr double DROP_WAIT = 0.1;

struct Mark {
    uint64_t bytes;
    char hex[65];
};

// What is read back, piece by piece: at most a buffer once the start is
// aligned down for O_DIRECT (skip bytes before it).
constexpr uint64_t MAPPED_PIECE = MARK_BYTES - ALIGN;
struct Piece {
    uint64_t at;      // image offset of its first byte
    uint32_t length;
    uint32_t skip;    // bytes read before it, for the alignment
    bool first;       // a digest starts with it (the stream's, or a range's)
    const char* hex;  // the digest due at its end, else null
};

}  // namespace

struct CardVerify {
    int fd = -1;
    bool direct = false;
    EVP_MD_CTX* ctx = nullptr;
    EVP_MD_CTX* scratch = nullptr;
    // Piece i lands in slot i % SLOTS.
    unsigned char* buffers[SLOTS] = {};  // MARK_BYTES each, aligned for O_DIRECT
    aiocb ahead[SLOTS] = {};             // a read started ahead, while pending
    bool pending[SLOTS] = {};
    uint64_t total = 0;
    uint64_t done = 0;    // bytes hashed
    uint64_t sliceDone = 0;  // of the piece being hashed, hashed so far
    ssize_t pieceGot = -1;   // that piece as read, -1 until it is
    double waitSince = 0;    // when the wait for that piece began (a step's time)
    bool reopen = false;     // O_DIRECT refused: plain reads once the reads ahead are dropped
    char stream[65] = {};
    std::vector<Mark> marks;
    std::vector<unsigned char> head;  // the stream's first bytes, not on the card yet
    uint64_t cardStart = CARD_OFFSET; // where the range read back begins on the card
    // its pieces, the one being hashed, the next to read
    bool mapped = false;
    std::vector<Piece> pieces;
    size_t piece = 0;
    size_t issuedPiece = 0;
};

namespace {

bool Digest_Load(const char* path, uint64_t bytes, CardVerify* v) {
    size_t length = 0;
    char* text = File_ReadAll(path, DIGEST_FILE_LIMIT, &length);
    if (!text) return false;
    const char* line = nullptr;
    uint64_t total = 0;
    bool good = DigestFile_First(text, &total, v->stream, &line) && total == bytes && strlen(text) == length;
    while (good && *line) {
        const char* end = strchr(line, '\n');
        Mark m;
        good = end && DigestFile_Read(line, end, &m.bytes, m.hex);
        if (good) v->marks.push_back(m);
        line = end ? end + 1 : line;
    }
    Memory_Free(text);
    return good;
}

// The held first bytes (the writer's head file), at most HELD_BYTES.
bool Head_Load(const char* path, CardVerify* v) {
    size_t length = 0;
    char* data = File_ReadAll(path, HELD_BYTES, &length);
    if (!data) return false;
    v->head.assign(data, data + length);
    Memory_Free(data);
    return true;
}

// Opens the card for a read that the page cache cannot answer.
int Card_OpenUncached(bool* direct) {
    int fd = open(CARD_DEVICE, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) ioctl(fd, BLKFLSBUF, 0);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    int directFd = open(CARD_DEVICE, O_RDONLY | O_CLOEXEC | O_DIRECT);
    *direct = directFd >= 0;
    if (directFd < 0) return fd;
    close(fd);
    return directFd;
}

size_t Read_Length(const CardVerify* v, size_t length) {
    return v->direct ? (length + ALIGN - 1) / ALIGN * ALIGN : length;
}

// Whether the read ahead in slot s is still going on.
bool Ahead_Busy(CardVerify* v, int s) { return v->pending[s] && aio_error(&v->ahead[s]) == EINPROGRESS; }

// The read in slot s once it is over (not busy); -1 with errno on error.
ssize_t Ahead_Finish(CardVerify* v, int s) {
    int error = aio_error(&v->ahead[s]);
    v->pending[s] = false;
    ssize_t n = aio_return(&v->ahead[s]);
    if (n < 0) errno = error;
    return n;
}

// Every read still in flight ended (cancelled where it can be) before its
// buffer or descriptor goes, waiting for each at most wait / SLOTS seconds
// (0: not at all): false when the card still holds one, whose buffer and
// record are then not ours to free.
bool Ahead_Drop(CardVerify* v, double wait) {
    for (int s = 0; s < SLOTS; s++)
        if (v->pending[s]) aio_cancel(v->fd, &v->ahead[s]);
    double each = wait / SLOTS;
    timespec most = {time_t(each), long((each - double(time_t(each))) * 1e9)};
    bool ended = true;
    for (int s = 0; s < SLOTS; s++) {
        if (!v->pending[s]) continue;
        const aiocb* list[1] = {&v->ahead[s]};
        if (each > 0 && aio_error(&v->ahead[s]) == EINPROGRESS) aio_suspend(list, 1, &most);
        if (aio_error(&v->ahead[s]) == EINPROGRESS) ended = false;
        else Ahead_Finish(v, s);
    }
    return ended;
}

// A file system that refuses O_DIRECT's reads: once the reads ahead on the
// old descriptor are dropped (looked at again at every step, never waited
// for), the card reopened for plain ones, to be read again from the piece
// being hashed: 1 once reopened, 0 while a dropped read has not ended, -1
// when the card did not open.
int Card_Reopen(CardVerify* v) {
    if (!Ahead_Drop(v, 0)) return 0;
    int fd = open(CARD_DEVICE, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(v->fd);
    v->fd = fd;
    v->direct = false;
    v->reopen = false;
    v->issuedPiece = v->piece;
    return 1;
}

void Silent_Text(uint64_t imageOffset, char* message, size_t size) {
    snprintf(message, size,
             "The card stopped answering while it was read back. Try another card. (no answer for %.0f s near %" PRIu64
             " MB)",
             READ_LIMIT, (CARD_OFFSET + imageOffset) / 1000000);
}

void Differ_Text(uint64_t imageOffset, char* message, size_t size) {
    uint64_t mb = (CARD_OFFSET + imageOffset) / 1000000;
    snprintf(message, size, "The card did not keep the image. Try another card. (first difference near %" PRIu64 " MB)",
             mb);
}

// The read of piece i into its slot, started; a read that cannot be
// started now is tried again at the next step.
void Piece_Begin(CardVerify* v, size_t i) {
    const Piece& p = v->pieces[i];
    int s = int(i % SLOTS);
    v->ahead[s] = aiocb{};
    v->ahead[s].aio_fildes = v->fd;
    v->ahead[s].aio_buf = v->buffers[s];
    v->ahead[s].aio_nbytes = Read_Length(v, p.skip + p.length);
    v->ahead[s].aio_offset = off_t(v->cardStart + p.at - p.skip);
    v->pending[s] = aio_read(&v->ahead[s]) == 0;
}

// Starts the reads of the pieces after the last one started, at most SLOTS
// ahead of the one being hashed.
void Piece_ReadAhead(CardVerify* v) {
    while (v->issuedPiece < v->pieces.size() && v->issuedPiece < v->piece + SLOTS) {
        Piece_Begin(v, v->issuedPiece);
        v->issuedPiece++;
    }
}

// The held first bytes over what the card holds there (zeros until the commit).
void Head_Overlay(const CardVerify* v, const Piece& p, unsigned char* data) {
    if (p.at >= v->head.size()) return;
    uint64_t n = std::min<uint64_t>(v->head.size() - p.at, p.length);
    memcpy(data + p.skip, v->head.data() + p.at, size_t(n));
}

// The step's time and the hashing's budget: until clock() passes deadline.
struct Budget {
    double now;
    double (*clock)();
    double deadline;
};

// 1 while the card may still answer within READ_LIMIT of the wait's start
// (and a reopening went through or is under way), else -1 with the text.
int Piece_Wait(const CardVerify* v, const Piece& p, double now, int reopened, char* message, size_t size) {
    if (reopened >= 0 && now - v->waitSince < READ_LIMIT) return 1;
    Silent_Text(p.at, message, size);
    return -1;
}

// Works on the piece being hashed within the budget: 0 when the piece is
// through, 1 when it is not yet (still being read, or the time is up), -1 a
// difference or a failed read (message set).
int Piece_Step(CardVerify* v, const Budget& budget, char* message, size_t size) {
    const Piece& p = v->pieces[v->piece];
    unsigned char* data = v->buffers[v->piece % SLOTS];
    if (v->pieceGot < 0) {
        int reopened = v->reopen ? Card_Reopen(v) : 1;
        if (reopened <= 0) return Piece_Wait(v, p, budget.now, reopened, message, size);
        int s = int(v->piece % SLOTS);
        Piece_ReadAhead(v);
        if (!v->pending[s]) Piece_Begin(v, v->piece);
        if (!v->pending[s] || Ahead_Busy(v, s)) return Piece_Wait(v, p, budget.now, 1, message, size);
        v->pieceGot = Ahead_Finish(v, s);
        if (v->pieceGot < 0 && errno == EINVAL && v->direct) {
            v->pieceGot = -1;
            v->reopen = true;
            reopened = Card_Reopen(v);
            return reopened > 0 ? 1 : Piece_Wait(v, p, budget.now, reopened, message, size);
        }
        v->sliceDone = 0;
        if (v->pieceGot < 0 || uint64_t(v->pieceGot) < p.skip + p.length) {
            snprintf(message, size, "The card could not be read back. Try another card. (no more after %" PRIu64 " MB)",
                     (CARD_OFFSET + p.at) / 1000000);
            return -1;
        }
        Head_Overlay(v, p, data);
        if (p.first) EVP_DigestInit_ex(v->ctx, EVP_sha256(), nullptr);
    }
    while (v->sliceDone < p.length) {
        uint64_t n = std::min<uint64_t>(p.length - v->sliceDone, HASH_SLICE);
        EVP_DigestUpdate(v->ctx, data + p.skip + v->sliceDone, size_t(n));
        v->sliceDone += n;
        if (v->sliceDone < p.length && budget.clock() >= budget.deadline) return 1;
    }
    v->done += p.length;
    v->pieceGot = -1;
    v->piece++;
    v->waitSince = budget.now;
    char hex[SHA256_HEX_SIZE];
    if (p.hex && (!Sha256_Peek(v->ctx, v->scratch, hex) || strcmp(hex, p.hex) != 0)) {
        Differ_Text(p.at, message, size);
        return -1;
    }
    return 0;
}

// A block map's ranges, each a digest of its own.
void Pieces_Mapped(CardVerify* v, const BlockMap* map) {
    for (uint32_t i = 0; i < map->rangeCount; i++) {
        uint64_t end = BlockMap_RangeEnd(map, i);
        for (uint64_t at = BlockMap_RangeStart(map, i); at < end;) {
            uint64_t length = std::min(end - at, MAPPED_PIECE);
            Piece p = {at, uint32_t(length), uint32_t((CARD_OFFSET + at) % ALIGN), at == BlockMap_RangeStart(map, i),
                       at + length == end ? map->ranges[i].sha256 : nullptr};
            v->pieces.push_back(p);
            at += length;
        }
    }
}

// The whole stream from the card's offset, one digest checked at each mark
// (a whole MARK_BYTES prefix) and at the end.
void Pieces_Whole(CardVerify* v) {
    size_t mark = 0;
    for (uint64_t at = 0; at < v->total;) {
        uint64_t length = std::min(v->total - at, MARK_BYTES), end = at + length;
        while (mark < v->marks.size() && v->marks[mark].bytes < end) mark++;
        const char* hex = mark < v->marks.size() && v->marks[mark].bytes == end ? v->marks[mark].hex
                          : end == v->total                                   ? v->stream
                                                                              : nullptr;
        v->pieces.push_back({at, uint32_t(length), uint32_t((CARD_OFFSET + at) % ALIGN), at == 0, hex});
        at = end;
    }
}

}  // namespace

int Stream_Digest(const char* digestPath, char hex[65]) {
    size_t length = 0;
    char* text = File_ReadAll(digestPath, DIGEST_FILE_LIMIT, &length);
    if (!text) return 0;
    uint64_t total = 0;
    const char* rest = nullptr;
    int found = DigestFile_First(text, &total, hex, &rest) ? 1 : 0;
    Memory_Free(text);
    return found;
}

static void Abandoned_Reap();

// The verifier's buffers, digest state and the card opened past its cache.
static bool Verify_Open(CardVerify* v, double now, char* message, size_t size) {
    Abandoned_Reap();
    v->ctx = EVP_MD_CTX_new();
    v->scratch = EVP_MD_CTX_new();
    bool allocated = true;
    for (unsigned char*& buffer : v->buffers) {
        void* p = nullptr;
        allocated = allocated && posix_memalign(&p, ALIGN, MARK_BYTES) == 0;
        buffer = static_cast<unsigned char*>(p);
    }
    if (!v->ctx || !v->scratch || EVP_DigestInit_ex(v->ctx, EVP_sha256(), nullptr) != 1 || !allocated) {
        snprintf(message, size, "The card could not be verified. Restart the board and try again. (out of memory)");
        return false;
    }
    v->fd = Card_OpenUncached(&v->direct);
    if (v->fd < 0) {
        snprintf(message, size, "The card could not be read back. Try another card. (it did not open)");
        return false;
    }
    v->waitSince = now;
    return true;
}

CardVerify* Verify_Start(const char* digestPath, const char* headPath, uint64_t bytes, double now, char* message,
                         size_t size) {
    CardVerify* v = new CardVerify;
    if (!Digest_Load(digestPath, bytes, v)) {
        snprintf(message, size, "The card could not be verified. Install again. (no digest of the stream)");
        Verify_Free(v);
        return nullptr;
    }
    if (!Head_Load(headPath, v) || v->head.size() != std::min(bytes, HELD_BYTES)) {
        snprintf(message, size, "The card could not be verified. Install again. (the image's start was not kept)");
        Verify_Free(v);
        return nullptr;
    }
    v->total = bytes;
    Pieces_Whole(v);
    if (!Verify_Open(v, now, message, size)) {
        Verify_Free(v);
        return nullptr;
    }
    return v;
}

CardVerify* Verify_StartMapped(const BlockMap* map, const char* headPath, double now, char* message, size_t size) {
    CardVerify* v = new CardVerify;
    if (!Head_Load(headPath, v) || v->head.size() != std::min(map->imageSize, HELD_BYTES)) {
        snprintf(message, size, "The card could not be verified (the image's start was not kept)");
        Verify_Free(v);
        return nullptr;
    }
    v->mapped = true;
    v->total = map->mappedBytes;
    Pieces_Mapped(v, map);
    if (!Verify_Open(v, now, message, size)) {
        Verify_Free(v);
        return nullptr;
    }
    return v;
}

CardVerify* Verify_StartHead(const char* headPath, double now, char* message, size_t size) {
    CardVerify* v = new CardVerify;
    if (!Head_Load(headPath, v) || !Sha256_Bytes(v->head.data(), v->head.size(), v->stream)) {
        snprintf(message, size, "The card could not be verified. Install again. (the image's start was not kept)");
        Verify_Free(v);
        return nullptr;
    }
    v->total = v->head.size();
    v->head.clear();  // what the card holds now is what is compared
    Pieces_Whole(v);
    if (!Verify_Open(v, now, message, size)) {
        Verify_Free(v);
        return nullptr;
    }
    return v;
}

int Verify_Step(CardVerify* v, double now, double (*clock)(), double seconds, char* message, size_t size) {
    if (!v) return -1;
    Budget budget = {now, clock, clock() + seconds};
    while (v->piece < v->pieces.size()) {
        int piece = Piece_Step(v, budget, message, size);
        if (piece < 0) return -1;
        if (piece > 0 || clock() >= budget.deadline) return 0;
    }
    // an empty stream has no piece to check its digest
    if (!v->mapped && v->total == 0 && strcmp(v->stream, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855") != 0) {
        Differ_Text(0, message, size);
        return -1;
    }
    return 1;
}

uint64_t Verify_Done(const CardVerify* v) { return v ? v->done : 0; }

void Verify_Shift(CardVerify* v, double held) {
    if (v && v->waitSince != 0) v->waitSince += held;
}

// Verifiers whose card kept a read when they went: a read still in flight
// writes into its buffer and its record, so they are freed only once the
// card has answered (the next verifier's start and end look again).
static std::vector<CardVerify*> abandoned;

static void Verify_Release(CardVerify* v) {
    if (v->fd >= 0) close(v->fd);
    EVP_MD_CTX_free(v->ctx);
    EVP_MD_CTX_free(v->scratch);
    for (unsigned char* buffer : v->buffers) free(buffer);
    delete v;
}

static void Abandoned_Reap() {
    std::erase_if(abandoned, [](CardVerify* v) {
        if (!Ahead_Drop(v, 0)) return false;
        Verify_Release(v);
        return true;
    });
}

void Verify_Free(CardVerify* v) {
    Abandoned_Reap();
    if (!v) return;
    if (Ahead_Drop(v, DROP_WAIT)) Verify_Release(v);
    else abandoned.push_back(v);
}

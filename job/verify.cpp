// The card verifier. Once the pipeline has written and synced the image, the
// written range [8 MiB, 8 MiB + size) is read back past the page cache and
// hashed. swallow took the stream's SHA-256 and the digest of every whole
// 4 MiB prefix (swallow -d); the read-back finishes a copy of its own state at
// the same places, so a card that did not keep the image is caught at the
// first 4 MiB that differ, and the user is told near where that is.
//
// The reading goes in steps of bounded time, called once per pass, and a step
// never waits on the card: a piece still being read ends the step, so the
// progress screen answers the pointer while a card of many GiB is read. A
// piece is hashed in slices, checking the time between them, so a slow CPU
// does not hold a pass for a whole 4 MiB either. While one 4 MiB piece is hashed, the next three are being read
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
#include <vector>

#include "job/job.h"

namespace {

constexpr uint64_t HASH_SLICE = 256 << 10;
constexpr size_t ALIGN = 4096;            // O_DIRECT's buffer, offset and length
constexpr size_t DIGEST_FILE_LIMIT = 16 << 20;
constexpr int SLOTS = 4;                  // pieces read or being read at once

struct Mark {
    uint64_t bytes;
    char hex[65];
};

// A read-back by a block map reads its ranges in pieces: at most a buffer
// once the start is aligned down for O_DIRECT (skip bytes before it).
constexpr uint64_t MAPPED_PIECE = MARK_BYTES - ALIGN;
struct Piece {
    uint64_t at;      // image offset of its first byte
    uint32_t length;
    uint32_t skip;    // bytes read before it, for the alignment
    bool first;       // a range starts with it
    const char* hex;  // the range's digest when the range ends with it, else null
};

}  // namespace

struct CardVerify {
    int fd = -1;
    bool direct = false;
    EVP_MD_CTX* ctx = nullptr;
    EVP_MD_CTX* scratch = nullptr;
    // The piece at image offset o lands in slot (o / MARK_BYTES) % SLOTS.
    unsigned char* buffers[SLOTS] = {};  // MARK_BYTES each, aligned for O_DIRECT
    aiocb ahead[SLOTS] = {};             // a read started ahead, while pending
    bool pending[SLOTS] = {};
    uint64_t total = 0;
    uint64_t done = 0;    // bytes hashed
    uint64_t issued = 0;  // bytes whose reads have been started
    uint64_t sliceDone = 0;  // of the piece at `done`, hashed so far
    ssize_t pieceGot = -1;   // the piece at `done` as read, -1 until it is
    char stream[65] = {};
    std::vector<Mark> marks;
    size_t nextMark = 0;
    std::vector<unsigned char> head;  // the stream's first bytes, not on the card yet
    uint64_t cardStart = CARD_OFFSET; // where the range read back begins on the card
    // by a block map: its ranges' pieces, the one being hashed, the next to read
    bool mapped = false;
    std::vector<Piece> pieces;
    size_t piece = 0;
    size_t issuedPiece = 0;
};

namespace {

bool Hex_Is(const char* text, size_t n) {
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The writer's digest file: "BYTES HEX" for the whole stream, then one such
// line per whole MARK_BYTES prefix.
bool Digest_Line(const char* line, const char* end, Mark* m) {
    char* space = nullptr;
    if (*line < '0' || *line > '9') return false;
    m->bytes = strtoull(line, &space, 10);
    if (space == line || *space != ' ' || end - space != 65 || !Hex_Is(space + 1, 64)) return false;
    memcpy(m->hex, space + 1, 64);
    m->hex[64] = 0;
    return true;
}

// The whole stream's line, into total and hex.
bool Digest_First(const char* text, uint64_t* total, char hex[65], const char** rest) {
    const char* end = strchr(text, '\n');
    Mark whole;
    if (!end || !Digest_Line(text, end, &whole)) return false;
    *total = whole.bytes;
    memcpy(hex, whole.hex, 65);
    *rest = end + 1;
    return true;
}

bool Digest_Load(const char* path, uint64_t bytes, CardVerify* v) {
    size_t length = 0;
    char* text = File_ReadAll(path, DIGEST_FILE_LIMIT, &length);
    if (!text) return false;
    const char* line = nullptr;
    uint64_t total = 0;
    bool good = Digest_First(text, &total, v->stream, &line) && total == bytes && strlen(text) == length;
    while (good && *line) {
        const char* end = strchr(line, '\n');
        Mark m;
        good = end && Digest_Line(line, end, &m);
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

bool Hex_Now(CardVerify* v, char hex[65]) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_MD_CTX_copy_ex(v->scratch, v->ctx) != 1 || EVP_DigestFinal_ex(v->scratch, out, &n) != 1 || n != 32)
        return false;
    for (unsigned i = 0; i < n; i++) snprintf(hex + 2 * i, 3, "%02x", out[i]);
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

int Slot(uint64_t offset) {
    return int(offset / MARK_BYTES % SLOTS);
}

// Whether the read ahead in slot s is still going on.
bool Ahead_Busy(CardVerify* v, int s) { return v->pending[s] && aio_error(&v->ahead[s]) == EINPROGRESS; }

// The read ahead in slot s once it is over; -1 with errno on error.
ssize_t Ahead_Finish(CardVerify* v, int s) {
    const aiocb* list[1] = {&v->ahead[s]};
    int error;
    while ((error = aio_error(&v->ahead[s])) == EINPROGRESS) aio_suspend(list, 1, nullptr);
    v->pending[s] = false;
    ssize_t n = aio_return(&v->ahead[s]);
    if (n < 0) errno = error;
    return n;
}

// Every read still in flight ended (cancelled where it can be), before its
// buffer or descriptor goes.
void Ahead_Drop(CardVerify* v) {
    for (int s = 0; s < SLOTS; s++) {
        if (!v->pending[s]) continue;
        aio_cancel(v->fd, &v->ahead[s]);
        Ahead_Finish(v, s);
    }
}

// One read at the card position into buffer; a file system that refuses
// O_DIRECT's reads gets the card reopened for plain ones (the reads ahead on
// the old descriptor dropped, to be started again). Returns the bytes read,
// -1 on error.
ssize_t Card_Read(CardVerify* v, unsigned char* buffer, size_t length, uint64_t at) {
    for (;;) {
        ssize_t n = pread(v->fd, buffer, Read_Length(v, length), off_t(at));
        if (n >= 0 || errno != EINVAL || !v->direct) return n;
        int fd = open(CARD_DEVICE, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        Ahead_Drop(v);
        v->issued = std::min(v->issued, at - v->cardStart + length);
        close(v->fd);
        v->fd = fd;
        v->direct = false;
    }
}

// Starts the reads of the pieces after the last one started, while their
// slots are free (the piece at `from` is the next to be hashed); a piece
// whose read cannot be started is read by Chunk_Wait when its turn comes.
void Read_Ahead(CardVerify* v, uint64_t from) {
    while (v->issued < v->total && v->issued < from + SLOTS * MARK_BYTES) {
        int s = Slot(v->issued);
        size_t length = size_t(std::min(v->total - v->issued, MARK_BYTES));
        v->ahead[s] = aiocb{};
        v->ahead[s].aio_fildes = v->fd;
        v->ahead[s].aio_buf = v->buffers[s];
        v->ahead[s].aio_nbytes = Read_Length(v, length);
        v->ahead[s].aio_offset = off_t(v->cardStart + v->issued);
        v->pending[s] = aio_read(&v->ahead[s]) == 0;
        v->issued += length;
    }
}

// The piece at image offset `at` in its slot: its read ahead's, or one read
// now (also when the read ahead met a refused O_DIRECT).
ssize_t Chunk_Wait(CardVerify* v, size_t length, uint64_t at) {
    int s = Slot(at);
    if (v->pending[s]) {
        ssize_t n = Ahead_Finish(v, s);
        if (n >= 0 || errno != EINVAL || !v->direct) return n;
    }
    return Card_Read(v, v->buffers[s], length, v->cardStart + at);
}

void Differ_Text(uint64_t imageOffset, char* message, size_t size) {
    uint64_t mb = (CARD_OFFSET + imageOffset) / 1000000;
    snprintf(message, size, "The card did not keep the image. Try another card. (first difference near %" PRIu64 " MB)",
             mb);
}

// Works on the piece at `done` (at most MARK_BYTES, ending on a mark) until
// the deadline: 0 when the piece is through, 1 when it is not yet (still being
// read, or the time is up), -1 a difference or a failed read (message set).
int Verify_Piece(CardVerify* v, double deadline, char* message, size_t size) {
    uint64_t want = std::min(v->total - v->done, MARK_BYTES);
    if (v->pieceGot < 0) {
        Read_Ahead(v, v->done);
        if (Ahead_Busy(v, Slot(v->done))) return 1;
        v->pieceGot = Chunk_Wait(v, size_t(want), v->done);
        v->sliceDone = 0;
        if (v->pieceGot < 0 || uint64_t(v->pieceGot) < want) {
            snprintf(message, size, "The card could not be read back. Try another card. (no more after %" PRIu64 " MB)",
                     (CARD_OFFSET + v->done) / 1000000);
            return -1;
        }
    }
    unsigned char* data = v->buffers[Slot(v->done)];
    if (v->sliceDone == 0 && v->done < v->head.size())
        memcpy(data, v->head.data() + v->done, size_t(std::min<uint64_t>(v->head.size() - v->done, want)));
    while (v->sliceDone < want) {
        uint64_t n = std::min(want - v->sliceDone, HASH_SLICE);
        EVP_DigestUpdate(v->ctx, data + v->sliceDone, size_t(n));
        v->sliceDone += n;
        if (v->sliceDone < want && Time_Now() >= deadline) return 1;
    }
    uint64_t start = v->done;
    v->done += want;
    v->pieceGot = -1;
    while (v->nextMark < v->marks.size() && v->marks[v->nextMark].bytes < v->done) v->nextMark++;
    bool atMark = v->nextMark < v->marks.size() && v->marks[v->nextMark].bytes == v->done;
    if (atMark || v->done == v->total) {
        char hex[65];
        const char* wanted = atMark ? v->marks[v->nextMark].hex : v->stream;
        if (!Hex_Now(v, hex) || strcmp(hex, wanted) != 0) {
            Differ_Text(start, message, size);
            return -1;
        }
    }
    return 0;
}

// Starts the reads of the pieces after the last one started, at most SLOTS
// ahead of the one being hashed.
void Mapped_ReadAhead(CardVerify* v) {
    while (v->issuedPiece < v->pieces.size() && v->issuedPiece < v->piece + SLOTS) {
        const Piece& p = v->pieces[v->issuedPiece];
        int s = int(v->issuedPiece % SLOTS);
        v->ahead[s] = aiocb{};
        v->ahead[s].aio_fildes = v->fd;
        v->ahead[s].aio_buf = v->buffers[s];
        v->ahead[s].aio_nbytes = Read_Length(v, p.skip + p.length);
        v->ahead[s].aio_offset = off_t(v->cardStart + p.at - p.skip);
        v->pending[s] = aio_read(&v->ahead[s]) == 0;
        v->issuedPiece++;
    }
}

ssize_t Mapped_Wait(CardVerify* v, const Piece& p) {
    int s = int(v->piece % SLOTS);
    if (v->pending[s]) {
        ssize_t n = Ahead_Finish(v, s);
        if (n >= 0 || errno != EINVAL || !v->direct) return n;
    }
    return Card_Read(v, v->buffers[s], p.skip + p.length, v->cardStart + p.at - p.skip);
}

// The held first bytes over what the card holds there (zeros until the commit).
void Head_Overlay(const CardVerify* v, const Piece& p, unsigned char* data) {
    if (p.at >= v->head.size()) return;
    uint64_t n = std::min<uint64_t>(v->head.size() - p.at, p.length);
    memcpy(data + p.skip, v->head.data() + p.at, size_t(n));
}

// As Verify_Piece, for the piece being hashed of a mapped read-back.
int Mapped_Piece(CardVerify* v, double deadline, char* message, size_t size) {
    const Piece& p = v->pieces[v->piece];
    unsigned char* data = v->buffers[v->piece % SLOTS];
    if (v->pieceGot < 0) {
        Mapped_ReadAhead(v);
        if (Ahead_Busy(v, int(v->piece % SLOTS))) return 1;
        v->pieceGot = Mapped_Wait(v, p);
        v->sliceDone = 0;
        if (v->pieceGot < 0 || uint64_t(v->pieceGot) < p.skip + p.length) {
            snprintf(message, size, "The card could not be read back after %" PRIu64 " MB; it may be faulty",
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
        if (v->sliceDone < p.length && Time_Now() >= deadline) return 1;
    }
    v->done += p.length;
    v->pieceGot = -1;
    v->piece++;
    char hex[65];
    if (p.hex && (!Hex_Now(v, hex) || strcmp(hex, p.hex) != 0)) {
        Differ_Text(p.at, message, size);
        return -1;
    }
    return 0;
}

int Mapped_Step(CardVerify* v, double seconds, char* message, size_t size) {
    double deadline = Time_Now() + seconds;
    while (v->piece < v->pieces.size()) {
        int piece = Mapped_Piece(v, deadline, message, size);
        if (piece < 0) return -1;
        if (piece > 0 || Time_Now() >= deadline) return 0;
    }
    return 1;
}

void Pieces_Make(CardVerify* v, const BlockMap* map) {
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

}  // namespace

int Stream_Digest(const char* digestPath, char hex[65]) {
    size_t length = 0;
    char* text = File_ReadAll(digestPath, DIGEST_FILE_LIMIT, &length);
    if (!text) return 0;
    uint64_t total = 0;
    const char* rest = nullptr;
    int found = Digest_First(text, &total, hex, &rest) ? 1 : 0;
    Memory_Free(text);
    return found;
}

// The verifier's buffers, digest state and the card opened past its cache.
static bool Verify_Open(CardVerify* v, char* message, size_t size) {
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
    return true;
}

CardVerify* Verify_Start(const char* digestPath, const char* headPath, uint64_t bytes, char* message,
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
    if (!Verify_Open(v, message, size)) {
        Verify_Free(v);
        return nullptr;
    }
    return v;
}

CardVerify* Verify_StartMapped(const BlockMap* map, const char* headPath, char* message, size_t size) {
    CardVerify* v = new CardVerify;
    if (!Head_Load(headPath, v) || v->head.size() != std::min(map->imageSize, HELD_BYTES)) {
        snprintf(message, size, "The card could not be verified (the image's start was not kept)");
        Verify_Free(v);
        return nullptr;
    }
    v->mapped = true;
    v->total = map->mappedBytes;
    Pieces_Make(v, map);
    if (!Verify_Open(v, message, size)) {
        Verify_Free(v);
        return nullptr;
    }
    return v;
}

CardVerify* Verify_StartHead(const char* headPath, char* message, size_t size) {
    CardVerify* v = new CardVerify;
    std::vector<unsigned char> head;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!Head_Load(headPath, v) ||
        EVP_Digest(v->head.data(), v->head.size(), digest, &n, EVP_sha256(), nullptr) != 1 || n != 32) {
        snprintf(message, size, "The card could not be verified. Install again. (the image's start was not kept)");
        Verify_Free(v);
        return nullptr;
    }
    for (unsigned i = 0; i < n; i++) snprintf(v->stream + 2 * i, 3, "%02x", digest[i]);
    v->total = v->head.size();
    v->head.clear();  // what the card holds now is what is compared
    if (!Verify_Open(v, message, size)) {
        Verify_Free(v);
        return nullptr;
    }
    return v;
}

int Verify_Step(CardVerify* v, double seconds, char* message, size_t size) {
    if (!v) return -1;
    if (v->mapped) return Mapped_Step(v, seconds, message, size);
    double deadline = Time_Now() + seconds;
    while (v->done < v->total) {
        int piece = Verify_Piece(v, deadline, message, size);
        if (piece < 0) return -1;
        if (piece > 0 || Time_Now() >= deadline) return 0;
    }
    if (v->total == 0 && strcmp(v->stream, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855") != 0) {
        Differ_Text(0, message, size);
        return -1;
    }
    return 1;
}

uint64_t Verify_Done(const CardVerify* v) { return v ? v->done : 0; }

void Verify_Free(CardVerify* v) {
    if (!v) return;
    // a read still in flight writes into a buffer: it ends before they go
    Ahead_Drop(v);
    if (v->fd >= 0) close(v->fd);
    EVP_MD_CTX_free(v->ctx);
    EVP_MD_CTX_free(v->scratch);
    for (unsigned char* buffer : v->buffers) free(buffer);
    delete v;
}

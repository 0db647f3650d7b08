// The card verifier. Once the pipeline has written and synced the image, the
// written range [8 MiB, 8 MiB + size) is read back past the page cache and
// hashed. swallow took the stream's SHA-256 and the digest of every whole
// 4 MiB prefix (swallow -d); the read-back finishes a copy of its own state at
// the same places, so a card that did not keep the image is caught at the
// first 4 MiB that differ, and the user is told near where that is.
//
// The reading goes in steps of bounded time, called once per pass, so the
// progress screen keeps its frames and its estimate while a card of many GiB
// is read. The next 4 MiB are read (POSIX AIO) while the last ones are
// hashed: on the board the card and SHA-256 run at similar speeds, and one
// after the other would take about twice either. The page cache would answer with what was written rather than what
// the card kept: a block device's buffers are dropped (BLKFLSBUF, then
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

#include "app/installer.h"

namespace {

constexpr const char* CARD_DEVICE = "/dev/mmcblk0";
constexpr uint64_t CARD_OFFSET = 8388608;
constexpr uint64_t MARK_BYTES = 4 << 20;  // swallow's prefix digests, and one read
constexpr size_t ALIGN = 4096;            // O_DIRECT's buffer, offset and length
constexpr size_t DIGEST_FILE_LIMIT = 16 << 20;

struct Mark {
    uint64_t bytes;
    char hex[65];
};

}  // namespace

struct CardVerify {
    int fd = -1;
    bool direct = false;
    EVP_MD_CTX* ctx = nullptr;
    EVP_MD_CTX* scratch = nullptr;
    unsigned char* buffers[2] = {};  // MARK_BYTES each, aligned for O_DIRECT
    int current = 0;                 // the next chunk lands in buffers[current]
    aiocb ahead = {};                // the read of the next chunk, while pending
    bool pending = false;
    uint64_t total = 0;
    uint64_t done = 0;
    char stream[65] = {};
    std::vector<Mark> marks;
    size_t nextMark = 0;
};

namespace {

bool Hex_Is(const char* text, size_t n) {
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The digest file: the stream's hex digest, then "BYTES HEX" lines.
bool Digest_Load(const char* path, CardVerify* v) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> text;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0 && text.size() < DIGEST_FILE_LIMIT)
        text.insert(text.end(), chunk, chunk + n);
    close(fd);
    text.push_back(0);
    const char* line = text.data();
    if (strlen(line) < 65 || line[64] != '\n' || !Hex_Is(line, 64)) return false;
    memcpy(v->stream, line, 64);
    v->stream[64] = 0;
    for (line += 65; *line;) {
        const char* end = strchr(line, '\n');
        if (!end) return false;
        Mark m;
        char* space = nullptr;
        m.bytes = strtoull(line, &space, 10);
        if (space == line || *space != ' ' || end - space != 65 || !Hex_Is(space + 1, 64)) return false;
        memcpy(m.hex, space + 1, 64);
        m.hex[64] = 0;
        v->marks.push_back(m);
        line = end + 1;
    }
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

// One read at the card position into buffers[current]; a file system that
// refuses O_DIRECT's reads gets the card reopened for plain ones. Returns the
// bytes read, -1 on error.
ssize_t Card_Read(CardVerify* v, size_t length, uint64_t at) {
    for (;;) {
        ssize_t n = pread(v->fd, v->buffers[v->current], Read_Length(v, length), off_t(at));
        if (n >= 0 || errno != EINVAL || !v->direct) return n;
        int fd = open(CARD_DEVICE, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(v->fd);
        v->fd = fd;
        v->direct = false;
    }
}

// Starts the read of the next chunk into buffers[current]; where it cannot
// be started, Chunk_Wait reads it then.
void Read_Ahead(CardVerify* v, size_t length, uint64_t at) {
    v->ahead = aiocb{};
    v->ahead.aio_fildes = v->fd;
    v->ahead.aio_buf = v->buffers[v->current];
    v->ahead.aio_nbytes = Read_Length(v, length);
    v->ahead.aio_offset = off_t(at);
    v->pending = aio_read(&v->ahead) == 0;
}

// The read ahead's result once it is over; -1 with errno on error.
ssize_t Ahead_Finish(CardVerify* v) {
    const aiocb* list[1] = {&v->ahead};
    int error;
    while ((error = aio_error(&v->ahead)) == EINPROGRESS) aio_suspend(list, 1, nullptr);
    v->pending = false;
    ssize_t n = aio_return(&v->ahead);
    if (n < 0) errno = error;
    return n;
}

// The chunk at the card position in buffers[current]: the read ahead's, or
// one read now (also when the read ahead met a refused O_DIRECT).
ssize_t Chunk_Wait(CardVerify* v, size_t length, uint64_t at) {
    if (v->pending) {
        ssize_t n = Ahead_Finish(v);
        if (n >= 0 || errno != EINVAL || !v->direct) return n;
    }
    return Card_Read(v, length, at);
}

void Differ_Text(uint64_t imageOffset, char* message, size_t size) {
    uint64_t mb = (CARD_OFFSET + imageOffset) / 1000000;
    snprintf(message, size, "The card did not keep the image (first difference near %" PRIu64 " MB); it may be faulty",
             mb);
}

// Hashes one read (at most MARK_BYTES, ending on a mark); 0 goes on, -1 a
// difference or a failed read (message set).
int Verify_Chunk(CardVerify* v, char* message, size_t size) {
    uint64_t want = std::min(v->total - v->done, MARK_BYTES);
    ssize_t got = Chunk_Wait(v, size_t(want), CARD_OFFSET + v->done);
    if (got < 0 || uint64_t(got) < want) {
        snprintf(message, size, "The card could not be read back after %" PRIu64 " MB; it may be faulty",
                 (CARD_OFFSET + v->done) / 1000000);
        return -1;
    }
    const unsigned char* data = v->buffers[v->current];
    v->current ^= 1;
    uint64_t start = v->done;
    v->done += want;
    if (v->done < v->total) Read_Ahead(v, size_t(std::min(v->total - v->done, MARK_BYTES)), CARD_OFFSET + v->done);
    EVP_DigestUpdate(v->ctx, data, size_t(want));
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

}  // namespace

int Stream_Digest(const char* digestPath, char hex[65]) {
    int fd = open(digestPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    char line[66];
    ssize_t n = read(fd, line, 65);
    close(fd);
    if (n != 65 || line[64] != '\n' || !Hex_Is(line, 64)) return 0;
    memcpy(hex, line, 64);
    hex[64] = 0;
    return 1;
}

int Verify_Start(Installer* installer, const char* digestPath, uint64_t bytes, char* message, size_t size) {
    Verify_Free(installer);
    CardVerify* v = new CardVerify;
    installer->cardVerify = v;
    if (!Digest_Load(digestPath, v)) {
        snprintf(message, size, "The card could not be verified (no digest of the stream)");
        Verify_Free(installer);
        return -1;
    }
    v->total = bytes;
    v->ctx = EVP_MD_CTX_new();
    v->scratch = EVP_MD_CTX_new();
    void* buffers[2] = {};
    bool allocated = posix_memalign(&buffers[0], ALIGN, MARK_BYTES) == 0 &&
                     posix_memalign(&buffers[1], ALIGN, MARK_BYTES) == 0;
    v->buffers[0] = static_cast<unsigned char*>(buffers[0]);
    v->buffers[1] = static_cast<unsigned char*>(buffers[1]);
    if (!v->ctx || !v->scratch || EVP_DigestInit_ex(v->ctx, EVP_sha256(), nullptr) != 1 || !allocated) {
        snprintf(message, size, "The card could not be verified (out of memory)");
        Verify_Free(installer);
        return -1;
    }
    v->fd = Card_OpenUncached(&v->direct);
    if (v->fd < 0) {
        snprintf(message, size, "The card could not be read back; it may be faulty");
        Verify_Free(installer);
        return -1;
    }
    if (installer->totalBytes == 0) installer->totalBytes = bytes;
    installer->verifyBytes = 0;
    installer->verifyEta = Eta_Estimate(bytes, 0, 0);
    installer->verifyStart = Time_Now();
    return 0;
}

int Verify_Step(Installer* installer, double seconds, char* message, size_t size) {
    CardVerify* v = installer->cardVerify;
    if (!v) return -1;
    double deadline = Time_Now() + seconds;
    while (v->done < v->total) {
        if (Verify_Chunk(v, message, size) != 0) return -1;
        if (Time_Now() >= deadline) break;
    }
    installer->verifyBytes = v->done;
    installer->verifyEta = Eta_Estimate(v->total, v->done, Time_Now() - installer->verifyStart);
    if (v->done < v->total) return 0;
    if (v->total == 0 && strcmp(v->stream, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855") != 0) {
        Differ_Text(0, message, size);
        return -1;
    }
    return 1;
}

void Verify_Free(Installer* installer) {
    CardVerify* v = installer->cardVerify;
    if (!v) return;
    // a read still in flight writes into a buffer: it ends before they go
    if (v->pending) {
        aio_cancel(v->fd, &v->ahead);
        Ahead_Finish(v);
    }
    if (v->fd >= 0) close(v->fd);
    EVP_MD_CTX_free(v->ctx);
    EVP_MD_CTX_free(v->scratch);
    free(v->buffers[0]);
    free(v->buffers[1]);
    delete v;
    installer->cardVerify = nullptr;
}

int Card_MakeUnbootable() {
    int fd = open(CARD_DEVICE, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    static const char zeros[1 << 20] = {};
    ssize_t n = pwrite(fd, zeros, sizeof zeros, off_t(CARD_OFFSET));
    int synced = fsync(fd);
    close(fd);
    return n == ssize_t(sizeof zeros) && synced == 0 ? 0 : -1;
}

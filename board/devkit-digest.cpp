// devkit-digest: passes standard input to standard output unchanged and, once
// the input has ended, writes its byte count and SHA-256 into FILE as
// "BYTES HEX" and a line feed. It stands between wget and xzcat in a keyed
// build's pipeline, so that the archive is checked as the server sent it
// while the board's own commands keep their contract.
//
//   devkit-digest FILE
//
// FILE appears only whole: the digest goes into a file beside it that is
// renamed over it, never through a link. Exit status 0 when the whole input
// reached the output and FILE was written, 1 when reading failed, 2 on bad
// arguments or when FILE could not be written, 3 when the output went away
// (the decoder behind ended first: it is the stage to blame).
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "job/digestfile.h"
#include "job/sha256.h"
#include "job/values.h"

namespace {

constexpr size_t CHUNK_BYTES = 128 << 10;

bool Write_All(int fd, const unsigned char* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

bool Digest_Keep(const std::string& path, uint64_t bytes, const char* hex) {
    char text[DIGEST_LINE_SIZE];
    int at = DigestFile_Line(text, bytes, hex);
    std::string temporary = path + ".tmp";
    unlink(temporary.c_str());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = Write_All(fd, reinterpret_cast<unsigned char*>(text), size_t(at));
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

// The stream passed on and digested, then the digest kept: the exit status.
int Digest_Pass(EVP_MD_CTX* context, const char* path) {
    static unsigned char chunk[CHUNK_BYTES];
    uint64_t bytes = 0;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fprintf(stderr, "%s: reading: %s\n", DIGEST_PROGRAM, strerror(errno));
            return 1;
        }
        if (n == 0) break;
        EVP_DigestUpdate(context, chunk, size_t(n));
        bytes += uint64_t(n);
        if (!Write_All(STDOUT_FILENO, chunk, size_t(n))) return 3;
    }
    char hex[SHA256_HEX_SIZE];
    if (!Sha256_End(context, hex) || !Digest_Keep(path, bytes, hex)) {
        fprintf(stderr, "%s: cannot write %s: %s\n", DIGEST_PROGRAM, path, strerror(errno));
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !argv[1][0]) {
        fprintf(stderr, "usage: %s FILE\n", DIGEST_PROGRAM);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    int status = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 ? Digest_Pass(context, argv[1]) : 2;
    EVP_MD_CTX_free(context);
    return status;
}

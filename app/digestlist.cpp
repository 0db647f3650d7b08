// The digest-list check. Beside the images the server may publish SHA256SUMS
// (sha256sum's format: the SHA-256 of each decompressed image, two spaces,
// the archive's name) and SHA256SUMS.minisig, signed with the build's key
// (UPDATE_PUBLIC_KEY, checked by the same verifier as the update; its trusted
// comment must name file:SHA256SUMS). Before anything is written the list is
// fetched into the job's directory, capped in size and time, verified, and
// the image's line kept; the monitor compares it with the stream's digest.
//
// A list that is there counts: a bad signature, a missing line or a list
// that cannot be read refuse the image. No list (no answer at all, or an HTTP
// error) installs as before, unless the build has REQUIRE_SIGNED_IMAGES. A
// build without a key cannot check a list, so it fetches none.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/installer.h"
#include "app/job.h"
#include "build_config.h"

namespace {

constexpr size_t LIST_LIMIT = 64 << 10;
constexpr size_t SIGNATURE_LIMIT = 4096;
constexpr double FETCH_SECONDS = 10.0;
constexpr size_t NAME_LIMIT = 255;
constexpr const char* LIST_NAME = "SHA256SUMS";

// One try, and short time-outs: the menu stands still while this runs.
#define LIST_WGET "exec wget -q -t 1 --dns-timeout=3 --connect-timeout=7 -T 5 -O - http://" SERVER_HOST

enum Fetch { FETCH_OK, FETCH_ABSENT, FETCH_BROKEN };

void Child_Reap(pid_t pid, int* status) {
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// wget's body into out, at most limit bytes within FETCH_SECONDS. No bytes
// and no success: the server has no such file (or did not answer).
Fetch Fetch_Capped(const char* url, int out, size_t limit) {
    char* command = Std_Format(LIST_WGET "%s", url);
    int32_t pid = 0;
    FILE* stream = Pipeline_Start(command, &pid);
    Memory_Free(command);
    if (!stream) return FETCH_BROKEN;
    int fd = fileno(stream);
    double deadline = Time_Now() + FETCH_SECONDS;
    size_t got = 0;
    bool cut = false, ended = false;
    char chunk[8192];
    while (!cut && !ended) {
        int left = int((deadline - Time_Now()) * 1000.0);
        if (left <= 0) {
            cut = true;
            break;
        }
        pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, left);
        if (ready < 0 && errno != EINTR) cut = true;
        if (ready <= 0) continue;
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;
        } else if (got + size_t(n) > limit) {
            cut = true;
            got += size_t(n);
        } else if (write(out, chunk, size_t(n)) != n) {
            cut = true;
        } else {
            got += size_t(n);
        }
    }
    fclose(stream);
    int status = -1;
    if (cut) kill(-pid, SIGKILL);
    Child_Reap(pid, &status);
    bool fine = !cut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (fine) return FETCH_OK;
    return got == 0 ? FETCH_ABSENT : FETCH_BROKEN;
}

Fetch Fetch_Into(const Installer* installer, const char* name, const char* path, size_t limit) {
    int out = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return FETCH_BROKEN;
    char* url = Std_Format("%s%s", installer->serverPath, name);
    Fetch result = Fetch_Capped(url, out, limit);
    Memory_Free(url);
    if (close(out) != 0) result = FETCH_BROKEN;
    return result;
}

// The list as fetched, at most LIST_LIMIT bytes; -1 when unreadable.
ssize_t List_Read(const char* path, char* text, size_t size) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t n = 0;
    while (n < size) {
        ssize_t got = read(fd, text + n, size - n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        n += size_t(got);
    }
    close(fd);
    return ssize_t(n);
}

bool Hex_Digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One line (without its line feed): 1 with the digest when it is name's.
bool Line_Digest(const char* line, size_t length, const char* name, size_t nameLength, char hex[65]) {
    if (length > 0 && line[length - 1] == '\r') length--;
    if (length != 66 + nameLength || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) return false;
    if (memcmp(line + 66, name, nameLength) != 0) return false;
    for (int i = 0; i < 64; i++) {
        if (!Hex_Digit(line[i])) return false;
        char c = line[i];
        hex[i] = c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c;
    }
    hex[64] = 0;
    return true;
}

int Refuse(char* message, size_t size, const char* text) {
    snprintf(message, size, "%s", text);
    return -1;
}

}  // namespace

int DigestList_Find(const char* text, size_t length, const char* name, char hex[65]) {
    size_t nameLength = strlen(name);
    if (nameLength == 0 || nameLength > NAME_LIMIT || memchr(text, 0, length)) return -1;
    int found = 0;
    for (size_t at = 0; at < length;) {
        const char* line = text + at;
        const char* end = static_cast<const char*>(memchr(line, '\n', length - at));
        size_t lineLength = end ? size_t(end - line) : length - at;
        at += lineLength + 1;
        char digest[65];
        if (!Line_Digest(line, lineLength, name, nameLength, digest)) continue;
        if (found && strcmp(digest, hex) != 0) return -1;
        memcpy(hex, digest, sizeof digest);
        found = 1;
    }
    return found;
}

int DigestList_Check(Installer* installer, const char* archiveName, char* message, size_t size) {
    installer->listDigest[0] = 0;
    const char* missing = "This image has no signed checksum list";
    if (UPDATE_PUBLIC_KEY[0] == 0) return REQUIRE_SIGNED_IMAGES ? Refuse(message, size, missing) : 0;

    char listPath[64], signaturePath[80];
    snprintf(listPath, sizeof listPath, "%s/%s", installer->jobDir, LIST_NAME);
    snprintf(signaturePath, sizeof signaturePath, "%s.minisig", listPath);
    Fetch list = Fetch_Into(installer, LIST_NAME, listPath, LIST_LIMIT);
    if (list == FETCH_ABSENT) return REQUIRE_SIGNED_IMAGES ? Refuse(message, size, missing) : 0;
    if (list == FETCH_BROKEN) return Refuse(message, size, "The image's checksum list could not be read");
    Fetch signature = Fetch_Into(installer, "SHA256SUMS.minisig", signaturePath, SIGNATURE_LIMIT);
    if (signature != FETCH_OK || Signature_Verify(UPDATE_PUBLIC_KEY, listPath, signaturePath, LIST_NAME) != 0)
        return Refuse(message, size, "The image's checksum list is not signed with this build's key");

    static char text[LIST_LIMIT];
    ssize_t n = List_Read(listPath, text, sizeof text);
    char hex[65];
    int found = n < 0 ? -1 : DigestList_Find(text, size_t(n), archiveName, hex);
    if (found < 0) return Refuse(message, size, "The image's checksum list could not be read");
    if (found == 0) {
        snprintf(message, size, "The checksum list has no line for %s", archiveName);
        return -1;
    }
    memcpy(installer->listDigest, hex, sizeof hex);
    printf(" ++++ Signed checksum of %s: %s ++++\n", archiveName, hex);
    fflush(stdout);
    return 0;
}

// The digest-list check. Beside the images the server may publish SHA256SUMS
// (sha256sum's format: the SHA-256 of each decompressed image, two spaces,
// the archive's name) and SHA256SUMS.minisig, signed with the build's key
// (UPDATE_PUBLIC_KEY, checked by the same verifier as the update; its trusted
// comment must name file:SHA256SUMS). Before anything is written the job
// fetches the list into its directory, capped in size and time (job.cpp);
// here it is verified and the image's line found; the job compares it with
// the stream's digest.
//
// A list that is there counts: a bad signature, a missing line or a list
// that cannot be read refuse the image.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "job/job.h"

namespace {

constexpr size_t NAME_LIMIT = 255;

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

int DigestList_Verify(const char* publicKey, const char* listPath, const char* signaturePath,
                      const char* archiveName, char hex[65], char* message, size_t size) {
    if (Signature_Verify(publicKey, listPath, signaturePath, JOB_LIST_FILE) != 0)
        return Refuse(message, size,
                      "The image's checksum list is not signed for this build. Ask its publisher. "
                      "(SHA256SUMS.minisig does not verify)");
    size_t length = 0;
    char* text = File_ReadAll(listPath, LIST_LIMIT, &length);
    int found = text ? DigestList_Find(text, length, archiveName, hex) : -1;
    Memory_Free(text);
    if (found < 0)
        return Refuse(message, size, "The image's checksum list could not be read. Ask its publisher to check it. "
                                     "(SHA256SUMS is malformed)");
    if (found == 0) {
        snprintf(message, size, "The checksum list does not name this image. Ask its publisher to add it. "
                 "(no line for %s)", archiveName);
        return -1;
    }
    return 0;
}

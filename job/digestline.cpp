// The lines of a sha256sum-format list: "HEX  NAME" (or "HEX *NAME"), the
// hex in either case. Outside input, fuzzed (tests/fuzz/digestlist_fuzz.cpp).
#include <cstring>

#include "job/digestlist.h"

namespace {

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

}  // namespace

int DigestList_Find(const char* text, size_t length, const char* name, char hex[65]) {
    size_t nameLength = strlen(name);
    if (nameLength == 0 || nameLength > LIST_NAME_LIMIT || memchr(text, 0, length)) return -1;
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

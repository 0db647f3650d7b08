// "BYTES HEX" lines, written by the board's programs and read by the job.
#include "job/digestfile.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "job/number.h"
#include "job/sha256.h"

int DigestFile_Line(char line[DIGEST_LINE_SIZE], uint64_t bytes, const char* hex) {
    // At most 20 digits, a blank, 64 hex digits and the line feed make 86 characters, which leaves
    // room for the NUL.
    return snprintf(line, DIGEST_LINE_SIZE, "%" PRIu64 " %.64s\n", bytes, hex);
}

bool DigestFile_Read(const char* line, const char* end, uint64_t* bytes, char hex[65]) {
    const char* space = Decimal_Read(line, end, bytes);
    // The blank and 64 digits make 65, so a trailing carriage return is refused too.
    if (!space || *space != ' ' || end - space != 65 || !Sha256_IsHex(space + 1)) return false;
    memcpy(hex, space + 1, 64);
    hex[64] = 0;
    return true;
}

bool DigestFile_First(const char* text, uint64_t* bytes, char hex[65], const char** rest) {
    const char* end = strchr(text, '\n');
    // Without a line feed the line may be cut short, so it is refused and *rest stays untouched.
    if (!end || !DigestFile_Read(text, end, bytes, hex)) return false;
    *rest = end + 1;
    return true;
}

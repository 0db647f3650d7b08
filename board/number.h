// Decimal byte counts and offsets on our board programs' command lines.
#pragma once

#include <cstdint>

// Decimal digits only, at most 2^64 - 1: no sign, space, hex or empty text
// (strtoull alone would take "-1" as 2^64 - 1 and " 5" or "+5" as numbers).
inline bool Number_Parse(const char* text, uint64_t* value)
{
    if (text[0] == '\0')
        return false;
    uint64_t v = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            return false;
        unsigned d = unsigned(*p - '0');
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    *value = v;
    return true;
}

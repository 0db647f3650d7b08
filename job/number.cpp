// Decimal counts from files and from the size probe.
#include "job/number.h"

int Bytes_Parse(const char* text, uint64_t* bytes) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    uint64_t v = 0;
    const char* start = p;
    for (; *p >= '0' && *p <= '9'; p++) {
        unsigned digit = unsigned(*p - '0');
        if (v > (UINT64_MAX - digit) / 10) return 0;
        v = v * 10 + digit;
    }
    if (p == start) return 0;
    if (*p != 0 && *p != '\n' && *p != '\r' && *p != ' ' && *p != '\t') return 0;
    *bytes = v;
    return 1;
}

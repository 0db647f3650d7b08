// Decimal counts, offsets and sizes.
#include "job/number.h"

#include <cstring>

const char* Decimal_Read(const char* text, const char* end, uint64_t* value) {
    uint64_t v = 0;
    const char* p = text;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
        unsigned digit = unsigned(*p - '0');
        // Tested before multiplying, since v * 10 + digit would wrap silently: with v at
        // 1844674407370955161, a digit of 5 still fits, 6 is refused.
        if (v > (UINT64_MAX - digit) / 10) return nullptr;
        v = v * 10 + digit;
    }
    if (p == text) return nullptr;
    *value = v;
    return p;
}

const char* Decimal_ReadText(const char* text, uint64_t* value) {
    return Decimal_Read(text, text + strlen(text), value);
}

bool Number_Parse(const char* text, uint64_t* value) {
    const char* end = text + strlen(text);
    uint64_t v = 0;
    // Null never equals end, so empty text and overflow fail here along with "12x", and *value
    // stays untouched.
    if (Decimal_Read(text, end, &v) != end) return false;
    *value = v;
    return true;
}

int Bytes_Parse(const char* text, uint64_t* bytes) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    uint64_t v = 0;
    p = Decimal_ReadText(p, &v);
    if (!p) return 0;
    // Only the one character behind the digits is looked at: "12k" is refused, "12 k" gives 12.
    if (*p != 0 && *p != '\n' && *p != '\r' && *p != ' ' && *p != '\t') return 0;
    *bytes = v;
    return 1;
}

// printf-style formatting into new heap strings. Both return a block one byte
// larger than text + terminator need (a short Std_Format result keeps its
// 19-byte first block). A format that cannot be formatted at all (negative
// length) gives an empty string rather than null, so callers never check.
#include <cstdarg>
#include <cstdio>

#include "base/darray.h"

static constexpr int FIRST_TRY_ROOM = 16;   // 15 characters and the terminator
static constexpr int FIRST_TRY_BLOCK = 19;

static char* Std_Empty(char* block) {
    if (!block) block = static_cast<char*>(Memory_Alloc(2));
    block[0] = 0;
    return block;
}

char* Std_Format(const char* format, ...) {
    char* block = static_cast<char*>(Memory_Alloc(FIRST_TRY_BLOCK));
    va_list args;
    va_start(args, format);
    int length = vsnprintf(block, FIRST_TRY_ROOM, format, args);
    va_end(args);
    if (length < 0) return Std_Empty(block);
    if (length >= FIRST_TRY_ROOM) {
        block = static_cast<char*>(Memory_Realloc(block, size_t(length) + 2));
        va_start(args, format);
        length = vsnprintf(block, size_t(length) + 1, format, args);
        va_end(args);
        if (length < 0) return Std_Empty(block);
    }
    return block;
}

char* Std_VFormat(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return Std_Empty(nullptr);
    char* block = static_cast<char*>(Memory_Alloc(size_t(length) + 2));
    va_list write;
    va_copy(write, args);
    length = vsnprintf(block, size_t(length) + 1, format, write);
    va_end(write);
    if (length < 0) return Std_Empty(block);
    return block;
}

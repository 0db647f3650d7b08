// Runtime support: the one container, heap strings, stream, file and clock helpers.
// Everything here is plain C-style: records made by _Create, released by _Free.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// A growable array of pointer-sized slots. The fields are public: callers walk
// items[0..count-1], pop by decreasing count, and empty a list by setting count 0.
struct DArray {
    int32_t count;
    int32_t capacity;
    void** items;
};

// Releases one item; must accept null.
typedef void (*DArrayFreeItem)(void* item);

DArray* DArray_Create(int n);
void DArray_Push(DArray* array, void* item);
void DArray_Set(DArray* array, uint32_t index, void* item);
void DArray_Resize(DArray* array, uint32_t n);
void DArray_Free(DArray* array, DArrayFreeItem freeItem);

// Heap blocks. Memory_Alloc and Memory_AllocArray never return null: when the
// heap cannot supply the block (or count * size overflows) the program stops
// with a one-line message on standard error.
void* Memory_Alloc(size_t bytes);
void* Memory_AllocArray(size_t count, size_t size);
void* Memory_Realloc(void* block, size_t bytes);
void Memory_Free(void* block);

// printf-style formatting into a new heap string owned by the caller
// (release with Memory_Free).
char* Std_Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* Std_VFormat(const char* format, va_list args);

// Scans a stream against a forgiving scanf-like pattern (see file.cpp).
// A %s conversion takes two arguments, the size of the target buffer (size_t)
// and then the buffer, as scanf_s does; the stored field is cut to size - 1
// bytes so it can never run past the buffer.
int File_Parse(FILE* stream, const char* pattern, ...);
// Flushes, fsyncs, unlocks and closes; -1 for a null stream.
int File_CloseSynced(FILE* stream);
// Reads one line (at most 120 bytes kept, buffer of at least 121) within a time
// limit: 0 when a newline was read, 1 when the limit passed first. What is
// there is read at full speed, the rest of an overlong line is dropped up to
// its newline, and it waits (on the descriptor) only when no byte is there.
int File_ReadLineTimed(FILE* stream, char* line, double limit);

// Seconds on the monotonic clock, from an arbitrary start (boot): for
// durations only, never a date. A wall-clock step does not move it.
double Time_Now();
// Pauses for a fractional number of seconds (select on no descriptors).
void Time_Sleep(double seconds);
// How Time_Sleep splits its duration: whole seconds and microseconds, both
// truncated towards zero; nothing for a duration of 0 or less.
void Time_Split(double seconds, long* whole, long* micros);

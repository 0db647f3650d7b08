// Heap blocks that never come back null: a board with no memory left cannot
// show anything useful, so the program stops with one line instead.
#include <cstdio>
#include <cstdlib>

#include "base/darray.h"

static void Memory_Fail(size_t bytes) {
    fprintf(stderr, "Out of memory (%zu bytes)\n", bytes);
    exit(1);
}

void* Memory_Alloc(size_t bytes) {
    void* block = malloc(bytes ? bytes : 1);
    if (!block) Memory_Fail(bytes);
    return block;
}

void* Memory_AllocArray(size_t count, size_t size) {
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) Memory_Fail(SIZE_MAX);
    return Memory_Alloc(bytes);
}

void* Memory_Realloc(void* block, size_t bytes) {
    void* grown = realloc(block, bytes ? bytes : 1);
    if (!grown) Memory_Fail(bytes);
    return grown;
}

void Memory_Free(void* block) { free(block); }

// The one container. Growth goes through plain realloc rather than
// Memory_Realloc: a block that cannot grow leaves the array as it was, and the
// item that has no slot is dropped with the index error instead of being
// written past the block.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/darray.h"

static void DArray_IndexError(long long index, int capacity) {
    fprintf(stderr, "DArray index error! Accessing ix %lli of %i\n", index, capacity);
}

// Reallocates the block to n slots; false (array untouched) when n does not
// fit the 32-bit capacity, the byte count overflows or the heap says no.
static bool DArray_Regrow(DArray* array, uint64_t n) {
    size_t bytes = 0;
    if (n == 0 || n > INT32_MAX || __builtin_mul_overflow(size_t(n), sizeof(void*), &bytes))
        return false;
    void** items = static_cast<void**>(realloc(array->items, bytes));
    if (!items) return false;
    array->items = items;
    array->capacity = int32_t(n);
    return true;
}

DArray* DArray_Create(int n) {
    if (n <= 0) n = 4;
    DArray* array = static_cast<DArray*>(Memory_Alloc(sizeof(DArray)));
    array->count = 0;
    array->capacity = n;
    array->items = static_cast<void**>(Memory_AllocArray(size_t(n), sizeof(void*)));
    return array;
}

void DArray_Push(DArray* array, void* item) {
    if (array->count == array->capacity) DArray_Regrow(array, uint64_t(array->capacity) * 2);
    if (array->count >= array->capacity) {
        DArray_IndexError(array->count, array->capacity);
        return;
    }
    array->items[array->count++] = item;
}

void DArray_Resize(DArray* array, uint32_t n) {
    // Fewer slots than items would leave count above capacity.
    if (n < uint32_t(array->count)) return;
    if (!DArray_Regrow(array, n)) return;
    for (uint32_t i = uint32_t(array->count); i < n; i++) array->items[i] = nullptr;
}

void DArray_Set(DArray* array, uint32_t index, void* item) {
    if (index >= uint32_t(array->capacity)) {
        // 64-bit so that a far index cannot wrap into the doubling branch.
        uint64_t q = uint64_t(index) * 128 / uint64_t(array->capacity);
        uint64_t n = q <= 192 ? uint64_t(array->capacity) * 2 : uint64_t(index) + 1;
        if (n <= UINT32_MAX) DArray_Resize(array, uint32_t(n));
    }
    if (index >= uint32_t(array->capacity)) {
        DArray_IndexError(index, array->capacity);
        return;
    }
    array->items[index] = item;
    if (index >= uint32_t(array->count)) {
        for (uint32_t i = uint32_t(array->count); i < index; i++) array->items[i] = nullptr;
        array->count = int32_t(index + 1);
    }
}

void DArray_Free(DArray* array, DArrayFreeItem freeItem) {
    if (!array) return;
    if (freeItem)
        for (int32_t i = 0; i < array->count; i++) freeItem(array->items[i]);
    free(array->items);
    Memory_Free(array);
}

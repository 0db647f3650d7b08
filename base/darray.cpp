#include "base/darray.h"

DArray* DArray_Create(int) { return nullptr; }
void DArray_Push(DArray*, void*) {}
void DArray_Set(DArray*, uint32_t, void*) {}
void DArray_Resize(DArray*, uint32_t) {}
void DArray_Free(DArray*, DArrayFreeItem) {}

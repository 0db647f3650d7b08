#include "gfx/surface.h"

Surface* Surface_Create(int, int) { return nullptr; }
Surface* Surface_Clone(const Surface*) { return nullptr; }
void Surface_Free(Surface*) {}
void Surface_Resize(Surface*, int, int) {}
int Surface_Outcode(const Surface*, int, int) { return 0; }
uint32_t Surface_GetPixel(const Surface*, int, int) { return 0; }
void Surface_PutPixel(Surface*, int, int, uint32_t) {}

#include "gfx/surface.h"

void Surface_FillRect(Surface*, int, int, int, int, uint32_t) {}
void Surface_HLine(Surface*, int, int, int, uint32_t) {}
void Surface_VLine(Surface*, int, int, int, uint32_t) {}
void Surface_Frame(Surface*, int, int, int, int, uint32_t, int) {}
void Surface_BevelBox(Surface*, int, int, int, int, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int) {}
void Surface_ShadedBox(Surface*, int, int, int, int, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int) {}
void Surface_Dim(Surface*) {}

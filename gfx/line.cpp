#include "gfx/surface.h"
void Surface_Line(Surface*, int, int, int, int, uint32_t) {}

// Regions registered while drawing, hit-tested after each frame.
#include "ui/screen.h"

Region* Region_Create(int, int, int, int, int) { return nullptr; }
void Region_SetText(const char*, Region*) {}
void Region_Free(void*) {}
int Region_CompareId(const Region* a, const Region* b) { return a->id - b->id; }
void Regions_EndFrame(Screen*, int) {}

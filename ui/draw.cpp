// Primitives on the Screen's back buffer in anchored coordinates.
#include "ui/screen.h"

void Screen_FillRect(Screen*, int, int, int, int, uint32_t) {}
void Screen_Dim(Screen*) {}

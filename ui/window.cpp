// The X window, its back buffer, present and input.
#include "ui/screen.h"

DisplayWindow* Screen_Open(int, int, int, int) { return nullptr; }
void Screen_Init(Screen*) {}
void Screen_Close(Screen*) {}
int Screen_Update(Screen*, double) { return 0; }
int32_t DisplayWindow_PointerPosition(DisplayWindow*) { return 0; }

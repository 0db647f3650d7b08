#include "ui/screen.h"
void Overlay_SetIcon(const Surface*) {}
void Screen_Message2(Screen*, const char*, const char*) {}
void Screen_Message(Screen*, const char*) {}

#include "ui/screen.h"
void Screen_SetColour(Screen*, int, int, int) {}
void Screen_Image(Screen*, int, const Surface*, int, int) {}
void Screen_Panel(Screen*, int, int, int, int, int) {}
void Screen_Background(Screen*) {}
void Screen_Button(Screen*, int, int, int, const char*) {}
void Screen_TextCentered(Screen*, int, int, int, const char*, ...) {}
void Screen_Text(Screen*, int, int, int, const char*, ...) {}

#include "ui/screen.h"
void Screen_Line(Screen*, int, int, int, int, uint32_t) {}

// Primitives on the Screen's drawing target in anchored coordinates.
#include "ui/screen.h"

void Screen_FillRect(Screen* screen, int x0, int y0, int x1, int y1, uint32_t colour) {
    Surface_FillRect(screen->target, Screen_AnchorX(screen, x0), Screen_AnchorY(screen, y0),
                     Screen_AnchorX(screen, x1), Screen_AnchorY(screen, y1), colour);
}

void Screen_Dim(Screen* screen) { Surface_Dim(screen->target); }

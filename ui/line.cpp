// Lines on the Screen's target in anchored coordinates.
#include "ui/screen.h"

void Screen_Line(Screen* screen, int xa, int ya, int xb, int yb, uint32_t colour) {
    Surface_Line(screen->target, Screen_AnchorX(screen, xa), Screen_AnchorY(screen, ya),
                 Screen_AnchorX(screen, xb), Screen_AnchorY(screen, yb), colour);
}

// Screen records and the anchoring rule shared by every Screen_ operation.
#include <cstring>

#include "ui/screen.h"

Screen* Screen_Alloc() {
    Screen* screen = static_cast<Screen*>(Memory_Alloc(sizeof(Screen)));
    memset(screen, 0, sizeof(Screen));
    return screen;
}

int Screen_AnchorX(const Screen* screen, int x) { return x >= 0 ? screen->originX + x : screen->farX + x; }

int Screen_AnchorY(const Screen* screen, int y) { return y >= 0 ? screen->originY + y : screen->farY + y; }

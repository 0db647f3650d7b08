// dialog-geometry WIDTH HEIGHT MESSAGE [LABEL ...]: where the installer's
// dialog puts its window, lines and buttons for MESSAGE and its button labels
// over a screen of WIDTH x HEIGHT (Dialog_Geometry, in the built-in font), for
// scripts that find and click dialogs without a copy of the layout:
//
//   window X Y WIDTH HEIGHT          on the screen
//   line CENTRE_X CENTRE_Y TEXT      one per line, in the window
//   button X0 Y0 X1 Y1 LABEL         one per label, in the window
#include <cstdio>
#include <cstdlib>

#include "ui/screen.h"

static bool Size_Parse(const char* text, int* size) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text || *end || v <= 0 || v > 32767) return false;
    *size = int(v);
    return true;
}

int main(int argc, char** argv) {
    int width = 0, height = 0;
    if (argc < 4 || argc - 4 > DIALOG_BUTTONS_MAX || !Size_Parse(argv[1], &width) || !Size_Parse(argv[2], &height)) {
        fprintf(stderr, "usage: dialog-geometry WIDTH HEIGHT MESSAGE [LABEL ...] (at most %d labels)\n",
                DIALOG_BUTTONS_MAX);
        return 2;
    }
    const char* message = argv[3];
    const char* const* labels = argv + 4;
    int n = argc - 4;
    Font* font = Font_CreateBuiltin();
    DialogGeometry g = Dialog_Geometry(font, width, height, message, n, labels);
    Font_Free(font);
    printf("window %d %d %d %d\n", g.x, g.y, g.width, g.height);
    for (int i = 0; i < g.lineCount; i++) {
        const DialogLine& l = g.lines[i];
        printf("line %d %d %.*s%s\n", l.centreX, l.centreY, l.length, message + l.start, l.cut ? "..." : "");
    }
    for (int i = 0; i < g.buttonCount; i++) {
        const DialogButton& b = g.buttons[i];
        printf("button %d %d %d %d %s\n", b.x0, b.y0, b.x1, b.y1, labels[i]);
    }
    return 0;
}

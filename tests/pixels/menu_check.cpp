// Tells whether a frame shows the installer's menu: the real pictures at
// their worked places and the network indicator (tests/support/menu_places.h).
// Used before frames are compared or a time-out is taken as a program that
// ran: two empty screens are not the same menu.
//
// Usage: menu_check PICTURE-DIR                    the screen of $DISPLAY
//        menu_check PICTURE-DIR FILE.rgb WxH       a raw 0x00RRGGBB dump
// (PICTURE-DIR holds orvel-070/.) Exit status 0 when the menu is there.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/installer.h"
#include "tests/support/menu_places.h"
#include "tests/support/xserver.h"

static Surface* Dump_Load(const char* path, const char* size) {
    int w = 0, h = 0;
    if (sscanf(size, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return nullptr;
    FILE* file = fopen(path, "rb");
    if (!file) return nullptr;
    Surface* s = Surface_Create(w, h);
    size_t pixels = size_t(w) * size_t(h);
    bool ok = fread(s->pixels, 4, pixels, file) == pixels;
    fclose(file);
    if (!ok) Surface_Free(s);
    return ok ? s : nullptr;
}

int main(int argc, char** argv) {
    if ((argc != 2 && argc != 4) || chdir(argv[1]) != 0) {
        fprintf(stderr, "usage: menu_check PICTURE-DIR [FILE.rgb WxH]\n");
        return 2;
    }
    Surface* frame = argc == 4 ? Dump_Load(argv[2], argv[3]) : X_Grab(0);
    if (!frame) {
        fprintf(stderr, "menu_check: no frame to look at (%s)\n", argc == 4 ? argv[2] : "no X server");
        return 1;
    }
    Installer installer{};
    Assets_Load(&installer);
    std::string report;
    bool drawn = Menu_Drawn(frame, &installer, &report);
    if (!drawn) fprintf(stderr, "menu_check: not the menu:\n%s", report.c_str());
    Assets_Free(&installer);
    Surface_Free(frame);
    X_CloseHelperDisplay();
    return drawn ? 0 : 1;
}

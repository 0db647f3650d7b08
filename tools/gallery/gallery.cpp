// gallery OUT.png [ICON.png]: draws every widget into a Surface without X
// (a Screen put together by hand, as Screen_Init would leave it) and writes
// it as a PNG: both looks, buttons pressed and not, text, a picture with
// transparency, lines in many directions and both message overlays. ICON.png
// is the overlays' warning icon (the installer's warning_small.png); without
// it a plain one is drawn.
#include <cmath>
#include <cstdio>

#include "ui/screen.h"

static Screen* Gallery_Screen(int width, int height) {
    Screen* screen = Screen_Alloc();
    screen->target = Surface_Create(width, height);
    screen->font = Font_CreateBuiltin();
    screen->regions = DArray_Create(16);
    screen->previousRegions = DArray_Create(16);
    screen->pressedId = -1;
    screen->clickedId = -1;
    screen->textWeight = 1;
    screen->borderWidth = 2;
    screen->farX = width;
    screen->farY = height;
    Screen_SetColour(screen, 208, 208, 208);
    return screen;
}

static void Gallery_Free(Screen* screen) {
    DArray_Free(screen->regions, Region_Free);
    DArray_Free(screen->previousRegions, Region_Free);
    Font_Free(screen->font);
    Surface_Free(screen->target);
    Memory_Free(screen);
}

// A yellow warning triangle with a black rim and mark, transparent around it.
static Surface* Gallery_Icon() {
    const int size = 40;
    Surface* icon = Surface_Create(size, size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            int half = (y + 2) / 2;  // the triangle widens by one column per two rows
            int d = x - size / 2 < 0 ? size / 2 - x : x - size / 2;
            uint32_t p = 0xff000000;
            if (y >= 2 && y <= size - 3 && d <= half) p = (d >= half - 2 || y >= size - 5) ? 0x202020 : 0xf0c000;
            bool mark = d <= 1 && ((y >= 12 && y <= 26) || (y >= 30 && y <= 32));
            if (mark) p = 0x202020;
            icon->pixels[icon->rowStart[y] + x] = p;
        }
    return icon;
}

// A picture whose transparency runs from opaque on the left to clear on the right.
static Surface* Gallery_Picture() {
    Surface* picture = Surface_Create(120, 60);
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 120; x++) {
            uint32_t t = uint32_t(x * 255 / 119);
            uint32_t colour = (y / 10) % 2 ? 0x2060c0 : 0xc83010;
            picture->pixels[picture->rowStart[y] + x] = t << 24 | colour;
        }
    return picture;
}

static void Gallery_Look(Screen* screen, int style, int x, const char* title) {
    screen->panelStyle = int16_t(style);
    Screen_SetColour(screen, 208, 208, 208);
    screen->textWeight = 2;
    Screen_Text(screen, -1, x, 40, "%s", title);
    screen->textWeight = 1;
    screen->pressedId = 2;
    Screen_Button(screen, 1, x, 70, "OK");
    Screen_Button(screen, 2, x + 95, 70, "Cancel");
    Screen_Button(screen, 3, x + 190, 70, "Install Ubuntu 12.04");
    Screen_Text(screen, -1, x, 104, "normal, pressed, long label");
    Screen_SetColour(screen, 130, 60, 0);
    Screen_Button(screen, 4, x, 130, "Update");
    screen->pressedId = 5;
    Screen_Button(screen, 5, x + 95, 130, "Update");
    Screen_SetColour(screen, 208, 208, 208);
    Screen_Panel(screen, -1, x, 172, x + 420, 250);
    Screen_TextCentered(screen, -1, x + 210, 200, "A panel with centred text");
    Screen_TextCentered(screen, -1, x + 210, 222, "Progress: %d%% of %s", 42, "Ubuntu 12.04");
}

static void Gallery_Lines(Screen* screen, int cx, int cy, int r) {
    static const uint32_t COLOURS[] = {0x000000, 0xc80000, 0x0040c0, 0x008000};
    for (int i = 0; i < 24; i++) {
        double angle = double(i) * (3.14159265358979 / 12.0);
        int x = cx + int(std::lround(double(r) * std::cos(angle)));
        int y = cy + int(std::lround(double(r) * std::sin(angle)));
        Screen_Line(screen, cx, cy, x, y, COLOURS[i % 4]);
    }
}

// Overlays dim everything painted before them, so each gets a frame of its own.
static void Gallery_Overlay(Screen* gallery, int x, int y, bool twoLines) {
    Screen* frame = Gallery_Screen(460, 190);
    Screen_Background(frame);
    Screen_Button(frame, 1, 12, 6, "Behind");
    frame->textColour = 0;
    if (twoLines)
        Screen_Message2(frame, "Download complete.", "Writing data to the card...");
    else
        Screen_Message(frame, "Please remove the card.");
    Screen_Image(gallery, -1, frame->target, x, y);
    Gallery_Free(frame);
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: gallery OUT.png [ICON.png]\n");
        return 2;
    }
    Surface* loaded = argc == 3 ? Image_LoadPng(argv[2]) : nullptr;
    if (argc == 3 && !loaded) fprintf(stderr, "gallery: cannot load %s, drawing a plain icon\n", argv[2]);
    Surface* icon = loaded ? loaded : Gallery_Icon();
    Overlay_SetIcon(icon);

    Screen* screen = Gallery_Screen(960, 680);
    Screen_Background(screen);
    Gallery_Look(screen, 0, 24, "Bevelled look");
    Gallery_Look(screen, 1, 500, "Shaded look");

    screen->panelStyle = 0;
    Screen_Panel(screen, -1, 24, 270, 260, 440);
    Gallery_Lines(screen, 142, 355, 75);
    Screen_Panel(screen, -1, 280, 270, 480, 440);
    Screen_FillRect(screen, 290, 280, 470, 430, 0xffffff);
    Screen_FillRect(screen, 290, 355, 470, 430, 0x000000);
    Surface* picture = Gallery_Picture();
    Screen_Image(screen, -1, picture, 320, 325);
    Screen_Text(screen, -1, 292, 284, "picture, T 0 to 255");
    Screen_Text(screen, -1, 500, 290, "Plain text at the top left.");
    screen->textWeight = 2;
    Screen_Text(screen, -1, 500, 314, "Bold text, two passes.");
    screen->textWeight = 1;
    screen->textColour = 0xc80000;
    Screen_Text(screen, -1, 500, 338, "Coloured text: Connection timed out");
    screen->textColour = 0;
    Screen_Text(screen, -1, -24 - Font_TextWidth(screen->font, "Anchored to the far corner"), -20,
                "Anchored to the far corner");

    Gallery_Overlay(screen, 24, 452, true);
    Gallery_Overlay(screen, 490, 452, false);

    int status = Image_SavePng(screen->target, argv[1], true);
    Surface_Free(picture);
    Surface_Free(icon);
    Gallery_Free(screen);
    if (status != 0) {
        fprintf(stderr, "gallery: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

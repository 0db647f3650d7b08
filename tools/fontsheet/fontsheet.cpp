// fontsheet PREFIX: renders every glyph of the built-in font with its code, a
// pangram and the installer's own texts, black on white, to PREFIX-1x.png
// and, magnified with square pixels, PREFIX-4x.png.
#include <cstdio>
#include <string>

#include "gfx/surface.h"

static const char* const SAMPLES[] = {
    "The quick brown fox jumps over the lazy dog.",
    "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG. 0123456789",
    "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
    "\xc0\xc1\xc2\xc3\xc4\xc5\xc6\xc7\xc8\xc9\xca\xcb\xcc\xcd\xce\xcf\xd1\xd2\xd3\xd4\xd5\xd6\xd8\xd9\xda"
    "\xdb\xdc\xdd\xde\xdf",
    "\xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea\xeb\xec\xed\xee\xef\xf1\xf2\xf3\xf4\xf5\xf6\xf8\xf9\xfa"
    "\xfb\xfc\xfd\xfe\xff",
    "Triangles: \xd0 left  \xd7 up  \xf0 right  \xf7 down",
    "K\xe4se, \xc4rger, Stra\xdf" "e, gar\xe7on, d\xe9j\xe0 vu, se\xf1or, \xc5ngstr\xf6m, \xd8resund, na\xefve",
    "Installation Complete. Press OK to reboot devkit.",
    "Connection timeout (DNS/network problem?)",
    "File not found (Error 404)",
    "Download complete. Please wait while",
    "files are written out to devkit.",
    "Please take out the SD card.",
    "Updating software, please stand by!",
    "Valtrow engineers are currently",
    "working hard to make this available.",
    "This could be a demo of your software!",
    "Contact Valtrow sales if interested.",
    "Waiting for network connection",
    "New version available:",
    "Estimate Time Arrival 06:47",
    "Waiting for",
    "connection",
    "to internet",
    "Ubuntu 12.04",
    "Android 4.2.2",
    "Rescue card",
    "v1.05",
};

constexpr uint32_t WHITE = 0xffffff, BLACK = 0, GREY = 0x909090, BOX = 0xdde6ff;
// A cell is the code right-aligned in LABEL_W, LABEL_GAP, the glyph box (9 at
// most) and a wider gap before the next cell's code, so each glyph reads with
// the code on its left and no three-digit code touches its glyph.
constexpr int COLUMNS = 16, LABEL_W = 27, LABEL_GAP = 6, CELL_W = 54, CELL_H = 22, MARGIN = 8, LINE = 18;

static int Codes(int* out) {
    int n = 0;
    for (int c = 33; c <= 255; c++)
        if (c < 127 || c >= 192) out[n++] = c;
    return n;
}

// Each cell: the code in grey, then the glyph on a tinted box as wide as its advance.
static void Sheet_Grid(const Font* font, Surface* s, int top) {
    int codes[256];
    int n = Codes(codes);
    for (int i = 0; i < n; i++) {
        int x = MARGIN + (i % COLUMNS) * CELL_W, y = top + (i / COLUMNS) * CELL_H;
        char label[8], glyph[2] = {char(codes[i]), 0};
        snprintf(label, sizeof label, "%d", codes[i]);
        Font_DrawText(font, s, x + LABEL_W - Font_TextWidth(font, label), y, label, GREY);
        int gx = x + LABEL_W + LABEL_GAP;
        Surface_FillRect(s, gx, y, gx + Font_TextWidth(font, glyph) - 1, y + font->cellHeight - 1, BOX);
        Font_DrawText(font, s, gx, y, glyph, BLACK);
    }
}

static Surface* Sheet_Magnify(const Surface* s, int k) {
    Surface* big = Surface_Create(s->width * k, s->height * k);
    for (int y = 0; y < big->height; y++)
        for (int x = 0; x < big->width; x++)
            big->pixels[big->rowStart[y] + x] = s->pixels[s->rowStart[y / k] + x / k];
    return big;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fontsheet PREFIX\n");
        return 2;
    }
    Font* font = Font_CreateBuiltin();
    int gridRows = (158 + COLUMNS - 1) / COLUMNS;
    int samples = int(sizeof SAMPLES / sizeof SAMPLES[0]);
    int textTop = MARGIN + gridRows * CELL_H + 10;
    int height = textTop + (samples + 3) * LINE + MARGIN;
    Surface* s = Surface_Create(MARGIN * 2 + COLUMNS * CELL_W, height);
    Surface_FillRect(s, 0, 0, s->width - 1, s->height - 1, WHITE);
    Sheet_Grid(font, s, MARGIN);
    for (int i = 0; i < samples; i++) Font_DrawText(font, s, MARGIN, textTop + i * LINE, SAMPLES[i], BLACK);
    int y = textTop + samples * LINE;
    // Bold by overstrike, as the buttons draw their captions, and a red line break.
    Font_DrawTextCentered(font, s, s->width / 2, y + LINE / 2, "Installation Complete. Press OK to reboot devkit.",
                          BLACK, 2);
    Font_DrawText(font, s, MARGIN, y + LINE, "First line\nsecond line after a newline", 0xc80000);
    std::string prefix = argv[1];
    int rc = Image_SavePng(s, (prefix + "-1x.png").c_str(), true);
    Surface* big = Sheet_Magnify(s, 4);
    rc |= Image_SavePng(big, (prefix + "-4x.png").c_str(), true);
    if (rc) fprintf(stderr, "fontsheet: cannot write %s-1x.png / -4x.png\n", prefix.c_str());
    Surface_Free(big);
    Surface_Free(s);
    Font_Free(font);
    return rc ? 1 : 0;
}

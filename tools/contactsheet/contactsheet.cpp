// Composes every PNG of a directory into one sheet: each picture twice, on
// white and on a checkerboard (so its alpha shows), with its name under it.
//
// Usage: contactsheet DIRECTORY OUTPUT.png [SCALE]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/surface.h"

namespace fs = std::filesystem;

namespace {

// Gap in sheet pixels between the two copies of a picture, and the sheet's margin; cells in a row
// stand two of them apart.
constexpr int PAD = 12;
constexpr int LABEL = 22;
constexpr int SHEET_WIDTH = 1400;

// Holds a raw pointer without freeing it, so copies made while sorting are harmless; main frees
// each picture once, at the end.
struct Entry {
    std::string name;
    Surface* picture;
};

// The top byte of p counts transparency: 0 is opaque, 255 leaves the sheet untouched. Adding 127
// rounds the division: s = 0 over d = 255 with a = 128 gives (32385 + 127) / 255 = 127.
void Over(Surface* sheet, int x, int y, uint32_t p) {
    uint32_t a = 255 - (p >> 24);
    if (a == 0) return;
    uint32_t old = Surface_GetPixel(sheet, x, y), out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t s = (p >> shift) & 0xff, d = (old >> shift) & 0xff;
        out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
    }
    Surface_PutPixel(sheet, x, y, out);
}

void Place(Surface* sheet, const Surface* picture, int x0, int y0, int scale, bool checker) {
    int w = picture->width * scale, h = picture->height * scale;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Squares stay 8 sheet pixels wide at any scale, since x and y are already scaled.
            uint32_t back = checker && ((x / 8 + y / 8) & 1) ? 0xc8c8c8 : 0xffffff;
            // The backdrop must go down first, because Over reads it back to blend.
            Surface_PutPixel(sheet, x0 + x, y0 + y, back);
            Over(sheet, x0 + x, y0 + y, Surface_GetPixel(picture, x / scale, y / scale));
        }
    Surface_Frame(sheet, x0 - 1, y0 - 1, x0 + w, y0 + h, 0xa0a0a0, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: contactsheet DIRECTORY OUTPUT.png [SCALE]\n");
        return 2;
    }
    // Text that is not a number becomes 0 in atoi and is raised to 1, so Place never divides by
    // zero.
    int scale = argc > 3 ? std::clamp(atoi(argv[3]), 1, 8) : 1;
    std::vector<Entry> entries;
    std::error_code error;
    // A directory that cannot be opened yields no entries and ends in the "no pictures" message.
    for (const auto& file : fs::directory_iterator(argv[1], error))
        if (file.path().extension() == ".png")
            if (Surface* s = Image_LoadPng(file.path().c_str())) entries.push_back({file.path().filename(), s});
    if (entries.empty()) {
        fprintf(stderr, "contactsheet: no pictures in %s\n", argv[1]);
        return 1;
    }
    // Directory order is unspecified; sorting keeps the layout repeatable.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

    // Shelf packing: cells left to right, a new row when the sheet is full.
    struct Cell {
        int x, y;
    };
    std::vector<Cell> cells;
    int x = PAD, y = PAD, rowHeight = 0, width = 0;
    for (const Entry& e : entries) {
        // A 100 by 50 picture at scale 2 takes 2 * 100 * 2 + 12 = 412 across and 50 * 2 + 22 = 122
        // down.
        int cw = 2 * e.picture->width * scale + PAD, ch = e.picture->height * scale + LABEL;
        // The first cell of a row is never wrapped, so an overwide picture gets its own row and
        // widens the sheet beyond SHEET_WIDTH.
        if (x > PAD && x + cw > SHEET_WIDTH) {
            x = PAD;
            y += rowHeight + PAD;
            rowHeight = 0;
        }
        cells.push_back({x, y});
        x += cw + 2 * PAD;
        width = std::max(width, x);
        rowHeight = std::max(rowHeight, ch);
    }
    // y is still the top of the last row, whose height has not been added yet.
    Surface* sheet = Surface_Create(width, y + rowHeight + PAD);
    Surface_FillRect(sheet, 0, 0, sheet->width - 1, sheet->height - 1, 0xeeeeee);
    Font* font = Font_CreateBuiltin();
    for (size_t i = 0; i < entries.size(); i++) {
        const Surface* p = entries[i].picture;
        Place(sheet, p, cells[i].x, cells[i].y, scale, false);
        Place(sheet, p, cells[i].x + p->width * scale + PAD, cells[i].y, scale, true);
        if (font) Font_DrawText(font, sheet, cells[i].x, cells[i].y + p->height * scale + 3, entries[i].name.c_str(), 0);
    }
    int rc = Image_SavePng(sheet, argv[2], true);
    if (rc != 0) fprintf(stderr, "contactsheet: cannot write %s\n", argv[2]);
    Font_Free(font);
    Surface_Free(sheet);
    for (Entry& e : entries) Surface_Free(e.picture);
    return rc ? 1 : 0;
}

/*
 * Decides pixel by pixel whether a frame shows the installer's menu. Menu_Drawn picks a table row
 * by the exact frame size, has Picture_Placed compare the logo, the banner and up to three tile
 * icons with the frame, then counts the black pixels of the network indicator. A failed picture
 * doesn't stop the later checks, and each adds its findings to the caller's report. The
 * installer's and the catalogue's pictures must be loaded beforehand, as they are read without a
 * null check.
 */
#include "tests/support/menu_places.h"

#include <cstdio>

#include "app/installer.h"

namespace {

// Header band B = 227 H / 1000; logo at (16, (B - 64 - 16) / 2); banner
// (300 wide) anchored right at -1, so from W - 301; tile slots as in the
// menu test, the 64-pixel icons centred on the 48-pixel slot (8 up and left).
const MenuPlaces PLACES[] = {
    {1024, 768, {"logo", 16, 47}, {"banner", 723, 0},
     {{"tile 1", 277, 224}, {"tile 2", 277, 462}, {"tile 3", 799, 224}}, {304, 542, 304}, 600, 140},
    {800, 480, {"logo", 16, 14}, {"banner", 499, 0},
     {{"tile 1", 202, 128}, {"tile 2", 202, 329}, {"tile 3", 601, 128}}, {202, 403, 202}, 400, 118},
};

constexpr uint32_t WHITE = 0xffffff;
// Keeps a nearly transparent picture from passing on a plain white frame.
constexpr int MIN_OPAQUE = 100;

// The format must take a string, two ints and two hex values in this order.
void Note(std::string* report, const char* format, const char* what, int x, int y, uint32_t got, uint32_t want) {
    char line[160];
    snprintf(line, sizeof line, format, what, x, y, unsigned(got), unsigned(want));
    *report += line;
}

}  // namespace

// The result points into the static table, so it is never freed.
const MenuPlaces* Menu_Places(int width, int height) {
    for (const MenuPlaces& p : PLACES)
        if (p.width == width && p.height == height) return &p;
    return nullptr;
}

bool Picture_Placed(const Surface* frame, const Surface* picture, int x, int y, const char* what,
                    std::string* report) {
    int opaque = 0, wrong = 0;
    auto Check = [&](int fx, int fy, uint32_t want) {
        // Places off the frame are skipped, such as the row above the banner, which sits at y = 0.
        if (fx < 0 || fy < 0 || fx >= frame->width || fy >= frame->height) return;
        uint32_t got = Surface_GetPixel(frame, fx, fy) & 0xffffff;
        if (got == want) return;
        if (wrong++ < 3) Note(report, "%s: pixel (%d,%d) is %06x, want %06x\n", what, fx, fy, got, want);
    };
    for (int j = 0; j < picture->height; j++) {
        for (int i = 0; i < picture->width; i++) {
            uint32_t p = Surface_GetPixel(picture, i, j);
            // The top byte is transparency: 0 is opaque and 255 fully clear. Values between are
            // blended, so they are not compared.
            uint32_t t = p >> 24;
            if (t == 0) {
                opaque++;
                Check(x + i, y + j, p & 0xffffff);
            } else if (t == 255) {
                Check(x + i, y + j, WHITE);
            }
        }
    }
    // Running from -1 to width takes in the corners; a picture shifted by a pixel would spill into
    // this white edge.
    for (int i = -1; i <= picture->width; i++) {
        Check(x + i, y - 1, WHITE);
        Check(x + i, y + picture->height, WHITE);
    }
    for (int j = 0; j < picture->height; j++) {
        Check(x - 1, y + j, WHITE);
        Check(x + picture->width, y + j, WHITE);
    }
    if (opaque < MIN_OPAQUE) {
        char line[120];
        snprintf(line, sizeof line, "%s: only %d opaque pixels in a %dx%d picture\n", what, opaque, picture->width,
                 picture->height);
        *report += line;
        return false;
    }
    if (wrong) {
        char line[80];
        snprintf(line, sizeof line, "%s: %d wrong pixels\n", what, wrong);
        *report += line;
    }
    return wrong == 0;
}

bool Menu_Drawn(const Surface* frame, const Installer* installer, std::string* report) {
    const MenuPlaces* p = Menu_Places(frame->width, frame->height);
    if (!p) {
        *report += "no worked menu places for a frame of " + std::to_string(frame->width) + "x" +
                   std::to_string(frame->height) + "\n";
        return false;
    }
    bool ok = Picture_Placed(frame, installer->logoImage, p->logo.x, p->logo.y, p->logo.what, report);
    // The call stands before && ok so that it runs, and reports, even after an earlier failure.
    ok = Picture_Placed(frame, installer->bannerImage, p->banner.x, p->banner.y, p->banner.what, report) && ok;
    for (int i = 0; i < CATALOGUE_SIZE && i < 3; i++) {
        // Entries without an archive are expected in grey.
        const Surface* icon = CATALOGUE[i].archiveName ? CATALOGUE[i].icon : CATALOGUE[i].greyIcon;
        ok = Picture_Placed(frame, icon, p->tiles[i].x, p->tiles[i].y, p->tiles[i].what, report) && ok;
    }
    // The network indicator's black frame, 13 pixels square at (W - 58, H - 18).
    int w = frame->width, h = frame->height, black = 0;
    // Only the ring two pixels wide is counted, 169 - 81 = 88. At 1024x768 it spans x 966 to 978
    // and y 750 to 762; the 9x9 inside may have any colour.
    for (int y = h - 18; y <= h - 6; y++)
        for (int x = w - 58; x <= w - 46; x++)
            if ((x < w - 56 || x > w - 48 || y < h - 16 || y > h - 8) && (Surface_GetPixel(frame, x, y) & 0xffffff) == 0)
                black++;
    if (black != 13 * 13 - 9 * 9) {
        *report += "network indicator: " + std::to_string(black) + " black frame pixels, want 88\n";
        ok = false;
    }
    return ok;
}

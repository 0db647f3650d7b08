// Where the menu puts its real pictures, worked out by hand from the layout
// for the screen sizes the tests use, and a check of a frame against them.
// Shared by the main screen test and menu_check (tests/pixels), which tells
// the pixel comparison and the package stage that a program drew its menu.
#pragma once

#include <string>

#include "gfx/surface.h"

struct PicturePlace {
    const char* what;
    int x, y;  // top-left of the picture in the frame
};

struct MenuPlaces {
    int width, height;
    PicturePlace logo, banner, tiles[3];
    int captionY[3];        // centre row of each tile's caption (centred on the slot, x + 32)
    int quietX, quietY;     // a pointer position whose crosshair misses every checked pixel
};

// The places for a frame of that size; null for a size not worked out.
const MenuPlaces* Menu_Places(int width, int height);

// Checks the picture at (x, y) of frame: every opaque pixel must be the
// picture's, every fully transparent one and the one-pixel ring around it
// the white background. Appends what is wrong to *report; returns false when
// anything is, or when the picture has too few opaque pixels to tell.
bool Picture_Placed(const Surface* frame, const Surface* picture, int x, int y, const char* what,
                    std::string* report);

// The whole menu of the installer whose pictures are loaded (Assets_Load):
// logo, banner and the three tiles' icons at their places, and the network
// indicator's black frame. Returns false with what is wrong in *report.
struct Installer;
bool Menu_Drawn(const Surface* frame, const Installer* installer, std::string* report);

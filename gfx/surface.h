// Raster graphics: the Surface, its pixel format, the fill primitives, the
// built-in font and text, PNG pictures and anti-aliased lines.
//
// A pixel is 4 bytes in memory: blue, green, red, T (transparency = 255 - alpha).
// Read as a little-endian word it is 0xTTRRGGBB, which is also the colour word
// every drawing call takes. All drawing honours the Surface's inclusive clip
// rectangle and never touches a pixel outside it.
#pragma once

#include <cstdint>

#include "base/darray.h"

struct Surface {
    uint8_t reserved;      // always 0
    uint8_t bitsPerPixel;  // always 32
    int32_t width;
    int32_t height;
    int32_t clipLeft;
    int32_t clipRight;
    int32_t clipTop;
    int32_t clipBottom;
    int32_t* rowStart;  // rowStart[y] == y * width
    uint32_t* pixels;
};

// Point code bits of Surface_Outcode.
constexpr int OUTCODE_BELOW = 1;  // y > clipBottom
constexpr int OUTCODE_ABOVE = 2;  // y < clipTop
constexpr int OUTCODE_LEFT = 4;   // x < clipLeft
constexpr int OUTCODE_RIGHT = 8;  // x > clipRight

Surface* Surface_Create(int width, int height);
Surface* Surface_Clone(const Surface* source);
void Surface_Free(Surface* surface);
void Surface_Resize(Surface* surface, int width, int height);
int Surface_Outcode(const Surface* surface, int x, int y);
uint32_t Surface_GetPixel(const Surface* surface, int x, int y);
void Surface_PutPixel(Surface* surface, int x, int y, uint32_t word);

// Fills and frames. Rectangles are two inclusive corners, never reordered.
void Surface_FillRect(Surface* surface, int x0, int y0, int x1, int y1, uint32_t colour);
void Surface_HLine(Surface* surface, int xa, int xb, int y, uint32_t colour);
void Surface_VLine(Surface* surface, int x, int ya, int yb, uint32_t colour);
void Surface_Frame(Surface* surface, int x0, int y0, int x1, int y1, uint32_t colour, int thickness);
void Surface_BevelBox(Surface* surface, int x0, int y0, int x1, int y1, uint32_t fill, uint32_t left,
                      uint32_t top, uint32_t right, uint32_t bottom, int width);
void Surface_ShadedBox(Surface* surface, int x0, int y0, int x1, int y1, uint32_t fill, uint32_t left,
                       uint32_t top, uint32_t right, uint32_t bottom, int width);
// Halves blue, green and red of every pixel inside the clip rectangle.
void Surface_Dim(Surface* surface);

// Anti-aliased line in plain surface coordinates, clipped to the clip
// rectangle; horizontal and vertical lines are plain one-pixel lines.
void Surface_Line(Surface* surface, int xa, int ya, int xb, int yb, uint32_t colour);

// The built-in bitmap font: one glyph Surface per character code.
constexpr uint32_t GLYPH_CLEAR = 0xff000000u;
constexpr uint32_t GLYPH_INK = 0x01ffffffu;
constexpr int MISSING_GLYPH_ADVANCE = 5;
constexpr int FONT_TABLE_SIZE = 1920;

struct Font {
    int32_t firstCode;
    DArray* glyphs;  // of Surface*, null where a code has no glyph
    int32_t cellWidth;
    int32_t cellHeight;
    int32_t spare;
};

extern const uint8_t FONT_TABLE[FONT_TABLE_SIZE];

Font* Font_CreateBuiltin();
void Font_Free(Font* font);
int Font_TextWidth(const Font* font, const char* text);
void Font_DrawText(const Font* font, Surface* surface, int x, int y, const char* text, uint32_t colour);
void Font_DrawTextCentered(const Font* font, Surface* surface, int cx, int cy, const char* text,
                           uint32_t colour, int weight);

// PNG pictures. Image_LoadPng returns null on any failure; Image_LoadAsset
// reads BUILD_TARGET-IMAGE_SET/name and never returns null (a 0x0 Surface and
// a message instead).
Surface* Image_LoadPng(const char* path);
Surface* Image_LoadAsset(const char* name);
// Writes the Surface as an 8-bit RGBA PNG (alpha = 255 - T unless opaque is
// set, which writes every pixel opaque). 0 on success, -1 on failure.
int Image_SavePng(const Surface* surface, const char* path, bool opaque);

// The Surface record and its single-pixel accessors. Pixel arrays are not
// cleared: every producer paints what it later shows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/surface.h"

// rowStart holds y * width as 32-bit values, so the pixel count must fit in
// 31 bits; anything else would allocate a wrong size and draw out of bounds.
static void Surface_CheckSize(int width, int height) {
    int32_t count = 0;
    // 65536 x 32768 is 2^31 and is refused, while 46340 x 46340 passes. The process ends on a bad
    // size, so callers have no failure to handle.
    if (width < 0 || height < 0 || __builtin_mul_overflow(width, height, &count)) {
        fprintf(stderr, "Surface size %ix%i out of range\n", width, height);
        exit(1);
    }
}

// Needs a size that passed Surface_CheckSize; otherwise y * width could overflow.
static int32_t* Surface_MakeRows(int width, int height) {
    if (height == 0) return nullptr;
    int32_t* rows = static_cast<int32_t*>(Memory_AllocArray(size_t(height), sizeof(int32_t)));
    for (int y = 0; y < height; y++) rows[y] = y * width;
    return rows;
}

// Gives null when either side is 0, so a 0 x 5 Surface has row offsets but no pixels.
static uint32_t* Surface_MakePixels(int width, int height) {
    size_t count = size_t(width) * size_t(height);
    if (count == 0) return nullptr;
    return static_cast<uint32_t*>(Memory_AllocArray(count, sizeof(uint32_t)));
}

Surface* Surface_Create(int width, int height) {
    Surface_CheckSize(width, height);
    Surface* surface = static_cast<Surface*>(Memory_Alloc(sizeof(Surface)));
    surface->reserved = 0;
    surface->bitsPerPixel = 32;
    surface->width = width;
    surface->height = height;
    surface->clipLeft = 0;
    // The clip edges are inclusive, so a width of 0 gives -1 and no x passes Surface_Outcode.
    surface->clipRight = width - 1;
    surface->clipTop = 0;
    surface->clipBottom = height - 1;
    surface->rowStart = Surface_MakeRows(width, height);
    surface->pixels = Surface_MakePixels(width, height);
    return surface;
}

// Makes a deep copy, clip rectangle included. A null source gives an empty 0 x 0 Surface, not
// null.
Surface* Surface_Clone(const Surface* source) {
    Surface* copy = static_cast<Surface*>(Memory_Alloc(sizeof(Surface)));
    if (!source) {
        *copy = Surface{0, 0, 0, 0, 0, -1, 0, -1, nullptr, nullptr};
        return copy;
    }
    *copy = *source;
    // The struct copy left both pointers on the source's arrays. They are cleared so that the two
    // Surfaces do not share memory that Surface_Free would release twice.
    copy->rowStart = nullptr;
    copy->pixels = nullptr;
    if (source->rowStart && source->height > 0) {
        copy->rowStart = static_cast<int32_t*>(Memory_AllocArray(size_t(source->height), sizeof(int32_t)));
        memcpy(copy->rowStart, source->rowStart, size_t(source->height) * sizeof(int32_t));
    }
    size_t count = size_t(source->width) * size_t(source->height);
    if (source->pixels && count > 0) {
        copy->pixels = static_cast<uint32_t*>(Memory_AllocArray(count, sizeof(uint32_t)));
        memcpy(copy->pixels, source->pixels, count * sizeof(uint32_t));
    }
    return copy;
}

void Surface_Free(Surface* surface) {
    if (!surface) return;
    Memory_Free(surface->rowStart);
    Memory_Free(surface->pixels);
    Memory_Free(surface);
}

// Replaces both arrays without carrying the old picture over, so the caller must paint again. A
// size below 1 or an unchanged size returns early and keeps the pixels.
void Surface_Resize(Surface* surface, int width, int height) {
    if (width < 1 || height < 1) return;
    if (width == surface->width && height == surface->height) return;
    Surface_CheckSize(width, height);
    int32_t* rows = Surface_MakeRows(width, height);
    uint32_t* pixels = Surface_MakePixels(width, height);
    Memory_Free(surface->rowStart);
    Memory_Free(surface->pixels);
    surface->rowStart = rows;
    surface->pixels = pixels;
    // Compared with the old width, so this must run before width is overwritten. Going from 100 to
    // 200 wide moves a clipRight of 99 to 199.
    if (surface->clipRight == surface->width - 1) surface->clipRight = width - 1;
    if (surface->clipBottom == surface->height - 1) surface->clipBottom = height - 1;
    surface->width = width;
    surface->height = height;
}

// Zero means inside the clip rectangle. With a clip of 0 to 9 both ways, the point (-1, 12) gives
// 1 | 4 = 5.
int Surface_Outcode(const Surface* surface, int x, int y) {
    int code = 0;
    if (y > surface->clipBottom)
        code |= OUTCODE_BELOW;
    else if (y < surface->clipTop)
        code |= OUTCODE_ABOVE;
    if (x < surface->clipLeft)
        code |= OUTCODE_LEFT;
    else if (x > surface->clipRight)
        code |= OUTCODE_RIGHT;
    return code;
}

// Outside the clip rectangle the result is 0, which is also the word for opaque black, so a caller
// cannot tell the two apart.
uint32_t Surface_GetPixel(const Surface* surface, int x, int y) {
    if (Surface_Outcode(surface, x, y)) return 0;
    return surface->pixels[surface->rowStart[y] + x];
}

void Surface_PutPixel(Surface* surface, int x, int y, uint32_t word) {
    if (Surface_Outcode(surface, x, y)) return;
    surface->pixels[surface->rowStart[y] + x] = word;
}

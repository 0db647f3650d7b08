// Writing a Surface as PNG: used by the tools that draw our pictures, the
// screenshot command and the golden-image tests. Not used by the installer.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include "gfx/surface.h"

// Encodes a Surface through libpng one row at a time, unpacking each pixel word into R, G, B, A
// bytes in a single reused row buffer. Failures before libpng starts writing return -1 directly.
// Later libpng errors jump back to the setjmp point, which releases the writer and closes the
// file.
int Image_SavePng(const Surface* surface, const char* path, bool opaque) {
    if (!surface || !path || surface->width < 1 || surface->height < 1) return -1;
    FILE* file = fopen(path, "wb");
    if (!file) return -1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        fclose(file);
        return -1;
    }
    // Built before setjmp, so a jump back from libpng does not skip the vector's destructor.
    std::vector<png_byte> row(size_t(surface->width) * 4);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(file);
        return -1;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, surface->width, surface->height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < surface->height; y++) {
        const uint32_t* src = surface->pixels + surface->rowStart[y];
        for (int x = 0; x < surface->width; x++) {
            uint32_t p = src[x];
            row[x * 4 + 0] = png_byte(p >> 16);
            row[x * 4 + 1] = png_byte(p >> 8);
            row[x * 4 + 2] = png_byte(p);
            row[x * 4 + 3] = opaque ? 255 : png_byte(255 - (p >> 24));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // fclose flushes what stdio still buffers, so a full disk may show only here.
    return fclose(file) == 0 ? 0 : -1;
}

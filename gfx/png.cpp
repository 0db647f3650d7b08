// PNG pictures into Surfaces. The files come from disk, so they are outside
// input: anything damaged, truncated or oversized yields null, never a crash
// and never an unbounded allocation.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "build_config.h"
#include "gfx/surface.h"

// Our pictures are at most screen-sized; these bounds keep a hostile header
// from making libpng (up to 8 bytes a pixel) or us allocate hundreds of MiB.
constexpr uint32_t PNG_MAX_SIDE = 8192;
constexpr uint64_t PNG_MAX_PIXELS = 4096ull * 4096ull;
constexpr png_alloc_size_t PNG_MAX_CHUNK = 4u << 20;

static uint32_t Png_BigEndian(const unsigned char* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

static bool Png_SizeAllowed(uint64_t width, uint64_t height) {
    return width <= PNG_MAX_SIDE && height <= PNG_MAX_SIDE && width * height <= PNG_MAX_PIXELS;
}

// png_read_png allocates every row before we see the header, so the size in
// the IHDR chunk is checked first. A file too short or without IHDR up front
// is left to libpng to reject.
static bool Png_HeaderTooLarge(FILE* file) {
    unsigned char head[24];
    size_t got = fread(head, 1, sizeof head, file);
    rewind(file);
    if (got < sizeof head || memcmp(head + 12, "IHDR", 4) != 0) return false;
    return !Png_SizeAllowed(Png_BigEndian(head + 16), Png_BigEndian(head + 20));
}

// Grey with alpha keeps sixteen transparency steps (the high nibble doubled);
// a pixel that ends fully transparent is black.
static uint32_t Png_GreyAlpha(uint8_t grey, uint8_t alpha) {
    uint32_t t = 255u - alpha;
    uint32_t q = (t & 0xf0u) | (t >> 4);
    uint32_t g = q == 0xffu ? 0u : grey;
    return q << 24 | g << 16 | g << 8 | g;
}

static bool Png_Convert(Surface* surface, png_bytepp rows, int depth, int colourType) {
    int w = surface->width;
    int h = surface->height;
    for (int y = 0; y < h; y++) {
        const png_byte* r = rows[y];
        for (int x = 0; x < w; x++) {
            uint32_t word;
            if (colourType == PNG_COLOR_TYPE_RGB_ALPHA && depth == 8) {
                const png_byte* p = r + x * 4;
                word = uint32_t(255 - p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            } else if (colourType == PNG_COLOR_TYPE_RGB && depth == 8) {
                const png_byte* p = r + x * 3;
                word = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            } else if (colourType == PNG_COLOR_TYPE_GRAY && depth == 8) {
                word = uint32_t(r[x]) << 16 | uint32_t(r[x]) << 8 | r[x];
            } else if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA && depth == 8) {
                word = Png_GreyAlpha(r[x * 2], r[x * 2 + 1]);
            } else if (colourType == PNG_COLOR_TYPE_RGB && depth == 16) {
                const png_byte* p = r + x * 6;
                word = uint32_t(p[0]) << 16 | uint32_t(p[2]) << 8 | p[4];
            } else {
                return false;
            }
            Surface_PutPixel(surface, x, y, word);
        }
    }
    return true;
}

Surface* Image_LoadPng(const char* path) {
    if (!path) return nullptr;
    FILE* file = fopen(path, "rb");
    if (!file) return nullptr;
    if (Png_HeaderTooLarge(file)) {
        fprintf(stderr, "PNG picture too large: %s\n", path);
        fclose(file);
        return nullptr;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        fclose(file);
        return nullptr;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        fclose(file);
        return nullptr;
    }
    // Only this one is assigned after setjmp, hence volatile: a longjmp from
    // libpng must still see it to free it.
    Surface* volatile surface = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        Surface_Free(surface);
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(file);
        return nullptr;
    }
    png_set_user_limits(png, PNG_MAX_SIDE, PNG_MAX_SIDE);
    png_set_chunk_malloc_max(png, PNG_MAX_CHUNK);
    png_init_io(png, file);
    png_set_sig_bytes(png, 0);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0, compression = 0, filter = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, &compression, &filter);
    png_bytepp rows = png_get_rows(png, info);
    if (!rows || width == 0 || height == 0 || !Png_SizeAllowed(width, height)) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(file);
        return nullptr;
    }
    Surface* result = Surface_Create(int(width), int(height));
    surface = result;
    // Layouts we do not convert keep their size; clear them to fully
    // transparent so they draw as nothing rather than as heap garbage.
    if (!Png_Convert(result, rows, depth, colourType))
        memset(result->pixels, 0xff, size_t(width) * height * 4);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(file);
    return result;
}

Surface* Image_LoadAsset(const char* name) {
    char* path = Std_Format("%s-%s/%s", BUILD_TARGET, IMAGE_SET, name);
    Surface* surface = Image_LoadPng(path);
    if (!surface) {
        surface = Surface_Create(0, 0);
        fprintf(stderr, " Cannot load image %s\n", path);
    }
    Memory_Free(path);
    return surface;
}

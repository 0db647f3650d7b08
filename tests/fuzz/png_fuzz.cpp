// libFuzzer target for Image_LoadPng: any bytes must give a Surface or null,
// never a crash, a hang or an unbounded allocation. The loader reads files,
// so each input goes through one scratch file of this process.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "gfx/surface.h"

static const char* Fuzz_ScratchPath() {
    static char path[] = "/tmp/png_fuzz.XXXXXX";
    static bool made = false;
    if (!made) {
        int fd = mkstemp(path);
        if (fd < 0) abort();
        close(fd);
        atexit([] { unlink(path); });
        made = true;
    }
    return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = Fuzz_ScratchPath();
    FILE* file = fopen(path, "wb");
    if (!file) abort();
    if (size && fwrite(data, 1, size, file) != size) abort();
    fclose(file);
    Surface* surface = Image_LoadPng(path);
    if (surface) {
        // Touch every pixel so a Surface smaller than it claims shows up.
        uint32_t sum = 0;
        for (int y = 0; y < surface->height; y++)
            for (int x = 0; x < surface->width; x++) sum += Surface_GetPixel(surface, x, y);
        (void)sum;
    }
    Surface_Free(surface);
    return 0;
}

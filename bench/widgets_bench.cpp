// Cost of drawing pictures with Screen_Image: opaque copies, blended pixels
// and skipped ones, each over a 1024 x 768 back buffer, and a full-screen
// picture that overhangs the clip on every side.
#include <benchmark/benchmark.h>

#include "ui/screen.h"

static Screen* Bench_Screen(int width, int height) {
    Screen* screen = Screen_Alloc();
    screen->target = Surface_Create(width, height);
    for (int i = 0; i < width * height; i++) screen->target->pixels[i] = 0x00808080;
    screen->regions = DArray_Create(16);
    screen->farX = width;
    screen->farY = height;
    return screen;
}

static void Bench_Free(Screen* screen) {
    DArray_Free(screen->regions, Region_Free);
    Surface_Free(screen->target);
    Memory_Free(screen);
}

static void Image(benchmark::State& state) {
    uint32_t t = uint32_t(state.range(0));
    int size = int(state.range(1));
    Screen* screen = Bench_Screen(1024, 768);
    Surface* image = Surface_Create(size, size);
    for (int i = 0; i < size * size; i++) image->pixels[i] = t << 24 | 0x00c83010;
    for (auto _ : state) {
        Screen_Image(screen, -1, image, 10, 10);
        Region_Free(screen->regions->items[0]);
        screen->regions->count = 0;
        benchmark::ClobberMemory();
    }
    int64_t drawn = int64_t(size < 1014 ? size : 1014) * (size < 758 ? size : 758);  // clipped at the far edges
    state.SetItemsProcessed(state.iterations() * drawn);
    Surface_Free(image);
    Bench_Free(screen);
}
// T 0 copies, T 128 blends, T 255 skips; 128 px icons and a full-screen picture.
BENCHMARK(Image)->ArgsProduct({{0, 128, 255}, {128, 1200}});

// Text drawing speed: Font_DrawText of a 60-character line, in pixels of glyph
// box touched per second, against Screen_Image over the same number of
// pixels, blended (T 128) and copied (T 0). The goal: text within 2x of the
// blend.
#include <benchmark/benchmark.h>

#include <cstring>

#include "gfx/surface.h"
#include "tests/support/hand_screen.h"

namespace {

const char LINE[] = "Connection timeout (DNS/network problem?) Please wait while.";
static_assert(sizeof LINE - 1 == 60);

// Pixels of glyph boxes in LINE; characters without a glyph touch none.
int LinePixels(const Font* font) {
    int pixels = 0;
    for (const char* p = LINE; *p; p++) {
        char one[2] = {*p, 0};
        if (*p != ' ') pixels += Font_TextWidth(font, one) * font->cellHeight;
    }
    return pixels;
}

void BM_DrawText(benchmark::State& state) {
    HandScreen hand(640, 32, 0xffffff);
    int pixels = LinePixels(hand.screen->font);
    for (auto _ : state) {
        Font_DrawText(hand.screen->font, hand.screen->target, 4, 8, LINE, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * pixels);
}
BENCHMARK(BM_DrawText);

void Image(benchmark::State& state, uint32_t pixel) {
    HandScreen hand(640, 32, 0xffffff);
    int pixels = LinePixels(hand.screen->font);
    Surface* image = Surface_Create(pixels / 16, 16);
    for (int i = 0; i < pixels; i++) image->pixels[i] = pixel;
    for (auto _ : state) {
        Screen_Image(hand.screen, -1, image, 4, 8);
        hand.screen->regions->count = 0;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * pixels);
    Surface_Free(image);
}

void BM_ImageBlend(benchmark::State& state) { Image(state, 0x80336699); }
BENCHMARK(BM_ImageBlend);

void BM_ImageCopy(benchmark::State& state) { Image(state, 0x00336699); }
BENCHMARK(BM_ImageCopy);

}  // namespace

// Fill throughput against memset/std::fill_n of the same bytes, and the frame
// primitives per call. Every benchmark counts pixels in items_per_second so the
// rates compare directly; bench/README.md has the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "gfx/surface.h"

namespace {

constexpr uint32_t COLOUR = 0x00336699;

struct Size {
    int w, h;
};
constexpr Size SIZES[] = {{1024, 768}, {1920, 1080}};

Surface* Make(const benchmark::State& state) {
    Surface* s = Surface_Create(int(state.range(0)), int(state.range(1)));
    memset(s->pixels, 0, size_t(s->width) * s->height * 4);
    return s;
}

void Count(benchmark::State& state, int64_t pixelsPerCall) {
    state.SetItemsProcessed(state.iterations() * pixelsPerCall);
    state.SetBytesProcessed(state.iterations() * pixelsPerCall * 4);
}

void BM_Memset(benchmark::State& state) {
    Surface* s = Make(state);
    size_t bytes = size_t(s->width) * s->height * 4;
    for (auto _ : state) {
        memset(s->pixels, 0x5a, bytes);
        benchmark::ClobberMemory();
    }
    Count(state, int64_t(s->width) * s->height);
    Surface_Free(s);
}

void BM_FillN(benchmark::State& state) {
    Surface* s = Make(state);
    for (auto _ : state) {
        std::fill_n(s->pixels, size_t(s->width) * s->height, COLOUR);
        benchmark::ClobberMemory();
    }
    Count(state, int64_t(s->width) * s->height);
    Surface_Free(s);
}

void BM_FillRect(benchmark::State& state) {
    Surface* s = Make(state);
    for (auto _ : state) {
        Surface_FillRect(s, 0, 0, s->width - 1, s->height - 1, COLOUR);
        benchmark::ClobberMemory();
    }
    Count(state, int64_t(s->width) * s->height);
    Surface_Free(s);
}

// One column short of the full width: every row is its own span.
void BM_FillRectRows(benchmark::State& state) {
    Surface* s = Make(state);
    for (auto _ : state) {
        Surface_FillRect(s, 1, 0, s->width - 1, s->height - 1, COLOUR);
        benchmark::ClobberMemory();
    }
    Count(state, int64_t(s->width - 1) * s->height);
    Surface_Free(s);
}

// The window background.
void BM_ShadedBox(benchmark::State& state) {
    Surface* s = Make(state);
    for (auto _ : state) {
        Surface_ShadedBox(s, 0, 0, s->width - 1, s->height - 1, 0x00606060, 0x00a0a0a0, 0x00a0a0a0, 0x00202020,
                          0x00202020, 10);
        benchmark::ClobberMemory();
    }
    Count(state, int64_t(s->width) * s->height);
    Surface_Free(s);
}

void BM_Frame(benchmark::State& state) {
    Surface* s = Make(state);
    const int t = int(state.range(2));
    for (auto _ : state) {
        Surface_Frame(s, 0, 0, s->width - 1, s->height - 1, COLOUR, t);
        benchmark::ClobberMemory();
    }
    Count(state, 2 * int64_t(t) * s->width + 2 * int64_t(t) * (s->height - 2 * t));
    Surface_Free(s);
}

void BM_HLine(benchmark::State& state) {
    Surface* s = Make(state);
    for (auto _ : state) {
        Surface_HLine(s, 0, s->width - 1, s->height / 2, COLOUR);
        benchmark::ClobberMemory();
    }
    Count(state, s->width);
    Surface_Free(s);
}

void BM_VLine(benchmark::State& state) {
    Surface* s = Make(state);
    for (auto _ : state) {
        Surface_VLine(s, s->width / 2, 0, s->height - 1, COLOUR);
        benchmark::ClobberMemory();
    }
    Count(state, s->height);
    Surface_Free(s);
}

void BM_Dim(benchmark::State& state) {
    Surface* s = Make(state);
    for (auto _ : state) {
        Surface_Dim(s);
        benchmark::ClobberMemory();
    }
    Count(state, int64_t(s->width) * s->height);
    Surface_Free(s);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (const Size& size : SIZES) b->Args({size.w, size.h});
}

void FrameSizes(benchmark::internal::Benchmark* b) {
    for (const Size& size : SIZES)
        for (int t : {1, 10}) b->Args({size.w, size.h, t});
}

BENCHMARK(BM_Memset)->Apply(Sizes);
BENCHMARK(BM_FillN)->Apply(Sizes);
BENCHMARK(BM_FillRect)->Apply(Sizes);
BENCHMARK(BM_FillRectRows)->Apply(Sizes);
BENCHMARK(BM_ShadedBox)->Apply(Sizes);
BENCHMARK(BM_Frame)->Apply(FrameSizes);
BENCHMARK(BM_HLine)->Apply(Sizes);
BENCHMARK(BM_VLine)->Apply(Sizes);
BENCHMARK(BM_Dim)->Apply(Sizes);

}  // namespace

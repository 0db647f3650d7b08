// Fill throughput against memset of the same bytes, and the frame primitives
// per call against a plain Surface_FillRect of the same number of pixels, each
// reference timed in the same run next to the measured call:
//   counter "vs_memset": memset time / fill time (goal: at least 0.9)
//   counter "fills":     call time / same-area fill time
// bench/README.md has the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include "gfx/surface.h"

namespace {

constexpr uint32_t COLOUR = 0x00336699;
using Clock = std::chrono::steady_clock;

Surface* Make(const benchmark::State& state) {
    Surface* s = Surface_Create(int(state.range(0)), int(state.range(1)));
    memset(s->pixels, 0, size_t(s->width) * s->height * 4);
    return s;
}

double SecondsPerCall(const std::function<void()>& call) {
    const int n = 200;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < n; i++) {
        call();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / n;
}

// Best of interleaved rounds, so that a noisy neighbour hits both sides alike.
double Ratio(const std::function<void()>& measured, const std::function<void()>& reference) {
    double best = 1e9, bestReference = 1e9;
    for (int round = 0; round < 7; round++) {
        best = std::min(best, SecondsPerCall(measured));
        bestReference = std::min(bestReference, SecondsPerCall(reference));
    }
    return best / bestReference;
}

// A plain fill of the given number of pixels: whole rows from the top, then
// the rest of one row.
void FillArea(Surface* s, int64_t pixels) {
    int rows = int(pixels / s->width), rest = int(pixels % s->width);
    if (rows > 0) Surface_FillRect(s, 0, 0, s->width - 1, rows - 1, COLOUR);
    if (rest > 0) Surface_FillRect(s, 0, rows, rest - 1, rows, COLOUR);
}

void Run(benchmark::State& state, Surface* s, int64_t pixels, const std::function<void()>& call) {
    for (auto _ : state) {
        call();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * pixels);
    state.SetBytesProcessed(state.iterations() * pixels * 4);
    state.counters["fills"] = Ratio(call, [&] { FillArea(s, pixels); });
    Surface_Free(s);
}

void BM_Memset(benchmark::State& state) {
    Surface* s = Make(state);
    const size_t bytes = size_t(s->width) * s->height * 4;
    for (auto _ : state) {
        memset(s->pixels, 0x5a, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    Surface_Free(s);
}

void BM_FillRect(benchmark::State& state) {
    Surface* s = Make(state);
    const size_t bytes = size_t(s->width) * s->height * 4;
    auto fill = [&] { Surface_FillRect(s, 0, 0, s->width - 1, s->height - 1, COLOUR); };
    for (auto _ : state) {
        fill();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["vs_memset"] = 1.0 / Ratio(fill, [&] { memset(s->pixels, 0x5a, bytes); });
    Surface_Free(s);
}

// One column short of the full width: every row is its own run.
void BM_FillRectRows(benchmark::State& state) {
    Surface* s = Make(state);
    Run(state, s, int64_t(s->width - 1) * s->height,
        [s] { Surface_FillRect(s, 1, 0, s->width - 1, s->height - 1, COLOUR); });
}

// The window background.
void BM_ShadedBox(benchmark::State& state) {
    Surface* s = Make(state);
    Run(state, s, int64_t(s->width) * s->height, [s] {
        Surface_ShadedBox(s, 0, 0, s->width - 1, s->height - 1, 0x00606060, 0x00a0a0a0, 0x00a0a0a0, 0x00202020,
                          0x00202020, 10);
    });
}

void BM_Frame(benchmark::State& state) {
    Surface* s = Make(state);
    const int t = int(state.range(2));
    Run(state, s, 2 * int64_t(t) * s->width + 2 * int64_t(t) * (s->height - 2 * t),
        [s, t] { Surface_Frame(s, 0, 0, s->width - 1, s->height - 1, COLOUR, t); });
}

void BM_HLine(benchmark::State& state) {
    Surface* s = Make(state);
    Run(state, s, s->width, [s] { Surface_HLine(s, 0, s->width - 1, s->height / 2, COLOUR); });
}

void BM_VLine(benchmark::State& state) {
    Surface* s = Make(state);
    Run(state, s, s->height, [s] { Surface_VLine(s, s->width / 2, 0, s->height - 1, COLOUR); });
}

void BM_Dim(benchmark::State& state) {
    Surface* s = Make(state);
    Run(state, s, int64_t(s->width) * s->height, [s] { Surface_Dim(s); });
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({1024, 768})->Args({1920, 1080});
}

void FrameSizes(benchmark::internal::Benchmark* b) {
    for (int t : {1, 10}) b->Args({1024, 768, t})->Args({1920, 1080, t});
}

BENCHMARK(BM_Memset)->Apply(Sizes);
BENCHMARK(BM_FillRect)->Apply(Sizes);
BENCHMARK(BM_FillRectRows)->Apply(Sizes);
BENCHMARK(BM_ShadedBox)->Apply(Sizes);
BENCHMARK(BM_Frame)->Apply(FrameSizes);
BENCHMARK(BM_HLine)->Apply(Sizes);
BENCHMARK(BM_VLine)->Apply(Sizes);
BENCHMARK(BM_Dim)->Apply(Sizes);

}  // namespace

// MainScreen_Paint per frame for each kind of screen, as a multiple of one
// full-frame Surface_FillRect (counter "fills"). Every iteration times one
// fill and then one frame, and the counter is the ratio of their medians, so
// a burst of load on the shared machine moves both or neither.
// The crosshair asks X for the pointer, so the frames go to a private Xvfb.
//
// complete: 0 mid-download; 1 all written with a dd running, so the frame
// shows "Download complete" and pays for the pidof that checks the writer;
// 2 the same box drawn directly after the frame, with no dd and no pidof,
// which is the painting cost alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/installer.h"
#include "tests/support/xserver.h"
#include "tests/support/fake_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

XvfbServer& Server() {
    static XvfbServer server(1920, 1080);
    return server;
}


double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_Paint(benchmark::State& state) {
    Server();
    int state_ = int(state.range(0));
    int width = int(state.range(1));
    int height = width == 1920 ? 1080 : 768;
    int complete = int(state.range(2));

    Installer installer{};
    Screen* screen = Screen_Alloc();
    screen->window = Screen_Open(0, 0, width, height);
    if (!screen->window) {
        state.SkipWithError("no X server");
        return;
    }
    Screen_Init(screen);
    installer.screen = screen;
    installer.backStack = DArray_Create(16);
    installer.latestText = Std_Format("1.05");
    installer.animFrame = 0;
    Assets_Load(&installer);
    Overlay_SetIcon(installer.warningIcon);
    installer.state = state_;
    installer.totalBytes = 1000u << 20;
    // One byte short of the total keeps the frame from asking for the writer.
    installer.writtenBytes = complete == 1 ? installer.totalBytes : complete == 2 ? installer.totalBytes - 1 : 400u << 20;
    installer.etaSeconds = 407;
    std::unique_ptr<FakeWriter> writer(complete == 1 ? new FakeWriter : nullptr);
    if (writer) writer->Attach(&installer);

    Surface* target = screen->target;
    std::vector<double> fills, frames;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        Surface_FillRect(target, 0, 0, target->width - 1, target->height - 1, uint32_t(frames.size()));
        benchmark::ClobberMemory();
        fills.push_back(Seconds(start));
        start = Clock::now();
        MainScreen_Paint(&installer);
        if (complete == 2)
            Screen_Message2(screen, "Download complete. Please wait while", "files are written out to devkit.");
        benchmark::ClobberMemory();
        double frame = Seconds(start);
        frames.push_back(frame);
        state.SetIterationTime(frame);
        DArray* regions = screen->regions;
        for (int i = 0; i < regions->count; i++) Region_Free(regions->items[i]);
        regions->count = 0;
    }
    double fill = Median(fills);
    state.counters["fills"] = Median(frames) / fill;
    state.counters["fill_us"] = fill * 1e6;

    Overlay_SetIcon(nullptr);
    Assets_Free(&installer);
    DArray_Free(installer.backStack, nullptr);
    Memory_Free(installer.latestText);
    Screen_Close(screen);
}

void Screens(benchmark::internal::Benchmark* b) {
    b->ArgNames({"state", "width", "complete"});
    for (int width : {1024, 1920}) {
        b->Args({STATE_MENU, width, 0});
        b->Args({STATE_DOWNLOADING, width, 0});
        b->Args({STATE_DOWNLOADING, width, 1});
        b->Args({STATE_DOWNLOADING, width, 2});
        b->Args({STATE_TAKE_OUT_CARD, width, 0});
        b->Args({STATE_WAIT_NETWORK, width, 0});
        b->Args({STATE_WAIT_CARD, width, 0});
    }
}

BENCHMARK(BM_Paint)->Apply(Screens)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// One Screen_Update present against a bare XPutImage of the same buffer, both
// followed by XSync so the server's work is inside the measurement. Runs on
// its own 1920x1080 Xvfb.
#include <benchmark/benchmark.h>

#include "tests/support/xserver.h"
#include "ui/screen.h"

#include "ui/xlib.h"

// Both benchmarks share one X server, started by whichever asks first, and each opens its own
// screen of the requested size on it and closes it at the end. An empty display name counts as no
// server, and the benchmark is then skipped with an error.
static bool StartServer() {
    static XvfbServer server(1920, 1080);  // stopped at exit
    return !server.display.empty();
}

// The window has to be in place before Screen_Init. If it cannot be opened, just the bare Screen
// block is freed and null is returned; otherwise the caller ends with Screen_Close.
static Screen* OpenScreen(int width, int height) {
    Screen* screen = Screen_Alloc();
    screen->window = Screen_Open(0, 0, width, height);
    if (!screen->window) {
        Memory_Free(screen);
        return nullptr;
    }
    Screen_Init(screen);
    return screen;
}

static void BM_ScreenUpdate(benchmark::State& state) {
    if (!StartServer()) return state.SkipWithError("no Xvfb");
    Screen* screen = OpenScreen(int(state.range(0)), int(state.range(1)));
    if (!screen) return state.SkipWithError("no window");
    Display* display = static_cast<Display*>(screen->window->display);
    for (auto _ : state) {
        Screen_Update(screen, 0);
        // Xlib queues requests, so without this round trip the loop could time little more than
        // the queueing.
        XSync(display, False);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0) * state.range(1) * 4);
    Screen_Close(screen);
}

static void BM_RawPutImage(benchmark::State& state) {
    if (!StartServer()) return state.SkipWithError("no Xvfb");
    Screen* screen = OpenScreen(int(state.range(0)), int(state.range(1)));
    if (!screen) return state.SkipWithError("no window");
    DisplayWindow* w = screen->window;
    Display* display = static_cast<Display*>(w->display);
    Surface* b = w->backBuffer;
    // The image wraps the back buffer's pixels without copying them. The final 0 lets Xlib work
    // out the row length from width and padding.
    XImage* image = XCreateImage(display, static_cast<Visual*>(w->visual), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(b->pixels), unsigned(b->width), unsigned(b->height),
                                 XBitmapPad(display), 0);
    for (auto _ : state) {
        XPutImage(display, w->xWindow, static_cast<GC>(w->gc), image, 0, 0, 0, 0, unsigned(b->width),
                  unsigned(b->height));
        XSync(display, False);
    }
    // XDestroyImage frees the data along with the structure, but these pixels belong to the back
    // buffer, so they are detached first.
    image->data = nullptr;
    XDestroyImage(image);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0) * state.range(1) * 4);
    Screen_Close(screen);
}

BENCHMARK(BM_ScreenUpdate)->Args({1024, 768})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPutImage)->Args({1024, 768})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

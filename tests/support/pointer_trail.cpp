// The pointer trail: moves at a steady pace, the crosshair read back on one row.
#include "tests/support/pointer_trail.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "ui/xlib.h"

namespace {

constexpr int ARM = 12;    // a stroke reaches this far from the pointer
constexpr int CHECK = 5;   // pixels of each stroke tested on each side
// A solid black area would also pass the stroke test, so the four corners at 6 pixels up, down,
// left and right must not be black.
constexpr int CLEAR = 6;   // diagonal offset that must not be black

Display* Dpy(const PointerTrail* trail) { return static_cast<Display*>(trail->display); }

int ignoredErrors = 0;
// Xlib's default handler ends the process on a protocol error. With this one in place a failed
// XGetImage just returns null, and the read reports no crosshair.
int IgnoreError(Display*, XErrorEvent*) {
    ignoredErrors++;
    return 0;
}

void Pause(double seconds) {
    // Whole seconds and the rest go into separate fields, as tv_nsec must stay below one second:
    // 0.05 becomes 0 s and about 50,000,000 ns.
    timespec t{time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
    nanosleep(&t, nullptr);
}

// The strip that is read back reaches one pixel past the outermost strokes: with 100 as the
// smallest column it starts at 87. XGetImage fails on a rectangle that leaves the window, hence
// the 13 pixel margin asked of xs. The list must not be empty here, which PointerTrail_Open
// ensures.
int Left(const PointerTrail* trail) { return *std::min_element(trail->xs.begin(), trail->xs.end()) - ARM - 1; }
int Right(const PointerTrail* trail) { return *std::max_element(trail->xs.begin(), trail->xs.end()) + ARM + 1; }

void Move(PointerTrail* trail, int x, int y) {
    XTestFakeMotionEvent(Dpy(trail), XDefaultScreen(Dpy(trail)), x, y, CurrentTime);
    XSync(Dpy(trail), False);
}

// The frame shows the crosshair at column c of the row: every move up to the
// latest one to c is answered now.
void Credit(PointerTrail* trail, int c, double now) {
    // A crosshair at a column outside xs credits nothing; find takes the first match, so columns
    // must not repeat.
    auto at = std::find(trail->xs.begin(), trail->xs.end(), c);
    if (at == trail->xs.end()) return;
    int latest = trail->lastMoveAt[size_t(at - trail->xs.begin())];
    // The column is in the list but has not had its turn yet, as when the pointer already stood
    // there at the start.
    if (latest < 0) return;
    trail->moves[size_t(latest)].shown = true;
    // Answered moves always form an unbroken run from the first one, so the walk back can stop at
    // the first that has a time. If moves 4, 5 and 6 are open and the crosshair stands where move
    // 6 put it, all three get this time but only 6 is marked shown.
    for (int i = latest; i >= 0 && trail->moves[size_t(i)].seen < 0; i--) trail->moves[size_t(i)].seen = now;
}

// The value at rank q (0..1) of the sorted waits, and whether it is a lower bound.
void Rank(const std::vector<TrailWait>& waits, double q, double* value, bool* open) {
    // Rounds to the nearest index: for 10 waits, 0.9 gives int(8.6) = 8 and 0.5 gives int(5.0) =
    // 5. An empty list would wrap size() - 1, so PointerTrail_Summary returns before it gets here.
    size_t i = std::min(waits.size() - 1, size_t(q * double(waits.size() - 1) + 0.5));
    *value = waits[i].ms;
    *open = waits[i].open;
}

}  // namespace

double PointerTrail_Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

bool PointerTrail_Open(PointerTrail* trail, unsigned long window, int row, const std::vector<int>& xs,
                       double interval) {
    Display* display = XOpenDisplay(nullptr);
    // An empty list is refused because the steps take turn modulo its size and the strip is
    // measured from its smallest and largest entry.
    if (!display || xs.empty()) {
        if (display) XCloseDisplay(display);
        return false;
    }
    trail->display = display;
    trail->window = window;
    trail->row = row;
    trail->xs = xs;
    trail->interval = interval;
    // The first step finds a move due and makes it at once.
    trail->nextMove = PointerTrail_Now();
    trail->turn = 0;
    trail->shownX = -1;
    trail->moves.clear();
    trail->lastMoveAt.assign(xs.size(), -1);
    return true;
}

void PointerTrail_Close(PointerTrail* trail) {
    if (trail->display) XCloseDisplay(Dpy(trail));
    trail->display = nullptr;
}

int PointerTrail_Read(PointerTrail* trail) {
    int left = Left(trail), width = Right(trail) - left + 1, height = 2 * CLEAR + 1;
    // The handler is global to the process, so it is swapped in just for this call. XGetImage
    // waits for its reply, so its error arrives before the old handler is back.
    auto* previous = XSetErrorHandler(IgnoreError);
    XImage* image = XGetImage(Dpy(trail), trail->window, left, trail->row - CLEAR, unsigned(width),
                              unsigned(height), AllPlanes, ZPixmap);
    XSetErrorHandler(previous);
    if (!image) return -1;
    std::vector<uint32_t> px(size_t(width * height));
    for (int y = 0; y < height; y++) {
        if (image->bits_per_pixel == 32) {
            const uint32_t* line = reinterpret_cast<const uint32_t*>(image->data + y * image->bytes_per_line);
            // Reading the words directly is much quicker than a call of XGetPixel per pixel, which
            // matters at one read every few milliseconds. The top byte is padding and is masked
            // off so that black compares equal to 0.
            for (int x = 0; x < width; x++) px[size_t(y * width + x)] = line[x] & 0xffffff;
        } else {
            for (int x = 0; x < width; x++) px[size_t(y * width + x)] = uint32_t(XGetPixel(image, x, y)) & 0xffffff;
        }
    }
    XDestroyImage(image);
    auto black = [&](int x, int y) { return px[size_t(y * width + x)] == 0; };
    // The range keeps the corner pixels, and with them the shorter strokes, inside the strip. The
    // pointer's row is line CLEAR of it.
    for (int c = CLEAR; c < width - CLEAR; c++) {
        bool cross = !black(c - CLEAR, 0) && !black(c + CLEAR, 0) && !black(c - CLEAR, 2 * CLEAR) &&
                     !black(c + CLEAR, 2 * CLEAR);
        // Eleven pixels of each stroke must be black, from -5 to 5 around the crossing.
        for (int d = -CHECK; cross && d <= CHECK; d++) cross = black(c + d, CLEAR) && black(c, CLEAR + d);
        if (cross) return left + c;
    }
    return -1;
}

void PointerTrail_Step(PointerTrail* trail, int phase) {
    double now = PointerTrail_Now();
    // With an interval of 0.1, a move due at 5.00 and made at 5.01 puts the next at 5.10; made at
    // 5.30 after a pause, it puts the next at 5.35 instead of sending the missed ones in a burst.
    if (now >= trail->nextMove) {
        size_t k = trail->turn++ % trail->xs.size();
        TrailMove move;
        move.moved = now;
        move.phase = phase;
        // Taken before push_back, so the size is the index the new move is about to get.
        trail->lastMoveAt[k] = int(trail->moves.size());
        trail->moves.push_back(move);
        Move(trail, trail->xs[k], trail->row);
        // the pace stays steady, but does not make up for a pause (a click)
        trail->nextMove = std::max(trail->nextMove + trail->interval, now + trail->interval / 2);
    }
    int c = PointerTrail_Read(trail);
    // Moves are credited when the column changes, so the time kept is that of the first read that
    // showed it. A read without a crosshair counts as a change too, and the same column coming
    // back is then credited again.
    if (c == trail->shownX) return;
    trail->shownX = c;
    // The clock is read again because the time spent on the read belongs to the wait.
    if (c >= 0) Credit(trail, c, PointerTrail_Now());
}

void PointerTrail_Run(PointerTrail* trail, int phase, double seconds, double poll) {
    double end = PointerTrail_Now() + seconds;
    // The end is checked between steps, so the last step and its pause may run a little past it.
    while (PointerTrail_Now() < end) {
        PointerTrail_Step(trail, phase);
        Pause(poll);
    }
}

void PointerTrail_Click(PointerTrail* trail, int x, int y) {
    Display* d = Dpy(trail);
    Move(trail, x, y);
    // The pauses let the program take motion, press and release in separate passes. For about 0.2
    // s no trail move is made and no frame is read.
    Pause(0.05);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XSync(d, False);
    Pause(0.1);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    Pause(0.05);
}

void PointerTrail_Waits(const std::vector<TrailMove>& moves, int phase, double end, std::vector<TrailWait>* out) {
    for (const TrailMove& m : moves) {
        if (m.phase != phase) continue;
        bool open = m.seen < 0;
        // A move made at 2.0 and never answered gives 500 ms, open, for an end of 2.5. Results are
        // appended, so several phases can be gathered in one list.
        out->push_back({((open ? end : m.seen) - m.moved) * 1000.0, open});
    }
}

TrailFigures PointerTrail_Summary(std::vector<TrailWait> waits) {
    TrailFigures f;
    f.samples = int(waits.size());
    if (waits.empty()) return f;
    // The list is passed by value, so sorting leaves the caller's order alone.
    std::sort(waits.begin(), waits.end(), [](const TrailWait& a, const TrailWait& b) { return a.ms < b.ms; });
    for (const TrailWait& w : waits) f.unanswered += w.open;
    Rank(waits, 0.5, &f.median, &f.medianOpen);
    Rank(waits, 0.9, &f.p90, &f.p90Open);
    Rank(waits, 1.0, &f.max, &f.maxOpen);
    return f;
}

int PointerTrail_Followed(const std::vector<TrailMove>& moves, int phase, double phaseEnd) {
    int run = 0, longest = 0;
    for (const TrailMove& m : moves) {
        if (m.phase != phase) continue;
        // A skipped move or one answered after phaseEnd resets the run, while moves of other
        // phases neither extend nor break it: shown, shown, skipped, shown gives 2.
        run = m.shown && m.seen <= phaseEnd ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

std::string PointerTrail_Ms(double ms, bool open) {
    char text[32];
    snprintf(text, sizeof text, ms < 100 ? "%s%.1f" : "%s%.0f", open ? ">" : "", ms);
    return text;
}

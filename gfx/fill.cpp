// Solid fills, frames and bevelled boxes. Clipping is settled once per span,
// then the colour word goes into a linear index range of the pixel array.
// Box corners are summed in 64 bits and saturated back to int: the clip
// rectangle lies inside [0, INT32_MAX), so a saturated coordinate is clipped
// exactly as the true one would be.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "gfx/surface.h"

// Long runs (a window background is one run of a million words) decide the
// frame time. The portable path stores aligned 16-byte vectors, four per step,
// which GCC keeps as wide stores at any optimisation level (SSE2 on x86, NEON
// or paired word stores on ARM) without relying on the loop vectoriser. On x86
// the string store beats it from a few hundred words on: it writes whole cache
// lines without reading them first, as memset does.
typedef uint32_t Words4 __attribute__((vector_size(16)));

static constexpr int64_t STRING_STORE_RUN = 512;

static void Fill_Vector(uint32_t* p, int64_t count, uint32_t colour) {
    for (; count > 0 && (reinterpret_cast<uintptr_t>(p) & 15); count--) *p++ = colour;
    const Words4 four = {colour, colour, colour, colour};
    for (; count >= 16; count -= 16, p += 16) {
        memcpy(p, &four, 16);
        memcpy(p + 4, &four, 16);
        memcpy(p + 8, &four, 16);
        memcpy(p + 12, &four, 16);
    }
    for (; count > 0; count--) *p++ = colour;
}

static void Fill_Words(uint32_t* p, int64_t count, uint32_t colour) {
#if defined(__x86_64__) || defined(__i386__)
    if (count >= STRING_STORE_RUN) {
        size_t n = size_t(count);
        asm volatile("rep stosl" : "+D"(p), "+c"(n) : "a"(colour) : "memory");
        return;
    }
#endif
    Fill_Vector(p, count, colour);
}

static void Fill_Span(Surface* s, int y, int xl, int xr, uint32_t colour) {
    if (xr < xl) return;
    int32_t start = s->rowStart[y] + xl;
    Fill_Words(s->pixels + start, int64_t(xr) - xl + 1, colour);
}

static int Sat(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

void Surface_FillRect(Surface* s, int x0, int y0, int x1, int y1, uint32_t colour) {
    if (x0 > s->clipRight || y0 > s->clipBottom || x1 < s->clipLeft || y1 < s->clipTop) return;
    x0 = std::max(x0, s->clipLeft);
    x1 = std::min(x1, s->clipRight);
    y0 = std::max(y0, s->clipTop);
    y1 = std::min(y1, s->clipBottom);
    if (y1 < y0 || x1 < x0) return;
    if (x0 == 0 && x1 == s->width - 1) {
        // Whole rows are one contiguous index range.
        Fill_Words(s->pixels + s->rowStart[y0], int64_t(y1 - y0 + 1) * s->width, colour);
        return;
    }
    for (int y = y0; y <= y1; y++) Fill_Span(s, y, x0, x1, colour);
}

void Surface_HLine(Surface* s, int xa, int xb, int y, uint32_t colour) {
    if (xb < xa) std::swap(xa, xb);
    if (y < s->clipTop || y > s->clipBottom || xa > s->clipRight || xb < s->clipLeft) return;
    Fill_Span(s, y, std::max(xa, s->clipLeft), std::min(xb, s->clipRight), colour);
}

void Surface_VLine(Surface* s, int x, int ya, int yb, uint32_t colour) {
    if (yb < ya) std::swap(ya, yb);
    if (x < s->clipLeft || x > s->clipRight || ya > s->clipBottom || yb < s->clipTop) return;
    int top = std::max(ya, s->clipTop);
    int bottom = std::min(yb, s->clipBottom);
    if (bottom < top) return;  // empty clip rectangle
    uint32_t* p = s->pixels + s->rowStart[top] + x;
    for (int y = top; y <= bottom; y++, p += s->width) *p = colour;
}

void Surface_Frame(Surface* s, int x0, int y0, int x1, int y1, uint32_t colour, int thickness) {
    for (int64_t i = 0; i < thickness; i++) {
        int64_t left = int64_t(x0) + i, top = int64_t(y0) + i;
        int64_t right = int64_t(x1) - i, bottom = int64_t(y1) - i;
        // Rings only move inwards: once one lies wholly outside, so do the rest.
        if (left > s->clipRight || top > s->clipBottom || right < s->clipLeft || bottom < s->clipTop) break;
        int xl = int(std::max<int64_t>(s->clipLeft, left));
        int xr = int(std::min<int64_t>(s->clipRight, right));
        int yt = int(std::max<int64_t>(s->clipTop, top));
        int yb = int(std::min<int64_t>(s->clipBottom, bottom));
        // A ring crossed over itself only redraws what its mirror ring set
        // (and an empty clip rectangle gives xl > xr or yt > yb too).
        if (xl > xr || yt > yb) continue;
        Fill_Span(s, yt, xl, xr, colour);
        Fill_Span(s, yb, xl, xr, colour);
        for (int y = yt; y <= yb; y++) {
            s->pixels[s->rowStart[y] + xl] = colour;
            s->pixels[s->rowStart[y] + xr] = colour;
        }
    }
}

struct RingColours {
    uint32_t left, top, right, bottom;
};

// True when ring k and every ring inside it can draw nothing: its top row is
// below the clip, its bottom row above it, and likewise for the columns.
static bool Ring_Beyond(const Surface* s, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t k) {
    return x0 + k > s->clipRight && x1 - k < s->clipLeft && y0 + k > s->clipBottom && y1 - k < s->clipTop;
}

static void Ring_Draw(Surface* s, int x0, int y0, int x1, int y1, int64_t k, const RingColours& c) {
    int l = Sat(int64_t(x0) + k), t = Sat(int64_t(y0) + k);
    int r = Sat(int64_t(x1) - k), b = Sat(int64_t(y1) - k);
    Surface_HLine(s, l, r, t, c.top);
    Surface_VLine(s, l, t, b, c.left);
    Surface_VLine(s, r, t, b, c.right);
    Surface_HLine(s, l, r, b, c.bottom);
}

static void Box_Fill(Surface* s, int x0, int y0, int x1, int y1, uint32_t fill, int width) {
    Surface_FillRect(s, Sat(int64_t(x0) + width), Sat(int64_t(y0) + width), Sat(int64_t(x1) - width),
                     Sat(int64_t(y1) - width), fill);
}

void Surface_BevelBox(Surface* s, int x0, int y0, int x1, int y1, uint32_t fill, uint32_t left,
                      uint32_t top, uint32_t right, uint32_t bottom, int width) {
    Box_Fill(s, x0, y0, x1, y1, fill, width);
    const RingColours colours{left, top, right, bottom};
    for (int64_t k = 0; k < width && !Ring_Beyond(s, x0, y0, x1, y1, k); k++)
        Ring_Draw(s, x0, y0, x1, y1, k, colours);
}

// Each step rounds to single precision exactly where written, so that x86 and
// 32-bit ARM produce the same channel values.
static uint32_t Shade_Channel(uint32_t side, uint32_t fill, int shift, float a) {
    int sc = int((side >> shift) & 0xff), fc = int((fill >> shift) & 0xff);
    float product = a * float(sc - fc);
    float c = float(sc) - product;
    return uint32_t(int(c)) << shift;
}

static uint32_t Shade_Colour(uint32_t side, uint32_t fill, float a) {
    return Shade_Channel(side, fill, 16, a) | Shade_Channel(side, fill, 8, a) | Shade_Channel(side, fill, 0, a);
}

void Surface_ShadedBox(Surface* s, int x0, int y0, int x1, int y1, uint32_t fill, uint32_t left,
                       uint32_t top, uint32_t right, uint32_t bottom, int width) {
    Box_Fill(s, x0, y0, x1, y1, fill, width);
    if (width <= 0) return;
    const float o = float(1.0 / double(width));
    for (int64_t i = 0; i < width && !Ring_Beyond(s, x0, y0, x1, y1, i); i++) {
        float scaled = float(width - i) * o;
        float step = scaled - o;
        float a = float(std::sqrt(1.0 - double(step)));
        const RingColours colours{Shade_Colour(left, fill, a), Shade_Colour(top, fill, a),
                                  Shade_Colour(right, fill, a), Shade_Colour(bottom, fill, a)};
        Ring_Draw(s, x0, y0, x1, y1, i, colours);
    }
}

// Same pixels as halving each pixel through Surface_GetPixel/PutPixel: only the
// clip rectangle is visited, and the shift is masked per byte so the
// transparency byte stays and no bit crosses into the next channel. This runs
// over the whole frame behind every overlay and is bound by memory, not by
// the arithmetic: sixteen pixels a step, and the line 1 KiB ahead is asked for
// early (a hint only, so it may point past the row or the array).
static uint32_t Dim_Word(uint32_t p) { return (p & 0xff000000u) | ((p >> 1) & 0x007f7f7fu); }

static constexpr uintptr_t DIM_PREFETCH_BYTES = 1024;

static Words4 Dim_Four(Words4 v) {
    const Words4 keep = {0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u};
    const Words4 half = {0x007f7f7fu, 0x007f7f7fu, 0x007f7f7fu, 0x007f7f7fu};
    return (v & keep) | ((v >> 1) & half);
}

static void Dim_Run(uint32_t* p, int64_t count) {
    for (; count > 0 && (reinterpret_cast<uintptr_t>(p) & 15); count--, p++) *p = Dim_Word(*p);
    for (; count >= 16; count -= 16, p += 16) {
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + DIM_PREFETCH_BYTES), 1);
        Words4 a, b, c, d;
        memcpy(&a, p, 16);
        memcpy(&b, p + 4, 16);
        memcpy(&c, p + 8, 16);
        memcpy(&d, p + 12, 16);
        a = Dim_Four(a), b = Dim_Four(b), c = Dim_Four(c), d = Dim_Four(d);
        memcpy(p, &a, 16);
        memcpy(p + 4, &b, 16);
        memcpy(p + 8, &c, 16);
        memcpy(p + 12, &d, 16);
    }
    for (; count > 0; count--, p++) *p = Dim_Word(*p);
}

void Surface_Dim(Surface* s) {
    if (s->clipRight < s->clipLeft || s->clipBottom < s->clipTop) return;
    int64_t count = int64_t(s->clipRight) - s->clipLeft + 1;
    if (s->clipLeft == 0 && count == s->width) {
        // Whole rows are one contiguous index range.
        Dim_Run(s->pixels + s->rowStart[s->clipTop], int64_t(s->clipBottom - s->clipTop + 1) * s->width);
        return;
    }
    for (int y = s->clipTop; y <= s->clipBottom; y++) Dim_Run(s->pixels + s->rowStart[y] + s->clipLeft, count);
}

// Anti-aliased lines. Horizontal and vertical lines are plain spans; any other
// line is clipped once on its end points (outcodes) and then drawn from both
// ends towards the middle, each step blending the colour into a pixel and its
// minor-axis neighbour with weights from the error term.
#include "gfx/surface.h"

// The intersection arithmetic is signed and truncates towards zero. The
// product is formed in 64 bits: for coordinates that fit it equals the 32-bit
// result, and far-away end points cannot overflow into a wrong point.
static int Line_Intersect(int a0, int b0, int a1, int b1, int edge) {
    int64_t product = (int64_t(edge) - b0) * (int64_t(a1) - a0);
    return int(a0 + product / (int64_t(b1) - b0));
}

static void Line_ClipPoint(const Surface* s, int code, int x0, int y0, int x1, int y1, int* x, int* y) {
    if (code & OUTCODE_BELOW) {
        *y = s->clipBottom;
        *x = Line_Intersect(x0, y0, x1, y1, s->clipBottom);
    } else if (code & OUTCODE_ABOVE) {
        *y = s->clipTop;
        *x = Line_Intersect(x0, y0, x1, y1, s->clipTop);
    } else if (code & OUTCODE_LEFT) {
        *x = s->clipLeft;
        *y = Line_Intersect(y0, x0, y1, x1, s->clipLeft);
    } else {
        *x = s->clipRight;
        *y = Line_Intersect(y0, x0, y1, x1, s->clipRight);
    }
}

static void Line_Blend(uint32_t* pixel, uint32_t colour, uint32_t weight, uint32_t major) {
    uint32_t old = *pixel;
    uint32_t rest = major - weight;
    uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t c = (colour >> shift) & 0xff;
        uint32_t o = (old >> shift) & 0xff;
        result |= ((c * weight + o * rest) / major) << shift;
    }
    *pixel = result;
}

// Both end points lie inside the clip rectangle, x0 != x1 and y0 != y1.
static void Line_Draw(Surface* s, int x0, int y0, int x1, int y1, uint32_t colour) {
    if (x1 < x0) {
        int t = x0;
        x0 = x1;
        x1 = t;
        t = y0;
        y0 = y1;
        y1 = t;
    }
    int dx = x1 - x0;
    int dy = y1 > y0 ? y1 - y0 : y0 - y1;
    int rowStep = y1 > y0 ? s->width : -s->width;
    bool xMajor = dx >= dy;
    int major = xMajor ? dx : dy;
    int minor = xMajor ? dy : dx;
    int majorStep = xMajor ? 1 : rowStep;
    int minorStep = xMajor ? rowStep : 1;

    uint32_t* px = s->pixels;
    int a = s->rowStart[y0] + x0;
    int b = s->rowStart[y1] + x1;
    px[a] = colour;
    px[b] = colour;
    int err = 0;
    for (int step = (major + 1) / 2; step > 0; step--) {
        err += minor;
        if (err > major) {
            err -= major;
            a += minorStep;
            b -= minorStep;
        }
        a += majorStep;
        b -= majorStep;
        uint32_t wc = uint32_t(major - err);
        uint32_t wn = uint32_t(err);
        Line_Blend(&px[a], colour, wc, uint32_t(major));
        Line_Blend(&px[a + minorStep], colour, wn, uint32_t(major));
        Line_Blend(&px[b], colour, wc, uint32_t(major));
        Line_Blend(&px[b - minorStep], colour, wn, uint32_t(major));
    }
}

void Surface_Line(Surface* surface, int xa, int ya, int xb, int yb, uint32_t colour) {
    int x0 = xa, y0 = ya, x1 = xb, y1 = yb;
    for (;;) {
        if (x0 == x1) {
            Surface_VLine(surface, x1, y0, y1, colour);
            return;
        }
        if (y0 == y1) {
            Surface_HLine(surface, x0, x1, y1, colour);
            return;
        }
        int c0 = Surface_Outcode(surface, x0, y0);
        int c1 = Surface_Outcode(surface, x1, y1);
        if (c0 & c1) return;
        if (c0 == 0 && c1 == 0) break;
        if (c0 != 0)
            Line_ClipPoint(surface, c0, x0, y0, x1, y1, &x0, &y0);
        else
            Line_ClipPoint(surface, c1, x0, y0, x1, y1, &x1, &y1);
    }
    Line_Draw(surface, x0, y0, x1, y1, colour);
}

// Draws the installer's own pictures and writes them as PNG into the image
// directory given on the command line (the build runs it for orvel-070/).
//
// Everything is drawn in code so a change to a picture is a reviewable diff.
// Flat shapes come from our raster library (fills, bevelled boxes, lines);
// the round and slanted shapes are signed-distance functions painted here
// with a one-pixel soft edge and composited "over", so pictures with alpha
// keep clean edges on any background.
//
// Usage: artgen DIRECTORY
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/surface.h"

namespace {

// One palette for every picture.
constexpr uint32_t CLEAR = 0xff000000;
constexpr uint32_t WHITE = 0xffffff;
constexpr uint32_t INK = 0x263545;
constexpr uint32_t SLATE = 0x4a5b6c;
constexpr uint32_t STEEL = 0x8d9aa8;
constexpr uint32_t MIST = 0xdfe6ee;
constexpr uint32_t BLUE = 0x2f7fc1;
constexpr uint32_t BLUE_DEEP = 0x1b527f;
constexpr uint32_t SKY = 0x7fbbe8;
constexpr uint32_t ORANGE = 0xf0902a;
constexpr uint32_t AMBER = 0xf5b524;
constexpr uint32_t GREEN = 0x37a35a;
constexpr uint32_t GOLD = 0xd9a93a;

struct Vec {
    double x, y;
};

double Length(double x, double y) { return std::sqrt(x * x + y * y); }

uint32_t Mix(uint32_t a, uint32_t b, double t) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        double ca = (a >> shift) & 0xff, cb = (b >> shift) & 0xff;
        out |= uint32_t(std::lround(ca + (cb - ca) * t)) << shift;
    }
    return out;
}

// Source colour with opacity a over the pixel, alpha kept in T.
void Blend(Surface* s, int x, int y, uint32_t rgb, double a) {
    if (a <= 0.0 || Surface_Outcode(s, x, y) != 0) return;
    uint32_t old = Surface_GetPixel(s, x, y);
    double da = (255.0 - double(old >> 24)) / 255.0;
    double oa = a + da * (1.0 - a);
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        double src = (rgb >> shift) & 0xff, dst = (old >> shift) & 0xff;
        double c = (src * a + dst * da * (1.0 - a)) / oa;
        out |= uint32_t(std::clamp<long>(std::lround(c), 0, 255)) << shift;
    }
    out |= uint32_t(255 - std::lround(oa * 255.0)) << 24;
    Surface_PutPixel(s, x, y, out);
}

// Paints the shape sd (negative inside) with colour(x, y) over the pixels of
// the box; the edge gets one pixel of coverage ramp.
template <class Sd, class Colour>
void Paint(Surface* s, double x0, double y0, double x1, double y1, Sd sd, Colour colour,
           double opacity = 1.0) {
    int xa = std::max(0, int(std::floor(x0)) - 1), xb = std::min(s->width - 1, int(std::ceil(x1)) + 1);
    int ya = std::max(0, int(std::floor(y0)) - 1), yb = std::min(s->height - 1, int(std::ceil(y1)) + 1);
    for (int y = ya; y <= yb; y++)
        for (int x = xa; x <= xb; x++) {
            double px = x + 0.5, py = y + 0.5;
            double cover = std::clamp(0.5 - sd(px, py), 0.0, 1.0);
            if (cover > 0.0) Blend(s, x, y, colour(px, py), cover * opacity);
        }
}

auto Flat(uint32_t rgb) {
    return [rgb](double, double) { return rgb; };
}
// Top-to-bottom gradient between rows ya and yb.
auto Vertical(uint32_t top, uint32_t bottom, double ya, double yb) {
    return [=](double, double y) { return Mix(top, bottom, std::clamp((y - ya) / (yb - ya), 0.0, 1.0)); };
}

auto Circle(double cx, double cy, double r) {
    return [=](double x, double y) { return Length(x - cx, y - cy) - r; };
}
auto RoundRect(double x0, double y0, double x1, double y1, double r) {
    return [=](double x, double y) {
        double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        double qx = std::fabs(x - cx) - ((x1 - x0) / 2 - r);
        double qy = std::fabs(y - cy) - ((y1 - y0) / 2 - r);
        return Length(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
    };
}
double SegmentDistance(double x, double y, Vec a, Vec b) {
    double ex = b.x - a.x, ey = b.y - a.y;
    double len2 = ex * ex + ey * ey;
    double t = len2 > 0 ? std::clamp(((x - a.x) * ex + (y - a.y) * ey) / len2, 0.0, 1.0) : 0.0;
    return Length(x - a.x - ex * t, y - a.y - ey * t);
}
// Exact distance to a simple polygon, negative inside.
double PolygonDistance(double x, double y, const std::vector<Vec>& v) {
    double d = 1e30, sign = 1.0;
    for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
        d = std::min(d, SegmentDistance(x, y, v[i], v[j]));
        bool c1 = y >= v[i].y, c2 = y < v[j].y;
        bool c3 = (v[j].x - v[i].x) * (y - v[i].y) > (v[j].y - v[i].y) * (x - v[i].x);
        if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) sign = -sign;
    }
    return sign * d;
}
auto Polygon(std::vector<Vec> v, double round = 0.0) {
    return [v, round](double x, double y) { return PolygonDistance(x, y, v) - round; };
}

// Strokes: round-capped segments and arcs, the pieces of our lettering and of
// cables and arrows. Angles in degrees, clockwise from the +x axis (y down).
struct Stroke {
    bool arc;
    Vec a, b;        // segment ends; for an arc a is the centre
    double r, from, to;
};

double StrokeDistance(double x, double y, const Stroke& k) {
    if (!k.arc) return SegmentDistance(x, y, k.a, k.b);
    double angle = std::atan2(y - k.a.y, x - k.a.x) * 180.0 / M_PI;
    while (angle < k.from) angle += 360.0;
    while (angle >= k.from + 360.0) angle -= 360.0;
    if (angle <= k.to) return std::fabs(Length(x - k.a.x, y - k.a.y) - k.r);
    auto end = [&](double deg) {
        double t = deg * M_PI / 180.0;
        return Length(x - (k.a.x + k.r * std::cos(t)), y - (k.a.y + k.r * std::sin(t)));
    };
    return std::min(end(k.from), end(k.to));
}

struct Pen {
    std::vector<Stroke> strokes;
    void Line(double x0, double y0, double x1, double y1) { strokes.push_back({false, {x0, y0}, {x1, y1}, 0, 0, 0}); }
    void Arc(double cx, double cy, double r, double from, double to) {
        strokes.push_back({true, {cx, cy}, {0, 0}, r, from, to});
    }
    // Paints all strokes as one shape, so overlaps do not darken.
    template <class Colour>
    void Draw(Surface* s, double width, Colour colour, double opacity = 1.0) const {
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (const Stroke& k : strokes) {
            double r = k.arc ? k.r : 0;
            Vec far = k.arc ? k.a : k.b;
            x0 = std::min({x0, k.a.x - r, far.x - r});
            y0 = std::min({y0, k.a.y - r, far.y - r});
            x1 = std::max({x1, k.a.x + r, far.x + r});
            y1 = std::max({y1, k.a.y + r, far.y + r});
        }
        double h = width / 2;
        Paint(s, x0 - h, y0 - h, x1 + h, y1 + h,
              [&](double x, double y) {
                  double d = 1e30;
                  for (const Stroke& k : strokes) d = std::min(d, StrokeDistance(x, y, k));
                  return d - h;
              },
              colour, opacity);
    }
};

// A geometric lettering of the few letters our pictures spell, drawn with
// strokes of one width. xh is the x-height; returns the advance.
double Letter(Pen& pen, char c, double x, double base, double xh, double sw) {
    double r = (xh - sw) / 2;          // bowl radius on the stroke's centre line
    double cy = base - xh / 2;         // bowl centre
    double top = base - xh + sw / 2;   // x-height on the centre line
    double bottom = base - sw / 2;
    double asc = base - xh * 1.45 + sw / 2;
    double gap = sw * 0.9;
    switch (c) {
    case 'V': {
        double w = xh * 1.15;
        pen.Line(x + sw / 2, asc, x + w / 2, bottom);
        pen.Line(x + w / 2, bottom, x + w - sw / 2, asc);
        return w + gap * 0.4;
    }
    case 'a':
    case 'd':
        pen.Arc(x + sw / 2 + r, cy, r, 0, 360);
        pen.Line(x + sw / 2 + 2 * r, c == 'a' ? top : asc, x + sw / 2 + 2 * r, bottom);
        return 2 * r + sw + gap;
    case 'o':
        pen.Arc(x + sw / 2 + r, cy, r, 0, 360);
        return 2 * r + sw + gap;
    case 'e':
        pen.Arc(x + sw / 2 + r, cy, r, 40, 360);
        pen.Line(x + sw / 2, cy, x + sw / 2 + 2 * r, cy);
        return 2 * r + sw + gap;
    case 'l':
        pen.Line(x + sw / 2, asc, x + sw / 2, bottom);
        return sw + gap;
    case 'i':
        pen.Line(x + sw / 2, top, x + sw / 2, bottom);
        pen.Line(x + sw / 2, top - sw * 1.7, x + sw / 2, top - sw * 1.7);
        return sw + gap;
    case 't':
        pen.Line(x + sw * 1.2, base - xh * 1.3, x + sw * 1.2, bottom);
        pen.Line(x + sw / 2, top, x + sw * 2.6, top);
        return sw * 3.1 + gap * 0.5;
    case 'r':
        pen.Line(x + sw / 2, top, x + sw / 2, bottom);
        pen.Arc(x + sw / 2 + r * 0.9, top + r * 0.9, r * 0.9, 180, 290);
        return r * 1.5 + sw + gap * 0.6;
    case 'v': {
        double w = xh * 0.95;
        pen.Line(x + sw / 2, top, x + w / 2, bottom);
        pen.Line(x + w / 2, bottom, x + w - sw / 2, top);
        return w + gap * 0.6;
    }
    case 'w': {
        double w = xh * 1.45;
        pen.Line(x + sw / 2, top, x + w * 0.27, bottom);
        pen.Line(x + w * 0.27, bottom, x + w / 2, top + xh * 0.2);
        pen.Line(x + w / 2, top + xh * 0.2, x + w * 0.73, bottom);
        pen.Line(x + w * 0.73, bottom, x + w - sw / 2, top);
        return w + gap;
    }
    case 'k':
        pen.Line(x + sw / 2, asc, x + sw / 2, bottom);
        pen.Line(x + sw / 2, base - xh * 0.38, x + xh * 0.72, top);
        pen.Line(x + sw * 0.5 + xh * 0.22, base - xh * 0.58, x + xh * 0.74, bottom);
        return xh * 0.74 + sw / 2 + gap;
    default:
        return xh * 0.5;
    }
}

double Word(Pen& pen, const char* text, double x, double base, double xh, double sw) {
    double start = x;
    for (const char* c = text; *c; c++) x += Letter(pen, *c, x, base, xh, sw);
    return x - start;
}

// The built-in font, when the build has one; pictures fall back to shapes.
Font* g_font = nullptr;

// Text in the built-in font, each font pixel drawn as a scale x scale block.
void Text(Surface* s, int x, int y, const char* text, uint32_t colour, int scale) {
    if (!g_font) return;
    int w = Font_TextWidth(g_font, text), h = g_font->cellHeight;
    if (w <= 0 || h <= 0) return;
    // Drawn once on a key colour; the pixels that took the text colour are ink.
    const uint32_t key = (colour ^ 0x808080) & 0xffffff;
    Surface* tmp = Surface_Create(w, h);
    Surface_FillRect(tmp, 0, 0, w - 1, h - 1, key);
    Font_DrawText(g_font, tmp, 0, 0, text, colour);
    for (int ty = 0; ty < h; ty++)
        for (int tx = 0; tx < w; tx++) {
            if ((Surface_GetPixel(tmp, tx, ty) & 0xffffff) != colour) continue;
            for (int k = 0; k < scale * scale; k++)
                Blend(s, x + tx * scale + k % scale, y + ty * scale + k / scale, colour, 1.0);
        }
    Surface_Free(tmp);
}

Surface* Blank(int w, int h, uint32_t fill = CLEAR) {
    Surface* s = Surface_Create(w, h);
    Surface_FillRect(s, 0, 0, w - 1, h - 1, fill);
    return s;
}

// A soft drop shadow under a rounded box.
void Shadow(Surface* s, double x0, double y0, double x1, double y1, double r, double opacity = 0.18) {
    for (int i = 3; i >= 1; i--)
        Paint(s, x0 - i, y0 + 1, x1 + i, y1 + i + 2, RoundRect(x0 - i + 1, y0 + 2, x1 + i - 1, y1 + i + 1, r + i),
              Flat(INK), opacity / 3);
}

// The logo mark: a blue rounded square with a white V and an orange spark.
void LogoMark(Surface* s, double x, double y, double size) {
    Shadow(s, x, y, x + size, y + size, size * 0.24);
    Paint(s, x, y, x + size, y + size, RoundRect(x, y, x + size, y + size, size * 0.24),
          Vertical(SKY, BLUE_DEEP, y - size * 0.3, y + size));
    Pen v;
    double sw = size * 0.13;
    v.Line(x + size * 0.27, y + size * 0.28, x + size * 0.5, y + size * 0.74);
    v.Line(x + size * 0.5, y + size * 0.74, x + size * 0.73, y + size * 0.28);
    v.Draw(s, sw, Flat(WHITE));
    Paint(s, x + size * 0.68, y + size * 0.12, x + size * 0.9, y + size * 0.34,
          Circle(x + size * 0.79, y + size * 0.23, size * 0.085), Flat(ORANGE));
}

Surface* DrawLogo() {
    Pen pen;
    double w = Word(pen, "Valtrow", 70, 46, 24, 5.5);
    Surface* s = Blank(int(70 + w + 2), 64);
    LogoMark(s, 3, 4, 54);
    pen.Draw(s, 5.5, Flat(INK));
    // A thin orange rule under the word ties it to the mark's spark.
    Paint(s, 70, 53, 70 + w - 8, 56, RoundRect(71, 53, 70 + w - 8, 56, 1.5), Flat(ORANGE));
    return s;
}

// A small development board: green card, chip, pin header and traces.
void Board(Surface* s, double x, double y, double w, double h, bool opaqueBack) {
    Paint(s, x, y, x + w, y + h, RoundRect(x, y, x + w, y + h, 4), Vertical(0x49b06b, 0x2b7f47, y, y + h));
    if (opaqueBack) {
        int cx = int(x + w * 0.38), cy = int(y + h * 0.3);
        for (int i = 0; i < 4; i++) Surface_Line(s, int(x + 4), cy + 6 + i * 5, cx - 2, cy + 6 + i * 5, 0x8fd6a5);
        Surface_Line(s, cx + 22, cy + 10, int(x + w - 6), int(y + h - 10), 0x8fd6a5);
        Surface_Line(s, cx + 22, cy + 16, int(x + w - 12), int(y + h - 6), 0x8fd6a5);
    }
    double cx = x + w * 0.38, cy = y + h * 0.3;
    Paint(s, cx, cy, cx + 22, cy + 22, RoundRect(cx, cy, cx + 22, cy + 22, 2), Flat(INK));
    Paint(s, cx + 3, cy + 3, cx + 8, cy + 8, Circle(cx + 5.5, cy + 5.5, 1.8), Flat(SLATE));
    for (int i = 0; i < 6; i++) {
        double px = x + w - 12, py = y + 5 + i * 5;
        Paint(s, px, py, px + 4, py + 3, RoundRect(px, py, px + 4, py + 3, 0.8), Flat(GOLD));
    }
}

Surface* DrawBanner() {
    const int w = 300, h = 84;
    Surface* s = Blank(w, h);
    // A tab hanging from the top edge, its lower left corner rounded.
    auto tab = [=](double x, double y) {
        double d = RoundRect(14, -40, w + 40, h - 8, 22)(x, y);
        return d;
    };
    Paint(s, 8, 0, w, h, [=](double x, double y) { return RoundRect(12, -40, w + 40, h - 4, 24)(x, y); },
          Flat(INK), 0.14);
    Paint(s, 14, 0, w, h - 8, tab, Vertical(BLUE, BLUE_DEEP, 0, h - 8));
    Paint(s, 14, h - 14, w, h - 8, [=](double x, double y) { return std::max(tab(x, y), (h - 13.0) - y); },
          Flat(ORANGE));
    Board(s, 34, 14, 64, 48, false);
    Pen pen;
    Word(pen, "devkit", 116, 50, 22, 5);
    pen.Draw(s, 5, Flat(WHITE));
    return s;
}

Surface* DrawWarning() {
    const int w = 60, h = 54;
    Surface* s = Blank(w, h);
    std::vector<Vec> tri = {{30, 6}, {55, 48}, {5, 48}};
    Paint(s, 0, 0, w, h, Polygon(tri, 3.5), Flat(0xa8650e));
    Paint(s, 0, 0, w, h, Polygon(tri, 1.5), Vertical(0xffd45c, AMBER, 6, 48));
    Pen bang;
    bang.Line(30, 20, 30, 33);
    bang.Draw(s, 6, Flat(INK));
    Paint(s, 25, 36, 35, 46, Circle(30, 41, 3.4), Flat(INK));
    return s;
}

Surface* DrawDesktop() {
    Surface* s = Blank(64, 64);
    Shadow(s, 4, 6, 60, 46, 5);
    Paint(s, 4, 6, 60, 46, RoundRect(4, 6, 60, 46, 5), Flat(INK));
    Paint(s, 8, 10, 56, 40, RoundRect(8, 10, 56, 40, 2), Vertical(SKY, BLUE, 10, 40));
    // A window on the desktop with its title bar.
    Paint(s, 14, 15, 44, 34, RoundRect(14, 15, 44, 34, 2), Flat(WHITE));
    Paint(s, 14, 15, 44, 20, [](double x, double y) { return std::max(RoundRect(14, 15, 44, 34, 2)(x, y), y - 20); },
          Flat(ORANGE));
    for (int i = 0; i < 3; i++)
        Paint(s, 17, 23 + i * 3.5, 17 + 20 - i * 5, 25 + i * 3.5,
              RoundRect(17, 23 + i * 3.5, 17 + 20 - i * 5, 24.6 + i * 3.5, 0.8), Flat(STEEL));
    Paint(s, 47, 33, 53, 39, RoundRect(47, 33, 53, 38, 1.2), Flat(MIST), 0.9);
    // Stand and foot.
    Paint(s, 24, 45, 40, 56, Polygon({{27, 46}, {37, 46}, {39, 55}, {25, 55}}), Flat(SLATE));
    Paint(s, 16, 54, 48, 59, RoundRect(16, 54, 48, 59, 2.5), Flat(INK));
    return s;
}

Surface* DrawMobile() {
    Surface* s = Blank(64, 64);
    Shadow(s, 16, 3, 48, 61, 6);
    Paint(s, 16, 3, 48, 61, RoundRect(16, 3, 48, 61, 6), Flat(INK));
    Paint(s, 19, 10, 45, 52, RoundRect(19, 10, 45, 52, 1.5), Vertical(0x7fd3c6, 0x23867f, 10, 52));
    Paint(s, 27, 5, 37, 8, RoundRect(28, 5.6, 36, 7.4, 0.9), Flat(SLATE));
    // A grid of app tiles, one in the accent colour.
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) {
            double x = 22.5 + col * 7.2, y = 15 + row * 8;
            Paint(s, x, y, x + 5, y + 5, RoundRect(x, y, x + 5, y + 5, 1.4),
                  Flat(row == 0 && col == 2 ? ORANGE : WHITE), row == 0 && col == 2 ? 1.0 : 0.88);
        }
    Paint(s, 22, 42, 42, 46, RoundRect(22.5, 42, 41.5, 46, 2), Flat(WHITE), 0.55);
    Paint(s, 28, 52, 36, 60, Circle(32, 56.5, 2.4), Flat(SLATE));
    return s;
}

// A memory card outline: cut corner at the top right, a step on the left.
std::vector<Vec> CardOutline(double x, double y, double w, double h) {
    return {{x, y},
            {x + w * 0.68, y},
            {x + w, y + h * 0.16},
            {x + w, y + h},
            {x, y + h},
            {x, y + h * 0.55},
            {x + w * 0.07, y + h * 0.5},
            {x + w * 0.07, y + h * 0.38},
            {x, y + h * 0.33}};
}

// The card face up; flipped, it is upside down with the contacts leading.
void Card(Surface* s, double x, double y, double w, double h, bool flipped = false) {
    std::vector<Vec> outline = CardOutline(x, y, w, h);
    auto fy = [=](double v) { return flipped ? 2 * y + h - v : v; };
    if (flipped)
        for (Vec& v : outline) v.y = fy(v.y);
    Paint(s, x - 2, y - 2, x + w + 2, y + h + 2, Polygon(outline, 1.5), Vertical(0x5a6b7d, INK, y, y + h));
    for (int i = 0; i < 6; i++) {
        double cx = x + w * 0.14 + i * w * 0.12, cw = w * 0.075;
        double a = fy(y + h * (i < 5 ? 0.06 : 0.12)), b = fy(y + h * 0.3);
        Paint(s, cx, std::min(a, b), cx + cw, std::max(a, b), RoundRect(cx, std::min(a, b), cx + cw, std::max(a, b), 1),
              Flat(GOLD));
    }
    double a = fy(y + h * 0.52), b = fy(y + h * 0.6);
    Paint(s, x + w * 0.18, std::min(a, b) - 1, x + w * 0.82, std::max(a, b) + 1,
          RoundRect(x + w * 0.2, std::min(a, b), x + w * 0.8, std::max(a, b), 1), Flat(STEEL), 0.45);
}

Surface* DrawRescue() {
    Surface* s = Blank(64, 64);
    Shadow(s, 11, 3, 45, 55, 2);
    Card(s, 11, 3, 34, 52);
    // Rescue badge: a white cross on a green disc, overlapping the corner.
    Paint(s, 28, 30, 62, 64, Circle(46, 46, 16), Flat(WHITE));
    Paint(s, 28, 30, 62, 64, Circle(46, 46, 14), Vertical(0x4cc070, 0x22804a, 32, 60));
    Paint(s, 42, 37, 50, 55, RoundRect(42.5, 37.5, 49.5, 54.5, 1.2), Flat(WHITE));
    Paint(s, 37, 42, 55, 50, RoundRect(37.5, 42.5, 54.5, 49.5, 1.2), Flat(WHITE));
    return s;
}

// The light rounded backdrop of the waiting pictures.
Surface* Backdrop(int w, int h) {
    Surface* s = Blank(w, h);
    Paint(s, 0, 0, w, h, RoundRect(2, 2, w - 2, h - 2, 18), Flat(0xf1f5f9));
    return s;
}

// A status light: grey while waiting, green with a soft halo when done.
void StatusLight(Surface* s, double x, double y, bool on) {
    if (on) Paint(s, x - 9, y - 9, x + 9, y + 9, Circle(x, y, 8), Flat(GREEN), 0.25);
    Paint(s, x - 6, y - 6, x + 6, y + 6, Circle(x, y, 5), Flat(on ? GREEN : 0xb9c2cb));
}

// A one-pixel outline just inside a rounded box.
void Outline(Surface* s, double x0, double y0, double x1, double y1, double r, uint32_t rgb) {
    Paint(s, x0, y0, x1, y1, [=](double x, double y) { return std::fabs(RoundRect(x0, y0, x1, y1, r)(x, y) + 0.5) - 0.7; },
          Flat(rgb));
}

// The network plug with its cable, its tip at column px.
void Plug(Surface* s, double px, bool moving) {
    double cx = px - 46;
    Pen lead;
    lead.Line(-10, 162, cx - 36, 162);
    lead.Arc(cx - 36, 132, 30, 0, 90);
    lead.Arc(cx + 24, 132, 30, 180, 270);
    lead.Line(cx + 24, 102, cx, 102);
    lead.Draw(s, 10, Flat(BLUE_DEEP));
    lead.Draw(s, 6, Flat(BLUE));
    Paint(s, cx - 4, 92, cx + 16, 112, RoundRect(cx - 4, 92, cx + 16, 112, 4), Flat(BLUE_DEEP));
    Paint(s, cx + 12, 84, px, 120, RoundRect(cx + 12, 84, px, 120, 3), Vertical(0xf4f8fb, 0xc4d0db, 84, 120));
    Outline(s, cx + 12, 84, px, 120, 3, STEEL);
    Paint(s, cx + 20, 118, cx + 40, 126, RoundRect(cx + 20, 118, cx + 40, 125, 2), Flat(0xc4d0db));
    for (int i = 0; i < 6; i++) {
        double y = 89 + i * 5;
        Paint(s, px - 8, y, px - 1, y + 2, RoundRect(px - 8, y, px - 1, y + 2, 0.6), Flat(GOLD));
    }
    if (moving)
        for (int i = 0; i < 3; i++) {
            Pen m;
            double y = 88 + i * 12;
            m.Line(cx - 26 - i * 6, y, cx - 12 - i * 6, y);
            m.Draw(s, 3, Flat(STEEL), 0.7);
        }
}

// Waiting for the network: the plug moves towards the wall socket; in the
// last frame it is in (its head behind the plate) and the link light is on.
Surface* DrawLan(int frame) {
    Surface* s = Backdrop(300, 200);
    const double tips[] = {0, 118, 166, 226};
    bool linked = frame == 3;
    Plug(s, tips[frame], !linked);
    Shadow(s, 196, 50, 280, 150, 10);
    Paint(s, 196, 50, 280, 150, RoundRect(196, 50, 280, 150, 10), Vertical(WHITE, MIST, 50, 150));
    Outline(s, 196, 50, 280, 150, 10, STEEL);
    Surface_BevelBox(s, 212, 80, 246, 120, 0x1c2630, 0x0e141a, 0x0e141a, 0xb8c3ce, 0xb8c3ce, 2);
    Surface_FillRect(s, 223, 116, 235, 120, 0x1c2630);
    if (linked)
        Surface_FillRect(s, 214, 82, 244, 118, 0xc4d0db);  // the plug's back seen in the port
    else
        for (int i = 0; i < 6; i++) Surface_FillRect(s, 216 + i * 5, 84, 217 + i * 5, 92, GOLD);
    StatusLight(s, 262, 100, linked);
    return s;
}

// Waiting for the card: the card slides contacts first into the board's
// slot; in the last frame it is in and the light is on.
Surface* DrawSd(int frame) {
    Surface* s = Backdrop(300, 200);
    const double cardTop[] = {0, 20, 52, 86};
    const double cw = 56, ch = 84, cx = 122;
    bool in = frame == 3;
    Paint(s, 40, 140, 260, 186, RoundRect(40, 140, 260, 186, 8), Vertical(0x49b06b, 0x2b7f47, 140, 186));
    for (int i = 0; i < 5; i++)
        Paint(s, 60 + i * 12, 160, 66 + i * 12, 168, RoundRect(60 + i * 12, 160, 66 + i * 12, 168, 1), Flat(GOLD));
    Paint(s, 206, 152, 230, 176, RoundRect(206, 152, 230, 176, 2), Flat(INK));
    Surface_ShadedBox(s, 112, 130, 188, 152, 0xb8c3ce, 0xe8eef4, 0xe8eef4, 0x6b7886, 0x6b7886, 2);
    Surface_FillRect(s, 118, 138, 182, 143, 0x141c24);
    // Only the part above the slot's mouth shows.
    s->clipBottom = 131;
    Card(s, cx, cardTop[frame], cw, ch, true);
    s->clipBottom = s->height - 1;
    Paint(s, 236, 156, 252, 172, Circle(244, 164, 7.5), Flat(INK));
    StatusLight(s, 244, 164, in);
    if (!in) {
        Pen arrow;
        double ax = 214, ay = 34 + frame * 16;
        arrow.Line(ax, ay, ax, ay + 36);
        arrow.Line(ax - 11, ay + 25, ax, ay + 36);
        arrow.Line(ax + 11, ay + 25, ax, ay + 36);
        arrow.Draw(s, 6, Flat(ORANGE));
    }
    return s;
}

// The tip shown while the card is written: a light panel, a bulb and text.
Surface* DrawTip() {
    const int w = 360, h = 300;
    Surface* s = Blank(w, h, WHITE);
    Shadow(s, 12, 12, w - 12, h - 16, 16, 0.2);
    Paint(s, 12, 12, w - 12, h - 16, RoundRect(12, 12, w - 12, h - 16, 16), Vertical(0xf4f8fc, 0xe3ecf5, 12, h));
    Paint(s, 12, 12, w - 12, h - 16, [=](double x, double y) {
        return std::fabs(RoundRect(12, 12, w - 12, h - 16, 16)(x, y) + 0.5) - 0.7;
    }, Flat(0xc4d2df));
    // Bulb with rays.
    double bx = 58, by = 62;
    for (int i = 0; i < 7; i++) {
        double a = (180.0 + i * 30.0) * M_PI / 180.0;
        Pen ray;
        ray.Line(bx + std::cos(a) * 26, by + std::sin(a) * 26, bx + std::cos(a) * 33, by + std::sin(a) * 33);
        ray.Draw(s, 3.5, Flat(AMBER));
    }
    Paint(s, bx - 20, by - 20, bx + 20, by + 24,
          [=](double x, double y) {
              return std::min(Circle(bx, by, 17)(x, y), RoundRect(bx - 9, by + 4, bx + 9, by + 22, 3)(x, y));
          },
          Vertical(0xffe38a, AMBER, by - 17, by + 20));
    for (int i = 0; i < 3; i++)
        Paint(s, bx - 10, by + 22 + i * 5, bx + 10, by + 26 + i * 5,
              RoundRect(bx - 9, by + 22 + i * 5, bx + 9, by + 25.5 + i * 5, 1.6), Flat(i == 1 ? STEEL : SLATE));
    Pen glow;
    glow.Arc(bx, by, 10, 200, 260);
    glow.Draw(s, 3, Flat(WHITE), 0.8);
    // Heading rule and text lines: real text when the font exists,
    // placeholder bars otherwise.
    Paint(s, 96, 44, 330, 50, RoundRect(96, 76, 240, 79, 1.5), Flat(ORANGE));
    const char* lines[] = {"Keep the board powered", "and the card in its slot", "until the image is written.",
                           "", "Unplugging now leaves a", "card that will not start."};
    if (g_font) {
        Text(s, 96, 44, "Did you know?", BLUE_DEEP, 2);
        for (int i = 0; i < 6; i++) Text(s, 36, 118 + i * 22, lines[i], i < 3 ? INK : SLATE, 1);
    } else {
        Paint(s, 96, 44, 260, 66, RoundRect(96, 48, 250, 64, 8), Flat(BLUE_DEEP), 0.85);
        const double lengths[] = {250, 270, 230, 0, 240, 200};
        for (int i = 0; i < 6; i++)
            if (lengths[i] > 0)
                Paint(s, 36, 118 + i * 22, 36 + lengths[i], 130 + i * 22,
                      RoundRect(36, 120 + i * 22, 36 + lengths[i], 128 + i * 22, 4), Flat(i < 3 ? STEEL : MIST));
    }
    // The board with its card, bottom right.
    Board(s, 250, 226, 80, 50, true);
    return s;
}

int Save(Surface* s, const std::string& dir, const char* name) {
    std::string path = dir + "/" + name;
    int rc = Image_SavePng(s, path.c_str(), false);
    if (rc != 0) fprintf(stderr, "artgen: cannot write %s\n", path.c_str());
    Surface_Free(s);
    return rc != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: artgen DIRECTORY\n");
        return 2;
    }
    std::string dir = argv[1];
    g_font = Font_CreateBuiltin();
    int failed = 0;
    failed += Save(DrawLogo(), dir, "company_name_small.png");
    failed += Save(DrawBanner(), dir, "commercial3.png");
    failed += Save(DrawWarning(), dir, "warning_small.png");
    failed += Save(DrawDesktop(), dir, "ubuntu.png");
    failed += Save(DrawMobile(), dir, "android42.png");
    failed += Save(DrawRescue(), dir, "micro_sd_recover.png");
    char name[32];
    for (int i = 1; i <= 3; i++) {
        snprintf(name, sizeof name, "error_lan%i.png", i);
        failed += Save(DrawLan(i), dir, name);
        snprintf(name, sizeof name, "error_sd%i.png", i);
        failed += Save(DrawSd(i), dir, name);
    }
    failed += Save(DrawTip(), dir, "did_you_know1.png");
    Font_Free(g_font);
    return failed ? 1 : 0;
}

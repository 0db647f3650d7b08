// Measuring and drawing text with a Font. A text is NUL-terminated bytes, one
// character code each; a code without a glyph advances the pen by
// MISSING_GLYPH_ADVANCE and draws nothing.
#include <algorithm>

#include "gfx/surface.h"

static const Surface* Font_Glyph(const Font* font, unsigned char c) {
    int index = int(c) - font->firstCode;
    if (index < 0 || index >= font->glyphs->count) return nullptr;
    return static_cast<const Surface*>(font->glyphs->items[index]);
}

int Font_TextWidth(const Font* font, const char* text) {
    if (!text) return 0;
    int width = 0;
    for (const char* p = text; *p; p++) {
        const Surface* glyph = Font_Glyph(font, static_cast<unsigned char>(*p));
        width += glyph ? glyph->width : MISSING_GLYPH_ADVANCE;
    }
    return width;
}

// T 1 paints the colour word, T 0 copies the glyph colour, anything else mixes
// glyph and target; the division truncates toward zero, so with T 255 a
// negative sum gives 0.
static inline uint32_t Glyph_Combine(uint32_t d, uint32_t g, uint32_t colour) {
    int t = int(g >> 24);
    if (t == 1) return colour;
    if (t == 0) return g & 0xffffffu;
    if (t == 255 && (g & 0xffffffu) == 0) return d & 0xffffffu;  // a clear pixel of the built-in font
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        int dc = int((d >> shift) & 0xff), gc = int((g >> shift) & 0xff);
        int v = (dc * (t + 1) + gc * (254 - t)) / 256;
        out |= uint32_t(v) << shift;
    }
    return out;
}

// Clips the glyph box at the pen once, then combines each visible pixel.
static void Glyph_Draw(const Surface* glyph, Surface* s, long long penX, long long penY, uint32_t colour) {
    long long x0 = std::max<long long>(penX, s->clipLeft);
    long long x1 = std::min<long long>(penX + glyph->width - 1, s->clipRight);
    long long y0 = std::max<long long>(penY, s->clipTop);
    long long y1 = std::min<long long>(penY + glyph->height - 1, s->clipBottom);
    if (x1 < x0 || y1 < y0) return;
    int gx0 = int(x0 - penX), columns = int(x1 - x0 + 1);
    for (long long y = y0; y <= y1; y++) {
        uint32_t* dst = s->pixels + s->rowStart[y] + x0;
        const uint32_t* src = glyph->pixels + glyph->rowStart[y - penY] + gx0;
        for (int i = 0; i < columns; i++) dst[i] = Glyph_Combine(dst[i], src[i], colour);
    }
}

void Font_DrawText(const Font* font, Surface* surface, int x, int y, const char* text, uint32_t colour) {
    if (!text) return;
    long long penX = x, penY = y;
    for (const char* p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n') {
            penX = x;
            penY += font->cellHeight;
        }
        const Surface* glyph = Font_Glyph(font, c);
        if (!glyph) {
            penX += MISSING_GLYPH_ADVANCE;
            continue;
        }
        Glyph_Draw(glyph, surface, penX, penY, colour);
        penX += glyph->width;
    }
}

void Font_DrawTextCentered(const Font* font, Surface* surface, int cx, int cy, const char* text,
                           uint32_t colour, int weight) {
    if (weight <= 0) return;
    int w = Font_TextWidth(font, text);
    for (int i = 0; i < weight; i++)
        Font_DrawText(font, surface, cx + i - w / 2, cy - font->cellHeight / 2, text, colour);
}

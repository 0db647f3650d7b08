// The built-in bitmap font, decoded from FONT_TABLE into one Surface per code.
//
// An entry is a header byte (first row in the high nibble, last row in the
// low one) and one byte per row in that range, bit 7 being column 0. A glyph
// is as wide as its rightmost ink column plus 2: the ink and one blank
// spacing column.
#include "gfx/surface.h"

// Lowest set bit over the row bytes, 10 when no bit is set.
static int Glyph_LowestBit(const uint8_t* rows, int n) {
    int g = 10;
    for (int i = 0; i < n; i++)
        for (int b = 0; b < 8; b++)
            if ((rows[i] & (1 << b)) && b < g) g = b;
    return g;
}

// A glyph Surface for rows first..first+n-1; null for an entry without ink,
// which would have no usable width, so the code then takes the missing-glyph
// advance.
static Surface* Glyph_Decode(const uint8_t* rows, int first, int n, int cellHeight) {
    int width = 9 - Glyph_LowestBit(rows, n);
    if (width < 1) return nullptr;
    Surface* glyph = Surface_Create(width, cellHeight);
    Surface_FillRect(glyph, 0, 0, width - 1, cellHeight - 1, GLYPH_CLEAR);
    for (int i = 0; i < n; i++)
        for (int b = 0; b < 8; b++)
            if (rows[i] & (1 << b)) Surface_PutPixel(glyph, 7 - b, first + i, GLYPH_INK);
    return glyph;
}

Font* Font_CreateBuiltin() {
    Font* font = new Font;
    font->firstCode = 0;
    font->glyphs = DArray_Create(64);
    font->cellWidth = 8;
    font->cellHeight = 16;
    font->spare = 0;
    const uint8_t* p = FONT_TABLE;
    for (int code = 33; code <= 255; code++) {
        if (code == 127) code = 192;
        int first = p[0] >> 4, last = p[0] & 15;
        int n = last >= first ? last - first + 1 : 0;  // an empty entry is its header alone
        Surface* glyph = Glyph_Decode(p + 1, first, n, font->cellHeight);
        p += 1 + n;
        DArray_Set(font->glyphs, uint32_t(code - font->firstCode), glyph);
    }
    return font;
}

static void Font_FreeGlyph(void* glyph) { Surface_Free(static_cast<Surface*>(glyph)); }

void Font_Free(Font* font) {
    if (!font) return;
    DArray_Free(font->glyphs, Font_FreeGlyph);
    delete font;
}

// Measuring and drawing text with a Font.
#include "gfx/surface.h"

int Font_TextWidth(const Font* font, const char* text) {
    (void)font;
    (void)text;
    return 0;
}

void Font_DrawText(const Font* font, Surface* surface, int x, int y, const char* text, uint32_t colour) {
    (void)font, (void)surface, (void)x, (void)y, (void)text, (void)colour;
}

void Font_DrawTextCentered(const Font* font, Surface* surface, int cx, int cy, const char* text,
                           uint32_t colour, int weight) {
    (void)font, (void)surface, (void)cx, (void)cy, (void)text, (void)colour, (void)weight;
}

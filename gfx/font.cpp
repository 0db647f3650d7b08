// The built-in bitmap font, decoded from FONT_TABLE into one Surface per code.
#include "gfx/surface.h"

Font* Font_CreateBuiltin() { return nullptr; }

void Font_Free(Font* font) { (void)font; }

// The form of every failure the job tells: what happened and what to do, in
// sentences that end with a full stop, then at most one detail in
// parentheses at the end; and short enough for the one-line dialog on the
// smallest screen (the text's width and 32 pixels, on 800).
#pragma once

#include <string>

#include "gfx/surface.h"

inline bool Plain_Words(const std::string& text) {
    size_t open = text.find(" (");
    std::string words = text.substr(0, open);
    if (words.empty() || words.back() != '.') return false;
    if (open == std::string::npos) return true;
    return text.back() == ')' && text.find('(', open + 2) == std::string::npos;
}

inline bool Dialog_Fits(const std::string& text) {
    Font* font = Font_CreateBuiltin();
    int width = Font_TextWidth(font, text.c_str()) + 32;
    Font_Free(font);
    return width <= 800;
}

// The form of every failure the job tells: what happened and what to do, in
// sentences that end with a full stop, then at most one detail in
// parentheses at the end; and short enough to be read whole in the dialog
// on the smallest screen.
#pragma once

#include <string>

#include "ui/screen.h"

inline bool Plain_Words(const std::string& text) {
    size_t open = text.find(" (");
    std::string words = text.substr(0, open);
    if (words.empty() || words.back() != '.') return false;
    if (open == std::string::npos) return true;
    return text.back() == ')' && text.find('(', open + 2) == std::string::npos;
}

constexpr int DIALOG_FIT_LINES = 3;  // at 800x480: a text read at a glance

// The one-button dialog with this text, on the board's smallest screen
// (800x480) and its usual one (1024x768): inside the screen, no line cut
// short, and at most DIALOG_FIT_LINES lines.
inline bool Dialog_Fits(const std::string& text) {
    struct Size {
        int width, height;
    } const sizes[] = {{800, 480}, {1024, 768}};
    const char* ok[] = {"OK"};
    Font* font = Font_CreateBuiltin();
    bool fits = true;
    for (Size s : sizes) {
        DialogGeometry g = Dialog_Geometry(font, s.width, s.height, text.c_str(), 1, ok);
        fits = fits && g.lineCount <= DIALOG_FIT_LINES && !g.lines[g.lineCount - 1].cut && g.x >= 0 &&
               g.y >= 0 && g.x + g.width <= s.width && g.y + g.height <= s.height;
    }
    Font_Free(font);
    return fits;
}

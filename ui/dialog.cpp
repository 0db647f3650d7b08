// The modal dialog: a second, complete Screen with its own X connection and
// window, centred over the parent, that redraws itself every 0.05 s until
// button 1 goes down on one of its buttons, or a key answers it. The parent
// is only read (font, target size, look and base colour); its events wait in
// its own connection.
//
// Keys: Left, Right and Tab move between the buttons, Enter or Space presses
// the focused one (button 1 until moved), Escape presses a "Cancel" button if
// there is one. The focus ring shows only from the first key that moves it,
// so a dialog answered with the pointer looks as it always did.
#include <cstdarg>
#include <cstring>

#include "ui/screen.h"

struct DialogLayout {
    int width, height;
    int x, y;          // window position on the X screen
    int widest;        // b: the widest label
    int buttonTop;     // anchored, so the buttons hang from the bottom edge
    int lineHeight;
};

static DialogLayout Dialog_Layout(const Screen* parent, const char* message, const DArray* labels) {
    DialogLayout d{};
    const Font* font = parent->font;
    int n = labels->count;
    for (int i = 0; i < n; i++) {
        const char* label = static_cast<const char*>(labels->items[i]);
        int w = label ? Font_TextWidth(font, label) : 0;
        if (w > d.widest) d.widest = w;
    }
    int buttons = n * (d.widest + 26);
    int m = Font_TextWidth(font, message);
    d.lineHeight = font->cellHeight;
    d.width = (buttons > m ? buttons : m) + 32;
    d.height = 2 * d.lineHeight + 56;
    d.x = parent->target->width / 2 - d.width / 2;
    d.y = parent->target->height / 2 - d.height / 2;
    d.buttonTop = (-3 * d.lineHeight) / 2 - 20;
    return d;
}

struct DialogFocus {
    int index;   // of the focused button, from 0
    bool shown;  // a key has moved it: the ring is drawn
};

constexpr int KEY_ESCAPE = 27;
constexpr int RING_MARGIN = 3;  // past the shaded look's outline

static void Dialog_PaintButtons(Screen* dialog, const DialogLayout& d, const DArray* labels) {
    int n = labels->count;
    const char* const* label = reinterpret_cast<const char* const*>(labels->items);
    if (n == 2) {
        Screen_Button(dialog, 1, 20, d.buttonTop, label[0]);
        Screen_Button(dialog, 2, d.width - d.widest - 50, d.buttonTop, label[1]);
        return;
    }
    for (int i = 1; i <= n; i++) Screen_Button(dialog, i, 24 + (i - 1) * (d.widest + 26), d.buttonTop, label[i - 1]);
}

static void Dialog_Paint(Screen* dialog, const Screen* parent, const DialogLayout& d, const char* message,
                         const DArray* labels, const DialogFocus& focus) {
    dialog->panelStyle = parent->panelStyle;
    uint32_t base = parent->base;
    Screen_SetColour(dialog, (base >> 16) & 0xff, (base >> 8) & 0xff, base & 0xff);
    Screen_Background(dialog);
    Screen_TextCentered(dialog, 0, d.width / 2 + 3, d.lineHeight / 2 + 19, "%s", message);
    Dialog_PaintButtons(dialog, d, labels);
    if (focus.shown) Screen_FocusRingAround(dialog, focus.index + 1, dialog->borderWidth + RING_MARGIN);
}

static int Labels_Find(const DArray* labels, const char* text) {
    for (int i = 0; i < labels->count; i++) {
        const char* label = static_cast<const char*>(labels->items[i]);
        if (label && strcmp(label, text) == 0) return i;
    }
    return -1;
}

// The button the keys of the last pass pressed (its id), or 0; moves the focus.
static int Dialog_Key(const Screen* dialog, const DArray* labels, DialogFocus* focus) {
    int n = labels->count;
    if (dialog->keyChar == KEY_ESCAPE) return Labels_Find(labels, "Cancel") + 1;
    switch (dialog->navKey) {
        case NAV_ENTER:
        case NAV_SPACE: return focus->index + 1;
        case NAV_TAB: focus->index = (focus->index + 1) % n; break;
        case NAV_BACKTAB: focus->index = (focus->index + n - 1) % n; break;
        case NAV_RIGHT: if (focus->index < n - 1) focus->index++; break;
        case NAV_LEFT: if (focus->index > 0) focus->index--; break;
        default: return 0;
    }
    focus->shown = true;
    return 0;
}

int Dialog_Run(Screen* parent, const char* message, int n, ...) {
    if (n <= 0) return -1;
    DArray* labels = DArray_Create(n + 1);
    va_list args;
    va_start(args, n);
    for (int i = 0; i < n; i++) DArray_Push(labels, va_arg(args, char*));
    va_end(args);

    DialogLayout d = Dialog_Layout(parent, message, labels);
    Screen* dialog = Screen_Alloc();
    dialog->window = Screen_Open(d.x, d.y, d.width, d.height);
    if (!dialog->window) {
        Memory_Free(dialog);
        DArray_Free(labels, nullptr);
        return -1;
    }
    Screen_Init(dialog);
    DisplayWindow_TakeFocus(dialog->window);
    DialogFocus focus{0, false};
    int clicked = 0;
    do {
        Dialog_Paint(dialog, parent, d, message, labels, focus);
        Screen_Update(dialog, 0.05);
        clicked = dialog->clickedId > 0 ? dialog->clickedId : Dialog_Key(dialog, labels, &focus);
    } while (clicked <= 0);
    DArray_Free(labels, nullptr);
    Screen_Close(dialog);
    return clicked - 1;
}

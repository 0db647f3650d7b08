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
//
// A signal that ends the program ends a dialog too (Dialog_StopOn): the
// caller goes on as after no answer and the frame loop stops.
//
// Dialog_Geometry is the one place that says where everything goes; the
// tests and the simulator's scripts find and click dialogs through it too.
#include <cstdarg>
#include <cstring>

#include "ui/screen.h"

constexpr int TEXT_ROOM = 32;          // the dialog is its widest line and this wide
constexpr int LINE_GAP = 4;            // between wrapped lines, past the font's cell
constexpr int BUTTON_LEFT = 20;        // the first of two buttons
constexpr int BUTTON_ROW_LEFT = 24;    // the first of one, three or more
constexpr int BUTTON_GAP = 12;         // at least between two buttons
constexpr int BUTTON_RIGHT_ROOM = 16;  // at least between the last button and the right edge
constexpr const char* CUT_MARK = "...";

static int Glyph_Advance(const Font* font, char c) {
    char one[2] = {c, 0};
    return Font_TextWidth(font, one);
}

// A space after a sentence or before a parenthesis: the texts' own seams.
static bool Space_IsSeam(const char* message, int length, int at) {
    return (at > 0 && (message[at - 1] == '.' || message[at - 1] == '?')) ||
           (at + 1 < length && message[at + 1] == '(');
}

// The line that starts at pos, at most room wide: up to the last seam that
// lets it fit and fills at least half the room, else the last space (the
// space shown on neither line); cut inside a word longer than the room, or
// up to a newline. Returns where the next line starts.
static int Line_Next(const Font* font, const char* message, int length, int pos, int room, DialogLine* line,
                     int* width) {
    int end = pos, w = 0, space = -1, widthAtSpace = 0, seam = -1, widthAtSeam = 0;
    while (end < length && message[end] != '\n') {
        if (message[end] == ' ') {
            space = end, widthAtSpace = w;
            if (Space_IsSeam(message, length, end) && 2 * w >= room) seam = end, widthAtSeam = w;
        }
        int advance = Glyph_Advance(font, message[end]);
        if (w + advance > room && end > pos) break;
        w += advance;
        end++;
    }
    if (seam > pos) space = seam, widthAtSpace = widthAtSeam;
    int next = end;
    if (end >= length || message[end] == '\n') {
        next = end + 1;
    } else if (space > pos) {
        end = space;
        w = widthAtSpace;
        next = space + 1;
    }
    line->start = pos;
    line->length = end - pos;
    *width = w;
    return next;
}

// At most maxLines lines of at most room pixels; returns how many, and the
// widest one's width.
static int Message_Wrap(const Font* font, const char* message, int room, int maxLines, DialogLine* lines,
                        int* widest) {
    int length = int(strlen(message));
    int count = 0, pos = 0;
    *widest = 0;
    while (count < maxLines && (pos < length || count == 0)) {
        DialogLine* line = &lines[count++];
        int w = 0;
        int next = Line_Next(font, message, length, pos, room, line, &w);
        if (count == maxLines && next < length) {
            int mark = Font_TextWidth(font, CUT_MARK);
            next = Line_Next(font, message, length, pos, room - mark, line, &w);
            line->cut = true;
            w += mark;
        }
        if (w > *widest) *widest = w;
        pos = next;
    }
    return count;
}

static int Button_Width(const Font* font, const char* label) {
    int height = font->cellHeight + 9;
    int width = (label && label[0] ? Font_TextWidth(font, label) : 0) + 12;
    return width < 3 * height ? 3 * height : width;
}

struct ButtonRow {
    int left[DIALOG_BUTTONS_MAX];  // negative: that far from the right edge
    int needed;                    // the width that keeps every button whole and apart
};

// Two buttons: the first at the left, the second from the right edge;
// otherwise a row from the left at the widest label's pitch, or wider where
// the buttons' faces would overlap.
static ButtonRow Buttons_Row(const Font* font, int n, const char* const* labels, int widest) {
    ButtonRow row{};
    if (n == 2) {
        int first = Button_Width(font, labels[0]), second = Button_Width(font, labels[1]);
        int fromRight = widest + 50;
        if (fromRight < second + BUTTON_RIGHT_ROOM) fromRight = second + BUTTON_RIGHT_ROOM;
        row.left[0] = BUTTON_LEFT;
        row.left[1] = -fromRight;
        row.needed = BUTTON_LEFT + first + BUTTON_GAP + fromRight;
        return row;
    }
    int pitch = widest + 26, face = 0;
    for (int i = 0; i < n; i++)
        if (Button_Width(font, labels[i]) > face) face = Button_Width(font, labels[i]);
    if (pitch < face + BUTTON_GAP) pitch = face + BUTTON_GAP;
    for (int i = 0; i < n; i++) row.left[i] = BUTTON_ROW_LEFT + i * pitch;
    if (n > 0) row.needed = row.left[n - 1] + Button_Width(font, labels[n - 1]) + BUTTON_RIGHT_ROOM;
    return row;
}

// All of a screen's side but its margins, or all of it where the margins
// would take half.
static int Screen_Room(int size) {
    int room = size - 2 * DIALOG_SCREEN_MARGIN;
    return room < size / 2 ? size : room;
}

static int Clamp(int v, int low, int high) { return v < low ? low : v > high ? high : v; }

DialogGeometry Dialog_Geometry(const Font* font, int screenWidth, int screenHeight, const char* message, int n,
                               const char* const* labels) {
    DialogGeometry g{};
    if (!message) message = "";
    n = Clamp(n, 0, DIALOG_BUTTONS_MAX);
    g.buttonCount = n;
    for (int i = 0; i < n; i++) {
        int w = labels[i] ? Font_TextWidth(font, labels[i]) : 0;
        if (w > g.widest) g.widest = w;
    }
    int lh = font->cellHeight;
    int pitch = lh + LINE_GAP;
    int oneLine = 2 * lh + 56;
    int maxLines = Clamp(1 + (Screen_Room(screenHeight) - oneLine) / pitch, 1, DIALOG_LINES_MAX);
    int room = Screen_Room(screenWidth) - TEXT_ROOM;
    int m = Font_TextWidth(font, message);
    int widestLine = 0;
    g.lineCount = Message_Wrap(font, message, m < room ? m : room, maxLines, g.lines, &widestLine);

    int buttons = n * (g.widest + 26);
    ButtonRow row = Buttons_Row(font, n, labels, g.widest);
    g.width = (buttons > widestLine ? buttons : widestLine) + TEXT_ROOM;
    if (g.width < row.needed) g.width = row.needed;
    if (g.width > screenWidth) g.width = screenWidth;
    g.height = oneLine + (g.lineCount - 1) * pitch;
    g.x = screenWidth / 2 - g.width / 2;
    g.y = screenHeight / 2 - g.height / 2;
    for (int i = 0; i < g.lineCount; i++) {
        g.lines[i].centreX = g.width / 2 + 3;
        g.lines[i].centreY = lh / 2 + 19 + i * pitch;
    }
    // the buttons hang from the bottom edge
    int top = g.height + (-3 * lh) / 2 - 20;
    for (int i = 0; i < n; i++) {
        int x0 = row.left[i] < 0 ? g.width + row.left[i] : row.left[i];
        g.buttons[i] = {x0, top, x0 + Button_Width(font, labels[i]), top + lh + 9};
    }
    return g;
}

struct DialogFocus {
    int index;   // of the focused button, from 0
    bool shown;  // a key has moved it: the ring is drawn
};

constexpr int KEY_ESCAPE = 27;
constexpr int RING_MARGIN = 3;  // past the shaded look's outline

static void Dialog_Paint(Screen* dialog, const Screen* parent, const DialogGeometry& g, const char* message,
                         const char* const* labels, const DialogFocus& focus) {
    dialog->panelStyle = parent->panelStyle;
    uint32_t base = parent->base;
    Screen_SetColour(dialog, (base >> 16) & 0xff, (base >> 8) & 0xff, base & 0xff);
    Screen_Background(dialog);
    for (int i = 0; i < g.lineCount; i++) {
        const DialogLine& line = g.lines[i];
        Screen_TextCentered(dialog, 0, line.centreX, line.centreY, "%.*s%s", line.length, message + line.start,
                            line.cut ? CUT_MARK : "");
    }
    for (int i = 0; i < g.buttonCount; i++) Screen_Button(dialog, i + 1, g.buttons[i].x0, g.buttons[i].y0, labels[i]);
    if (focus.shown) Screen_FocusRingAround(dialog, focus.index + 1, dialog->borderWidth + RING_MARGIN);
}

static int Labels_Find(const char* const* labels, int n, const char* text) {
    for (int i = 0; i < n; i++)
        if (labels[i] && strcmp(labels[i], text) == 0) return i;
    return -1;
}

// The button the keys of the last pass pressed (its id), or 0; moves the focus.
static int Dialog_Key(const Screen* dialog, const char* const* labels, int n, DialogFocus* focus) {
    if (dialog->keyChar == KEY_ESCAPE) return Labels_Find(labels, n, "Cancel") + 1;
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

static const volatile sig_atomic_t* stopFlag;
static int stopWakeFd = -1;

void Dialog_StopOn(const volatile sig_atomic_t* stop, int wakeFd) {
    stopFlag = stop;
    stopWakeFd = wakeFd;
}

static bool Dialog_Stopped() { return stopFlag && *stopFlag; }

int Dialog_Run(Screen* parent, const char* message, int n, ...) {
    if (n <= 0 || Dialog_Stopped()) return -1;
    if (!message) message = "";
    DArray* labels = DArray_Create(n + 1);
    va_list args;
    va_start(args, n);
    for (int i = 0; i < n; i++) DArray_Push(labels, va_arg(args, char*));
    va_end(args);
    const char* const* label = reinterpret_cast<const char* const*>(labels->items);

    DialogGeometry g =
        Dialog_Geometry(parent->font, parent->target->width, parent->target->height, message, n, label);
    Screen* dialog = Screen_Alloc();
    dialog->window = Screen_Open(g.x, g.y, g.width, g.height);
    if (!dialog->window) {
        Memory_Free(dialog);
        DArray_Free(labels, nullptr);
        return -1;
    }
    Screen_Init(dialog);
    DisplayWindow_TakeFocus(dialog->window);
    DialogFocus focus{0, false};
    int clicked = 0;
    int wake = stopWakeFd;
    while (!Dialog_Stopped()) {
        Dialog_Paint(dialog, parent, g, message, label, focus);
        Screen_Update(dialog, 0.05, &wake, wake >= 0 ? 1 : 0);
        clicked = dialog->clickedId > 0 ? dialog->clickedId : Dialog_Key(dialog, label, g.buttonCount, &focus);
        if (clicked > 0) break;
    }
    DArray_Free(labels, nullptr);
    Screen_Close(dialog);
    return clicked - 1;
}

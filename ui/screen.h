// Screen and widgets: one X window with a 32-bit back buffer, its input, the
// Regions hit-tested after each frame, immediate-mode widgets, message
// overlays and the modal dialog.
//
// No Xlib header comes in here: Xlib's own Screen, Font, Region and Display
// names would collide with ours. Only ui/window.cpp and the test helpers talk
// to X and convert the opaque handles below.
//
// Anchored coordinates: every Screen_ drawing operation maps a coordinate of
// 0 or more to origin + c and a negative one to far edge + c, so -1 is the
// last column or row.
#pragma once

#include <csignal>
#include <cstdint>

#include "base/darray.h"
#include "gfx/surface.h"

constexpr int KEY_STATE_SIZE = 32768;

struct DisplayWindow {
    void* display;           // Display*
    unsigned long blackPixel;
    void* gc;                // GC
    unsigned long xWindow;   // Window
    void* visual;            // Visual*
    int32_t width;
    int32_t height;
    Surface* backBuffer;
    int32_t keyState[KEY_STATE_SIZE];  // keycodes and button numbers 1..5
};

struct Screen {
    DisplayWindow* window;
    Surface* target;
    Font* font;
    DArray* regions;          // of Region*, this frame, drawing order
    DArray* previousRegions;  // of Region*, last frame that registered any, by id
    int16_t panelStyle;       // 0 bevelled, nonzero shaded and outlined
    int32_t pressedId;
    int32_t clickedId;
    uint32_t light;
    uint32_t base;
    uint32_t dark;
    uint32_t textColour;
    int32_t pointerX;
    int32_t pointerY;
    uint16_t keyChar;
    uint8_t textWeight;
    uint8_t borderWidth;
    int32_t originX;
    int32_t originY;
    int32_t farX;
    int32_t farY;
    uint8_t navKey;   // NAV_ key pressed in the last Screen_Update, NAV_NONE when none
    int32_t focusId;  // id shown with the keyboard focus ring, 0 when no ring is shown
};

// Keys for working the screens without a pointer, as Screen_Update reports
// them in navKey (Tab with Shift is NAV_BACKTAB).
enum : uint8_t {
    NAV_NONE,
    NAV_LEFT,
    NAV_RIGHT,
    NAV_UP,
    NAV_DOWN,
    NAV_TAB,
    NAV_BACKTAB,
    NAV_ENTER,
    NAV_SPACE,
};

// Screen_Update result bits.
constexpr int SCREEN_INPUT = 1;
constexpr int SCREEN_RECONFIGURED = 2;

// Window and frame loop. Width and height -1, -1 ask for a full-screen window.
DisplayWindow* Screen_Open(int x, int y, int width, int height);
void Screen_Init(Screen* screen);
void Screen_Close(Screen* screen);
// Presents the frame and waits up to timeout for input, or for one of the
// count descriptors in fds to be readable.
int Screen_Update(Screen* screen, double timeout, const int* fds = nullptr, int count = 0);
int32_t DisplayWindow_PointerPosition(DisplayWindow* window);
// Sends the keyboard to this window (the dialog's) until it goes away.
void DisplayWindow_TakeFocus(DisplayWindow* window);

// Allocates a Screen record with every field zero; never returns null.
Screen* Screen_Alloc();
// Anchors one coordinate by its sign.
int Screen_AnchorX(const Screen* screen, int x);
int Screen_AnchorY(const Screen* screen, int y);

// Regions: rectangles with ids, registered while drawing (DArray_Push onto
// screen->regions), hit-tested at the end of Screen_Update.
constexpr int REGION_TEXT_SIZE = 513;

struct Region {
    int32_t id;
    uint32_t topLeft;      // x0 << 16 | (y0 & 0xFFFF)
    uint32_t bottomRight;  // x1 << 16 | (y1 & 0xFFFF)
    char* text;            // owned, REGION_TEXT_SIZE bytes, or null
};

Region* Region_Create(int id, int x0, int y0, int x1, int y1);
void Region_SetText(const char* text, Region* region);
void Region_Free(void* region);
int Region_CompareId(const Region* a, const Region* b);
// A press of button 1 read in a pass and released again in that same pass:
// where it went down.
struct ButtonTap {
    bool seen;
    int32_t x, y;
};
// The hit test and hand-over that end every Screen_Update; transitionCode is
// the pass's key or button transition (0 when none). A tap clicks the Region
// under its press although button 1 is no longer held at the end of the pass.
void Regions_EndFrame(Screen* screen, int transitionCode, ButtonTap tap = {});

// Keyboard focus over the Regions of the frame just shown (previousRegions)
// whose ids are among the n given. The first navigation key only shows the
// ring (on the lowest such id); then arrows move it to the nearest Region
// that way, Tab and Shift+Tab through the ids in order. Returns whether the
// key was one of these.
bool Focus_Navigate(Screen* screen, const int* ids, int n);
// Whether the ring is shown on one of the given ids present in the last frame.
bool Focus_Shown(const Screen* screen, const int* ids, int n);

// Primitives on the back buffer in anchored coordinates.
void Screen_FillRect(Screen* screen, int x0, int y0, int x1, int y1, uint32_t colour);
void Screen_Dim(Screen* screen);
void Screen_Line(Screen* screen, int xa, int ya, int xb, int yb, uint32_t colour);

// Widgets; each registers a Region with the caller's id.
void Screen_SetColour(Screen* screen, int red, int green, int blue);
void Screen_Image(Screen* screen, int id, const Surface* image, int x, int y);
void Screen_Panel(Screen* screen, int id, int x0, int y0, int x1, int y1);
void Screen_Background(Screen* screen);
void Screen_Button(Screen* screen, int id, int x, int y, const char* label);
void Screen_TextCentered(Screen* screen, int id, int x, int y, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void Screen_Text(Screen* screen, int id, int x, int y, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// The keyboard focus ring: a frame FOCUS_RING_WIDTH wide just outside the
// rectangle (inclusive corners, anchored); registers no Region.
constexpr uint32_t FOCUS_RING_COLOUR = 0x1e64c8;
constexpr int FOCUS_RING_WIDTH = 2;
void Screen_FocusRing(Screen* screen, int x0, int y0, int x1, int y1);
// The ring margin pixels around the last Region registered with id in this
// frame; nothing when there is none.
void Screen_FocusRingAround(Screen* screen, int id, int margin);

// Message overlays over a dimmed frame. The application hands over its
// warning icon once at start-up; the overlays only read it (null draws none).
constexpr int MESSAGE_BOX_REGION = 10004;
void Overlay_SetIcon(const Surface* icon);
void Screen_Message2(Screen* screen, const char* line1, const char* line2);
void Screen_Message(Screen* screen, const char* line);

// Modal dialog in a window of its own over the parent; returns the clicked
// button's index from 0, or -1 when n <= 0, the window cannot be opened or
// the program was asked to stop (Dialog_StopOn).
int Dialog_Run(Screen* parent, const char* message, int n, ...);
// A dialog ends unanswered (-1) once *stop is nonzero, as a signal handler
// sets it; the handler also writes to wakeFd (-1: none), so the dialog's
// wait ends at once rather than at its next pass. Null: no such flag.
void Dialog_StopOn(const volatile sig_atomic_t* stop, int wakeFd);

// Where the dialog puts things for a message and its button labels over a
// parent target of screenWidth x screenHeight. A message too wide for the
// screen is wrapped at spaces into lines that fit (a word too long for a
// line is cut where it must); the dialog grows in height but never past the
// screen, the last line that has room ending in "..." when more is left.
// Everything but the window's own place is in window coordinates.
constexpr int DIALOG_LINES_MAX = 16;
constexpr int DIALOG_BUTTONS_MAX = 8;
constexpr int DIALOG_SCREEN_MARGIN = 40;  // kept free around the dialog where the screen allows

struct DialogLine {
    int start, length;     // bytes of the message shown on this line
    bool cut;              // more of the message was left out: "..." follows
    int centreX, centreY;  // where the line is centred
};

struct DialogButton {
    int x0, y0, x1, y1;  // the button's corners as Screen_Button draws it
};

struct DialogGeometry {
    int x, y;           // the window's top-left corner on the screen
    int width, height;  // the window's size
    int widest;         // the widest label's width
    int lineCount;
    DialogLine lines[DIALOG_LINES_MAX];
    int buttonCount;  // n, at most DIALOG_BUTTONS_MAX
    DialogButton buttons[DIALOG_BUTTONS_MAX];
};

DialogGeometry Dialog_Geometry(const Font* font, int screenWidth, int screenHeight, const char* message, int n,
                               const char* const* labels);

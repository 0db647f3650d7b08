// The X window, its back buffer, present and input. This is the only product
// file that talks to Xlib: the DisplayWindow keeps the X handles as opaque
// pointers and ids, converted here.
//
// Each frame: the caller draws into the back buffer, Screen_Update puts it to
// the window through an XImage header laid over the buffer's own memory,
// then sleeps in select on the X connection for at most the frame delay and
// drains whatever events have arrived.
#include <sys/select.h>

#include <cstring>

#include "ui/screen.h"

#include "ui/xlib.h"
#include <X11/keysym.h>

// Keys, buttons, motion, exposure and structure changes.
constexpr long EVENT_MASK = 0x2A04F;
constexpr int LEFT_SHIFT = 50;
constexpr int RIGHT_SHIFT = 62;

static Display* X_Display(const DisplayWindow* window) { return static_cast<Display*>(window->display); }
static GC X_Gc(const DisplayWindow* window) { return static_cast<GC>(window->gc); }

static void Window_SetPositionHints(Display* display, Window window, int x, int y) {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    long supplied = 0;
    XGetWMNormalHints(display, window, hints, &supplied);
    hints->x = x;
    hints->y = y;
    hints->flags |= USPosition | PPosition;
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
}

static void Window_WaitForExpose(Display* display) {
    XEvent event;
    do XNextEvent(display, &event);
    while (event.type != Expose);
}

DisplayWindow* Screen_Open(int x, int y, int width, int height) {
    DisplayWindow* window = static_cast<DisplayWindow*>(Memory_Alloc(sizeof(DisplayWindow)));
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        Memory_Free(window);
        return nullptr;
    }
    int screenNumber = XDefaultScreen(display);
    bool positioned = x != -1 && y != -1;
    if (width == -1 && height == -1) {
        width = XDisplayWidth(display, screenNumber);
        height = XDisplayHeight(display, screenNumber);
        x = y = 0;
        positioned = true;
    }
    window->display = display;
    window->width = width;
    window->height = height;
    window->blackPixel = XBlackPixel(display, screenNumber);
    Visual* visual = XDefaultVisual(display, screenNumber);
    window->visual = visual;

    Window xWindow = XCreateWindow(display, XDefaultRootWindow(display), x, y, unsigned(width),
                                   unsigned(height), 1, CopyFromParent, InputOutput, visual, 0, nullptr);
    window->xWindow = xWindow;
    if (positioned) Window_SetPositionHints(display, xWindow, x, y);

    GC gc = XCreateGC(display, xWindow, 0, nullptr);
    window->gc = gc;
    window->backBuffer = Surface_Create(width, height);
    memset(window->keyState, 0, sizeof window->keyState);

    XSelectInput(display, xWindow, EVENT_MASK);
    XSetWindowBorderWidth(display, xWindow, 0);
    XMapWindow(display, xWindow);
    XSetForeground(display, gc, window->blackPixel);
    XFlush(display);
    Window_WaitForExpose(display);
    return window;
}

static void Screen_ResetFrame(Screen* screen) {
    Surface* target = screen->target;
    screen->originX = 0;
    screen->originY = 0;
    screen->farX = target->width;
    screen->farY = target->height;
    target->clipLeft = 0;
    target->clipRight = target->width - 1;
    target->clipTop = 0;
    target->clipBottom = target->height - 1;
}

void Screen_Init(Screen* screen) {
    screen->target = screen->window->backBuffer;
    screen->font = Font_CreateBuiltin();
    screen->textWeight = 1;
    screen->regions = DArray_Create(16);
    screen->previousRegions = DArray_Create(16);
    screen->panelStyle = 0;
    screen->pressedId = -1;
    screen->clickedId = -1;
    screen->light = 0xD0D0D0;
    screen->base = 0x828282;
    screen->dark = 0x3C3C3C;
    screen->textColour = 0;
    screen->borderWidth = 2;
    screen->keyChar = 0;
    screen->navKey = NAV_NONE;
    screen->focusId = 0;
    int32_t pointer = DisplayWindow_PointerPosition(screen->window);
    screen->pointerX = pointer >> 16;
    screen->pointerY = pointer & 0xFFFF;
    Screen_Background(screen);
    Screen_ResetFrame(screen);
}

void Screen_Close(Screen* screen) {
    DisplayWindow* window = screen->window;
    if (window) {
        Display* display = X_Display(window);
        Surface_Free(window->backBuffer);
        XDestroyWindow(display, window->xWindow);
        XFreeGC(display, X_Gc(window));
        XCloseDisplay(display);
        Memory_Free(window);
    }
    Font_Free(screen->font);
    if (screen->regions) DArray_Free(screen->regions, Region_Free);
    if (screen->previousRegions) DArray_Free(screen->previousRegions, Region_Free);
    Memory_Free(screen);
}

int32_t DisplayWindow_PointerPosition(DisplayWindow* window) {
    Window root, child;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(X_Display(window), window->xWindow, &root, &child, &rootX, &rootY, &x, &y, &mask);
    return int32_t(uint32_t(x & 0x7FFF) << 16 | uint32_t(y & 0x7FFF));
}

// Without a window manager the keyboard follows the pointer; the dialog
// takes it, and it goes back to following the pointer when the dialog closes.
void DisplayWindow_TakeFocus(DisplayWindow* window) {
    XSetInputFocus(X_Display(window), window->xWindow, RevertToPointerRoot, CurrentTime);
    XFlush(X_Display(window));
}

// One image request straight from the Surface's memory: the XImage is only a
// header over the pixels, which stay the Surface's.
static void Screen_Present(Screen* screen) {
    DisplayWindow* window = screen->window;
    Surface* target = screen->target;
    Display* display = X_Display(window);
    if (target->width < 1 || target->height < 1 || !target->pixels) return;
    XImage* image = XCreateImage(display, static_cast<Visual*>(window->visual), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(target->pixels), unsigned(target->width),
                                 unsigned(target->height), XBitmapPad(display), 0);
    if (!image) return;
    XPutImage(display, window->xWindow, X_Gc(window), image, 0, 0, 0, 0, unsigned(target->width),
              unsigned(target->height));
    image->data = nullptr;
    XDestroyImage(image);
    XFlush(display);
}

// Sending the frame lets the X library read whatever input has arrived into
// its own queue; those events must end the wait too, or a press that came
// during the present would sit there until its release and the click be lost.
// The caller's descriptors (a job's) end the wait as well.
static bool Screen_Wait(Display* display, double timeout, const int* fds, int count) {
    if (XEventsQueued(display, QueuedAlready) > 0) return true;
    int fd = XConnectionNumber(display);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    int top = fd;
    for (int i = 0; i < count; i++) {
        if (fds[i] < 0 || fds[i] >= FD_SETSIZE) continue;
        FD_SET(fds[i], &readable);
        if (fds[i] > top) top = fds[i];
    }
    if (timeout < 0) timeout = 0;
    timeval limit;
    limit.tv_sec = long(timeout);
    limit.tv_usec = long((timeout - double(limit.tv_sec)) * 1000000.0);
    // An error counts as a wake-up: whatever is pending gets read.
    return select(top + 1, &readable, nullptr, nullptr, &limit) != 0;
}

static void Screen_SetPointer(Screen* screen, int x, int y) {
    screen->pointerX = x;
    screen->pointerY = y;
}

static void Key_Set(DisplayWindow* window, unsigned code, int held) {
    if (code < unsigned(KEY_STATE_SIZE)) window->keyState[code] = held;
}

static bool Key_Shifted(const DisplayWindow* window) {
    return window->keyState[LEFT_SHIFT] || window->keyState[RIGHT_SHIFT];
}

static uint16_t Key_Lookup(DisplayWindow* window, int keycode, bool shifted, KeySym* keysym) {
    XKeyEvent key;
    memset(&key, 0, sizeof key);
    key.type = KeyPress;
    key.display = X_Display(window);
    key.window = window->xWindow;
    key.root = XDefaultRootWindow(X_Display(window));
    key.keycode = unsigned(keycode);
    key.state = shifted ? ShiftMask : 0;
    char text[16] = {};
    int n = XLookupString(&key, text, sizeof text, keysym, nullptr);
    return n > 0 ? uint8_t(text[0]) : 0;
}

static uint8_t Key_Navigation(KeySym keysym, bool shifted) {
    switch (keysym) {
        case XK_Left: case XK_KP_Left: return NAV_LEFT;
        case XK_Right: case XK_KP_Right: return NAV_RIGHT;
        case XK_Up: case XK_KP_Up: return NAV_UP;
        case XK_Down: case XK_KP_Down: return NAV_DOWN;
        case XK_Tab: return shifted ? NAV_BACKTAB : NAV_TAB;
        case XK_ISO_Left_Tab: return NAV_BACKTAB;
        case XK_Return: case XK_KP_Enter: return NAV_ENTER;
        case XK_space: case XK_KP_Space: return NAV_SPACE;
        default: return NAV_NONE;
    }
}

// What one pass drained.
struct Pass {
    bool input = false;
    bool resized = false;
    int newWidth = 0, newHeight = 0;
    int transition = 0;       // the last key or button transition
    bool pressed = false;     // a key or button went down
    int key = 0;              // keycode of the key that went down, 0 when none
    bool keyShifted = false;  // Shift held when it did
    ButtonTap tap{};          // where button 1 went down
};

static void Pass_Press(Screen* screen, Pass* pass, const XEvent& event) {
    DisplayWindow* window = screen->window;
    pass->pressed = true;
    if (event.type == KeyPress) {
        pass->key = int(event.xkey.keycode);
        pass->keyShifted = Key_Shifted(window);
    } else if (event.xbutton.button == 1) {
        pass->tap = {true, event.xbutton.x, event.xbutton.y};
    }
}

// Reads what is pending, without blocking. A pass takes in at most one
// press: a second one is put back and ends the pass, to be the next pass's,
// so quick taps and typing each count even when the X library holds several.
static void Screen_Drain(Screen* screen, Pass* pass) {
    DisplayWindow* window = screen->window;
    Display* display = X_Display(window);
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        bool press = event.type == KeyPress || event.type == ButtonPress;
        if (press && pass->pressed) {
            XPutBackEvent(display, &event);
            return;
        }
        switch (event.type) {
            case KeyPress:
            case KeyRelease: {
                const XKeyEvent& key = event.xkey;
                Screen_SetPointer(screen, key.x, key.y);
                Key_Set(window, key.keycode, press);
                if (press) Pass_Press(screen, pass, event);
                pass->transition = press ? int(key.keycode & 0xFF) : int(-key.keycode & 0xFF);
                pass->input = true;
                break;
            }
            case ButtonPress:
            case ButtonRelease: {
                const XButtonEvent& button = event.xbutton;
                Screen_SetPointer(screen, button.x, button.y);
                Key_Set(window, button.button, press);
                if (press) Pass_Press(screen, pass, event);
                pass->transition = press ? int(button.button & 0xFF) : int(-button.button & 0xFF);
                pass->input = true;
                break;
            }
            case MotionNotify:
                Screen_SetPointer(screen, event.xmotion.x, event.xmotion.y);
                pass->input = true;
                break;
            case ConfigureNotify:
                pass->resized = true;
                pass->newWidth = event.xconfigure.width;
                pass->newHeight = event.xconfigure.height;
                break;
            default:
                break;
        }
    }
}

// The typed character and navigation key. A key that went down in this
// pass is reported as itself, though its release came in the same pass;
// otherwise the pass's last transition is looked up as it stands.
static void Screen_ReadKey(Screen* screen, Pass* pass) {
    DisplayWindow* window = screen->window;
    screen->keyChar = 0;
    screen->navKey = NAV_NONE;
    if (!pass->input) return;
    if (pass->key) {
        KeySym keysym = NoSymbol;
        screen->keyChar = Key_Lookup(window, pass->key, pass->keyShifted, &keysym);
        screen->navKey = Key_Navigation(keysym, pass->keyShifted);
        return;
    }
    if (pass->transition == 255) pass->transition = 1;  // release of button 1
    if (pass->transition != 0) screen->keyChar = Key_Lookup(window, pass->transition, Key_Shifted(window), nullptr);
}

int Screen_Update(Screen* screen, double timeout, const int* fds, int count) {
    DisplayWindow* window = screen->window;
    Display* display = X_Display(window);
    Screen_Present(screen);
    Screen_ResetFrame(screen);
    screen->clickedId = -1;

    int result = 0;
    Pass pass;
    if (!Screen_Wait(display, timeout, fds, count)) {
        screen->keyChar = 0;
        screen->navKey = NAV_NONE;
    } else {
        Screen_Drain(screen, &pass);
        if (pass.resized) {
            Surface_Resize(window->backBuffer, pass.newWidth, pass.newHeight);
            window->width = pass.newWidth;
            window->height = pass.newHeight;
            result = SCREEN_RECONFIGURED;
        }
        if (pass.input) result |= SCREEN_INPUT;
        Screen_ReadKey(screen, &pass);
    }
    if (window->width != screen->target->width || window->height != screen->target->height)
        screen->target = window->backBuffer;
    Regions_EndFrame(screen, pass.transition, pass.tap);
    return result;
}

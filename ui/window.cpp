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
static bool Screen_Wait(Display* display, double timeout) {
    if (XEventsQueued(display, QueuedAlready) > 0) return true;
    int fd = XConnectionNumber(display);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval limit;
    limit.tv_sec = long(timeout);
    limit.tv_usec = long((timeout - double(limit.tv_sec)) * 1000000.0);
    // An error counts as a wake-up: whatever is pending gets read.
    return select(fd + 1, &readable, nullptr, nullptr, &limit) != 0;
}

static void Screen_SetPointer(Screen* screen, int x, int y) {
    screen->pointerX = x;
    screen->pointerY = y;
}

static void Key_Set(DisplayWindow* window, unsigned code, int held) {
    if (code < unsigned(KEY_STATE_SIZE)) window->keyState[code] = held;
}

static uint16_t Key_Lookup(DisplayWindow* window, int keycode) {
    XKeyEvent key;
    memset(&key, 0, sizeof key);
    key.type = KeyPress;
    key.display = X_Display(window);
    key.window = window->xWindow;
    key.root = XDefaultRootWindow(X_Display(window));
    key.keycode = unsigned(keycode);
    key.state = (window->keyState[LEFT_SHIFT] || window->keyState[RIGHT_SHIFT]) ? ShiftMask : 0;
    char text[16] = {};
    int n = XLookupString(&key, text, sizeof text, nullptr, nullptr);
    return n > 0 ? uint8_t(text[0]) : 0;
}

int Screen_Update(Screen* screen, double timeout) {
    DisplayWindow* window = screen->window;
    Display* display = X_Display(window);
    Screen_Present(screen);
    Screen_ResetFrame(screen);
    screen->clickedId = -1;

    int result = 0;
    int transition = 0;
    if (!Screen_Wait(display, timeout)) {
        screen->keyChar = 0;
    } else {
        bool input = false, resized = false;
        int newWidth = 0, newHeight = 0;
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            switch (event.type) {
                case KeyPress:
                case KeyRelease: {
                    const XKeyEvent& key = event.xkey;
                    Screen_SetPointer(screen, key.x, key.y);
                    Key_Set(window, key.keycode, key.type == KeyPress);
                    transition = key.type == KeyPress ? int(key.keycode & 0xFF) : int(-key.keycode & 0xFF);
                    input = true;
                    break;
                }
                case ButtonPress:
                case ButtonRelease: {
                    const XButtonEvent& button = event.xbutton;
                    Screen_SetPointer(screen, button.x, button.y);
                    Key_Set(window, button.button, button.type == ButtonPress);
                    transition = button.type == ButtonPress ? int(button.button & 0xFF) : int(-button.button & 0xFF);
                    input = true;
                    break;
                }
                case MotionNotify:
                    Screen_SetPointer(screen, event.xmotion.x, event.xmotion.y);
                    input = true;
                    break;
                case ConfigureNotify:
                    resized = true;
                    newWidth = event.xconfigure.width;
                    newHeight = event.xconfigure.height;
                    break;
                default:
                    break;
            }
        }
        if (resized) {
            Surface_Resize(window->backBuffer, newWidth, newHeight);
            window->width = newWidth;
            window->height = newHeight;
            result = SCREEN_RECONFIGURED;
        }
        if (input) result |= SCREEN_INPUT;
        if (transition == 255) transition = 1;  // release of button 1
        screen->keyChar = (input && transition != 0) ? Key_Lookup(window, transition) : 0;
    }
    if (window->width != screen->target->width || window->height != screen->target->height)
        screen->target = window->backBuffer;
    Regions_EndFrame(screen, transition);
    return result;
}

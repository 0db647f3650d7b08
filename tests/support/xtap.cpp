// Whole gestures through XTest on a connection of their own, flushed once at
// the end, so that the server queues them back to back.
#include "tests/support/xtap.h"

#include <gtest/gtest.h>

#include "ui/xlib.h"
#include <X11/keysym.h>

namespace {

// One connection for each gesture. The requests gather in Xlib's buffer, and the sync in the
// destructor sends them together, then waits until the server has handled them before the
// connection closes. Syncing between events would break up the gesture.
struct Connection {
    Display* display = XOpenDisplay(nullptr);
    Connection() {
        if (!display) ADD_FAILURE() << "cannot open the display for XTest input";
    }
    ~Connection() {
        if (!display) return;
        XSync(display, False);
        XCloseDisplay(display);
    }
};

}  // namespace

void XTest_Tap(int x, int y) {
    Connection c;
    if (!c.display) return;
    // The motion goes first because button events happen wherever the pointer is.
    XTestFakeMotionEvent(c.display, XDefaultScreen(c.display), x, y, CurrentTime);
    XTestFakeButtonEvent(c.display, 1, True, CurrentTime);
    XTestFakeButtonEvent(c.display, 1, False, CurrentTime);
}

void XTest_KeyTap(unsigned keycode) {
    Connection c;
    if (!c.display) return;
    XTestFakeKeyEvent(c.display, keycode, True, CurrentTime);
    XTestFakeKeyEvent(c.display, keycode, False, CurrentTime);
}

void XTest_ShiftKeyTap(unsigned keycode) {
    Connection c;
    if (!c.display) return;
    // Looked up before the first event, as asking for the keymap may need a round trip that would
    // send the buffer early.
    unsigned shift = XKeysymToKeycode(c.display, XK_Shift_L);
    XTestFakeKeyEvent(c.display, shift, True, CurrentTime);
    XTestFakeKeyEvent(c.display, keycode, True, CurrentTime);
    // The key is released before Shift, so both of its events carry the modifier.
    XTestFakeKeyEvent(c.display, keycode, False, CurrentTime);
    XTestFakeKeyEvent(c.display, shift, False, CurrentTime);
}

unsigned X_Keycode(const char* keysymName) {
    Connection c;
    if (!c.display) return 0;
    KeySym sym = XStringToKeysym(keysymName);
    // An unknown name and a key missing from the keymap both give 0.
    return sym == NoSymbol ? 0 : XKeysymToKeycode(c.display, sym);
}

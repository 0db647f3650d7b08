// Test helpers that talk to a real X server: a private Xvfb per fixture, real
// input injected through the XTest extension, and pixels read back with
// XGetImage. No Xlib header comes in here (our Screen, Font and Region names
// would collide with Xlib's); window ids travel as unsigned long.
//
// Every helper talks to $DISPLAY through one connection of its own, opened on
// first use and reopened when $DISPLAY changes; XTest calls are synced, so the
// events are queued at the server when the helper returns.
#pragma once

#include <cstdint>
#include <string>

#include "gfx/surface.h"

// Starts Xvfb on a free display (no TCP listener), waits until it accepts
// connections and points DISPLAY at it; the destructor stops it. A server
// that cannot be started fails the current test with a message naming the
// package (xvfb) and leaves display empty.
struct XvfbServer {
    explicit XvfbServer(int width = 1024, int height = 768);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    std::string display;  // ":N"
    int pid = -1;
};

// A display name that no server answers (for the no-X-server paths).
std::string X_UnusedDisplay();

void XTest_Move(int x, int y);  // root coordinates
void XTest_Button(int button, bool down);
void XTest_Key(unsigned keycode, bool down);
void XTest_Click(int x, int y);  // move, press and release button 1 with small pauses

// A mapped top-level window of that size, 0 if none appears within timeout seconds.
unsigned long X_FindWindowBySize(int width, int height, double timeout);
// Root coordinates of the window's top-left pixel; false if it is gone.
bool X_WindowOrigin(unsigned long window, int* x, int* y);
// The whole window (0 = root) as a new Surface of 0x00RRGGBB pixels, or null.
// A frame another connection has only flushed may not be drawn yet: the server
// takes its clients in any order. X_Settle that connection first.
Surface* X_Grab(unsigned long window);
// Waits until the server has carried out everything sent on that connection
// (a DisplayWindow's display), so a grab that follows sees it.
void X_Settle(void* display);
// One pixel, 0x00RRGGBB, as the server has it (0 when it cannot be read).
uint32_t X_Pixel(unsigned long window, int x, int y);
// The size of the server's screen (what a full-screen window gets); false
// when the display cannot be opened.
bool X_ScreenSize(int* width, int* height);
// Resizes or moves a window from the helpers' connection (another client,
// as a window manager would).
void X_ResizeWindow(unsigned long window, int width, int height);
void X_MoveWindow(unsigned long window, int x, int y);
// The character the server's keymap gives a keycode (with Shift when asked), 0 if none.
unsigned X_KeyChar(unsigned keycode, bool shift);
// Closes the helpers' connection (done by ~XvfbServer before the server goes).
void X_CloseHelperDisplay();

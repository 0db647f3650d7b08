// Input sent the way VNC clients, xdotool and quick touch screens send it:
// the whole gesture in one go, with nothing between its events, so that the
// program under test usually reads all of it in one pass. And keycodes by
// key name, from the server's own keymap.
#pragma once

// Motion to (x, y) (root coordinates), press and release of button 1.
void XTest_Tap(int x, int y);
// Press and release of one key.
void XTest_KeyTap(unsigned keycode);
// The keycode of a keysym name ("Left", "Tab", "Return"), 0 if the keymap has none.
unsigned X_Keycode(const char* keysymName);
// Shift held over a tap of the key.
void XTest_ShiftKeyTap(unsigned keycode);

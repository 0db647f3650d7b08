// The installer's dialogs as a test meets them on the X server: where
// Dialog_Geometry puts one for its text and labels over the server's whole
// screen (the installer's window fills it), its window found by that size,
// and a click in the middle of one of its buttons.
#pragma once

#include <string>
#include <vector>

#include "ui/screen.h"

struct DialogWindow {
    DialogGeometry geometry;
    unsigned long window = 0;  // 0: it did not come
    int x = 0, y = 0;          // its top-left corner on the screen

    // Screen coordinates of the middle of button i (from 0).
    int ButtonX(int i) const { return x + (geometry.buttons[i].x0 + geometry.buttons[i].x1) / 2; }
    int ButtonY(int i) const { return y + (geometry.buttons[i].y0 + geometry.buttons[i].y1) / 2; }
};

// The dialog over a screen of that size; 0 x 0 is the X server's screen.
DialogGeometry Dialog_For(const std::string& message, const std::vector<const char*>& labels,
                          int screenWidth = 0, int screenHeight = 0);
// Waits up to timeout seconds for the dialog's window; window 0 when none came.
DialogWindow Dialog_Wait(const std::string& message, const std::vector<const char*>& labels, double timeout);
// Whether a window of the dialog's size is up now.
bool Dialog_Up(const std::string& message, const std::vector<const char*>& labels);
// Clicks button i after a pause for the dialog to paint and take the
// keyboard, then moves the pointer off the screens' sampled pixels.
void Dialog_Click(const DialogWindow& dialog, int button);
// Waits for the dialog and clicks button i; false when it did not come.
bool Dialog_Answer(const std::string& message, const std::vector<const char*>& labels, int button,
                   double timeout);

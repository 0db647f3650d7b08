// Dialogs found and answered through the product's own geometry.
#include "tests/support/dialog_window.h"

#include "tests/support/xserver.h"

// Works out where a dialog must lie by running the product's own Dialog_Geometry with the built-in
// font, then searches the X server for a window of exactly that width and height. Dialog_For feeds
// both Dialog_Wait and Dialog_Up, and Dialog_Answer chains the wait and the click. The match is by
// size alone, so message and labels must be those the program itself passes.
DialogGeometry Dialog_For(const std::string& message, const std::vector<const char*>& labels, int screenWidth,
                          int screenHeight) {
    if (screenWidth <= 0 || screenHeight <= 0) {
        screenWidth = 1024, screenHeight = 768;
        // A failed query leaves both values untouched, so 1024 x 768 stands.
        X_ScreenSize(&screenWidth, &screenHeight);
    }
    Font* font = Font_CreateBuiltin();
    DialogGeometry g =
        Dialog_Geometry(font, screenWidth, screenHeight, message.c_str(), int(labels.size()), labels.data());
    Font_Free(font);
    return g;
}

DialogWindow Dialog_Wait(const std::string& message, const std::vector<const char*>& labels, double timeout) {
    DialogWindow d;
    d.geometry = Dialog_For(message, labels);
    d.window = X_FindWindowBySize(d.geometry.width, d.geometry.height, timeout);
    // A dialog that closed between the search and this query counts as not come.
    if (d.window && !X_WindowOrigin(d.window, &d.x, &d.y)) d.window = 0;
    return d;
}

bool Dialog_Up(const std::string& message, const std::vector<const char*>& labels) {
    DialogGeometry g = Dialog_For(message, labels);
    return X_FindWindowBySize(g.width, g.height, 0.0) != 0;
}

void Dialog_Click(const DialogWindow& dialog, int button) {
    Time_Sleep(0.2);
    XTest_Click(dialog.ButtonX(button), dialog.ButtonY(button));
    XTest_Move(600, 140);
}

bool Dialog_Answer(const std::string& message, const std::vector<const char*>& labels, int button,
                   double timeout) {
    DialogWindow dialog = Dialog_Wait(message, labels, timeout);
    if (!dialog.window) return false;
    Dialog_Click(dialog, button);
    return true;
}

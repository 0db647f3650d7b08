// Renders the installer's characteristic frames on the X server of $DISPLAY
// and writes what the server shows as raw 0x00RRGGBB dumps (and PNGs for
// looking): the menu, the progress screen under the "Download complete"
// overlay, and the reboot question's dialog. Built for every architecture, so
// the native and the ARM build can be compared pixel for pixel.
//
// Usage: scenes PICTURE-DIR OUT-DIR   (PICTURE-DIR holds orvel-070/)
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "app/installer.h"
#include "tests/support/dialog_window.h"
#include "tests/support/xserver.h"

// Xlib's header would clash with our Screen and Font; this is all we need of it.
extern "C" int XInitThreads(void);

static bool Dump(const Surface* grab, const std::string& stem) {
    if (!grab) return false;
    FILE* raw = fopen((stem + ".rgb").c_str(), "wb");
    if (!raw) return false;
    size_t pixels = size_t(grab->width) * grab->height;
    bool ok = fwrite(grab->pixels, 4, pixels, raw) == pixels;
    ok = fclose(raw) == 0 && ok;
    return Image_SavePng(grab, (stem + ".png").c_str(), true) == 0 && ok;
}

static bool Grab(unsigned long window, const std::string& stem) {
    Surface* grab = X_Grab(window);
    bool ok = Dump(grab, stem);
    Surface_Free(grab);
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 3 || chdir(argv[1]) != 0) {
        fprintf(stderr, "usage: scenes PICTURE-DIR OUT-DIR\n");
        return 2;
    }
    XInitThreads();
    std::string out = argv[2];

    Installer installer{};
    Installer_Init(&installer);
    Target_Setup(&installer);
    Screen* screen = Screen_Alloc();
    screen->window = Screen_Open(0, 0, -1, -1);
    if (!screen->window) {
        fprintf(stderr, "scenes: no X server\n");
        return 1;
    }
    Screen_Init(screen);
    installer.screen = screen;
    Assets_Load(&installer);
    Overlay_SetIcon(installer.warningIcon);
    XTest_Move(600, 400);

    int failures = 0;
    installer.state = STATE_MENU;
    MainScreen_Paint(&installer);
    Screen_Update(screen, 0.01);
    X_Settle(screen->window->display);
    failures += !Grab(screen->window->xWindow, out + "/menu");

    installer.state = STATE_DOWNLOADING;
    // Short of the total, so the painter never asks whether a dd runs (a dd
    // elsewhere on the machine would add a second box); the box is drawn here.
    installer.totalBytes = 300u << 20;
    installer.writtenBytes = 299u << 20;
    installer.etaSeconds = 407;
    MainScreen_Paint(&installer);
    Screen_Message2(screen, "Download complete. Please wait while", "files are written out to devkit.");
    Screen_Update(screen, 0.01);
    X_Settle(screen->window->display);
    failures += !Grab(screen->window->xWindow, out + "/progress");

    // The dialog blocks this thread until a button is pressed: grab it and
    // press OK from a second one.
    std::atomic<bool> grabbed{false};
    std::thread answer([&] {
        DialogWindow dialog = Dialog_Wait("Installation Complete. Press OK to reboot devkit.", {"OK", "Cancel"}, 20.0);
        if (!dialog.window) return;
        usleep(300000);  // a few of the dialog's own passes
        grabbed = Grab(dialog.window, out + "/dialog");
        XTest_Click(dialog.ButtonX(0), dialog.ButtonY(0));
    });
    int answerIndex = Dialog_Run(screen, "Installation Complete. Press OK to reboot devkit.", 2, "OK", "Cancel");
    answer.join();
    failures += !grabbed || answerIndex != 0;

    Screen_Close(screen);
    Assets_Free(&installer);
    DArray_Free(installer.backStack, nullptr);
    X_CloseHelperDisplay();
    if (failures) fprintf(stderr, "scenes: %d scene(s) could not be rendered\n", failures);
    return failures ? 1 : 0;
}

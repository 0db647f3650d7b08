// dialogshot OUT.png [SCREEN.png] [MESSAGE]: on $DISPLAY, opens a full-screen
// parent Screen, runs Dialog_Run over it in a child process (it blocks until
// answered), saves the dialog's window as OUT.png and optionally the whole
// screen as SCREEN.png, then answers "OK" with an XTest click. Use it through
// dialogshot.sh, which brings its own Xvfb.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ui/screen.h"

#include "ui/xlib.h"

// Grabs X windows into PNGs from outside the program that drew them. Shot_Paint gives the parent
// one frame, then main forks: the child blocks in Dialog_Run while the original process watches
// through a display connection of its own. Shot_FindDialog polls for the window, Shot_Grab and
// Shot_Save turn it into a file, and a synthetic click ends the child, whose exit status carries
// the answer back.
static Surface* Shot_Grab(Display* display, Window window) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a)) return nullptr;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) return nullptr;
    Surface* surface = Surface_Create(a.width, a.height);
    // A Surface keeps transparency in the top byte, 0 being opaque, so whatever the server leaves
    // above the 24 colour bits is masked off.
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++)
            surface->pixels[surface->rowStart[y] + x] = uint32_t(XGetPixel(image, x, y)) & 0xffffffu;
    XDestroyImage(image);
    return surface;
}

// The topmost mapped top-level window other than the parent's: the dialog.
static Window Shot_FindDialog(Display* display, Window parent) {
    // The child needs time to open its window: 250 tries 0.02 s apart give it about five seconds
    // before 0 is returned.
    for (int attempt = 0; attempt < 250; attempt++) {
        Window root, up, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        // XQueryTree lists children from bottom to top, so the scan runs backwards to meet the
        // topmost first.
        if (XQueryTree(display, XDefaultRootWindow(display), &root, &up, &children, &n))
            for (unsigned i = n; i-- > 0 && !found;) {
                XWindowAttributes a;
                if (children[i] != parent && XGetWindowAttributes(display, children[i], &a) &&
                    a.map_state == IsViewable)
                    found = children[i];
            }
        if (children) XFree(children);
        if (found) return found;
        Time_Sleep(0.02);
    }
    return 0;
}

// A null surface, from a failed grab, counts as a failed save.
static int Shot_Save(const Surface* surface, const char* path) {
    if (surface && Image_SavePng(surface, path, true) == 0) return 0;
    fprintf(stderr, "dialogshot: cannot write %s\n", path);
    return 1;
}

// The style and colour set here also reach the dialog, which copies both from its parent at every
// repaint.
static void Shot_Paint(Screen* screen) {
    screen->panelStyle = 1;
    Screen_SetColour(screen, 208, 208, 208);
    Screen_Background(screen);
    screen->textWeight = 2;
    Screen_TextCentered(screen, -1, screen->target->width / 2, 40, "devkit installer");
    screen->textWeight = 1;
    Screen_Update(screen, 0);
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: dialogshot OUT.png [SCREEN.png] [MESSAGE]\n");
        return 2;
    }
    const char* message = argc == 4 ? argv[3] : "Installation Complete. Press OK to reboot devkit.";
    Screen* parent = Screen_Alloc();
    parent->window = Screen_Open(0, 0, -1, -1);
    if (!parent->window) {
        fprintf(stderr, "dialogshot: cannot open display\n");
        Memory_Free(parent);
        return 1;
    }
    Screen_Init(parent);
    // Must come before the fork, since the child works on its copy of this Screen.
    Shot_Paint(parent);

    fflush(nullptr);
    pid_t child = fork();
    // The exit status cannot be negative, so the result is shifted by 2: no answer (-1) exits as
    // 1, OK (0) as 2, Cancel (1) as 3.
    if (child == 0) _exit(Dialog_Run(parent, message, 2, "OK", "Cancel") + 2);

    Display* display = XOpenDisplay(nullptr);
    Window dialog = display ? Shot_FindDialog(display, Window(parent->window->xWindow)) : 0;
    int failed = 1;
    if (dialog) {
        Time_Sleep(0.3);  // a few dialog passes, so the window shows a drawn frame
        Surface* shot = Shot_Grab(display, dialog);
        failed = Shot_Save(shot, argv[1]);
        Surface_Free(shot);
        if (argc >= 3) {
            Surface* whole = Shot_Grab(display, XDefaultRootWindow(display));
            // Keeps an earlier failure; the click still follows, so the child can end.
            failed |= Shot_Save(whole, argv[2]);
            Surface_Free(whole);
        }
        int x = 0, y = 0;
        Window unused;
        XTranslateCoordinates(display, dialog, XDefaultRootWindow(display), 0, 0, &x, &y, &unused);
        const char* labels[] = {"OK", "Cancel"};
        // Same message, labels and sizes as the child's call, hence the same layout. Buttons are
        // relative to the window, so its root position is added.
        DialogGeometry g =
            Dialog_Geometry(parent->font, parent->target->width, parent->target->height, message, 2, labels);
        const DialogButton& ok = g.buttons[0];
        XTestFakeMotionEvent(display, -1, x + (ok.x0 + ok.x1) / 2, y + (ok.y0 + ok.y1) / 2, CurrentTime);
        XSync(display, False);
        Time_Sleep(0.05);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XSync(display, False);
        // Holds the button down for about three of the dialog's 0.05 s passes.
        Time_Sleep(0.15);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
    } else {
        fprintf(stderr, "dialogshot: no dialog window appeared\n");
        kill(child, SIGKILL);
    }
    int status = 0;
    bool ended = false;
    // WNOHANG yields 0 while the child runs; after about five seconds it is killed and reaped.
    for (int i = 0; i < 500 && !(ended = waitpid(child, &status, WNOHANG) == child); i++) Time_Sleep(0.01);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    if (!failed && WIFEXITED(status)) printf("dialog returned %d\n", WEXITSTATUS(status) - 2);
    if (display) XCloseDisplay(display);
    Screen_Close(parent);
    return failed;
}

// Xvfb fixture, XTest input and pixel read-back for the tests.
#include "tests/support/xserver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ui/xlib.h"

#include "base/darray.h"

// Starts a private Xvfb for a test, then feeds it input and reads its windows back over one shared
// client connection. XvfbServer puts its display number into DISPLAY, and Helper connects to
// whatever that variable names on first use. Requests on windows that may vanish run inside
// QuietErrors, which counts failures in badRequests. The connection, its name and that count are
// globals without a lock, so calls must not overlap between threads.
static Display* helperDisplay = nullptr;
static std::string helperName;

static void Pause(double seconds) {
    // The whole seconds are split off because nanosleep refuses a billion nanoseconds or more: 1.5
    // becomes 1 s and 500000000 ns.
    timespec t{time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
    nanosleep(&t, nullptr);
}

static double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

static Display* Helper() {
    const char* name = getenv("DISPLAY");
    std::string wanted = name ? name : "";
    // DISPLAY may have changed since the last call, for example when a test starts another server.
    // The old connection is closed then, so callers fetch the pointer here each time and do not
    // keep it.
    if (helperDisplay && helperName != wanted) X_CloseHelperDisplay();
    if (!helperDisplay) {
        helperDisplay = XOpenDisplay(nullptr);
        helperName = wanted;
        if (!helperDisplay) ADD_FAILURE() << "cannot open display '" << wanted << "'";
    }
    return helperDisplay;
}

void X_CloseHelperDisplay() {
    if (helperDisplay) XCloseDisplay(helperDisplay);
    helperDisplay = nullptr;
    helperName.clear();
}

// Only a first filter: another process can take the number right after this check, so StartXvfb
// still has to confirm it.
static bool LockFree(int n) {
    struct stat st;
    std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    return stat(lock.c_str(), &st) != 0 && stat(socket.c_str(), &st) != 0;
}

// Starts Xvfb on display n; it writes the number to the pipe once it accepts
// connections, or exits (number taken by a racing server). Returns the pid
// on success, -1 otherwise.
static int StartXvfb(int n, int width, int height) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    // Read before the fork, so the child can tell whether its parent died before prctl took
    // effect; no death signal would come for that.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A test program that crashes or exits early must not leave its server behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        dup2(fds[1], 3);  // clears close-on-exec on the copy
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        std::string number = ":" + std::to_string(n);
        std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
        execlp("Xvfb", "Xvfb", number.c_str(), "-displayfd", "3", "-screen", "0", geometry.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, read reports end of file as soon as a failing Xvfb
    // exits, and the wait does not last the full 20 seconds.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    char text[32] = {};
    size_t got = 0;
    double limit = Now() + 20.0;
    // The number may arrive in pieces, so reading goes on to the newline under one overall
    // deadline. One byte stays unread to keep text terminated for atoi.
    while (got < sizeof text - 1 && !memchr(text, '\n', got)) {
        pollfd p{fds[0], POLLIN, 0};
        int wait = int((limit - Now()) * 1000);
        if (wait <= 0 || poll(&p, 1, wait) <= 0) break;
        ssize_t r = read(fds[0], text + got, sizeof text - 1 - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += size_t(r);
    }
    close(fds[0]);
    if (got > 0 && atoi(text) == n) return pid;
    // The child is killed and reaped here, so a failed attempt leaves no process behind when the
    // caller tries the next number.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

XvfbServer::XvfbServer(int width, int height) {
    // Spread parallel test programs over the numbers so they rarely race.
    int start = 200 + int(getpid() % 500);
    for (int i = 0; i < 500 && pid < 0; i++) {
        // Wraps within 200 to 699: pid 1234 gives start 434, and i = 300 gives 200 + (234 + 300) %
        // 500 = 234.
        int n = 200 + (start - 200 + i) % 500;
        if (!LockFree(n)) continue;
        pid = StartXvfb(n, width, height);
        if (pid > 0) display = ":" + std::to_string(n);
    }
    if (pid < 0) {
        ADD_FAILURE() << "cannot start Xvfb (install the xvfb package: tools/deps.sh)";
        return;
    }
    setenv("DISPLAY", display.c_str(), 1);
}

XvfbServer::~XvfbServer() {
    if (pid < 0) return;
    // This must come before the kill: Xlib's default handler ends the whole process when a
    // connection in use loses its server.
    if (helperName == display) X_CloseHelperDisplay();
    kill(pid, SIGTERM);
    int status = 0;
    // Allows about two seconds (200 waits of 10 ms) for a normal exit before SIGKILL.
    for (int i = 0; i < 200; i++) {
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        Pause(0.01);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

std::string X_UnusedDisplay() {
    // These numbers lie above the 200 to 699 that XvfbServer uses, so test servers running in
    // parallel do not take them.
    for (int n = 900; n < 1000; n++)
        if (LockFree(n)) return ":" + std::to_string(n);
    return ":999";
}

void XTest_Move(int x, int y) {
    Display* d = Helper();
    if (!d) return;
    XTestFakeMotionEvent(d, XDefaultScreen(d), x, y, CurrentTime);
    // XSync returns once the server has processed the event; the program under test may still have
    // it waiting in its queue.
    XSync(d, False);
}

void XTest_Button(int button, bool down) {
    Display* d = Helper();
    if (!d) return;
    XTestFakeButtonEvent(d, unsigned(button), down, CurrentTime);
    XSync(d, False);
}

void XTest_Key(unsigned keycode, bool down) {
    Display* d = Helper();
    if (!d) return;
    XTestFakeKeyEvent(d, keycode, down, CurrentTime);
    XSync(d, False);
}

void XTest_Click(int x, int y) {
    XTest_Move(x, y);
    // The pauses give the program time to notice the position, the press and the release as
    // separate states.
    Pause(0.02);
    XTest_Button(1, true);
    Pause(0.02);
    XTest_Button(1, false);
    Pause(0.02);
}

// Windows come and go under us (dialogs close); a request on a vanished one
// must fail the call, not end the test program through the default handler.
static int badRequests = 0;
static int CountError(Display*, XErrorEvent*) {
    badRequests++;
    return 0;
}

// The first XSync delivers errors of earlier requests to the previous handler, and the last one
// collects this scope's own before that handler returns. Scopes must not nest, since an inner one
// resets the count.
struct QuietErrors {
    Display* display;
    int (*previous)(Display*, XErrorEvent*);
    explicit QuietErrors(Display* d) : display(d) {
        XSync(display, False);
        badRequests = 0;
        previous = XSetErrorHandler(CountError);
    }
    ~QuietErrors() {
        XSync(display, False);
        XSetErrorHandler(previous);
    }
};

static Window FindOnce(Display* d, int width, int height) {
    QuietErrors quiet(d);
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, XDefaultRootWindow(d), &root, &parent, &children, &n)) return 0;
    Window found = 0;
    // XQueryTree lists children bottom to top, so counting down meets the topmost first; with n =
    // 3 it visits 2, 1, 0.
    for (unsigned i = n; i-- > 0 && !found;) {  // topmost first
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width == width &&
            a.height == height)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

unsigned long X_FindWindowBySize(int width, int height, double timeout) {
    Display* d = Helper();
    if (!d) return 0;
    double limit = Now() + timeout;
    for (;;) {
        Window w = FindOnce(d, width, height);
        // The search comes before the deadline check, so a timeout of 0 still looks once, as
        // Dialog_Up needs.
        if (w || Now() >= limit) return w;
        Pause(0.02);
    }
}

bool X_WindowOrigin(unsigned long window, int* x, int* y) {
    Display* d = Helper();
    if (!d) return false;
    QuietErrors quiet(d);
    Window child;
    Bool ok = XTranslateCoordinates(d, window, XDefaultRootWindow(d), 0, 0, x, y, &child);
    XSync(d, False);
    return ok && badRequests == 0;
}

static XImage* GetImage(Display* d, Window w, int x, int y, unsigned width, unsigned height) {
    QuietErrors quiet(d);
    XImage* image = XGetImage(d, w, x, y, width, height, AllPlanes, ZPixmap);
    XSync(d, False);
    // An image that came with an error is dropped, so callers have only null to check.
    if (badRequests && image) {
        XDestroyImage(image);
        image = nullptr;
    }
    return image;
}

// Takes the drawing program's own connection: its requests must be processed before a grab over
// the helper connection can show them.
void X_Settle(void* display) {
    if (display) XSync(static_cast<Display*>(display), False);
}

Surface* X_Grab(unsigned long window) {
    Display* d = Helper();
    if (!d) return nullptr;
    Window w = window ? window : XDefaultRootWindow(d);
    XWindowAttributes a;
    {
        // The scope closes before badRequests is read, so the destructor's sync has brought in
        // late errors, and before GetImage opens its own guard.
        QuietErrors quiet(d);
        if (!XGetWindowAttributes(d, w, &a)) return nullptr;
    }
    if (badRequests || a.width < 1 || a.height < 1) return nullptr;
    XImage* image = GetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height));
    if (!image) return nullptr;
    Surface* surface = Surface_Create(a.width, a.height);
    if (surface && surface->pixels)
        for (int y = 0; y < a.height; y++)
            for (int x = 0; x < a.width; x++)
                surface->pixels[y * a.width + x] = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFFu;
    XDestroyImage(image);
    return surface;
}

uint32_t X_Pixel(unsigned long window, int x, int y) {
    Display* d = Helper();
    if (!d) return 0;
    XImage* image = GetImage(d, window ? window : XDefaultRootWindow(d), x, y, 1, 1);
    if (!image) return 0;
    uint32_t pixel = uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(image);
    return pixel;
}

bool X_ScreenSize(int* width, int* height) {
    Display* d = Helper();
    if (!d) return false;
    *width = XDisplayWidth(d, XDefaultScreen(d));
    *height = XDisplayHeight(d, XDefaultScreen(d));
    return true;
}

void X_ResizeWindow(unsigned long window, int width, int height) {
    Display* d = Helper();
    if (!d) return;
    XResizeWindow(d, window, unsigned(width), unsigned(height));
    XSync(d, False);
}

void X_MoveWindow(unsigned long window, int x, int y) {
    Display* d = Helper();
    if (!d) return;
    XMoveWindow(d, window, x, y);
    XSync(d, False);
}

unsigned X_KeyChar(unsigned keycode, bool shift) {
    Display* d = Helper();
    if (!d) return 0;
    // The event is filled in by hand and never sent; XLookupString translates it through the
    // server's keyboard mapping. Keys that give no text, such as Shift alone, return 0.
    XKeyEvent key{};
    key.type = KeyPress;
    key.display = d;
    key.root = key.window = XDefaultRootWindow(d);
    key.keycode = keycode;
    key.state = shift ? ShiftMask : 0;
    char text[16] = {};
    return XLookupString(&key, text, sizeof text, nullptr, nullptr) > 0 ? unsigned(uint8_t(text[0])) : 0;
}

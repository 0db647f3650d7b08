// xwait SECONDS: waits until the X server named by $DISPLAY accepts a
// connection (with the authority the installer would use), for at most
// SECONDS on the monotonic clock. Exit status 0 once it does, 1 when the time
// ran out, 2 on a bad argument. The launcher runs it before the installer, so
// that "no X server yet" at boot can be told from the installer's own exit 1.
#include <X11/Xlib.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double Clock_Seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A server that has its socket but does not answer yet holds XOpenDisplay in
// a read; the alarm ends the whole wait on time even then.
static void Deadline_Passed(int) { _exit(1); }

int main(int argc, char** argv) {
    char* end = nullptr;
    double limit = argc == 2 ? strtod(argv[1], &end) : -1.0;
    if (argc != 2 || end == argv[1] || *end != 0 || !(limit >= 0.0) || limit > 86400.0) {
        fputs("usage: xwait SECONDS\n", stderr);
        return 2;
    }
    signal(SIGALRM, Deadline_Passed);
    alarm(unsigned(limit) + 1);
    double deadline = Clock_Seconds() + limit;
    for (;;) {
        if (Display* display = XOpenDisplay(nullptr)) {
            XCloseDisplay(display);
            return 0;
        }
        if (Clock_Seconds() >= deadline) return 1;
        usleep(200000);
    }
}

// The installer's clock and pause, in double-precision seconds.
//
// The clock is CLOCK_MONOTONIC: it only measures durations (deadlines, the
// stall watchdog, the ETA, the animation), and boards without a real-time
// clock boot in 1970 and step by decades when NTP syncs, which the wall clock
// would pass on to every one of them.
#include <sys/select.h>
#include <sys/time.h>
#include <time.h>

#include "base/darray.h"

double Time_Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 0.000000001;
}

void Time_Split(double seconds, long* whole, long* micros) {
    if (!(seconds > 0)) {
        *whole = 0;
        *micros = 0;
        return;
    }
    *whole = long(seconds);
    *micros = long((seconds - double(*whole)) * 1000000.0);
}

void Time_Sleep(double seconds) {
    long whole, micros;
    Time_Split(seconds, &whole, &micros);
    timeval wait;
    wait.tv_sec = whole;
    wait.tv_usec = micros;
    select(0, nullptr, nullptr, nullptr, &wait);
}

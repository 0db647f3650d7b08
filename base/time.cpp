// The installer's clock and pause, in double-precision seconds.
#include <sys/select.h>
#include <sys/time.h>

#include "base/darray.h"

double Time_Now() {
    timeval now;
    gettimeofday(&now, nullptr);
    return double(now.tv_sec) + double(now.tv_usec) * 0.000001;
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

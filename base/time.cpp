#include "base/darray.h"

double Time_Now() { return 0; }
void Time_Sleep(double) {}

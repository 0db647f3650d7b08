#include "ui/screen.h"
int Dialog_Run(Screen*, const char*, int, ...) { return -1; }

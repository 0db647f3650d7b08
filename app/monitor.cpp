// The progress monitor: follows wget's log, swallow's count and dd.
#include "app/installer.h"

void Progress_Monitor(Installer*) {}

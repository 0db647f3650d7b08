// Placeholder until the frame loop lands.
#include "app/installer.h"

int Installer_Main() { return 1; }

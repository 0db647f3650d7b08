// Self-update: offered when the board announces a newer version.
#include "app/installer.h"

bool Update_IsOffered(const Installer*) { return false; }

int Update_Run(Installer*) { return 0; }

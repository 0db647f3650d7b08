// The installer's whole frame, repainted every pass from the state.
#include "app/installer.h"

void MainScreen_Paint(Installer*) {}

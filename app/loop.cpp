// Start-up, frame loop and shut-down.
#include "app/installer.h"

void Installer_Init(Installer*) {}
double FrameDelay_Next(double frameDelay) { return frameDelay; }
int Installer_Main() { return 1; }

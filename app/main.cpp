/*
 * Makes Installer_Main's result the process's exit status.
 */
#include "app/installer.h"

// 0 means the reboot was accepted, 3 updated.
int main() { return Installer_Main(); }

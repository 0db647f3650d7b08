// Placeholder until asset loading lands.
#include "app/installer.h"

void Assets_Load(Installer*) {}
void Assets_Free(Installer*) {}
void Icon_MakeGrey(Surface*) {}

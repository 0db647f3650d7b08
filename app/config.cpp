// Placeholder until the build settings land.
#include "app/installer.h"

CatalogueEntry CATALOGUE[CATALOGUE_SIZE] = {};
const BoardRow BOARD_TABLE[] = {{{"orvel", nullptr, nullptr}, "ysp2_lb_qrk4w"}};
const int BOARD_TABLE_SIZE = 1;

int Target_Is(const char*) { return 0; }
void Target_Setup(Installer*) {}

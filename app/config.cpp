// What this build is: the board it is for, the images it offers and where it
// fetches them. A board integrator changes this file and the CMake cache
// variables BUILD_TARGET, IMAGE_SET, SERVER_HOST and BUILT_IN_VERSION
// (build_config.h), nothing else.
//
// CATALOGUE: one row per tile of the menu. A null archiveName greys the tile
// out; group is the menu column; offersReboot chooses between the reboot
// question and the take-out-card screen once the image is written.
// BOARD_TABLE: build target names to the board's directory on the download
// server, first match wins; an unknown target leaves the directory empty.
#include <cstdio>
#include <cstring>

#include "app/installer.h"
#include "build_config.h"

CatalogueEntry CATALOGUE[CATALOGUE_SIZE] = {
    {"ubuntu-12.04.xz", "ubuntu.png", "Ubuntu 12.04", nullptr, nullptr, 1, 0},
    {"android-4.2.2.xz", "android42.png", "Android 4.2.2", nullptr, nullptr, 1, 0},
    {"rescue.xz", "micro_sd_recover.png", "Rescue card", nullptr, nullptr, 0, 1},
};

const BoardRow BOARD_TABLE[] = {
    {{"korrin", nullptr, nullptr}, "mkv4410"},
    {{"velder", "mossel", "quillet"}, "mkr5520"},
    {{"ploven", "rml", nullptr}, "mkp6620"},
    {{"orvel", nullptr, nullptr}, "ysp2_lb_qrk4w"},
    {{"grenwick", nullptr, nullptr}, "ysp2_lb_qrk4w"},
};
const int BOARD_TABLE_SIZE = int(sizeof BOARD_TABLE / sizeof BOARD_TABLE[0]);

static bool Target_Same(const char* target, const char* name) {
    return target && name && strcmp(target, name) == 0;
}

int Target_Is(const char* name) { return Target_Same(BUILD_TARGET, name) ? 1 : 0; }

static const char* Target_Directory(const char* target) {
    for (int i = 0; i < BOARD_TABLE_SIZE; i++)
        for (const char* name : BOARD_TABLE[i].targets)
            if (Target_Same(target, name)) return BOARD_TABLE[i].directory;
    return nullptr;
}

void Target_SetupFor(Installer* installer, const char* target) {
    memset(installer->boardDir, 0, sizeof installer->boardDir);
    if (const char* directory = Target_Directory(target))
        snprintf(installer->boardDir, sizeof installer->boardDir, "%s", directory);
    snprintf(installer->serverPath, sizeof installer->serverPath, "/software/%s/%s-%s/",
             installer->boardDir, target, IMAGE_SET);
}

void Target_Setup(Installer* installer) { Target_SetupFor(installer, BUILD_TARGET); }

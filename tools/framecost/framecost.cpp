// framecost: paints FRAMES frames of one screen into the back buffer of a
// window on $DISPLAY, never presenting them, and prints the time per frame.
// Frames_Paint holds the whole measured work, so an instruction counter can
// be pointed at it alone (valgrind --toggle-collect=Frames_Paint).
//
// Usage: framecost PICTURE-DIR SCENE WIDTH HEIGHT FRAMES [OUT.png]
//   PICTURE-DIR  directory holding orvel-070/
//   SCENE        fill (one full-frame Surface_FillRect), menu, or progress
//                (the progress screen under the "Download complete" box)
//   OUT.png      the last frame painted, to look at
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/installer.h"

enum Scene { SCENE_FILL, SCENE_MENU, SCENE_PROGRESS };

static double Seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The Regions a frame registers are handed over by Screen_Update, which is
// not called here; drop them so every frame starts from the same lists.
static void Regions_Drop(Screen* screen) {
    DArray* regions = screen->regions;
    for (int i = 0; i < regions->count; i++) Region_Free(regions->items[i]);
    regions->count = 0;
}

__attribute__((noinline)) void Frames_Paint(Installer* installer, Scene scene, int frames) {
    Screen* screen = installer->screen;
    Surface* target = screen->target;
    for (int i = 0; i < frames; i++) {
        switch (scene) {
        case SCENE_FILL: Surface_FillRect(target, 0, 0, target->width - 1, target->height - 1, uint32_t(i)); break;
        case SCENE_MENU: MainScreen_Paint(installer); break;
        case SCENE_PROGRESS:
            MainScreen_Paint(installer);
            Screen_Message2(screen, "Download complete. Please wait while", "files are written out to devkit.");
            break;
        }
        Regions_Drop(screen);
    }
}

static bool Scene_Parse(const char* name, Scene* scene) {
    static const struct { const char* name; Scene scene; } SCENES[] = {
        {"fill", SCENE_FILL}, {"menu", SCENE_MENU}, {"progress", SCENE_PROGRESS}};
    for (const auto& s : SCENES) {
        if (strcmp(name, s.name) == 0) {
            *scene = s.scene;
            return true;
        }
    }
    return false;
}

int main(int argc, char** argv) {
    Scene scene = SCENE_FILL;
    if ((argc != 6 && argc != 7) || !Scene_Parse(argv[2], &scene) || chdir(argv[1]) != 0) {
        fprintf(stderr, "usage: framecost PICTURE-DIR fill|menu|progress WIDTH HEIGHT FRAMES [OUT.png]\n");
        return 2;
    }
    int width = atoi(argv[3]), height = atoi(argv[4]), frames = atoi(argv[5]);
    if (width < 1 || height < 1 || frames < 0) {
        fprintf(stderr, "framecost: bad size or frame count\n");
        return 2;
    }

    Installer installer{};
    Installer_Init(&installer);
    Target_Setup(&installer);
    Screen* screen = Screen_Alloc();
    screen->window = Screen_Open(0, 0, width, height);
    if (!screen->window) {
        fprintf(stderr, "framecost: no X server\n");
        Memory_Free(screen);
        return 1;
    }
    Screen_Init(screen);
    installer.screen = screen;
    Assets_Load(&installer);
    Overlay_SetIcon(installer.warningIcon);
    // Mid-download: the bar, the estimate, and no writer to look for.
    installer.state = scene == SCENE_PROGRESS ? STATE_DOWNLOADING : STATE_MENU;
    installer.totalBytes = 1000u << 20;
    installer.writtenBytes = 400u << 20;
    installer.etaSeconds = 407;

    double start = Seconds();
    Frames_Paint(&installer, scene, frames);
    double elapsed = Seconds() - start;
    printf("%s %dx%d: %d frames, %.3f ms/frame\n", argv[2], screen->target->width, screen->target->height,
           frames, frames ? elapsed * 1e3 / frames : 0.0);
    int status = 0;
    if (argc == 7 && Image_SavePng(screen->target, argv[6], true) != 0) {
        fprintf(stderr, "framecost: cannot write %s\n", argv[6]);
        status = 1;
    }

    Overlay_SetIcon(nullptr);
    Assets_Free(&installer);
    DArray_Free(installer.backStack, nullptr);
    Screen_Close(screen);
    return status;
}

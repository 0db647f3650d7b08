// A Screen built by hand over a sentinel-filled Surface, without X: fields
// as Screen_Init sets them, a zeroed DisplayWindow record only for its
// keyState (so Regions_EndFrame can run), and helpers to read Regions back.
#pragma once

#include <cstdlib>
#include <vector>

#include "ui/screen.h"

constexpr uint32_t HAND_SENTINEL = 0x5a3c7e19;

struct HandScreen {
    Screen* screen;

    HandScreen(int width, int height, uint32_t fill = HAND_SENTINEL) {
        screen = Screen_Alloc();
        screen->window = static_cast<DisplayWindow*>(calloc(1, sizeof(DisplayWindow)));
        screen->target = Surface_Create(width, height);
        for (int i = 0; i < width * height; i++) screen->target->pixels[i] = fill;
        screen->font = Font_CreateBuiltin();
        screen->regions = DArray_Create(16);
        screen->previousRegions = DArray_Create(16);
        screen->pressedId = -1;
        screen->clickedId = -1;
        screen->light = 0xD0D0D0;
        screen->base = 0x828282;
        screen->dark = 0x3C3C3C;
        screen->textWeight = 1;
        screen->borderWidth = 2;
        screen->farX = width;
        screen->farY = height;
    }
    ~HandScreen() {
        DArray_Free(screen->regions, Region_Free);
        DArray_Free(screen->previousRegions, Region_Free);
        Font_Free(screen->font);
        Surface_Free(screen->target);
        free(screen->window);
        Memory_Free(screen);
    }
    HandScreen(const HandScreen&) = delete;
    HandScreen& operator=(const HandScreen&) = delete;

    Screen* operator->() const { return screen; }
    operator Screen*() const { return screen; }

    std::vector<uint32_t> Pixels() const {
        const Surface* s = screen->target;
        return {s->pixels, s->pixels + s->width * s->height};
    }
    Region* RegionAt(int i) const { return static_cast<Region*>(screen->regions->items[i]); }
    Region* LastRegion() const { return RegionAt(screen->regions->count - 1); }

    // A press of button 1 at (x, y) as Screen_Update would report it.
    int ClickAt(int x, int y) {
        screen->pointerX = x;
        screen->pointerY = y;
        screen->clickedId = -1;
        screen->window->keyState[1] = 1;
        Regions_EndFrame(screen, 1);
        screen->window->keyState[1] = 0;
        return screen->clickedId;
    }
};

struct SurfaceDeleter {
    void operator()(Surface* s) const { Surface_Free(s); }
};

// A Surface of the same size as the hand-built target, filled with fill.
inline Surface* Hand_Filled(int width, int height, uint32_t fill = HAND_SENTINEL) {
    Surface* s = Surface_Create(width, height);
    for (int i = 0; i < width * height; i++) s->pixels[i] = fill;
    return s;
}

inline std::vector<uint32_t> Hand_Pixels(const Surface* s) {
    return {s->pixels, s->pixels + s->width * s->height};
}

inline uint32_t Hand_Pack(int x, int y) { return uint32_t(x) << 16 | (uint32_t(y) & 0xFFFF); }

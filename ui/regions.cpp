// Regions: clickable rectangles registered while a frame is drawn. After the
// frame is shown, the pointer is tested against them (last drawn wins, ids of
// 0 or less never take a click) and they pass to previousRegions sorted by id.
// A click is taken while button 1 is held at the end of a pass with a
// transition, or, for a tap whose release came in the same pass, where the
// press went down.
#include <climits>
#include <cstring>

#include "ui/screen.h"

static uint32_t Region_Pack(int x, int y) { return uint32_t(x) << 16 | (uint32_t(y) & 0xFFFF); }

Region* Region_Create(int id, int x0, int y0, int x1, int y1) {
    Region* region = static_cast<Region*>(Memory_Alloc(sizeof(Region)));
    region->id = id;
    region->topLeft = Region_Pack(x0, y0);
    region->bottomRight = Region_Pack(x1, y1);
    region->text = nullptr;
    return region;
}

void Region_SetText(const char* text, Region* region) {
    if (text == region->text) return;
    Memory_Free(region->text);
    region->text = nullptr;
    if (!text) return;
    region->text = static_cast<char*>(Memory_Alloc(REGION_TEXT_SIZE));
    // Longer texts are cut to what the buffer holds.
    size_t length = strnlen(text, REGION_TEXT_SIZE - 1);
    memcpy(region->text, text, length);
    region->text[length] = '\0';
}

void Region_Free(void* item) {
    Region* region = static_cast<Region*>(item);
    if (!region) return;
    Memory_Free(region->text);
    Memory_Free(region);
}

int Region_CompareId(const Region* a, const Region* b) {
    // Far-apart ids must not overflow into the wrong sign.
    long long difference = (long long)a->id - (long long)b->id;
    if (difference > INT_MAX) return INT_MAX;
    if (difference < INT_MIN) return INT_MIN;
    return int(difference);
}

// Edges are read back as unsigned 16-bit values, the pointer as unsigned
// 32-bit: a negative edge or pointer coordinate lands far right or below.
static bool Region_Contains(const Region* region, int32_t x, int32_t y) {
    uint32_t px = uint32_t(x), py = uint32_t(y);
    uint32_t x0 = region->topLeft >> 16, y0 = region->topLeft & 0xFFFF;
    uint32_t x1 = region->bottomRight >> 16, y1 = region->bottomRight & 0xFFFF;
    return x0 <= px && px < x1 && y0 <= py && py < y1;
}

static void Regions_HitTest(Screen* screen, int32_t x, int32_t y) {
    DArray* regions = screen->regions;
    for (int i = regions->count - 1; i >= 0; i--) {
        const Region* region = static_cast<const Region*>(regions->items[i]);
        if (region->id > 0 && Region_Contains(region, x, y)) {
            screen->clickedId = region->id;
            break;
        }
    }
    screen->pressedId = -1;
}

// Stable insertion sort by id into a fresh list; the Regions move, nothing is copied.
static void Regions_HandOver(Screen* screen) {
    DArray* regions = screen->regions;
    if (regions->count == 0) return;
    DArray_Free(screen->previousRegions, Region_Free);
    DArray* sorted = DArray_Create(regions->count);
    for (int i = 0; i < regions->count; i++) {
        Region* region = static_cast<Region*>(regions->items[i]);
        DArray_Push(sorted, region);
        int j = sorted->count - 1;
        while (j > 0 && Region_CompareId(static_cast<Region*>(sorted->items[j - 1]), region) > 0) {
            sorted->items[j] = sorted->items[j - 1];
            j--;
        }
        sorted->items[j] = region;
    }
    screen->previousRegions = sorted;
    regions->count = 0;
}

void Regions_EndFrame(Screen* screen, int transitionCode, ButtonTap tap) {
    if (!screen->regions) return;
    bool buttonHeld = screen->window && screen->window->keyState[1];
    if (buttonHeld && transitionCode != 0)
        Regions_HitTest(screen, screen->pointerX, screen->pointerY);
    else if (tap.seen)
        Regions_HitTest(screen, tap.x, tap.y);
    Regions_HandOver(screen);
}

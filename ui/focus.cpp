// Keyboard focus: one id among the Regions of the frame just shown, for
// boards with a keyboard and no pointer. Arrows go to the nearest Region whose
// centre lies that way (the distance along the way plus twice the distance
// across it, those within 45 degrees of the way before the others); Tab
// and Shift+Tab walk the ids in ascending order, wrapping round.
#include <cstdlib>

#include "ui/screen.h"

constexpr int FOCUS_MAX = 16;

struct Spot {
    int id;
    int x, y;  // centre, doubled so that it stays whole
};

static bool Ids_Contain(const int* ids, int n, int id) {
    for (int i = 0; i < n; i++)
        if (ids[i] == id) return true;
    return false;
}

// The first Region of each wanted id, in ascending id order as the list keeps them.
static int Focus_Spots(const Screen* screen, const int* ids, int n, Spot* spots) {
    const DArray* regions = screen->previousRegions;
    int count = 0;
    for (int i = 0; regions && i < regions->count && count < FOCUS_MAX; i++) {
        const Region* r = static_cast<const Region*>(regions->items[i]);
        if (r->id <= 0 || !Ids_Contain(ids, n, r->id)) continue;
        if (count > 0 && spots[count - 1].id == r->id) continue;
        spots[count].id = r->id;
        spots[count].x = int(r->topLeft >> 16) + int(r->bottomRight >> 16);
        spots[count].y = int(r->topLeft & 0xFFFF) + int(r->bottomRight & 0xFFFF);
        count++;
    }
    return count;
}

static int Spot_Index(const Spot* spots, int count, int id) {
    for (int i = 0; i < count; i++)
        if (spots[i].id == id) return i;
    return -1;
}

// The nearest spot in direction (dx, dy) from spot `from`; `from` itself when
// none lies that way. Spots within 45 degrees of the way come first.
static int Spot_Nearest(const Spot* spots, int count, int from, int dx, int dy) {
    int best = from;
    bool bestInLine = false;
    long bestCost = 0;
    for (int i = 0; i < count; i++) {
        int ax = spots[i].x - spots[from].x, ay = spots[i].y - spots[from].y;
        long along = long(ax) * dx + long(ay) * dy;
        if (i == from || along <= 0) continue;
        long across = labs(long(ax) * dy + long(ay) * dx);
        bool inLine = across <= along;
        long cost = along + 2 * across;
        if (best == from || (inLine && !bestInLine) || (inLine == bestInLine && cost < bestCost)) {
            best = i;
            bestInLine = inLine;
            bestCost = cost;
        }
    }
    return best;
}

bool Focus_Shown(const Screen* screen, const int* ids, int n) {
    Spot spots[FOCUS_MAX];
    int count = Focus_Spots(screen, ids, n, spots);
    return screen->focusId > 0 && Spot_Index(spots, count, screen->focusId) >= 0;
}

bool Focus_Navigate(Screen* screen, const int* ids, int n) {
    int key = screen->navKey;
    if (key == NAV_NONE) return false;
    Spot spots[FOCUS_MAX];
    int count = Focus_Spots(screen, ids, n, spots);
    if (count == 0) return false;
    int current = screen->focusId > 0 ? Spot_Index(spots, count, screen->focusId) : -1;
    if (current < 0) {
        screen->focusId = spots[0].id;
        return true;
    }
    int next;
    switch (key) {
        case NAV_TAB: next = (current + 1) % count; break;
        case NAV_BACKTAB: next = (current + count - 1) % count; break;
        case NAV_LEFT: next = Spot_Nearest(spots, count, current, -1, 0); break;
        case NAV_RIGHT: next = Spot_Nearest(spots, count, current, 1, 0); break;
        case NAV_UP: next = Spot_Nearest(spots, count, current, 0, -1); break;
        case NAV_DOWN: next = Spot_Nearest(spots, count, current, 0, 1); break;
        default: return false;
    }
    screen->focusId = spots[next].id;
    return true;
}

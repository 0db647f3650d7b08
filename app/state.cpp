// The installer's state machine. Each pass the step reads the clicked region
// id and the typed key, reacts, then does the current state's work; the
// animation step turns the waiting pictures; the reboot question ends a
// finished installation.
//
// The back stack remembers where the waiting (11, 12) and message (9, 10)
// states came from: push on entry, pop when left through their condition,
// drop when the user gives up.
//
// Boards with a keyboard and no pointer: on the menu the arrows and Tab move
// a focus ring over the tiles and the Update button, Enter or Space picks
// what it is on, as a click would; in a message state Enter or Space answers
// the box. The first key only shows the ring, so a stray Enter starts nothing.
#include <cstdint>

#include "app/installer.h"

namespace {

constexpr int KEY_ESCAPE = 27;
constexpr double ANIM_STEP = 0.35;
constexpr double ANIM_HOLD_LAST = 0.45;  // frame 2 stays 0.35 + 0.45 s

void Back_Push(Installer* installer) {
    DArray_Push(installer->backStack, reinterpret_cast<void*>(intptr_t(installer->state)));
}

void Back_Pop(Installer* installer) {
    DArray* stack = installer->backStack;
    if (stack->count > 0) {
        stack->count--;
        installer->state = int32_t(reinterpret_cast<intptr_t>(stack->items[stack->count]));
    } else {
        installer->state = STATE_START;
    }
}

void Back_Drop(Installer* installer) {
    if (installer->backStack->count > 0) installer->backStack->count--;
}

// The Escape rule of the waiting states: give up and go back to the menu.
void Wait_Escape(Installer* installer, int key) {
    if (key != KEY_ESCAPE) return;
    Back_Drop(installer);
    installer->state = STATE_MENU;
}

void State_Work(Installer* installer, int key) {
    switch (installer->state) {
    case STATE_START: installer->state = STATE_MENU; break;
    case STATE_BEGIN_DOWNLOAD:
        if (Download_Start(installer) == 0) {
            installer->logBytes = -1;
            installer->state = STATE_DOWNLOADING;
        }
        break;
    case STATE_DOWNLOADING: Progress_Monitor(installer); break;
    case STATE_TAKE_OUT_CARD:
        if (!Card_Present()) {
            Back_Drop(installer);
            installer->state = STATE_MENU;
        }
        break;
    case STATE_WAIT_NETWORK:
        if (Update_Check(installer)) Back_Pop(installer);
        Wait_Escape(installer, key);
        break;
    case STATE_WAIT_CARD:
        if (Card_Present()) Back_Pop(installer);
        Wait_Escape(installer, key);
        break;
    default: break;
    }
}

// A tile click: start the download at once, or explain why it cannot be.
// Returns whether the state's work is still to be done in this pass.
bool Tile_Choose(Installer* installer, int id) {
    installer->selectedIndex = id - 1;
    const CatalogueEntry& entry = CATALOGUE[installer->selectedIndex];
    if (entry.archiveName) {
        installer->state = STATE_BEGIN_DOWNLOAD;
        return true;
    }
    Back_Push(installer);
    installer->state = entry.group == 1 && installer->selectedIndex != 2 ? STATE_DEMO : STATE_NOT_AVAILABLE;
    return false;
}

bool Key_Picks(const Screen* screen) { return screen->navKey == NAV_ENTER || screen->navKey == NAV_SPACE; }

// The region id the keyboard chose in this pass, -1 when none (the ring may have moved).
int Keyboard_Choice(Installer* installer) {
    Screen* screen = installer->screen;
    if (screen->navKey == NAV_NONE) return -1;
    if (installer->state == STATE_NOT_AVAILABLE || installer->state == STATE_DEMO)
        return Key_Picks(screen) ? MESSAGE_BOX_ID : -1;
    if (installer->state != STATE_MENU) return -1;
    static const int FOCUSABLE[] = {1, 2, 3, UPDATE_BUTTON_ID};
    static_assert(CATALOGUE_SIZE == 3, "the focusable tiles are 1 to CATALOGUE_SIZE");
    constexpr int n = int(sizeof FOCUSABLE / sizeof FOCUSABLE[0]);
    if (Key_Picks(screen) && Focus_Shown(screen, FOCUSABLE, n)) return screen->focusId;
    Focus_Navigate(screen, FOCUSABLE, n);
    return -1;
}

}  // namespace

void State_Step(Installer* installer) {
    Screen* screen = installer->screen;
    int id = screen->clickedId;
    int key = screen->keyChar;
    if (id == -1) id = Keyboard_Choice(installer);
    if (id == UPDATE_BUTTON_ID) {
        Screen_Message(screen, "Updating software, please stand by!");
        Screen_Update(screen, 0.05);
        Update_Run(installer);
        installer->state = STATE_QUIT;
        return;
    }
    if (id == MESSAGE_BOX_ID) {
        // In state 3 the box says the card is still being written: leaving
        // now would abandon the job and let a second one write the card too.
        if (installer->state != STATE_DOWNLOADING) Back_Pop(installer);
    } else if (id == -1) {
        if (key == KEY_ESCAPE && installer->state == STATE_MENU) {
            installer->state = STATE_QUIT;
            return;
        }
    } else if (id >= 1 && id <= CATALOGUE_SIZE) {
        if (!Tile_Choose(installer, id)) return;
    } else {
        installer->selectedIndex = -1;
    }
    State_Work(installer, key);
}

void State_Animate(Installer* installer) {
    double now = Time_Now();
    if (installer->state <= STATE_DEMO || now - installer->animTime <= ANIM_STEP) return;
    installer->animFrame = installer->animFrame >= ANIM_FRAMES - 1 ? 0 : installer->animFrame + 1;
    if (installer->animFrame == ANIM_FRAMES - 1) now += ANIM_HOLD_LAST;
    installer->animTime = now;
}

int State_AskReboot(Installer* installer) {
    Screen* screen = installer->screen;
    MainScreen_Paint(installer);
    Screen_Update(screen, 0.01);
    int answer = Dialog_Run(screen, "Installation Complete. Press OK to reboot devkit.", 2, "OK", "Cancel");
    // Only the user's "OK" reboots: a question that could not be shown (-1) is no answer.
    if (answer == 0) return 1;
    installer->state = STATE_START;
    return 0;
}

// The installer's state machine: input by region id, the work of each state,
// the waiting animations and the reboot question.
#include "app/installer.h"

void State_Step(Installer* installer) {
    Screen* screen = installer->screen;
    if (installer->state == STATE_START) {
        installer->state = STATE_MENU;
    } else if (installer->state == STATE_MENU && screen && screen->keyChar == 27) {
        installer->state = STATE_QUIT;
    }
}

void State_Animate(Installer*) {}

int State_AskReboot(Installer*) { return 0; }

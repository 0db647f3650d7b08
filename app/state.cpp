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
#include <cstdio>
#include <initializer_list>

#include "app/installer.h"

namespace {

constexpr int KEY_ESCAPE = 27;
constexpr double ANIM_STEP = 0.35;
constexpr double ANIM_HOLD_LAST = 0.45;  // frame 2 stays 0.35 + 0.45 s
constexpr const char* STOP_QUESTION = "Stop the installation? The card will not start until an image is written again.";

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

void Wait_Enter(Installer* installer, int state) {
    Back_Push(installer);
    installer->animFrame = 0;
    installer->state = state;
    installer->animTime = Time_Now();
}

// Tells the user that the job failed (and keeps the text in jobError); the
// monitor has told the journal. The job has stopped everything by then, so
// nothing runs on while the dialog waits.
void Job_Fail(Installer* installer, const char* message) {
    snprintf(installer->jobError, sizeof installer->jobError, "%s", message);
    if (installer->screen) Dialog_Run(installer->screen, message, 1, "OK");
}

void Start_Work(Installer* installer, int, double) { installer->state = STATE_MENU; }

void Begin_Work(Installer* installer, int, double now) {
    switch (Download_Start(installer, now)) {
    case DOWNLOAD_STARTED: installer->state = STATE_DOWNLOADING; break;
    case DOWNLOAD_NO_CARD: Wait_Enter(installer, STATE_WAIT_CARD); break;
    case DOWNLOAD_NO_NETWORK: Wait_Enter(installer, STATE_WAIT_NETWORK); break;
    default: break;  // no usable selection: tried again in the next pass
    }
}

// Escape on the progress screen asks first; a stopped job stops beside the
// frame loop (the screen stays alive) and ends failed, as any other failure.
// While the question is up the job is paused: its clocks stand still, so the
// wait is never taken for a stall or a silent server.
void Stop_Ask(Installer* installer, double now) {
    Job* job = installer->job;
    // the question needs a window to be asked in
    if (!job || !installer->screen || !installer->screen->window) return;
    JobProgress progress;
    Job_Progress(job, now, &progress);
    if (progress.phase == JOB_STOPPING) return;
    double asked = Time_Now();
    Job_Pause(job, now);
    int answer = Dialog_Run(installer->screen, STOP_QUESTION, 2, "Stop", "Continue");
    now += Time_Now() - asked;
    Job_Continue(job, now);
    if (answer == 0) Job_Cancel(job, "The installation was stopped. Install again before using the card.", now);
}

void Downloading_Work(Installer* installer, int key, double now) {
    if (key == KEY_ESCAPE) Stop_Ask(installer, now);
    int result = Progress_Monitor(installer, now);
    if (result == JOB_RUNNING) return;
    int index = installer->selectedIndex;
    installer->selectedIndex = -1;
    if (result == JOB_SUCCEEDED && index >= 0 && index < CATALOGUE_SIZE) {
        Job_Free(installer->job);
        installer->job = nullptr;
        installer->state = CATALOGUE[index].offersReboot ? STATE_REBOOT_OFFER : STATE_TAKE_OUT_CARD;
        return;
    }
    // the progress screen as the job left it, under the dialog (where there
    // is a window and the pictures to draw it with)
    installer->writerBusy = 0;
    if (installer->screen && installer->screen->window && installer->logoImage) {
        MainScreen_Paint(installer);
        Screen_Update(installer->screen, 0.01);
    }
    char message[WGET_LINE_SIZE] = "The download did not start. Try again.";
    if (installer->job) {
        JobProgress progress;
        Job_Progress(installer->job, now, &progress);
        snprintf(message, sizeof message, "%s", progress.message);
    }
    Job_Free(installer->job);
    installer->job = nullptr;
    installer->writerBusy = 0;
    installer->state = STATE_START;
    Job_Fail(installer, message);
}

void TakeOut_Work(Installer* installer, int, double) {
    if (Card_Present()) return;
    Back_Drop(installer);
    installer->state = STATE_MENU;
}

void WaitNetwork_Work(Installer* installer, int key, double) {
    if (Update_Check(installer)) Back_Pop(installer);
    Wait_Escape(installer, key);
}

void WaitCard_Work(Installer* installer, int key, double) {
    if (Card_Present()) Back_Pop(installer);
    Wait_Escape(installer, key);
}

// An update that ran ends the installer, for the launcher to start the new
// one; one that did not says why, and the menu is back.
void Updating_Work(Installer* installer, int, double) {
    int status = 0;
    if (!Update_Step(installer, &status)) return;
    if (status == 0) {
        installer->state = STATE_UPDATED;
        return;
    }
    installer->state = STATE_MENU;
    if (installer->screen) Dialog_Run(installer->screen, installer->updateError, 1, "OK");
}

typedef void (*StateWork)(Installer* installer, int key, double now);

struct StateRow {
    int state;
    StateInfo info;
    StateWork work;  // null: nothing to do
};

// Every state: its screen, its frame delay, whether it animates, its work.
const StateRow STATES[] = {
    {STATE_START, {VIEW_HEADER, 0, false}, Start_Work},
    {STATE_MENU, {VIEW_MENU, 0, false}, nullptr},
    {STATE_BEGIN_DOWNLOAD, {VIEW_HEADER, 0, false}, Begin_Work},
    {STATE_DOWNLOADING, {VIEW_PROGRESS, 0.25, false}, Downloading_Work},
    {STATE_REBOOT_OFFER, {VIEW_MENU, 0, false}, nullptr},
    {STATE_QUIT, {VIEW_HEADER, 0, false}, nullptr},
    {STATE_TAKE_OUT_CARD, {VIEW_TAKE_OUT_CARD, 0.05, false}, TakeOut_Work},
    {STATE_NOT_AVAILABLE, {VIEW_MENU, 0, false}, nullptr},
    {STATE_DEMO, {VIEW_MENU, 0, false}, nullptr},
    {STATE_WAIT_NETWORK, {VIEW_WAIT_NETWORK, 0.05, true}, WaitNetwork_Work},
    {STATE_WAIT_CARD, {VIEW_WAIT_CARD, 0.05, true}, WaitCard_Work},
    {STATE_UPDATING, {VIEW_UPDATING, 0.05, false}, Updating_Work},
    {STATE_UPDATED, {VIEW_UPDATING, 0, false}, nullptr},
};

const StateRow* State_Row(int state) {
    for (const StateRow& row : STATES)
        if (row.state == state) return &row;
    return nullptr;
}

void State_Work(Installer* installer, int key, double now) {
    const StateRow* row = State_Row(installer->state);
    if (row && row->work) row->work(installer, key, now);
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

void State_Step(Installer* installer, double now) {
    Screen* screen = installer->screen;
    int id = screen->clickedId;
    int key = screen->keyChar;
    if (id == -1) id = Keyboard_Choice(installer);
    if (installer->state == STATE_UPDATING) {
        // nothing on the screen behind the message is there to be used
        State_Work(installer, 0, now);
        return;
    }
    if (id == UPDATE_BUTTON_ID) {
        // no update offered: the button was not there to be clicked
        if (Update_Start(installer) == 0) installer->state = STATE_UPDATING;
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
    State_Work(installer, key, now);
}

const StateInfo* State_Info(int state) {
    static const StateInfo NONE = {VIEW_HEADER, 0, false};
    const StateRow* row = State_Row(state);
    return row ? &row->info : &NONE;
}

void State_Animate(Installer* installer) {
    double now = Time_Now();
    if (!State_Info(installer->state)->animates || now - installer->animTime <= ANIM_STEP) return;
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

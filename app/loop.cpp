// Start-up, the frame loop and shut-down.
//
// One pass: paint the whole frame, present it and wait for input for at most
// frameDelay (or until the job has something: its descriptors are waited on
// with the X connection), act on the click or key, step the job, turn the
// animations, stretch the delay.
// The delay grows towards 5 s unless the painter resets it, so an idle menu
// sleeps in select almost all the time; any input ends the wait at once.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "app/installer.h"

constexpr double FRAME_DELAY_START = 0.05;
constexpr double FRAME_DELAY_CAP = 5.0;
constexpr int FIRST_ANIM_FRAME = 2;
constexpr double ANNOUNCEMENT_WAIT = 1.0;

void Installer_Init(Installer* installer) {
    memset(installer, 0, sizeof *installer);
    installer->state = STATE_START;
    installer->frameDelay = FRAME_DELAY_START;
    installer->selectedIndex = -1;
    installer->animFrame = FIRST_ANIM_FRAME;
    installer->animTime = Time_Now();
    installer->backStack = DArray_Create(16);
}

double FrameDelay_Next(double frameDelay) {
    if (frameDelay < FRAME_DELAY_CAP) {
        double grown = 1.5 * frameDelay;
        return 0.05 + grown;
    }
    return FRAME_DELAY_CAP;
}

static bool Installer_Start(Installer* installer) {
    Target_Setup(installer);
    Screen* screen = Screen_Alloc();
    screen->window = Screen_Open(0, 0, -1, -1);
    if (!screen->window) {
        Memory_Free(screen);
        fputs("Could not connect to X server!?\n", stderr);
        return false;
    }
    Screen_Init(screen);
    installer->state = STATE_START;
    installer->screen = screen;
    Assets_Load(installer);
    Overlay_SetIcon(installer->warningIcon);
    installer->animFrame = FIRST_ANIM_FRAME;
    installer->backStack->count = 0;
    installer->animTime = Time_Now();
    return true;
}

// TERM, INT and HUP end the program as a failure does: the job is stopped
// first (its writer never writes the image's first MiB), never left writing
// unwatched. The handler only notes the signal and wakes the loop, or the
// dialog that is up, which then ends unanswered.
static volatile sig_atomic_t stopSignal = 0;
static int wakeFds[2] = {-1, -1};

static void Stop_Note(int signal) {
    stopSignal = signal;
    if (wakeFds[1] >= 0) {
        ssize_t ignored = write(wakeFds[1], "!", 1);
        (void)ignored;
    }
}

static void Signals_Catch() {
    if (wakeFds[0] < 0 && pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) wakeFds[0] = wakeFds[1] = -1;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = Stop_Note;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
    Dialog_StopOn(&stopSignal, wakeFds[0]);
    // a launcher that went away must not take us down with a job running
    signal(SIGPIPE, SIG_IGN);
}

static bool Stop_Asked(Installer* installer) {
    if (!stopSignal) return false;
    fprintf(stderr, "Stopped by signal %d\n", int(stopSignal));
    Job_Cancel(installer->job, "Stopped", Time_Now());
    return true;
}

// Runs passes until the user quits (1), accepts the reboot question (0) or
// an update has run (EXIT_UPDATED).
static int Installer_Loop(Installer* installer) {
    Signals_Catch();
    for (;;) {
        // A state that keeps its own pace (the waiting animations, a job)
        // resets the delay in every pass, so the growth never accumulates.
        double paced = State_Info(installer->state)->frameDelay;
        if (paced > 0) installer->frameDelay = paced;
        MainScreen_Paint(installer);
        int fds[8];
        double wait = installer->frameDelay, jobWait = -1;
        int n = Installer_Wants(installer, fds, 7, &jobWait);
        if (installer->state == STATE_UPDATING) n += Update_Wants(installer, fds + n, 7 - n, &jobWait);
        if (wakeFds[0] >= 0) fds[n++] = wakeFds[0];
        if (jobWait >= 0 && jobWait < wait) wait = jobWait;
        // the menu shows the announcement, which is read again once a second
        if (State_Info(installer->state)->view == VIEW_MENU && wait > ANNOUNCEMENT_WAIT) wait = ANNOUNCEMENT_WAIT;
        Screen_Update(installer->screen, wait, fds, n);
        if (Stop_Asked(installer)) return 1;
        State_Step(installer, Time_Now());
        if (Stop_Asked(installer)) return 1;
        State_Animate(installer);
        installer->frameDelay = FrameDelay_Next(installer->frameDelay);
        if (installer->state == STATE_REBOOT_OFFER) {
            // Paints and presents once more, then asks; Cancel goes back to state 0.
            if (State_AskReboot(installer)) return 0;
            if (Stop_Asked(installer)) return 1;
        } else if (installer->state == STATE_QUIT) {
            return 1;
        } else if (installer->state == STATE_UPDATED) {
            return EXIT_UPDATED;
        }
    }
}

static void Installer_Stop(Installer* installer) {
    Job_Free(installer->job);
    installer->job = nullptr;
    remove(PROGRESS_PIPE);
    Screen_Close(installer->screen);
    installer->screen = nullptr;
    Memory_Free(installer->latestText);
    installer->latestText = nullptr;
    Assets_Free(installer);
    DArray_Free(installer->backStack, nullptr);
    installer->backStack = nullptr;
}

static int Installer_Return(int status) {
    printf("Returning %i\n", status);
    fflush(stdout);  // the launcher reads us through a pipe
    return status;
}

int Installer_Main() {
    static Installer installer;
    Installer_Init(&installer);
    if (!Installer_Start(&installer)) {
        DArray_Free(installer.backStack, nullptr);
        return Installer_Return(1);
    }
    int status = Installer_Loop(&installer);
    Installer_Stop(&installer);
    return Installer_Return(status);
}

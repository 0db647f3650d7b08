// The installer: start-up, frame loop and shut-down, the catalogue and build
// target, the state machine, the main screen, the download-and-write job, its
// progress monitor and the self-update.
//
// One Installer record per process holds all of its state; every operation
// here takes it by pointer. Start reading here, then Installer_Main
// (app/loop.cpp: start-up, the frame loop, shut-down) and the state table
// (app/state.cpp). What this build is lives in app/config.cpp (the board
// table, the catalogue); app/assets.cpp loads the pictures,
// app/mainscreen.cpp paints each state's screen, app/download.cpp checks the
// card and the network and starts the job, app/monitor.cpp steps it and
// copies its progress for the painter, app/update.cpp is the self-update.
// The download-and-write job is a library of its own (job/job.h) that the
// state machine starts, steps with the pass's time, pauses and cancels; the
// installer sees only its API, never its record.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/darray.h"
#include "gfx/surface.h"
#include "ui/screen.h"
#include "job/blockmap.h"
#include "job/fetch.h"
#include "job/job.h"
#include "job/signature.h"
#include "job/verify.h"

// State numbers; 4 and 5 are not used.
constexpr int STATE_START = 0;
constexpr int STATE_MENU = 1;
constexpr int STATE_BEGIN_DOWNLOAD = 2;
constexpr int STATE_DOWNLOADING = 3;
constexpr int STATE_REBOOT_OFFER = 6;
constexpr int STATE_QUIT = 7;
constexpr int STATE_TAKE_OUT_CARD = 8;
constexpr int STATE_NOT_AVAILABLE = 9;
constexpr int STATE_DEMO = 10;
constexpr int STATE_WAIT_NETWORK = 11;
constexpr int STATE_WAIT_CARD = 12;
// The update runs beside the frame loop; its screen is the menu with the
// message, and the loop ends when it has.
constexpr int STATE_UPDATING = 13;
// The update has run: the loop ends with EXIT_UPDATED, and the launcher
// starts the installer again (the new one).
constexpr int STATE_UPDATED = 14;
constexpr int EXIT_UPDATED = 3;

// Region ids the application registers besides the tiles (index + 1).
constexpr int UPDATE_BUTTON_ID = 10003;
constexpr int MESSAGE_BOX_ID = MESSAGE_BOX_REGION;

constexpr int CATALOGUE_SIZE = 3;
constexpr int LABEL_SIZE = 32;
constexpr int ANIM_FRAMES = 3;
constexpr int PROGRESS_NOTE_SIZE = 96;

struct CatalogueEntry {
    const char* archiveName;  // null: cannot be installed
    const char* iconName;
    char label[LABEL_SIZE];
    Surface* icon;      // owned, loaded by Assets_Load
    Surface* greyIcon;  // owned
    int32_t offersReboot;
    int32_t group;
};

struct BoardRow {
    const char* targets[3];  // unused names are null
    const char* directory;
};

// The built-in tables (app/config.cpp, with the build settings).
extern CatalogueEntry CATALOGUE[CATALOGUE_SIZE];
extern const BoardRow BOARD_TABLE[];
extern const int BOARD_TABLE_SIZE;

struct Installer {
    // start-up and loop
    Screen* screen;
    int32_t state;
    double frameDelay;

    // build target and pictures
    char boardDir[16];
    char serverPath[500];
    Surface* logoImage;
    Surface* bannerImage;
    Surface* warningIcon;
    Surface* lanPictures[ANIM_FRAMES];
    Surface* cardPictures[ANIM_FRAMES];
    Surface* tipPictures[ANIM_FRAMES];

    // state machine
    DArray* backStack;  // of state numbers stored in the slots
    int32_t selectedIndex;
    int32_t animFrame;
    double animTime;

    // download-and-write job (job/): the installer only starts and steps it
    char* latestText;      // the announcement's first line; null: none (the network is down)
    double latestReadAt;   // when it was last read (Time_Now); 0: never
    double builtinVersion;
    double announcedVersion;
    Job* job;                       // the running job; null when none
    char decodeCommand[96];         // the decode stage, chosen by the first job; "" until then
    char jobError[WGET_LINE_SIZE];  // the last failure of a job told to the user, "" when none
    // what the progress screen shows, copied from the job in every pass
    uint64_t totalBytes;    // the image's decompressed size; 0: unknown
    uint64_t writtenBytes;  // the writer's count
    uint32_t etaSeconds;
    int32_t verifying;      // the card is being read back
    uint64_t verifyBytes;   // read back so far, of totalBytes
    uint32_t verifyEta;
    int32_t writerBusy;     // the job's writer is still at work
    int32_t jobPhase;       // the job's phase (JOB_...) in the last pass
    int32_t downloadDone;   // wget's log has the download's end: the rest is the writer's
    char progressNote[PROGRESS_NOTE_SIZE];  // what is known and awaited, "" when the bar says it all
    // With a block map the bar counts each byte by its cost (the monitor's
    // weights): barDone of barTotal while writing, verifyBytes of
    // verifyTotal while reading back. 0 totals: writtenBytes and verifyBytes
    // of totalBytes.
    uint64_t barDone;
    uint64_t barTotal;
    uint64_t verifyTotal;

    // self-update in progress (update.cpp); null when none
    struct UpdateRun* update;
    char updateError[WGET_LINE_SIZE];  // why the last update failed, "" when it did not
};

// Start-up, loop and shut-down; returns the exit status (0: reboot asked).
int Installer_Main();
// Fills a fresh record with the initial values (no window, no pictures).
void Installer_Init(Installer* installer);
// The frame-delay rule applied at the end of every pass.
double FrameDelay_Next(double frameDelay);

// Build target and assets.
int Target_Is(const char* name);
void Target_Setup(Installer* installer);
// Target_Setup for another target name (BUILD_TARGET is fixed per build).
void Target_SetupFor(Installer* installer, const char* target);
void Assets_Load(Installer* installer);
void Assets_Free(Installer* installer);
void Icon_MakeGrey(Surface* surface);

// State machine. Each state's row says which screen the painter shows, the
// frame delay it keeps (0: the delay grows towards 5 s) and whether the
// animation turns in it.
enum View { VIEW_HEADER, VIEW_MENU, VIEW_PROGRESS, VIEW_TAKE_OUT_CARD, VIEW_WAIT_NETWORK, VIEW_WAIT_CARD, VIEW_UPDATING };
struct StateInfo {
    View view;
    double frameDelay;
    bool animates;
};
const StateInfo* State_Info(int state);
// One pass's state step at now (Time_Now's clock): the job is stepped with it.
void State_Step(Installer* installer, double now);
void State_Animate(Installer* installer);
int State_AskReboot(Installer* installer);

// Main screen.
void MainScreen_Paint(Installer* installer);

// The download-and-write job, as the installer drives it. Download_Start
// checks the card and the network and starts the job; it changes no state
// (the state machine does, from its answer).
constexpr int DOWNLOAD_STARTED = 0;
constexpr int DOWNLOAD_NO_CARD = 1;
constexpr int DOWNLOAD_NO_NETWORK = 2;
constexpr int DOWNLOAD_NO_SELECTION = 3;
// The network check: 5 while the announcement's first line is there (it is
// read again at most once a second), 0 when not; also sets the two versions
// (announcedVersion 0 for a text that is no version).
int Update_Check(Installer* installer);
int Download_Start(Installer* installer, double now);
// Steps the running job once at now and copies what the screen shows:
// JOB_RUNNING, JOB_SUCCEEDED, or JOB_FAILURE with the text in the job's
// progress (Job_Progress's message).
int Progress_Monitor(Installer* installer, double now);
// Copies a job's progress into what the painter reads.
void Progress_Show(Installer* installer, const JobProgress* progress);
// What the progress screen says of a job while its bar cannot: what it waits
// for, what has come, how long nothing has; "" when the bar says it all.
void Progress_Note(const JobProgress* progress, char* note, size_t size);
// The descriptors the frame loop waits on for the job (and the update), and
// the longest wait before they must be stepped; returns the count.
int Installer_Wants(const Installer* installer, int* fds, int max, double* timeout);

// Self-update.
bool Update_IsOffered(const Installer* installer);
// Starts the update (0), or -1 when none is offered.
int Update_Start(Installer* installer);
int Update_Step(Installer* installer, int* status);
// Update_Step: 0 while it runs, 1 when it has ended, with the status in
// *status: 0 when update.sh ran and succeeded, else nonzero with the text to
// show in installer->updateError.
// Start and steps until the end; the status, or 0 when nothing was run.
int Update_Run(Installer* installer);
// The descriptor a running update's child writes to (the fetches), and how
// soon it must be stepped; the count of descriptors.
int Update_Wants(const Installer* installer, int* fds, int max, double* timeout);
// 1 when the announced text, trailing white space dropped, is digits with at
// most one point, starting and ending with a digit; the text goes to out.
// A version is at most VERSION_SIZE - 1 characters; a longer text is none.
constexpr size_t VERSION_SIZE = 16;
int Version_Text(const char* latest, char* out, size_t size);

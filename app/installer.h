// The installer: start-up, frame loop and shut-down, the catalogue and build
// target, the state machine, the main screen, the download-and-write job, its
// progress monitor and the self-update.
//
// One Installer record per process holds all of its state; every operation
// here takes it by pointer. Start reading at Installer_Main (app/loop.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/darray.h"
#include "gfx/surface.h"
#include "ui/screen.h"
#include "job/job.h"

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

// Region ids the application registers besides the tiles (index + 1).
constexpr int UPDATE_BUTTON_ID = 10003;
constexpr int MESSAGE_BOX_ID = MESSAGE_BOX_REGION;

constexpr int CATALOGUE_SIZE = 3;
constexpr int LABEL_SIZE = 32;
constexpr int ANIM_FRAMES = 3;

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

    // download-and-write job
    char* latestText;
    double builtinVersion;
    double announcedVersion;
    uint64_t totalBytes;    // the image's decompressed size; 0: unknown
    uint64_t writtenBytes;  // swallow's count
    uint32_t etaSeconds;
    FILE* pipeline;
    FILE* progressPipe;
    double downloadStart;
    int32_t pipelinePid;           // the pipeline's shell, leader of its own process group; 0: none
    char jobDir[32];               // the job's private directory (stage status files), "" when none
    char decodeCommand[96];        // the decode stage, chosen at the first job; "" until then
    char jobError[WGET_LINE_SIZE]; // the last failure of a job told to the user, "" when none

    // signed digest list and card verifier
    char listDigest[65];            // the image's line in the signed SHA256SUMS; "" when there is none
    struct CardVerify* cardVerify;  // the read-back in progress (verify.cpp); null when none
    uint64_t verifyBytes;           // read back so far, of totalBytes
    uint32_t verifyEta;
    double verifyStart;

    // progress monitor
    int64_t logLength;
    int64_t logBytes;
    WgetLog wgetLog;       // the log's unfinished last line, kept across reads and passes
    int32_t logHeaderRead; // the log's first lines have been checked
    int64_t logNewest;     // newest progress read since the log phase last took one; 0: none
    int32_t logDone;       // a log line said that the download has ended
    double lastActivity;   // when the log or the count last moved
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

// State machine.
void State_Step(Installer* installer);
void State_Animate(Installer* installer);
int State_AskReboot(Installer* installer);

// Main screen.
void MainScreen_Paint(Installer* installer);

// Download-and-write job.
int Card_Present();
int Update_Check(Installer* installer);
int Download_Start(Installer* installer);
// The card's size in bytes (a block device's, or the file's); 0 when unknown.
uint64_t Card_Size();
// 1 while the running job's writer (its dd stage) is still at work; asks no
// other process, so any other dd on the board is no concern of the job's.
int Job_WriterRunning(const Installer* installer);

// The pipeline's decode stage: xzcat on every core with a memory cap where
// the board's xz decodes in threads, else plain xzcat (decode.cpp).
uint64_t Decode_MemoryCap();
void Decode_Choose(char* command, size_t size, uint64_t memoryCap);

// Digest-list check: before the write, fetches SHA256SUMS and its minisign
// signature from the image's directory into the job's directory, verifies it
// with the build's key and keeps the image's line in listDigest. 0 when the
// job may go on (listDigest "" when the server has no list and none is
// required); -1 with the text to show when the image is refused.
int DigestList_Check(Installer* installer, const char* archiveName, char* message, size_t size);
// The digest for name in a sha256sum-format list (lower-case hex into hex);
// 1 found, 0 no line for name, -1 a list that is not one (two lines for the
// name that disagree, a NUL byte) or a name no line can carry. Lines of any
// other form, long ones too, are passed over.
int DigestList_Find(const char* text, size_t length, const char* name, char hex[65]);

// Card verifier: reads [8 MiB, 8 MiB + size) of the card back, past the page
// cache, and compares it with the digests swallow took of the stream
// (digestPath, swallow -d) of its bytes. Verify_Start returns 0, or -1 with a message.
int Verify_Start(Installer* installer, const char* digestPath, uint64_t bytes, char* message, size_t size);
// Reads for up to seconds; 0 while there is more, 1 when the card holds the
// stream, -1 with the text to show when it does not (or cannot be read).
int Verify_Step(Installer* installer, double seconds, char* message, size_t size);
void Verify_Free(Installer* installer);
// The stream's SHA-256 as swallow recorded it; 0 when there is none.
int Stream_Digest(const char* digestPath, char hex[65]);
// Zeroes the first MiB of the image at 8 MiB, so that a card that did not keep
// the image never boots half of it. 0 when done.
int Card_MakeUnbootable();

// Progress monitor.
void Progress_Monitor(Installer* installer);

// Self-update.
bool Update_IsOffered(const Installer* installer);
int Update_Run(Installer* installer);
// 1 when the announced text, trailing white space dropped, is digits with at
// most one point, starting and ending with a digit; the text goes to out.
int Version_Text(const char* latest, char* out, size_t size);
// 0 when signaturePath is a valid minisign signature of filePath by the key
// (base64 public-key line) whose trusted comment names fileName; else -1.
int Signature_Verify(const char* publicKeyLine, const char* filePath, const char* signaturePath,
                     const char* fileName);

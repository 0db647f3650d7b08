// Self-update: offered when the board announces a newer version than ours.
// The archive updater-VERSION.txz and its minisign signature are fetched into
// a private directory under /tmp, the signature is checked against the build's
// UPDATE_PUBLIC_KEY, and only then is the archive unpacked and its update.sh run.
// The announced text reaches a command line only after Version_Text accepted it.
#include <fcntl.h>
#include <ftw.h>
#include <inttypes.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/installer.h"
#include "build_config.h"

int Version_Text(const char* latest, char* out, size_t size) {
    if (!latest || size == 0) return 0;
    size_t length = strlen(latest);
    while (length > 0 && isspace(static_cast<unsigned char>(latest[length - 1]))) length--;
    if (length == 0 || length >= size) return 0;
    int points = 0;
    for (size_t i = 0; i < length; i++) {
        char c = latest[i];
        if (c == '.') {
            points++;
        } else if (c < '0' || c > '9') {
            return 0;
        }
    }
    if (points > 1 || latest[0] == '.' || latest[length - 1] == '.') return 0;
    memcpy(out, latest, length);
    out[length] = 0;
    return 1;
}

bool Update_IsOffered(const Installer* installer) {
    char version[VERSION_SIZE];
    if (!installer->latestText || UPDATE_PUBLIC_KEY[0] == 0) return false;
    if (!Version_Text(installer->latestText, version, sizeof version)) return false;
    return installer->builtinVersion < installer->announcedVersion;
}

namespace {

// The fetches (the archive, then its signature) share one deadline, and each
// is cut at its cap while it comes in: a server that trickles or sends a
// huge file holds nothing up and fills nothing. wget's -T still ends a
// silence early.
constexpr double UPDATE_SILENCE_SECONDS = 15.0;
constexpr double UPDATE_FETCH_SECONDS = 60.0;
constexpr uint64_t UPDATE_ARCHIVE_LIMIT = 16 << 20;
// The unpack and update.sh, each; then TERM, and KILL after the grace.
constexpr double UPDATE_RUN_SECONDS = 300.0;
constexpr double UPDATE_STOP_GRACE = 2.0;

// The update runs in steps beside the frame loop: the two fetches, the
// signature check, the unpack, update.sh; each a child the loop looks at.
enum UpdatePhase { UPDATE_ARCHIVE, UPDATE_SIGNATURE, UPDATE_UNPACK, UPDATE_SCRIPT, UPDATE_ENDED };

}  // namespace

struct UpdateRun {
    UpdatePhase phase;
    Process child;
    int file;  // what the fetch writes into; -1 when none
    uint64_t got;
    double fetchDeadline;
    double runDeadline;  // of the unpack or update.sh
    ProcessStop stop;    // of the unpack or update.sh past its time
    char url[600];
    char directory[32];
    char name[64];
    char message[WGET_LINE_SIZE];
    int status;
};

namespace {

int Remove_Entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void Update_End(UpdateRun* run, int status, const char* message) {
    if (run->file >= 0) close(run->file);
    run->file = -1;
    if (run->child.pid > 0) Process_Release(&run->child);
    run->status = status;
    snprintf(run->message, sizeof run->message, "%s", message ? message : "");
    run->phase = UPDATE_ENDED;
    // what update.sh unpacked or left may be a tree; never through a link
    if (run->directory[0]) nftw(run->directory, Remove_Entry, 16, FTW_DEPTH | FTW_PHYS);
}

void Update_Fail(UpdateRun* run, const char* message) {
    fprintf(stderr, "Update %s: %s\n", run->name, message);
    Update_End(run, 1, message);
}

bool Fetch_Into(UpdateRun* run, const char* file) {
    char path[128];
    snprintf(path, sizeof path, "%s/%s", run->directory, file);
    char* url = Std_Format("%s%s", run->url, file);
    int started = Fetch_StartInto(&run->child, &run->file, path, url, UPDATE_SILENCE_SECONDS);
    Memory_Free(url);
    run->got = 0;
    return started == 0;
}

// The fetch's answer: 1 when it is in, 0 while it comes, -1 failed (ended).
int Fetch_Pass(UpdateRun* run, uint64_t limit) {
    FetchResult r = Fetch_StepInto(&run->child, &run->file, limit, &run->got, run->fetchDeadline, Time_Now());
    if (r == FETCH_RUNNING) return 0;
    if (r == FETCH_OK) return 1;
    if (run->got > limit) {
        char message[WGET_LINE_SIZE];
        snprintf(message, sizeof message, "The update is too large. Tell the server's admin. (%sover %" PRIu64 " KiB)",
                 run->phase == UPDATE_SIGNATURE ? "its signature " : "", limit >> 10);
        Update_Fail(run, message);
    }
    else if (Time_Now() >= run->fetchDeadline) {
        char message[WGET_LINE_SIZE];
        snprintf(message, sizeof message,
                 "The update's download took too long. Check the network and try again. (over %.0f s)",
                 UPDATE_FETCH_SECONDS);
        Update_Fail(run, message);
    }
    else Update_Fail(run, "The update could not be downloaded. Check the network and try again.");
    return -1;
}

void Child_Begin(UpdateRun* run, UpdatePhase phase, const char* command) {
    int started = Process_Start(&run->child, command, 0);
    run->phase = phase;
    run->runDeadline = Time_Now() + UPDATE_RUN_SECONDS;
    run->stop = ProcessStop{};
    if (started != 0) Update_Fail(run, "The update could not be started. Restart the board and try again.");
}

void Signature_Check(UpdateRun* run) {
    char archive[128], signature[160];
    snprintf(archive, sizeof archive, "%s/%s", run->directory, run->name);
    snprintf(signature, sizeof signature, "%s.minisig", archive);
    if (Signature_Verify(UPDATE_PUBLIC_KEY, archive, signature, run->name) != 0) {
        Update_Fail(run, "The update was refused. Tell the server's admin. (its signature does not verify)");
        return;
    }
    char* unpack = Std_Format("cd %s && xzcat -t %s && xzcat %s | tar xvf -", run->directory, run->name, run->name);
    Child_Begin(run, UPDATE_UNPACK, unpack);
    Memory_Free(unpack);
}

// The unpack or update.sh: its end, or past its time TERM, then KILL.
void Child_Step(UpdateRun* run) {
    if (!Process_Poll(&run->child)) {
        double now = Time_Now();
        if (run->stop.termAt == 0 && now >= run->runDeadline) ProcessStop_Begin(&run->stop, now, 0, UPDATE_STOP_GRACE);
        if (int signal = ProcessStop_Next(&run->stop, now)) Process_Signal(&run->child, signal);
        return;
    }
    int code = Process_ExitCode(run->child.status);
    Process_Release(&run->child);
    if (run->stop.termAt != 0) {
        char message[WGET_LINE_SIZE];
        snprintf(message, sizeof message,
                 "The update took too long and was stopped. Restart the board and try again. (over %.0f s)",
                 UPDATE_RUN_SECONDS);
        Update_Fail(run, message);
    } else if (run->phase == UPDATE_UNPACK) {
        if (code != 0) {
            Update_Fail(run, "The update could not be unpacked. Tell the server's admin. (xzcat or tar failed)");
            return;
        }
        char* script = Std_Format("cd %s && exec ./update.sh", run->directory);
        Child_Begin(run, UPDATE_SCRIPT, script);
        Memory_Free(script);
    } else if (code != 0) {
        char message[WGET_LINE_SIZE];
        snprintf(message, sizeof message, "The update failed. Restart the board and try again. (update.sh exit %d)", code);
        Update_Fail(run, message);
    } else {
        Update_End(run, 0, "");
    }
}

}  // namespace

int Update_Start(Installer* installer) {
    char version[VERSION_SIZE];
    if (!Update_IsOffered(installer) || !Version_Text(installer->latestText, version, sizeof version)) return -1;
    UpdateRun* run = static_cast<UpdateRun*>(Memory_Alloc(sizeof(UpdateRun)));
    memset(run, 0, sizeof *run);
    run->file = -1;
    run->child.out = -1;
    installer->update = run;
    installer->updateError[0] = 0;
    snprintf(run->name, sizeof run->name, "updater-%s.txz", version);
    snprintf(run->directory, sizeof run->directory, "/tmp/update.XXXXXX");
    snprintf(run->url, sizeof run->url, "http://%s%s", SERVER_HOST, installer->serverPath);
    run->fetchDeadline = Time_Now() + UPDATE_FETCH_SECONDS;
    run->phase = UPDATE_ARCHIVE;
    if (!mkdtemp(run->directory)) {
        run->directory[0] = 0;
        Update_Fail(run, "The update could not be started. Restart the board and try again.");
    } else if (!Fetch_Into(run, run->name)) {
        Update_Fail(run, "The update could not be downloaded. Check the network and try again.");
    }
    return 0;
}

int Update_Step(Installer* installer, int* status) {
    UpdateRun* run = installer->update;
    if (!run) {  // nothing runs: no update has run either
        *status = 1;
        return 1;
    }
    switch (run->phase) {
    case UPDATE_ARCHIVE:
        if (Fetch_Pass(run, UPDATE_ARCHIVE_LIMIT) == 1) {
            char signature[80];
            snprintf(signature, sizeof signature, "%s.minisig", run->name);
            if (!Fetch_Into(run, signature)) Update_Fail(run, "The update could not be downloaded. Check the network and try again.");
            else run->phase = UPDATE_SIGNATURE;
        }
        break;
    case UPDATE_SIGNATURE:
        if (Fetch_Pass(run, SIGNATURE_LIMIT) == 1) Signature_Check(run);
        break;
    case UPDATE_UNPACK:
    case UPDATE_SCRIPT: Child_Step(run); break;
    case UPDATE_ENDED: break;
    }
    if (run->phase != UPDATE_ENDED) return 0;
    *status = run->status;
    snprintf(installer->updateError, sizeof installer->updateError, "%s", run->message);
    Memory_Free(run);
    installer->update = nullptr;
    return 1;
}

int Update_Run(Installer* installer) {
    if (Update_Start(installer) != 0) return 0;
    int status = 0;
    while (!Update_Step(installer, &status)) Time_Sleep(0.02);
    return status;
}

int Update_Wants(const Installer* installer, int* fds, int max, double* timeout) {
    const UpdateRun* run = installer->update;
    *timeout = 0.05;
    if (!run || max < 1 || run->child.out < 0) return 0;
    fds[0] = run->child.out;
    return 1;
}

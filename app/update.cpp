// Self-update: offered when the board announces a newer version than ours.
// The archive updater-VERSION.txz and its minisign signature are fetched into
// a private directory under /tmp, the signature is checked against the build's
// UPDATE_PUBLIC_KEY, and only then is the archive unpacked and its update.sh run.
// The announced text reaches a command line only after Version_Text accepted it.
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

// One try, and at most this long for the name, the connection and each
// silence while reading: wget's own defaults (20 tries, 900 s of silence
// each) would hold the update for hours on a stalled server.
#define UPDATE_FETCH_SECONDS "15"
#define UPDATE_WGET "wget -q -t 1 -T " UPDATE_FETCH_SECONDS

// The update runs in steps beside the frame loop: the fetch, the signature
// check, then the unpack and update.sh, each a child the loop looks at.
enum UpdatePhase { UPDATE_FETCH, UPDATE_UNPACK, UPDATE_ENDED };

struct UpdateRun {
    UpdatePhase phase;
    Process child;
    char directory[32];
    char name[64];
    int status;
};

static void Update_End(UpdateRun* run, int status) {
    run->status = status;
    run->phase = UPDATE_ENDED;
    char* cleanup = Std_Format("rm -rf %s", run->directory);
    Process remover;
    if (Process_Start(&remover, cleanup, 0) == 0 && !Process_Wait(&remover, 10.0)) Process_Stop(&remover, 1.0);
    Process_Release(&remover);
    Memory_Free(cleanup);
}

static int Child_Code(Process* child) {
    int code = Process_ExitCode(child->status);
    Process_Release(child);
    return code < 0 ? 1 : code;
}

int Update_Start(Installer* installer) {
    char version[VERSION_SIZE];
    if (!Update_IsOffered(installer) || !Version_Text(installer->latestText, version, sizeof version)) return -1;
    UpdateRun* run = static_cast<UpdateRun*>(Memory_Alloc(sizeof(UpdateRun)));
    memset(run, 0, sizeof *run);
    snprintf(run->directory, sizeof run->directory, "/tmp/update.XXXXXX");
    installer->update = run;
    if (!mkdtemp(run->directory)) {
        run->directory[0] = 0;
        run->status = 1;
        run->phase = UPDATE_ENDED;
        return 0;
    }
    snprintf(run->name, sizeof run->name, "updater-%s.txz", version);
    char* fetch = Std_Format("cd %s && " UPDATE_WGET " -O %s http://" SERVER_HOST "%s%s && " UPDATE_WGET
                             " -O %s.minisig http://" SERVER_HOST "%s%s.minisig",
                             run->directory, run->name, installer->serverPath, run->name, run->name,
                             installer->serverPath, run->name);
    int started = Process_Start(&run->child, fetch, 0);
    Memory_Free(fetch);
    if (started != 0) Update_End(run, 1);
    return 0;
}

int Update_Step(Installer* installer, int* status) {
    UpdateRun* run = installer->update;
    if (!run) {
        *status = 0;
        return 1;
    }
    if (run->phase != UPDATE_ENDED && Process_Poll(&run->child)) {
        int code = Child_Code(&run->child);
        if (run->phase == UPDATE_UNPACK || code != 0) {
            Update_End(run, code);
        } else {
            char* archive = Std_Format("%s/%s", run->directory, run->name);
            char* signature = Std_Format("%s.minisig", archive);
            bool good = Signature_Verify(UPDATE_PUBLIC_KEY, archive, signature, run->name) == 0;
            Memory_Free(signature);
            Memory_Free(archive);
            if (!good) {
                fprintf(stderr, "Update %s refused: its signature does not verify\n", run->name);
                Update_End(run, 1);
            } else {
                char* unpack = Std_Format("cd %s && xzcat -t %s && xzcat %s | tar xvf - && ./update.sh",
                                          run->directory, run->name, run->name);
                int started = Process_Start(&run->child, unpack, 0);
                Memory_Free(unpack);
                run->phase = UPDATE_UNPACK;
                if (started != 0) Update_End(run, 1);
            }
        }
    }
    if (run->phase != UPDATE_ENDED) return 0;
    *status = run->status;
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

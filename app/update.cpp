// Self-update: offered when the board announces a newer version than ours.
// The archive updater-VERSION.txz and its minisign signature are fetched into
// a private directory under /tmp, the signature is checked against the build's
// UPDATE_PUBLIC_KEY, and only then is the archive unpacked and its update.sh run.
// The announced text reaches a command line only after Version_Text accepted it.
#include <sys/wait.h>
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
    char version[16];
    if (!installer->latestText || UPDATE_PUBLIC_KEY[0] == 0) return false;
    if (!Version_Text(installer->latestText, version, sizeof version)) return false;
    return installer->builtinVersion < installer->announcedVersion;
}

// One try, and at most this long for the name, the connection and each
// silence while reading: the screen stands still while the fetch runs, and
// wget's own defaults (20 tries, 900 s of silence each) would freeze it for
// hours on a stalled server.
#define UPDATE_FETCH_SECONDS "15"
#define UPDATE_WGET "wget -q -t 1 -T " UPDATE_FETCH_SECONDS

static int Shell_Status(const char* command) {
    int status = system(command);
    if (status == -1) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int Update_Run(Installer* installer) {
    char version[16];
    if (!Update_IsOffered(installer) || !Version_Text(installer->latestText, version, sizeof version)) return 0;

    char directory[] = "/tmp/update.XXXXXX";
    if (!mkdtemp(directory)) return 1;
    char* name = Std_Format("updater-%s.txz", version);
    char* archive = Std_Format("%s/%s", directory, name);
    char* signature = Std_Format("%s.minisig", archive);

    char* fetch = Std_Format("cd %s && " UPDATE_WGET " -O %s http://" SERVER_HOST "%s%s && " UPDATE_WGET
                             " -O %s.minisig http://" SERVER_HOST "%s%s.minisig",
                             directory, name, installer->serverPath, name, name, installer->serverPath, name);
    int status = Shell_Status(fetch);
    if (status == 0 && Signature_Verify(UPDATE_PUBLIC_KEY, archive, signature, name) != 0) {
        fprintf(stderr, "Update %s refused: its signature does not verify\n", name);
        status = 1;
    }
    if (status == 0) {
        char* unpack = Std_Format("cd %s && xzcat -t %s && xzcat %s | tar xvf - && ./update.sh", directory, name, name);
        status = Shell_Status(unpack);
        Memory_Free(unpack);
    }
    char* cleanup = Std_Format("rm -rf %s", directory);
    Shell_Status(cleanup);

    Memory_Free(cleanup);
    Memory_Free(fetch);
    Memory_Free(signature);
    Memory_Free(archive);
    Memory_Free(name);
    return status;
}

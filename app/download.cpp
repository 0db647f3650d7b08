// The installer's side of the download-and-write job: the network check (the
// announcement), and starting the job for the chosen image with this build's
// settings. The job itself is job/; the state machine steps it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/installer.h"
#include "build_config.h"

namespace {

// The announcement is read afresh at most this often, so the offer and the
// network light follow the announcer (a later version, the network gone).
constexpr double LATEST_INTERVAL = 1.0;
// No version is this long: a first line that does not end within these
// bytes is kept cut, and Version_Text refuses it.
constexpr size_t LATEST_BYTES = 64;

// The first line of the announcement, or null when there is none: no file, a
// file that is not a regular one (a pipe would block, a link or a directory
// is not the announcer's), or an empty or blank first line. The open never
// waits and never follows a link; at most LATEST_BYTES are read.
// What stands at the announcement's name when it is not a regular file, said
// on the console once until that changes: otherwise the network just never
// comes up, with no word why.
void Latest_Odd(const char* what) {
    static char told[32];
    if (strcmp(told, what) == 0) return;
    snprintf(told, sizeof told, "%s", what);
    if (what[0]) printf(" ++++ %s is %s, not the announcer's file: the network counts as down ++++\n", LATEST_FILE, what);
    fflush(stdout);
}

const char* Kind_Of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a named pipe";
    return "not a regular file";
}

char* Latest_Read() {
    int fd = open(LATEST_FILE, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    struct stat st{};
    if (fd < 0) {
        bool there = lstat(LATEST_FILE, &st) == 0;
        Latest_Odd(!there ? "" : S_ISLNK(st.st_mode) ? "a link" : Kind_Of(st.st_mode));
        return nullptr;
    }
    char bytes[LATEST_BYTES];
    ssize_t n = -1;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) n = read(fd, bytes, sizeof bytes);
    Latest_Odd(regular ? "" : Kind_Of(st.st_mode));
    close(fd);
    if (n <= 0) return nullptr;
    size_t length = 0;
    bool blank = true;
    while (length < size_t(n) && bytes[length] != '\n') {
        // a C text cannot hold a NUL, and no version has one
        if (bytes[length] == 0) bytes[length] = '?';
        if (!isspace(static_cast<unsigned char>(bytes[length]))) blank = false;
        length++;
    }
    if (blank) return nullptr;
    char* text = static_cast<char*>(Memory_Alloc(length + 1));
    memcpy(text, bytes, length);
    text[length] = 0;
    return text;
}

}  // namespace

int Update_Check(Installer* installer) {
    double now = Time_Now();
    // a text set without a read (a caller that knows) stands as a fresh read
    if (installer->latestText && installer->latestReadAt == 0) installer->latestReadAt = now;
    if (installer->latestReadAt == 0 || now - installer->latestReadAt >= LATEST_INTERVAL) {
        Memory_Free(installer->latestText);
        installer->latestText = Latest_Read();
        installer->latestReadAt = now;
    }
    installer->builtinVersion = strtod(BUILT_IN_VERSION, nullptr);
    char version[VERSION_SIZE];
    bool known = installer->latestText && Version_Text(installer->latestText, version, sizeof version);
    installer->announcedVersion = known ? strtod(version, nullptr) : 0;
    return installer->latestText ? 5 : 0;
}

int Download_Start(Installer* installer, double now) {
    if (!Card_Present()) return DOWNLOAD_NO_CARD;
    if (!Update_Check(installer)) return DOWNLOAD_NO_NETWORK;
    int index = installer->selectedIndex;
    if (index < 0 || index >= CATALOGUE_SIZE || !CATALOGUE[index].archiveName) return DOWNLOAD_NO_SELECTION;
    JobSettings settings = {SERVER_HOST,           installer->serverPath, CATALOGUE[index].archiveName,
                            installer->decodeCommand, UPDATE_PUBLIC_KEY,  VERIFY_CARD,
                            REQUIRE_SIGNED_IMAGES};
    Job_Free(installer->job);
    installer->totalBytes = 0;
    installer->writtenBytes = 0;
    installer->etaSeconds = 0;
    installer->verifying = 0;
    installer->progressNote[0] = 0;
    installer->verifyBytes = 0;
    installer->barDone = installer->barTotal = installer->verifyTotal = 0;
    installer->writerBusy = 0;
    installer->jobPhase = JOB_PROBE;
    installer->downloadDone = 0;
    installer->jobError[0] = 0;
    installer->job = Job_Start(&settings, now);
    return DOWNLOAD_STARTED;
}

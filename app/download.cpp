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
char* Latest_Read() {
    int fd = open(LATEST_FILE, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st;
    char bytes[LATEST_BYTES];
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, bytes, sizeof bytes);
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

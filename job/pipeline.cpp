// The commands the job runs and how their end is read: the size probe, the
// one shell pipeline that streams the image from the server through xzcat
// and swallow into our writer, which puts it on the card 8 MiB in, and the
// verdict over its stages.
#include <fcntl.h>
#include <inttypes.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "job/job.h"

const char* const JOB_STAGE_NAMES[JOB_STAGES] = {"wget", "xzcat", "swallow", "write"};

char* Job_ProbeCommand(const char* serverHost, const char* serverPath, const char* archiveName) {
    return Std_Format("mount -t tmpfs tmpfs /home/qc -o size=20m && mv /tmp/* /home/qc/ &&  mount -t tmpfs tmpfs "
                      "/var/volatile/tmp -o size=32m && mv /home/qc/* /tmp/ && umount /home/qc && "
                      "/home/root/xzsize/getxzsize.sh http://%s%s%s | tail -n1",
                      serverHost, serverPath, archiveName);
}

// The stages and their options as the board expects them (swallow takes
// only -spt, -s and -p: a board's own swallow does the same); each stage's
// group records its status in the job's own directory, and the last one
// fails when the writer did, so that the date and the sync follow only a
// good write. The decode stage is xzcat, on every core where the board's xz
// can. The writer keeps its count, digest and the held first MiB in the
// job's directory and watches the control descriptor.
char* Job_PipelineCommand(const JobSettings* s, const char* dir, int control) {
    return Std_Format(
        "{ wget " JOB_WGET_TRIES " -O - -a %s --progress=dot http://%s%s%s; echo $? > %s/status.wget; }"
        " | { %s; echo $? > %s/status.xzcat; }"
        " | { swallow -spt %s -s %" PRIu64 " -p %s; echo $? > %s/status.swallow; }"
        " | { %s -o %" PRIu64 " -H %" PRIu64 " -d %s -c %d %s; s=$?; echo $s > %s/status.write; test $s = 0; }"
        " && date > %s/%s && sync ",
        PROGRESS_PIPE, s->serverHost, s->serverPath, s->archiveName, dir, s->decodeCommand, dir, SWALLOW_END_FILE,
        CARD_OFFSET, COUNT_FILE, dir, WRITER_PROGRAM, CARD_OFFSET, HELD_BYTES, dir, control, CARD_DEVICE, dir, dir,
        JOB_FINISH_FILE);
}

uint64_t Count_ReadFile(const char* path) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    char text[65];
    ssize_t n = read(fd, text, 64);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    uint64_t v = 0;
    return Bytes_Parse(text, &v) ? v : 0;
}

// A stage's recorded exit status; -1 when it left none.
static int Stage_Status(const char* dir, int stage) {
    char path[64];
    snprintf(path, sizeof path, "%s/status.%s", dir, JOB_STAGE_NAMES[stage]);
    FILE* file = fopen(path, "r");
    if (!file) return -1;
    int status = -1;
    if (fscanf(file, "%d", &status) != 1) status = -1;
    fclose(file);
    return status;
}

int Job_StagesEnded(const char* dir, int stages) {
    for (int i = 0; i < stages; i++)
        if (Stage_Status(dir, i) < 0) return 0;
    return 1;
}

// wget ends with 3 (or SIGPIPE) when the stage behind it has gone.
static bool Wget_CutOff(int status) { return status == 3 || status == 128 + 13; }

// What the writer's exit status says (board/devkit-write.cpp).
static const char* Writer_Text(int status) {
    switch (status) {
    case 1: return "Writing the card failed (devkit-write status 1)";
    case 2: return "The card could not be opened for writing (devkit-write status 2)";
    case 3: return "Writing the card failed: the job's files could not be kept (devkit-write status 3)";
    case 4: return "The install was stopped before the image's start was written (devkit-write status 4)";
    default: return "Writing the card failed (devkit-write status %d)";
    }
}

void Job_Verdict(const char* dir, int stages, int shellCode, uint64_t totalBytes, uint64_t writerCount,
                 char* message, size_t size) {
    int status[JOB_STAGES] = {-1, -1, -1, -1};
    for (int i = 0; i < stages; i++) status[i] = Stage_Status(dir, i);
    enum { WGET, XZCAT, SWALLOW, WRITE };
    static const char* const TEXTS[JOB_STAGES] = {"Download failed (wget status %d)",
                                                  "Image data corrupt (xzcat status %d)",
                                                  "Writing the card failed (swallow status %d)", nullptr};
    // The first stage to blame: a card fault breaks the stages before it, a
    // cut download starves the ones behind it.
    int blame = -1;
    if (status[WRITE] > 0) blame = WRITE;
    else if (status[SWALLOW] > 0) blame = SWALLOW;
    else if (status[WGET] > 0 && !Wget_CutOff(status[WGET])) blame = WGET;
    else if (status[XZCAT] > 0) blame = XZCAT;
    else if (status[WGET] > 0) blame = WGET;
    message[0] = 0;
    if (blame >= 0) {
        snprintf(message, size, blame == WRITE ? Writer_Text(status[blame]) : TEXTS[blame], status[blame]);
        return;
    }
    for (int i = 0; i < stages; i++) {
        if (status[i] < 0) {
            snprintf(message, size, "Download job ended early (no status from %s)", JOB_STAGE_NAMES[i]);
            return;
        }
    }
    if (!Card_Present()) {
        snprintf(message, size, "The card was taken out during the write");
        return;
    }
    if (shellCode > 0) {
        snprintf(message, size, "Finishing the write failed (sync)");
        return;
    }
    // swallow's count, where the board's swallow keeps one, must be the
    // writer's: two stages that saw different streams wrote no good image.
    uint64_t count = Count_ReadFile(COUNT_FILE);
    if (count == 0 || count == writerCount) count = writerCount;
    if (count != writerCount || (totalBytes != 0 && count != totalBytes)) {
        uint64_t shown = count != writerCount ? std::min(count, writerCount) : count;
        snprintf(message, size, "Image incomplete: %" PRIu64 " of %" PRIu64 " bytes written", shown,
                 totalBytes ? totalBytes : std::max(count, writerCount));
        return;
    }
}

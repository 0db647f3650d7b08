// The commands the job runs and how their end is read: the size probe, the
// one shell pipeline that streams the image from the server through xzcat
// and swallow onto the card 8 MiB in, and the verdict over its stages.
#include <fcntl.h>
#include <inttypes.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "job/job.h"

const char* const JOB_STAGE_NAMES[JOB_STAGES] = {"wget", "xzcat", "swallow", "dd"};

char* Job_ProbeCommand(const char* serverHost, const char* serverPath, const char* archiveName) {
    return Std_Format("mount -t tmpfs tmpfs /home/qc -o size=20m && mv /tmp/* /home/qc/ &&  mount -t tmpfs tmpfs "
                      "/var/volatile/tmp -o size=32m && mv /home/qc/* /tmp/ && umount /home/qc && "
                      "/home/root/xzsize/getxzsize.sh http://%s%s%s | tail -n1",
                      serverHost, serverPath, archiveName);
}

// The stages and their options as the board expects them; each stage's group
// records its status in the job's own directory, and the last one fails when
// dd did, so that the date and the sync still follow only a good write. dd's
// status file is also how the job knows its writer is done. The decode stage
// is xzcat, on every core where the board's xz can.
char* Job_PipelineCommand(const JobSettings* s, const char* dir) {
    return Std_Format(
        "{ wget " JOB_WGET_TRIES " -O - -a %s --progress=dot http://%s%s%s; echo $? > %s/status.wget; }"
        " | { %s; echo $? > %s/status.xzcat; }"
        " | { swallow -spt %s -s %" PRIu64 " -p %s -d %s/%s; echo $? > %s/status.swallow; }"
        " | { dd of=%s bs=%" PRIu64 " seek=%" PRIu64 " oflag=dsync; s=$?; echo $s > %s/status.dd; test $s = 0; }"
        " && date > %s/%s && sync ",
        PROGRESS_PIPE, s->serverHost, s->serverPath, s->archiveName, dir, s->decodeCommand, dir, SWALLOW_END_FILE,
        CARD_OFFSET, COUNT_FILE, dir, JOB_DIGEST_FILE, dir, CARD_DEVICE, CARD_BLOCK, CARD_OFFSET / CARD_BLOCK, dir,
        dir, JOB_FINISH_FILE);
}

uint64_t Count_Read() {
    int fd = open(COUNT_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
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

// wget ends with 3 (or SIGPIPE) when the stage behind it has gone.
static bool Wget_CutOff(int status) { return status == 3 || status == 128 + 13; }

void Job_Verdict(const char* dir, int shellCode, uint64_t totalBytes, uint64_t count, char* message,
                 size_t size) {
    int status[JOB_STAGES];
    for (int i = 0; i < JOB_STAGES; i++) status[i] = Stage_Status(dir, i);
    enum { WGET, XZCAT, SWALLOW, DD };
    static const char* const TEXTS[JOB_STAGES] = {"Download failed (wget status %d)",
                                                  "Image data corrupt (xzcat status %d)",
                                                  "Writing the card failed (swallow status %d)",
                                                  "Writing the card failed (dd status %d)"};
    // The first stage to blame: a card fault breaks the stages before it, a
    // cut download starves the ones behind it.
    int blame = -1;
    if (status[DD] > 0) blame = DD;
    else if (status[SWALLOW] > 0) blame = SWALLOW;
    else if (status[WGET] > 0 && !Wget_CutOff(status[WGET])) blame = WGET;
    else if (status[XZCAT] > 0) blame = XZCAT;
    else if (status[WGET] > 0) blame = WGET;
    message[0] = 0;
    if (blame >= 0) {
        snprintf(message, size, TEXTS[blame], status[blame]);
        return;
    }
    for (int i = 0; i < JOB_STAGES; i++) {
        if (status[i] < 0) {
            snprintf(message, size, "Download job ended early (no status from %s)", JOB_STAGE_NAMES[i]);
            return;
        }
    }
    if (!Card_Present()) {
        snprintf(message, size, "The card was taken out during the write");
        return;
    }
    if (shellCode != 0) {
        snprintf(message, size, "Finishing the write failed (sync)");
        return;
    }
    if (totalBytes == 0) return;
    if (count != totalBytes)
        snprintf(message, size, "Image incomplete: %" PRIu64 " of %" PRIu64 " bytes written", count, totalBytes);
}

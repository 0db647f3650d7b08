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

#include "job/number.h"
#include "job/record.h"

const char* const JOB_STAGE_NAMES[JOB_STAGES] = {"wget", "xzcat", "swallow", "write"};

// The board's remount of its /tmp onto a 32 MiB tmpfs, once: a tmpfs already
// on /var/volatile/tmp (an earlier probe's) is kept, so that probes never
// stack mounts. A remount that fails half way (a /tmp too full for
// /home/qc) puts back what it moved (what is still in /tmp too is a copy mv
// left half made: it goes) and unmounts /home/qc once it is empty, so no
// copy is stranded there, and says so instead of a size.
char* Job_ProbeCommand(const char* serverHost, const char* serverPath, const char* archiveName) {
    return Std_Format("{ mountpoint -q /var/volatile/tmp || { mount -t tmpfs tmpfs /home/qc -o size=20m && mv /tmp/* "
                      "/home/qc/ &&  mount -t tmpfs tmpfs /var/volatile/tmp -o size=32m && mv /home/qc/* /tmp/ && "
                      "umount /home/qc; } || { ! mountpoint -q /home/qc || { for f in /home/qc/*; do "
                      "if [ -e \"/tmp/${f##*/}\" ]; then rm -rf \"$f\"; else mv \"$f\" /tmp/; fi; done; "
                      "[ -z \"$(ls -A /home/qc)\" ] && umount /home/qc; }; echo '%s'; false; }; } 2>/dev/null && "
                      "/home/root/xzsize/getxzsize.sh http://%s%s%s | tail -n1",
                      PROBE_REMOUNT_FAILED, serverHost, serverPath, archiveName);
}

// The stages and their options as the board expects them (swallow takes
// only -spt, -s and -p: a board's own swallow does the same); each stage's
// group records its status in the job's own directory, and the last one
// fails when the writer did, so that the date follows only a good write.
// The board's global sync is not the pipeline's: the writer syncs the card
// itself, and the job starts the sync beside its end (Job_Finish). The decode stage is xzcat, on every core where the board's xz
// can. The writer keeps its count, digest and the held first MiB in the
// job's directory and watches the control descriptor.
//
// A build with a key digests the archive on its way to the decoder (our
// devkit-digest, a pass-through: the board's commands stay as they are), so
// a signed list's line for the archive as served can be checked.
char* Pipeline_Head(const char* serverHost, const char* serverPath, const char* archiveName, const char* dir,
                    uint64_t startPos, const char* wgetOptions, bool digest, const char* decode) {
    char start[40] = "";
    if (startPos > 0) snprintf(start, sizeof start, " --start-pos=%" PRIu64, startPos);
    char digestStage[128] = "";
    if (digest)
        snprintf(digestStage, sizeof digestStage, " | { %s %s/%s; echo $? > %s/status.%s; }", DIGEST_PROGRAM, dir,
                 JOB_ARCHIVE_FILE, dir, DIGEST_STAGE);
    return Std_Format("{ wget " JOB_WGET_TRIES "%s%s -O - -a %s --progress=dot http://%s%s%s; echo $? > %s/status.wget; }%s"
                      " | { %s; echo $? > %s/status.xzcat; }",
                      start, wgetOptions, PROGRESS_PIPE, serverHost, serverPath, archiveName, dir, digestStage, decode,
                      dir);
}

char* Job_PipelineCommand(const JobSettings* s, const char* dir, int control) {
    // The checked block map, where the job keeps one, is the writer's to write by.
    char map[64] = "";
    char mapPath[48];
    snprintf(mapPath, sizeof mapPath, "%s/%s", dir, JOB_MAP_FILE);
    if (access(mapPath, F_OK) == 0) snprintf(map, sizeof map, " -m %s", mapPath);
    char* head = Pipeline_Head(s->serverHost, s->serverPath, s->archiveName, dir, 0, "", s->publicKey && s->publicKey[0],
                               s->decodeCommand);
    char* command = Std_Format(
        "%s"
        " | { swallow -spt %s -s %" PRIu64 " -p %s; echo $? > %s/status.swallow; }"
        " | { %s -o %" PRIu64 " -H %" PRIu64 " -d %s -c %d%s %s; s=$?; echo $s > %s/status.write; test $s = 0; }"
        " && date > %s/%s",
        head, SWALLOW_END_FILE, CARD_OFFSET, COUNT_FILE, dir, WRITER_PROGRAM, CARD_OFFSET, HELD_BYTES, dir, control,
        map, CARD_DEVICE, dir, dir, JOB_FINISH_FILE);
    Memory_Free(head);
    return command;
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

int Job_StageStatus(const char* dir, const char* name) {
    char path[64];
    snprintf(path, sizeof path, "%s/status.%s", dir, name);
    FILE* file = fopen(path, "re");
    if (!file) return -1;
    int status = -1;
    if (fscanf(file, "%d", &status) != 1) status = -1;
    fclose(file);
    return status;
}

static int Stage_Status(const char* dir, int stage) { return Job_StageStatus(dir, JOB_STAGE_NAMES[stage]); }

int Job_DigestEnded(const char* dir) { return Job_StageStatus(dir, DIGEST_STAGE) >= 0; }

int Job_StagesEnded(const char* dir, int stages) {
    for (int i = 0; i < stages; i++)
        if (Stage_Status(dir, i) < 0) return 0;
    return 1;
}

// wget ends with 3 (or SIGPIPE) when the stage behind it has gone.
static bool Wget_CutOff(int status) { return status == 3 || status == 128 + 13; }

// A verdict as the dialog shows it: what happened and what to do, in
// sentences that end with a full stop, then the detail in parentheses.
struct Verdict {
    const char* words;
    int status;  // the stage's exit status this row is for; -1 any
};

// What a stage's exit status says. Statuses past 128 are the shell's for a
// stage that a signal ended.
static void Stage_Detail(char* detail, size_t size, const char* stage, int status) {
    if (status > 128) snprintf(detail, size, "%s killed by signal %d", stage, status - 128);
    else snprintf(detail, size, "%s exit %d", stage, status);
}

static const char* Verdict_Words(const Verdict* rows, int status) {
    for (; rows->status >= 0; rows++)
        if (rows->status == status) return rows->words;
    return rows->words;
}

// wget's own statuses (network failure 4, server error response 8).
static const Verdict WGET_TEXTS[] = {
    {"The download was cut off. Check the network and try again.", 4},
    {"The server refused to send the image. Try again later.", 8},
    {"The download failed. Check the network and try again.", -1},
};
static const Verdict WGET_CUT_TEXTS[] = {
    {"The download stopped before the image's end. Try again.", -1},
};
static const Verdict XZCAT_TEXTS[] = {
    {"The image arrived damaged and could not be unpacked. Try again later.", -1},
};
static const Verdict DIGEST_TEXTS[] = {
    {"Checking the download failed. Restart the board and try again.", -1},
};
static const Verdict SWALLOW_TEXTS[] = {
    {"Passing the image on to the card failed. Restart the board and try again.", -1},
};
// The writer's statuses (board/devkit-write.cpp).
static const Verdict WRITER_TEXTS[] = {
    {"Writing the card failed. The card may be full or faulty: try another card.", WRITER_EXIT_IO},
    {"The card could not be opened for writing. Check that it is in and not locked.", WRITER_EXIT_USAGE},
    {"The installer could not keep its working files. Restart the board and try again.", WRITER_EXIT_FILES},
    {"The install stopped before the image's start was written. Install again.", WRITER_EXIT_NOT_COMMITTED},
    {"The image does not match its block map, so the card was left unbootable. Tell its publisher.", WRITER_EXIT_MAP},
    {"Writing the card failed. Try again, or try another card.", -1},
};

static void Verdict_Say(char* message, size_t size, const char* words, const char* detail) {
    if (detail && detail[0]) snprintf(message, size, "%s (%s)", words, detail);
    else snprintf(message, size, "%s", words);
}

static void Stage_Say(char* message, size_t size, const Verdict* rows, const char* stage, int status) {
    char detail[64];
    Stage_Detail(detail, sizeof detail, stage, status);
    Verdict_Say(message, size, Verdict_Words(rows, status), detail);
}

void Verdict_Gather(const char* dir, int stages, int shellCode, uint64_t totalBytes, uint64_t writerCount,
                    VerdictFacts* facts) {
    *facts = VerdictFacts{};
    facts->stages = stages;
    for (int i = 0; i < JOB_STAGES; i++) facts->status[i] = i < stages ? Stage_Status(dir, i) : -1;
    facts->digest = Job_StageStatus(dir, DIGEST_STAGE);
    facts->shellCode = shellCode;
    facts->totalBytes = totalBytes;
    facts->writerCount = writerCount;
    facts->swallowCount = Count_ReadFile(COUNT_FILE);
    facts->cardPresent = Card_Present();
}

JobFailure Job_Verdict(const VerdictFacts* f, char* message, size_t size) {
    const int* status = f->status;
    enum { WGET, XZCAT, SWALLOW, WRITE };
    message[0] = 0;
    // The first stage to blame: a card fault breaks the stages before it, a
    // cut download starves the ones behind it.
    const char* const* name = JOB_STAGE_NAMES;
    if (status[WRITE] > 0) {
        Stage_Say(message, size, WRITER_TEXTS, WRITER_PROGRAM, status[WRITE]);
        return JOB_FAIL_CARD;
    }
    if (status[SWALLOW] > 0 && status[SWALLOW] != SWALLOW_SIDE_FILES_LOST) {
        Stage_Say(message, size, SWALLOW_TEXTS, name[SWALLOW], status[SWALLOW]);
        return JOB_FAIL_BOARD;
    }
    // wget may call a download failed that xzcat still took whole (a
    // Content-Length past the body's end): with the writer holding every byte
    // of the image's known size, the card is complete and wget's word is not
    // the install's.
    bool whole = status[XZCAT] == 0 && f->totalBytes != 0 && f->writerCount == f->totalBytes;
    if (status[WGET] > 0 && !Wget_CutOff(status[WGET]) && !whole) {
        Stage_Say(message, size, WGET_TEXTS, name[WGET], status[WGET]);
        return JOB_FAIL_NETWORK;
    }
    // the archive's digest stage, where the pipeline has one; cut off when
    // the decoder behind it went first
    if (f->digest > 0 && !Wget_CutOff(f->digest)) {
        Stage_Say(message, size, DIGEST_TEXTS, DIGEST_PROGRAM, f->digest);
        return JOB_FAIL_BOARD;
    }
    if (status[XZCAT] > 0) {
        Stage_Say(message, size, XZCAT_TEXTS, name[XZCAT], status[XZCAT]);
        return JOB_FAIL_IMAGE;
    }
    if (status[WGET] > 0 && !whole) {
        Stage_Say(message, size, WGET_CUT_TEXTS, name[WGET], status[WGET]);
        return JOB_FAIL_NETWORK;
    }
    for (int i = 0; i < f->stages; i++) {
        if (status[i] < 0) {
            char detail[64];
            snprintf(detail, sizeof detail, "no exit status from %s", i == WRITE ? WRITER_PROGRAM : name[i]);
            Verdict_Say(message, size, "The install stopped unexpectedly. Try again.", detail);
            return JOB_FAIL_BOARD;
        }
    }
    if (!f->cardPresent) {
        Verdict_Say(message, size, "The card was taken out during the write. Put it back and install again.", nullptr);
        return JOB_FAIL_CARD;
    }
    if (f->shellCode > 0) {
        char detail[64];
        Stage_Detail(detail, sizeof detail, "sync", f->shellCode);
        Verdict_Say(message, size, "Finishing the write failed. Try again, or try another card.", detail);
        return JOB_FAIL_CARD;
    }
    // swallow's count, where the board's swallow keeps one, must be the
    // writer's: two stages that saw different streams wrote no good image.
    uint64_t writerCount = f->writerCount, totalBytes = f->totalBytes;
    uint64_t count = f->swallowCount;
    if (count == 0 || count == writerCount) count = writerCount;
    if (count != writerCount || (totalBytes != 0 && count != totalBytes)) {
        uint64_t shown = count != writerCount ? std::min(count, writerCount) : count;
        char detail[64];
        snprintf(detail, sizeof detail, "%" PRIu64 " of %" PRIu64 " bytes written", shown,
                 totalBytes ? totalBytes : std::max(count, writerCount));
        Verdict_Say(message, size, "The image was not written completely. Try again.", detail);
        return JOB_FAIL_CARD;
    }
    return JOB_FAIL_NONE;
}

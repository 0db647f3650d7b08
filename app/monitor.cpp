// The progress monitor: once per pass of state 3 it steps the job and copies
// what the progress screen shows, so the painter reads the installer only.
// It also tells standard error (the journal, on the board) when an install
// starts and how it ended, while the job (its image, counts and clocks) is
// still there to say it; the state frees the job after this pass.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cmath>
#include <cstdio>

#include "app/installer.h"

namespace {

// A stream that has not moved for this long says so on the screen, long
// before the job gives it up.
constexpr double STILL_SECONDS = 3.0;
// A phase that waits on the server says for how long once it is this old.
constexpr double WAIT_SHOWN_SECONDS = 2.0;

// "2.1 MB", "1.3 GB": decimal, as the card's sizes are told.
void Size_Say(uint64_t bytes, char* text, size_t size) {
    if (bytes < 1000000000) snprintf(text, size, "%.1f MB", double(bytes) / 1e6);
    else snprintf(text, size, "%.1f GB", double(bytes) / 1e9);
}

// The install the journal has been told of; null when none runs.
struct Told {
    const Job* job;
    double start;
};
Told told;

void Install_TellStart(const Job* job, const JobProgress& p, double now) {
    told = {job, now};
    fprintf(stderr, "devkit-installer: install of %s from http://%s%s onto %s started\n", p.archiveName,
            p.serverHost, p.serverPath, CARD_DEVICE);
}

void Install_TellEnd(const JobProgress& p, double now) {
    double seconds = now - told.start;
    if (p.verifyCard) {
        fprintf(stderr, "devkit-installer: install of %s (%" PRIu64 " bytes) done in %.1f s, verified (read back in %.1f s)\n",
                p.archiveName, p.writerCount, seconds, p.verifySeconds);
    } else {
        fprintf(stderr, "devkit-installer: install of %s (%" PRIu64 " bytes) done in %.1f s, not read back\n",
                p.archiveName, p.writerCount, seconds);
    }
}

// How far a failed install came, and what the user is told.
void Install_TellFailure(const JobProgress& p, double now) {
    fprintf(stderr, "devkit-installer: install of %s failed after %.1f s at %" PRIu64 " of %" PRIu64 " bytes written",
            p.archiveName, now - told.start, p.writtenBytes, p.totalBytes);
    if (p.verifySeconds != 0) fprintf(stderr, ", %" PRIu64 " read back", p.verifyBytes);
    fprintf(stderr, ": %s\n", p.message);
}

}  // namespace

void Progress_Note(const JobProgress* p, char* note, size_t size) {
    const char* awaited = nullptr;
    switch (p->phase) {
    case JOB_PROBE: awaited = "Asking for the image's size"; break;
    case JOB_LIST:
    case JOB_SIGNATURE: awaited = "Fetching the checksum list"; break;
    case JOB_MAP:  // the block map's names asked for, the archive's validator
    case JOB_OPENING:
    case JOB_HEADER: awaited = "Waiting for the server"; break;
    case JOB_STOPPING: awaited = "Stopping the installation"; break;
    case JOB_WAITING:
        snprintf(note, size, "The download broke. Trying again in %.0f s (%d of %d)", ceil(p->retrySeconds), p->retryTry,
                 p->retryTries);
        return;
    default: break;
    }
    note[0] = 0;
    // the size the probe gave, until the bar can show how much of it is done
    char whole[48] = "";
    if (p->totalBytes != 0 && p->writtenBytes == 0 && p->phase != JOB_STOPPING) {
        char image[32];
        Size_Say(p->totalBytes, image, sizeof image);
        snprintf(whole, sizeof whole, "; the image is %s", image);
    }
    if (awaited) {
        if (p->phaseSeconds >= WAIT_SHOWN_SECONDS && p->phase != JOB_STOPPING)
            snprintf(note, size, "%s (%.0f s)%s", awaited, p->phaseSeconds, whole);
        else snprintf(note, size, "%s%s", awaited, whole);
        return;
    }
    if (p->phase != JOB_STREAM) return;
    char received[32];
    Size_Say(p->receivedBytes, received, sizeof received);
    if (p->stillSeconds >= STILL_SECONDS && p->cardWriting) snprintf(note, size, "Writing to the card ...");
    else if (p->stillSeconds >= STILL_SECONDS)
        snprintf(note, size, "Received %s; no data for %.0f s%s", received, p->stillSeconds, whole);
    else if (p->writtenBytes == 0) snprintf(note, size, "Received %s%s", received, whole);
}

void Progress_Show(Installer* installer, const JobProgress* p) {
    installer->totalBytes = p->totalBytes;
    installer->writtenBytes = p->writtenBytes;
    installer->etaSeconds = p->etaSeconds;
    // the read-back's bar a failed job leaves stays where it stopped
    bool over = p->phase == JOB_STOPPING || p->phase == JOB_FAILED;
    installer->verifying = p->phase == JOB_VERIFY || (over && installer->verifying);
    installer->verifyBytes = p->verifyBytes;
    installer->barDone = p->weighed ? p->barDone : 0;
    installer->barTotal = p->weighed ? p->barTotal : 0;
    installer->verifyTotal = p->weighed ? p->verifyTotal : 0;
    installer->verifyEta = p->verifyEta;
    installer->jobPhase = p->phase;
    installer->downloadDone = p->downloadDone;
    Progress_Note(p, installer->progressNote, sizeof installer->progressNote);
}

int Progress_Monitor(Installer* installer, double now) {
    Job* job = installer->job;
    if (!job) return JOB_FAILURE;
    JobProgress p;
    if (told.job != job) {
        Job_Progress(job, now, &p);
        Install_TellStart(job, p, now);
    }
    int result = Job_Step(job, now);
    Job_Progress(job, now, &p);
    Progress_Show(installer, &p);
    installer->writerBusy = result == JOB_RUNNING && p.writerRunning;
    // the decoder the first job chose is every later one's
    if (!installer->decodeCommand[0] && p.decodeCommand[0])
        snprintf(installer->decodeCommand, sizeof installer->decodeCommand, "%s", p.decodeCommand);
    if (result == JOB_SUCCEEDED) Install_TellEnd(p, now);
    if (result == JOB_FAILURE) Install_TellFailure(p, now);
    if (result != JOB_RUNNING) told = {};
    return result;
}

int Installer_Wants(const Installer* installer, int* fds, int max, double* timeout) {
    *timeout = -1;
    if (installer->state == STATE_DOWNLOADING && installer->job)
        return Job_Wants(installer->job, Time_Now(), fds, max, timeout);
    if (installer->state == STATE_UPDATING) *timeout = 0.05;
    return 0;
}

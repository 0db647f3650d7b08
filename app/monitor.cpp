// The progress monitor: once per pass of state 3 it steps the job and copies
// what the progress screen shows, so the painter reads the installer only.
// It also tells standard error (the journal, on the board) when an install
// starts and how it ended, while the job (its image, counts and clocks) is
// still there to say it; the state frees the job after this pass.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "app/installer.h"

namespace {

// The read-back's estimate waits until the card has been measured: this
// long, or this much read, whichever comes first.
constexpr double VERIFY_MEASURE_SECONDS = 1.0;
constexpr uint64_t VERIFY_MEASURE_BYTES = 16u << 20;

// A stream that has not moved for this long says so on the screen, long
// before the job gives it up.
constexpr double STILL_SECONDS = 3.0;
// A phase that waits on the server says for how long once it is this old.
constexpr double WAIT_SHOWN_SECONDS = 2.0;

// The read-back's estimate, from the speed measured on this card; ETA_NONE
// until it has been measured.
uint32_t Verify_Eta(uint64_t totalBytes, uint64_t doneBytes, double seconds) {
    if (seconds < VERIFY_MEASURE_SECONDS && doneBytes < VERIFY_MEASURE_BYTES) return ETA_NONE;
    if (doneBytes == 0 || seconds <= 0) return ETA_NONE;
    if (doneBytes >= totalBytes) return 0;
    double left = double(totalBytes - doneBytes) * seconds / double(doneBytes);
    return left < double(ETA_NONE) ? uint32_t(left + 0.5) : ETA_NONE - 1;
}

// "2.1 MB", "1.3 GB": decimal, as the card's sizes are told.
void Size_Say(uint64_t bytes, char* text, size_t size) {
    if (bytes < 1000000000) snprintf(text, size, "%.1f MB", double(bytes) / 1e6);
    else snprintf(text, size, "%.1f GB", double(bytes) / 1e9);
}

// With a block map only the mapped bytes go to the card; the ones between
// the ranges pass at the decoder's speed, many times the card's (bench/
// README.md). Counted as bytes the bar would leap over the holes and the
// estimate would swing with them, so a hole's byte costs a fraction of a
// mapped one, and both are reckoned in mapped bytes' worth.
constexpr uint64_t HOLE_COST_DIVISOR = 16;

uint64_t Map_Cost(const BlockMap* map, uint64_t offset) {
    uint64_t mapped = BlockMap_MappedBefore(map, offset);
    return mapped + (offset - mapped) / HOLE_COST_DIVISOR;
}

// The bar and the estimate of a job that writes by a block map.
void Map_Progress(Installer* installer, const Job* job) {
    const BlockMap* map = job->map;
    uint64_t total = job->totalBytes ? job->totalBytes : map->imageSize;
    uint64_t written = job->writtenBytes < total ? job->writtenBytes : total;
    installer->barTotal = Map_Cost(map, total);
    installer->barDone = Map_Cost(map, written);
    if (job->writtenBytes != 0)
        installer->etaSeconds = Eta_Estimate(installer->barTotal, installer->barDone, Time_Now() - job->downloadStart);
    installer->verifyTotal = map->mappedBytes;
}

// The install the journal has been told of; null when none runs.
struct Told {
    const Job* job;
    double start;
};
Told told;

void Install_TellStart(const Job* job) {
    told = {job, Time_Now()};
    fprintf(stderr, "devkit-installer: install of %s from http://%s%s onto %s started\n", job->archiveName,
            job->serverHost, job->serverPath, CARD_DEVICE);
}

void Install_TellEnd(const Job* job) {
    double seconds = Time_Now() - told.start;
    if (job->verifyCard) {
        fprintf(stderr, "devkit-installer: install of %s (%" PRIu64 " bytes) done in %.1f s, verified (read back in %.1f s)\n",
                job->archiveName, job->writerCount, seconds, Time_Now() - job->verifyStart);
    } else {
        fprintf(stderr, "devkit-installer: install of %s (%" PRIu64 " bytes) done in %.1f s, not read back\n",
                job->archiveName, job->writerCount, seconds);
    }
}

// How far a failed install came, and what the user is told.
void Install_TellFailure(const Job* job) {
    fprintf(stderr, "devkit-installer: install of %s failed after %.1f s at %" PRIu64 " of %" PRIu64 " bytes written",
            job->archiveName, Time_Now() - told.start, job->writtenBytes, job->totalBytes);
    if (job->verifyStart != 0) fprintf(stderr, ", %" PRIu64 " read back", job->verifyBytes);
    fprintf(stderr, ": %s\n", job->message);
}

}  // namespace

void Progress_Note(const Job* job, char* note, size_t size) {
    double now = Time_Now();
    double waited = now - job->phaseStart;
    const char* awaited = nullptr;
    switch (job->phase) {
    case JOB_PROBE: awaited = "Asking for the image's size"; break;
    case JOB_LIST:
    case JOB_SIGNATURE: awaited = "Fetching the checksum list"; break;
    case JOB_OPENING:
    case JOB_HEADER: awaited = "Waiting for the server"; break;
    case JOB_STOPPING: awaited = "Stopping the installation"; break;
    case JOB_WAITING: Resume_Note(job, now, note, size); return;
    default: break;
    }
    note[0] = 0;
    if (awaited) {
        if (waited >= WAIT_SHOWN_SECONDS && job->phase != JOB_STOPPING)
            snprintf(note, size, "%s (%.0f s)", awaited, waited);
        else snprintf(note, size, "%s", awaited);
        return;
    }
    if (job->phase != JOB_STREAM) return;
    char received[32];
    Size_Say(uint64_t(std::max<int64_t>({job->logBytes, job->logNewest, 0})), received, sizeof received);
    double still = now - job->lastActivity;
    if (still >= STILL_SECONDS) snprintf(note, size, "Received %s; no data for %.0f s", received, still);
    else if (job->writtenBytes == 0) snprintf(note, size, "Received %s", received);
}


int Progress_Monitor(Installer* installer) {
    Job* job = installer->job;
    if (!job) return JOB_FAILURE;
    if (told.job != job) Install_TellStart(job);
    int result = Job_Step(job);
    installer->totalBytes = job->totalBytes;
    installer->writtenBytes = job->writtenBytes;
    // A job that failed estimates nothing; the bar it leaves (the write's or
    // the read-back's) stays where it stopped.
    bool over = job->phase == JOB_STOPPING || job->phase == JOB_FAILED;
    installer->etaSeconds = over ? ETA_NONE : std::min(job->etaSeconds, ETA_NONE - 1);
    installer->verifying = job->phase == JOB_VERIFY || (over && installer->verifying);
    installer->verifyBytes = job->verifyBytes;
    installer->barDone = installer->barTotal = installer->verifyTotal = 0;
    if (job->map) Map_Progress(installer, job);
    uint64_t verifyTotal = installer->verifyTotal ? installer->verifyTotal : job->totalBytes;
    installer->verifyEta = over ? ETA_NONE : Verify_Eta(verifyTotal, job->verifyBytes, Time_Now() - job->verifyStart);
    Progress_Note(job, installer->progressNote, sizeof installer->progressNote);
    installer->writerBusy = result == JOB_RUNNING && Job_WriterRunning(job);
    installer->jobPhase = job->phase;
    installer->downloadDone = job->logLength >= 0 && job->logBytes >= job->logLength;
    if (result == JOB_SUCCEEDED) Install_TellEnd(job);
    if (result == JOB_FAILURE) Install_TellFailure(job);
    if (result != JOB_RUNNING) told = {};
    return result;
}

int Installer_Wants(const Installer* installer, int* fds, int max, double* timeout) {
    *timeout = -1;
    if (installer->state == STATE_DOWNLOADING && installer->job) return Job_Wants(installer->job, fds, max, timeout);
    if (installer->state == STATE_UPDATING) *timeout = 0.05;
    return 0;
}

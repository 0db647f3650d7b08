// The progress monitor: once per pass of state 3 it steps the job and copies
// what the progress screen shows, so the painter reads the installer only.
// It also tells standard error (the journal, on the board) when an install
// starts and when it has ended well; a failure is told where the user is
// told (Job_Fail, state.cpp).
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "app/installer.h"

namespace {

// The read-back's estimate waits until the card has been measured: this
// long, or this much read, whichever comes first.
constexpr double VERIFY_MEASURE_SECONDS = 1.0;
constexpr uint64_t VERIFY_MEASURE_BYTES = 16u << 20;

// The read-back's estimate, from the speed measured on this card; UINT32_MAX
// (no estimate shown) until it has been measured.
uint32_t Verify_Eta(uint64_t totalBytes, uint64_t doneBytes, double seconds) {
    if (seconds < VERIFY_MEASURE_SECONDS && doneBytes < VERIFY_MEASURE_BYTES) return UINT32_MAX;
    if (doneBytes == 0 || seconds <= 0) return UINT32_MAX;
    if (doneBytes >= totalBytes) return 0;
    double left = double(totalBytes - doneBytes) * seconds / double(doneBytes);
    return left < double(UINT32_MAX) ? uint32_t(left + 0.5) : UINT32_MAX;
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

}  // namespace

int Progress_Monitor(Installer* installer) {
    Job* job = installer->job;
    if (!job) return JOB_FAILURE;
    if (told.job != job) Install_TellStart(job);
    int result = Job_Step(job);
    installer->totalBytes = job->totalBytes;
    installer->writtenBytes = job->writtenBytes;
    installer->etaSeconds = job->etaSeconds;
    installer->verifying = job->phase == JOB_VERIFY;
    installer->verifyBytes = job->verifyBytes;
    installer->barDone = installer->barTotal = installer->verifyTotal = 0;
    if (job->map) Map_Progress(installer, job);
    uint64_t verifyTotal = installer->verifyTotal ? installer->verifyTotal : job->totalBytes;
    installer->verifyEta = Verify_Eta(verifyTotal, job->verifyBytes, Time_Now() - job->verifyStart);
    installer->writerBusy = result == JOB_RUNNING && Job_WriterRunning(job);
    if (result == JOB_SUCCEEDED) Install_TellEnd(job);
    if (result != JOB_RUNNING) told = {};
    return result;
}

int Installer_Wants(const Installer* installer, int* fds, int max, double* timeout) {
    *timeout = -1;
    if (installer->state == STATE_DOWNLOADING && installer->job) return Job_Wants(installer->job, fds, max, timeout);
    if (installer->state == STATE_UPDATING) *timeout = 0.05;
    return 0;
}

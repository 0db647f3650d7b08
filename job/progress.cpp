// What a job shows, and how its estimates and stall limits are reckoned:
// pure functions of the counts and a time, and the one snapshot the
// installer reads (Job_Progress).
#include <algorithm>

#include "job/blockmap.h"
#include "job/record.h"

namespace {

// The read-back's estimate waits until the card has been measured: this
// long, or this much read, whichever comes first.
constexpr double VERIFY_MEASURE_SECONDS = 1.0;
constexpr uint64_t VERIFY_MEASURE_BYTES = 16u << 20;

// A hole's byte costs this fraction of a mapped one (bench/README.md: the
// decoder passes holes many times faster than the card takes data).
constexpr uint64_t HOLE_COST_DIVISOR = 16;

}  // namespace

uint32_t Eta_Estimate(uint64_t totalBytes, uint64_t writtenBytes, double elapsedSeconds) {
    // Whole seconds, as the estimate has always counted them; a clock that
    // went back (or a NaN) must not make a negative duration.
    double elapsed = elapsedSeconds > 0 ? double(uint64_t(elapsedSeconds)) : 0.0;
    double rate = (double(writtenBytes) + double(ETA_PRIOR_BYTES)) / (elapsed + ETA_PRIOR_SECONDS);
    uint64_t whole = rate >= 1.0 ? uint64_t(rate) : 0;
    if (whole == 0) return ETA_FALLBACK;
    if (writtenBytes >= totalBytes) return 0;
    uint64_t eta = (totalBytes - writtenBytes) / whole;
    return eta > UINT32_MAX ? UINT32_MAX : uint32_t(eta);
}

uint32_t Eta_Write(uint64_t total, uint64_t written, uint64_t length, uint64_t received, double seconds) {
    uint32_t card = Eta_Estimate(total, written, seconds);
    if (length == 0 || received == 0) return card;
    // the network's share of the archive, counted in the image's bytes (an
    // archive packs its parts unevenly: zeros first race the card ahead)
    uint64_t share = uint64_t(double(total) * double(std::min(received, length)) / double(length));
    return std::max(card, Eta_Estimate(total, share, seconds));
}

uint32_t Verify_Eta(uint64_t totalBytes, uint64_t doneBytes, double seconds) {
    if (seconds < VERIFY_MEASURE_SECONDS && doneBytes < VERIFY_MEASURE_BYTES) return ETA_NONE;
    if (doneBytes == 0 || seconds <= 0) return ETA_NONE;
    if (doneBytes >= totalBytes) return 0;
    double left = double(totalBytes - doneBytes) * seconds / double(doneBytes);
    return left < double(ETA_NONE) ? uint32_t(left + 0.5) : ETA_NONE - 1;
}

uint64_t Map_Cost(const BlockMap* map, uint64_t offset) {
    uint64_t mapped = BlockMap_MappedBefore(map, offset);
    return mapped + (offset - mapped) / HOLE_COST_DIVISOR;
}

StreamMoves Stream_Judge(double now, double lastActivity, double windowStart, uint64_t windowFrom, uint64_t written) {
    if (now - lastActivity >= STALL_SECONDS) return STREAM_SILENT;
    if (now - windowStart < SLOW_WINDOW_SECONDS) return STREAM_MOVING;
    if (written - std::min(written, windowFrom) < SLOW_WINDOW_BYTES) return STREAM_TRICKLE;
    return STREAM_NEXT_WINDOW;
}

namespace {

// The bar and the estimate of the write: by the writer's count, or with a
// block map by each byte's cost, estimated afresh at every look.
void Write_Progress(const Job* job, double now, JobProgress* p) {
    p->barDone = p->writtenBytes;
    p->barTotal = p->totalBytes;
    if (job->map) {
        uint64_t total = job->totalBytes ? job->totalBytes : job->map->imageSize;
        p->weighed = 1;
        p->barTotal = Map_Cost(job->map, total);
        p->barDone = Map_Cost(job->map, std::min(job->writtenBytes, total));
        p->verifyTotal = job->map->mappedBytes;
    }
    // wget's length, while its log is the download's (a length it calls
    // unspecified is none)
    bool known = job->logLength > 0 && job->logLength < INT64_MAX;
    uint64_t length = known ? uint64_t(job->logLength) : 0;
    uint32_t eta = Eta_Write(p->barTotal, p->barDone, length, p->receivedBytes, now - job->downloadStart);
    if (job->writtenBytes == 0) eta = 0;
    // A job that failed estimates nothing.
    bool over = job->phase == JOB_STOPPING || job->phase == JOB_FAILED;
    p->etaSeconds = over ? ETA_NONE : std::min(eta, ETA_NONE - 1);
}

}  // namespace

void Job_Progress(const Job* job, double now, JobProgress* p) {
    *p = JobProgress{};
    if (job->pausedAt != 0) now = job->pausedAt;  // the job's clocks stand still
    p->phase = job->phase;
    p->failure = job->failure;
    p->phaseSeconds = now - job->phaseStart;
    p->stillSeconds = now - job->lastActivity;
    p->totalBytes = job->totalBytes;
    p->writtenBytes = job->writtenBytes;
    p->receivedBytes = uint64_t(std::max<int64_t>({job->logBytes, job->logNewest, 0}));
    Write_Progress(job, now, p);
    p->verifyBytes = job->verifyBytes;
    if (!p->verifyTotal) p->verifyTotal = job->totalBytes;
    bool over = job->phase == JOB_STOPPING || job->phase == JOB_FAILED;
    p->verifySeconds = job->verifyStart != 0 ? now - job->verifyStart : 0;
    p->verifyEta = over ? ETA_NONE : Verify_Eta(p->verifyTotal, job->verifyBytes, now - job->verifyStart);
    p->writerRunning = Job_WriterRunning(job);
    p->downloadDone = job->logLength >= 0 && job->logBytes >= job->logLength;
    p->cardWriting = job->phase == JOB_STREAM && job->cardBusy;
    if (job->phase == JOB_WAITING) Resume_Next(job, now, &p->retrySeconds, &p->retryTry, &p->retryTries);
    p->writerCount = job->writerCount;
    p->message = job->message;
    p->archiveName = job->archiveName;
    p->serverHost = job->serverHost;
    p->serverPath = job->serverPath;
    p->verifyCard = job->verifyCard;
    p->decodeCommand = job->decodeCommand;
}

// The progress monitor's estimate of the time left.
#include "job/job.h"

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

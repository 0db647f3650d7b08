// The card read-back of a written image, as the monitor runs it after the
// write (Verify_Start, then Verify_Step until the end), one pass per run.
// Runs only inside the simulator: bench/verify-bench.sh writes the image to
// the card with swallow's digest file, and names both in READBACK_DIGEST and
// READBACK_BYTES.
//
// Counter: MBps, the image's bytes over the read-back's time.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdlib>

#include "app/installer.h"

namespace {

void BM_ReadBack(benchmark::State& state) {
    const char* digest = getenv("READBACK_DIGEST");
    const char* size = getenv("READBACK_BYTES");
    if (!digest || !size) {
        state.SkipWithError("runs inside the simulator: use bench/verify-bench.sh");
        return;
    }
    uint64_t bytes = strtoull(size, nullptr, 10);
    for (auto _ : state) {
        char message[WGET_LINE_SIZE];
        double t0 = Time_Now();
        // READBACK_HEAD: the writer's held first MiB (its head file)
        const char* head = getenv("READBACK_HEAD");
        CardVerify* verify = Verify_Start(digest, head ? head : "", bytes, Time_Now(), message, sizeof message);
        int result = -1;
        if (verify) {
            while ((result = Verify_Step(verify, Time_Now(), Time_Now, 0.25, message, sizeof message)) == 0) {
            }
        }
        double seconds = Time_Now() - t0;
        Verify_Free(verify);
        if (result != 1) {
            state.SkipWithError(message);
            break;
        }
        state.counters["MBps"] = double(bytes) / seconds / 1e6;
    }
}

BENCHMARK(BM_ReadBack)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

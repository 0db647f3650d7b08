// One install of the image named by MAP_BENCH_ARCHIVE (filesystem.xz by
// default) through the job, as the installer runs it: with the card read
// back (Verified) and without (Written), each to the job's end, the image's
// first MiB committed. Runs only inside the simulator; bench/map-bench.sh
// serves the image with its block map and without it.
//
// Counters: seconds to the job's end, to the writer's word that the stream
// is on the card (streamed), from the commit on to the end (finish: the
// first MiB, the pipeline's global sync, its read-back), and whether it
// wrote by a map.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "app/installer.h"
#include "job/record.h"
#include "build_config.h"

namespace {

void Install(benchmark::State& state, int verify) {
    Installer installer;
    Installer_Init(&installer);
    Target_Setup(&installer);
    const char* archive = getenv("MAP_BENCH_ARCHIVE") ? getenv("MAP_BENCH_ARCHIVE") : "filesystem.xz";
    JobSettings settings = {SERVER_HOST, installer.serverPath, archive, "xzcat", "", verify, 0};
    double seconds = 0, streamed = 0, commit = 0;
    int mapped = 0;
    for (auto _ : state) {
        double start = Time_Now();
        Job* job = Job_Start(&settings, Time_Now());
        int result = JOB_RUNNING;
        while (result == JOB_RUNNING) {
            Job_Wait(job, 0.5);
            result = Job_Step(job, Time_Now());
            if (!streamed && job->phase >= JOB_CHECK) streamed = Time_Now() - start;
            if (!commit && job->phase >= JOB_COMMIT) commit = Time_Now() - start;
        }
        seconds = Time_Now() - start;
        mapped = job->map != nullptr;
        if (result != JOB_SUCCEEDED) state.SkipWithError(job->message);
        Job_Free(job);
    }
    state.counters["seconds"] = seconds;
    state.counters["streamed"] = streamed;
    state.counters["finish"] = seconds - commit;
    state.counters["mapped"] = mapped;
    DArray_Free(installer.backStack, nullptr);
    Memory_Free(installer.latestText);
}

void Written(benchmark::State& state) { Install(state, 0); }
void Verified(benchmark::State& state) { Install(state, 1); }

}  // namespace

BENCHMARK(Written)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(Verified)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

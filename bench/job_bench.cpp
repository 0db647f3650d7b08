// One whole download-and-write job through the installer per run: the size
// probe, the pipeline and every pass of the progress monitor until the
// completion. Runs only inside the simulator (bench/job-bench.sh sets it up).
//
// Counters: pipe_MBps is the image's size over the pipeline's own time (its
// start to the step that saw its writer done), job_MBps
// the same over the time until the monitor saw the end (with the card read
// back where the build verifies it), write_MBps until the monitor had every
// stage's word that the write is good (the end, less that read-back),
// first_MiB_s the time the held first MiB took once the rest was on the card
// and read back (the commit, to the writer's word), cpu_s_per_GiB the
// installer process's own CPU time (from /proc/self/stat) per GiB written, and
// all_cpu_s_per_GiB that together with everything it started and waited for
// (the probe, the pipeline's shell and stages, any cat, pidof or sync).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/installer.h"
#include "job/record.h"

namespace {

double Cpu_Seconds() {
    FILE* f = fopen("/proc/self/stat", "r");
    if (!f) return 0;
    unsigned long utime = 0, stime = 0;
    // fields 14 and 15; the command name (field 2) has no spaces here
    int n = fscanf(f, "%*d %*s %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    fclose(f);
    return n == 2 ? double(utime + stime) / double(sysconf(_SC_CLK_TCK)) : 0;
}

double Children_Cpu_Seconds() {
    rusage usage;
    if (getrusage(RUSAGE_CHILDREN, &usage) != 0) return 0;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void BM_Job(benchmark::State& state) {
    if (!getenv("SIM_IMAGES")) {
        state.SkipWithError("runs inside the simulator: use bench/job-bench.sh");
        return;
    }
    for (auto _ : state) {
        Installer in;
        Installer_Init(&in);
        Target_Setup(&in);
        in.selectedIndex = 0;
        // JOB_DECODE: the decode stage to measure (e.g. plain xzcat against
        // the threaded one the installer chooses by itself).
        if (const char* decode = getenv("JOB_DECODE")) snprintf(in.decodeCommand, sizeof in.decodeCommand, "%s", decode);
        double cpu0 = Cpu_Seconds();
        double children0 = Children_Cpu_Seconds();
        if (Download_Start(&in, Time_Now()) != DOWNLOAD_STARTED) {
            state.SkipWithError("the job did not start");
            break;
        }
        Job* job = in.job;
        double written = 0, piped = 0, started = 0, commit = 0, committed = 0;
        int result;
        while ((result = Progress_Monitor(&in, Time_Now())) == JOB_RUNNING) {
            double now = Time_Now();
            if (!started && job->downloadStart) started = job->downloadStart;
            if (!piped && job->phase >= JOB_CHECK) piped = now;
            if (!written && job->phase >= JOB_VERIFY) written = now;
            if (!commit && job->phase >= JOB_COMMIT) commit = now;
            if (!committed && job->committed) committed = now;
            Job_Wait(job, 1.0);
        }
        double end = Time_Now();
        if (commit && !committed) committed = end;
        if (!written) written = end;
        if (!piped) piped = written;
        double cpu = Cpu_Seconds() - cpu0;
        double children = Children_Cpu_Seconds() - children0;
        if (result != JOB_SUCCEEDED) {
            state.SkipWithError(job->message);
            Job_Free(job);
            break;
        }
        double bytes = double(in.totalBytes);
        Job_Free(job);
        in.job = nullptr;
        state.counters["pipe_MBps"] = bytes / (piped - started) / 1e6;
        state.counters["job_MBps"] = bytes / (end - started) / 1e6;
        state.counters["write_MBps"] = bytes / (written - started) / 1e6;
        // what writing the image's first MiB last costs: the commit, from the
        // word to the writer to its "committed"
        state.counters["first_MiB_s"] = committed - commit;
        state.counters["cpu_s_per_GiB"] = cpu / (bytes / double(1u << 30));
        state.counters["all_cpu_s_per_GiB"] = (cpu + children) / (bytes / double(1u << 30));
        Memory_Free(in.latestText);
        DArray_Free(in.backStack, nullptr);
    }
}

BENCHMARK(BM_Job)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

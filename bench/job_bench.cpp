// One whole download-and-write job through the installer per run: the size
// probe, the pipeline and every pass of the progress monitor until the
// completion. Runs only inside the simulator (bench/job-bench.sh sets it up).
//
// Counters: pipe_MBps is the image's size over the pipeline's own time (its
// start to the moment dd finished, from the mtime of /tmp/time_finish), job_MBps
// the same over the time until the monitor saw the end (with the card read
// back where the build verifies it), write_MBps until the monitor had every
// stage's word that the write is good (the end, less that read-back), cpu_s_per_GiB the
// installer process's own CPU time (from /proc/self/stat) per GiB written, and
// all_cpu_s_per_GiB that together with everything it started and waited for
// (the probe, the pipeline's shell and stages, any cat, pidof or sync).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <cstdio>
#include <cstdlib>

#include "app/installer.h"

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

// Seconds to add to the installer's clock for the wall clock, which dates the
// finish file.
double Wall_Offset() {
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    return double(wall.tv_sec) + double(wall.tv_nsec) * 1e-9 - Time_Now();
}

double Finish_Time() {
    struct stat st;
    if (stat("/tmp/time_finish", &st) != 0) return 0;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9;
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
        in.state = STATE_BEGIN_DOWNLOAD;
        remove("/tmp/time_finish");
        double cpu0 = Cpu_Seconds();
        double children0 = Children_Cpu_Seconds();
        double offset = Wall_Offset();
        if (Download_Start(&in) != 0) {
            state.SkipWithError("the job did not start");
            break;
        }
        in.logBytes = -1;
        in.state = STATE_DOWNLOADING;
        double written = 0;
        while (in.state == STATE_DOWNLOADING) {
            Progress_Monitor(&in);
            if (!written && (in.cardVerify || in.state != STATE_DOWNLOADING)) written = Time_Now();
        }
        double end = Time_Now();
        double cpu = Cpu_Seconds() - cpu0;
        double children = Children_Cpu_Seconds() - children0;
        if (in.state != STATE_REBOOT_OFFER) {
            state.SkipWithError(in.jobError);
            break;
        }
        double bytes = double(in.totalBytes);
        state.counters["pipe_MBps"] = bytes / (Finish_Time() - (in.downloadStart + offset)) / 1e6;
        state.counters["job_MBps"] = bytes / (end - in.downloadStart) / 1e6;
        state.counters["write_MBps"] = bytes / (written - in.downloadStart) / 1e6;
        state.counters["cpu_s_per_GiB"] = cpu / (bytes / double(1u << 30));
        state.counters["all_cpu_s_per_GiB"] = (cpu + children) / (bytes / double(1u << 30));
        Memory_Free(in.latestText);
        DArray_Free(in.backStack, nullptr);
    }
}

BENCHMARK(BM_Job)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

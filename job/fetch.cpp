// Small fetches with wget (the digest list and its signature, the update),
// stepped by the frame loop: each step copies what wget has sent so far into
// the caller's file, and the fetch ends at the size cap or the deadline as
// well as at wget's end. One try and short time-outs, so a dead server costs
// seconds, not wget's defaults of minutes.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "job/job.h"

int Fetch_Start(Process* process, const char* url, double seconds) {
    int timeout = int(seconds) > 0 ? int(seconds) : 1;
    char* command = Std_Format("exec wget -q " JOB_WGET_TRIES " -T %d -O - '%s'", timeout, url);
    int result = Process_Start(process, command, PROCESS_OUTPUT);
    Memory_Free(command);
    return result;
}

// Ends the fetch: the whole group when it is cut, then the verdict.
static FetchResult Fetch_End(Process* process, bool cut, uint64_t got) {
    if (cut) Process_Signal(process, SIGKILL);
    Process_Wait(process, 2.0);
    int code = Process_ExitCode(process->status);
    Process_Release(process);
    if (!cut && code == 0) return FETCH_OK;
    return got == 0 ? FETCH_ABSENT : FETCH_BROKEN;
}

FetchResult Fetch_Step(Process* process, int out, uint64_t limit, uint64_t* got, double deadline, double now) {
    char chunk[8192];
    for (;;) {
        int n = Process_Read(process, chunk, sizeof chunk);
        if (n < 0) return Fetch_End(process, false, *got);
        if (n == 0) break;
        if (*got + uint64_t(n) > limit) {
            *got += uint64_t(n);
            return Fetch_End(process, true, *got);
        }
        if (write(out, chunk, size_t(n)) != n) return Fetch_End(process, true, *got + 1);
        *got += uint64_t(n);
    }
    if (now >= deadline) return Fetch_End(process, true, *got);
    return FETCH_RUNNING;
}

// Small fetches with wget (the digest list and its signature, the update),
// stepped by the frame loop: each step copies what wget has sent so far into
// the caller's file, and the fetch ends at the size cap or the deadline as
// well as at wget's end. One try and short time-outs, so a dead server costs
// seconds, not wget's defaults of minutes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "job/fetch.h"
#include "job/values.h"

int Fetch_Start(Process* process, const char* url, double seconds) {
    int timeout = int(seconds) > 0 ? int(seconds) : 1;
    char* command = Std_Format("exec wget -q " JOB_WGET_TRIES " -T %d -O - '%s'", timeout, url);
    int result = Process_Start(process, command, PROCESS_OUTPUT);
    Memory_Free(command);
    return result;
}

namespace {

// A fetch that is over before wget is: its output closed and marked so, so
// that the verdict waits for wget's end across steps instead of in one.
constexpr int FETCH_CUT = -2;     // stopped: the limit, the deadline
constexpr int FETCH_SPOILT = -3;  // its bytes could not be kept: broken whatever came

void Fetch_Cut(Process* process, int mark) {
    Process_Signal(process, SIGKILL);
    if (process->out >= 0) close(process->out);
    process->out = mark;
}

// wget has gone: the verdict.
FetchResult Fetch_End(Process* process, uint64_t got) {
    bool cut = process->out == FETCH_CUT, spoilt = process->out == FETCH_SPOILT;
    process->out = -1;
    int code = Process_ExitCode(process->status);
    Process_Release(process);
    if (spoilt) return FETCH_BROKEN;
    if (!cut && code == 0) return FETCH_OK;
    return got == 0 ? FETCH_ABSENT : FETCH_BROKEN;
}

}  // namespace

FetchResult Fetch_Step(Process* process, int out, uint64_t limit, uint64_t* got, double deadline, double now) {
    char chunk[8192];
    while (process->out >= 0) {
        int n = Process_Read(process, chunk, sizeof chunk);
        if (n <= 0) break;
        if (*got + uint64_t(n) > limit) {
            *got += uint64_t(n);
            Fetch_Cut(process, FETCH_CUT);
        } else if (write(out, chunk, size_t(n)) != n) {
            Fetch_Cut(process, FETCH_SPOILT);
        } else {
            *got += uint64_t(n);
        }
    }
    bool over = process->out == FETCH_CUT || process->out == FETCH_SPOILT;
    if (!over && now >= deadline) Fetch_Cut(process, FETCH_CUT);
    // the output's end (or the cut) comes first; wget's exit a little later
    if (process->out == -1 || process->out == FETCH_CUT || process->out == FETCH_SPOILT) {
        if (Process_Poll(process)) return Fetch_End(process, *got);
    }
    return FETCH_RUNNING;
}

int Fetch_StartInto(Process* process, int* file, const char* path, const char* url, double seconds) {
    *file = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (*file < 0) return -1;
    return Fetch_Start(process, url, seconds);
}

FetchResult Fetch_StepInto(Process* process, int* file, uint64_t limit, uint64_t* got, double deadline, double now) {
    FetchResult r = Fetch_Step(process, *file, limit, got, deadline, now);
    if (r == FETCH_RUNNING) return r;
    if (close(*file) != 0 && r == FETCH_OK) r = FETCH_BROKEN;
    *file = -1;
    return r;
}

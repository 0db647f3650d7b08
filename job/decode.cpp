// The pipeline's decode stage. Images published with `xz -T0` (or
// --block-size) are many blocks, which xz 5.4 and later decodes on every
// core; one core decodes far slower than a good card writes. The memory cap,
// a quarter of the board's RAM, is --memlimit-mt-decompress: it only ever
// lowers the number of threads, down to one, and never makes xz refuse an
// image. Whether the board's xz knows these options (an older xz, busybox's
// xzcat do not) is found out by decoding an empty stream with them.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

#include "job/job.h"

namespace {

// An empty xz stream (what `xz -c </dev/null` makes), as printf octals.
constexpr const char* EMPTY_STREAM =
    "\\375\\067\\172\\130\\132\\000\\000\\004\\346\\326\\264\\106\\000\\000\\000\\000"
    "\\034\\337\\104\\041\\037\\266\\363\\175\\001\\000\\000\\000\\000\\004\\131\\132";

constexpr const char* THREADED_FORMAT = "xzcat -T0 --memlimit-mt-decompress=%" PRIu64;

}  // namespace

uint64_t Decode_MemoryCap() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 64ull << 20;
    return uint64_t(pages) * uint64_t(pageSize) / 4;
}

namespace {

char* Decode_ProbeCommand(uint64_t memoryCap, char* threaded, size_t size) {
    snprintf(threaded, size, THREADED_FORMAT, memoryCap ? memoryCap : 1);
    return Std_Format("printf '%s' | %s >/dev/null 2>&1", EMPTY_STREAM, threaded);
}

}  // namespace

void Decode_Choose(char* command, size_t size, uint64_t memoryCap) {
    char threaded[96];
    char* probe = Decode_ProbeCommand(memoryCap, threaded, sizeof threaded);
    int status = system(probe);
    Memory_Free(probe);
    bool works = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    snprintf(command, size, "%s", works ? threaded : "xzcat");
}

int Decode_ProbeStart(Process* probe, uint64_t memoryCap) {
    char threaded[96];
    char* command = Decode_ProbeCommand(memoryCap, threaded, sizeof threaded);
    int started = Process_Start(probe, command, 0);
    Memory_Free(command);
    return started;
}

void Decode_Chosen(const Process* probe, uint64_t memoryCap, char* command, size_t size) {
    char threaded[96];
    Memory_Free(Decode_ProbeCommand(memoryCap, threaded, sizeof threaded));
    bool works = probe->ended && Process_ExitCode(probe->status) == 0;
    snprintf(command, size, "%s", works ? threaded : "xzcat");
}

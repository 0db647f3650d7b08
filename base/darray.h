// Runtime support: the one container, heap strings, stream, file and clock helpers.
// Everything here is plain C-style: records made by _Create, released by _Free.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// A growable array of pointer-sized slots. The fields are public: callers walk
// items[0..count-1], pop by decreasing count, and empty a list by setting count 0.
struct DArray {
    int32_t count;
    int32_t capacity;
    void** items;
};

// Releases one item; must accept null.
typedef void (*DArrayFreeItem)(void* item);

DArray* DArray_Create(int n);
void DArray_Push(DArray* array, void* item);
void DArray_Set(DArray* array, uint32_t index, void* item);
void DArray_Resize(DArray* array, uint32_t n);
void DArray_Free(DArray* array, DArrayFreeItem freeItem);

// Heap blocks. Memory_Alloc and Memory_AllocArray never return null: when the
// heap cannot supply the block (or count * size overflows) the program stops
// with a one-line message on standard error.
void* Memory_Alloc(size_t bytes);
void* Memory_AllocArray(size_t count, size_t size);
void* Memory_Realloc(void* block, size_t bytes);
void Memory_Free(void* block);

// printf-style formatting into a new heap string owned by the caller
// (release with Memory_Free).
char* Std_Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* Std_VFormat(const char* format, va_list args);

// Scans a stream against a forgiving scanf-like pattern (see file.cpp).
// A %s conversion takes two arguments, the size of the target buffer (size_t)
// and then the buffer, as scanf_s does; the stored field is cut to size - 1
// bytes so it can never run past the buffer.
int File_Parse(FILE* stream, const char* pattern, ...);
// A whole file (never through a link) in a new block with a zero after it,
// its size in *length; null when it cannot be read or holds more than limit
// bytes. Release with Memory_Free.
char* File_ReadAll(const char* path, size_t limit, size_t* length);
// Flushes, fsyncs, unlocks and closes; -1 for a null stream.
int File_CloseSynced(FILE* stream);
// Reads one line (at most 120 bytes kept, buffer of at least 121) within a time
// limit: 0 when a newline was read, 1 when the limit passed first. What is
// there is read at full speed, the rest of an overlong line is dropped up to
// its newline, and it waits (on the descriptor) only when no byte is there.
int File_ReadLineTimed(FILE* stream, char* line, double limit);

// Child processes (process.cpp). A command runs under /bin/sh -c in a process
// group of its own; `out` is the non-blocking read end of its standard output
// (PROCESS_OUTPUT), -1 otherwise. Nothing waits without a deadline.
struct Process {
    int32_t pid;     // the shell, leader of the group; 0 when none
    int out;
    int status;      // wait status once ended, -1 before or when unknown
    int ended;
};
constexpr int PROCESS_OUTPUT = 1;
// 0 when started. The keepCount descriptors in keep stay open in the child
// under their numbers (the rest only when not close-on-exec).
int Process_Start(Process* process, const char* command, int flags, const int* keep = nullptr,
                  int keepCount = 0);
// What the output holds now, without waiting: bytes read, 0 when nothing is
// there yet, -1 at its end (the descriptor is then closed).
int Process_Read(Process* process, char* buffer, size_t size);
// Reads until size bytes, the end of the output or the deadline (Time_Now).
int Process_ReadUntil(Process* process, char* buffer, size_t size, double deadline);
// 1 once the shell has ended (reaped, status kept), 0 while it runs.
int Process_Poll(Process* process);
// Waits up to seconds for the shell; 1 when it ended.
int Process_Wait(Process* process, double seconds);
// Whether anything of the group is left.
int Process_GroupAlive(const Process* process);
int Process_Signal(const Process* process, int signal);
// TERM to the group, up to grace seconds for all of it to go, then KILL.
// Returns the shell's wait status (-1 unknown) and releases the record.
int Process_Stop(Process* process, double grace);
// Closes the output and forgets the process (killing a shell still running).
int Process_Release(Process* process);

// Stopping beside the caller's loop, never waiting in a step: TERM once at
// termAt, KILL from killAt on, and no more waiting from giveUpAt.
struct ProcessStop {
    double termAt;  // 0: no stop under way
    double killAt;
    double giveUpAt;
    int termSent;
};
// TERM due delay seconds from now, KILL grace seconds after it, the wait
// given up grace seconds after that.
void ProcessStop_Begin(ProcessStop* stop, double now, double delay, double grace);
// The signal to send at now (SIGTERM once, then SIGKILL at every step), or 0.
int ProcessStop_Next(ProcessStop* stop, double now);
// 1 once the time to wait for the stopped processes has passed.
int ProcessStop_GivenUp(const ProcessStop* stop, double now);
// One stopped process stepped: what is due sent to its group; 1 once the
// group is gone or the wait given up (the record then released), else 0.
int Process_StopStep(Process* process, ProcessStop* stop, double now);
// A wait status as a shell reports it: the exit code, 128 + signal; -1 none.
int Process_ExitCode(int status);

// Seconds on the monotonic clock, from an arbitrary start (boot): for
// durations only, never a date. A wall-clock step does not move it.
double Time_Now();
// Pauses for a fractional number of seconds (select on no descriptors).
void Time_Sleep(double seconds);
// How Time_Sleep splits its duration: whole seconds and microseconds, both
// truncated towards zero; nothing for a duration of 0 or less.
void Time_Split(double seconds, long* whole, long* micros);

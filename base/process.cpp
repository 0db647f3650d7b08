// Child processes: every command the program starts runs under /bin/sh in a
// process group of its own, so that stopping it stops everything it started
// (a pipeline's stages, a probe's wget). Nothing here waits without a
// deadline, and stopping is TERM first (a script gets to clean up after
// itself), then KILL for what is still there after the grace.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/darray.h"

extern char** environ;

static void Process_Clear(Process* process) {
    process->pid = 0;
    process->out = -1;
    process->status = -1;
    process->ended = 0;
}

int Process_Start(Process* process, const char* command, int flags, const int* keep, int keepCount) {
    Process_Clear(process);
    int fds[2] = {-1, -1};
    if ((flags & PROCESS_OUTPUT) && pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (fds[1] >= 0) posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // dup2 onto itself would keep close-on-exec: a kept descriptor is passed
    // on by number, made inheritable for the spawn only.
    for (int i = 0; i < keepCount; i++)
        if (keep[i] >= 0) fcntl(keep[i], F_SETFD, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    char sh[] = "sh", c[] = "-c";
    char* argv[] = {sh, c, const_cast<char*>(command), nullptr};
    pid_t child = 0;
    int failed = posix_spawn(&child, "/bin/sh", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (int i = 0; i < keepCount; i++)
        if (keep[i] >= 0) fcntl(keep[i], F_SETFD, FD_CLOEXEC);
    if (fds[1] >= 0) close(fds[1]);
    if (failed) {
        if (fds[0] >= 0) close(fds[0]);
        return -1;
    }
    // The child's own group, set from here too: where posix_spawn does not
    // wait for the exec (qemu-user runs its vfork as a fork) a signal to the
    // group could otherwise come before the group and be lost. Once the
    // child has exec'd this fails harmlessly: it set the group itself.
    setpgid(child, child);
    process->pid = int32_t(child);
    process->out = fds[0];
    if (process->out >= 0) fcntl(process->out, F_SETFL, fcntl(process->out, F_GETFL) | O_NONBLOCK);
    return 0;
}

int Process_Read(Process* process, char* buffer, size_t size) {
    if (process->out < 0) return -1;
    for (;;) {
        ssize_t n = read(process->out, buffer, size);
        if (n > 0) return int(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return 0;
        close(process->out);
        process->out = -1;
        return -1;
    }
}

int Process_ReadUntil(Process* process, char* buffer, size_t size, double deadline) {
    size_t got = 0;
    while (got < size && process->out >= 0) {
        int n = Process_Read(process, buffer + got, size - got);
        if (n > 0) {
            got += size_t(n);
            continue;
        }
        if (n < 0) break;
        double left = deadline - Time_Now();
        if (left <= 0) break;
        pollfd p = {process->out, POLLIN, 0};
        poll(&p, 1, int(left * 1000.0) + 1);
    }
    return int(got);
}

int Process_Poll(Process* process) {
    if (process->ended) return 1;
    if (process->pid <= 0) return 1;
    int status = 0;
    pid_t r;
    while ((r = waitpid(process->pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return 0;
    process->ended = 1;
    process->status = r == process->pid ? status : -1;
    return 1;
}

int Process_Wait(Process* process, double seconds) {
    double deadline = Time_Now() + seconds;
    while (!Process_Poll(process)) {
        if (Time_Now() >= deadline) return 0;
        Time_Sleep(0.01);
    }
    return 1;
}

int Process_GroupAlive(const Process* process) {
    return process->pid > 0 && kill(-process->pid, 0) == 0;
}

int Process_Signal(const Process* process, int signal) {
    if (process->pid <= 0) return -1;
    return kill(-process->pid, signal);
}

int Process_Stop(Process* process, double grace) {
    if (process->pid <= 0) return process->status;
    Process_Signal(process, SIGTERM);
    double deadline = Time_Now() + grace;
    // The shell may go at once while its stages take a moment: a group is
    // stopped only when none of it is left.
    for (;;) {
        Process_Poll(process);
        if (process->ended && !Process_GroupAlive(process)) break;
        if (Time_Now() >= deadline) {
            Process_Signal(process, SIGKILL);
            Process_Wait(process, 2.0);
            for (int i = 0; i < 200 && Process_GroupAlive(process); i++) Time_Sleep(0.01);
            break;
        }
        Time_Sleep(0.01);
    }
    return Process_Release(process);
}

void ProcessStop_Begin(ProcessStop* stop, double now, double delay, double grace) {
    stop->termAt = now + delay;
    stop->killAt = stop->termAt + grace;
    stop->giveUpAt = stop->killAt + grace;
    stop->termSent = 0;
}

int ProcessStop_Next(ProcessStop* stop, double now) {
    if (stop->termAt == 0 || now < stop->termAt) return 0;
    if (now >= stop->killAt) return SIGKILL;
    if (stop->termSent) return 0;
    stop->termSent = 1;
    return SIGTERM;
}

int ProcessStop_GivenUp(const ProcessStop* stop, double now) { return stop->termAt != 0 && now >= stop->giveUpAt; }

int Process_StopStep(Process* process, ProcessStop* stop, double now) {
    Process_Poll(process);
    if (!(process->ended && !Process_GroupAlive(process)) && !ProcessStop_GivenUp(stop, now)) {
        int signal = ProcessStop_Next(stop, now);
        if (signal) Process_Signal(process, signal);
        return 0;
    }
    Process_Release(process);
    return 1;
}

int Process_Release(Process* process) {
    if (process->out >= 0) close(process->out);
    process->out = -1;
    int status = process->status;
    if (!process->ended && process->pid > 0) {
        // Not ours to wait for any longer, but never a zombie of ours.
        Process_Signal(process, SIGKILL);
        Process_Wait(process, 2.0);
        status = process->status;
    }
    process->pid = 0;
    return status;
}

int Process_ExitCode(int status) {
    if (status == -1) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

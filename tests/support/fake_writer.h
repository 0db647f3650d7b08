// A stand-in for a job's card writer: a dd in a process group of its own,
// with a private job directory that holds no dd status yet, so the painter
// and the monitor take the job's writer for running. It waits on an empty
// pipe until the object goes.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/installer.h"

struct FakeWriter {
    pid_t pid = -1;
    int feed = -1;
    char dir[32] = "/tmp/fake-job.XXXXXX";

    FakeWriter() {
        if (!mkdtemp(dir)) {
            dir[0] = 0;
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            dup2(fds[0], 0);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            close(fds[1]);
            execlp("dd", "dd", "of=/dev/null", static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(pid, pid);  // either side may come first
        close(fds[0]);
        feed = fds[1];
    }
    ~FakeWriter() {
        if (feed >= 0) close(feed);
        if (pid > 0) waitpid(pid, nullptr, 0);
        if (dir[0]) rmdir(dir);
    }
    FakeWriter(const FakeWriter&) = delete;
    FakeWriter& operator=(const FakeWriter&) = delete;
    bool Running() const { return pid > 0 && feed >= 0 && dir[0]; }
    // Makes this the installer's running job's writer, as the monitor reports it.
    void Attach(Installer* installer) const { installer->writerBusy = Running(); }
    static void Detach(Installer* installer) { installer->writerBusy = 0; }
};

// A process named dd that stands for the card writer (the painter and the
// monitor ask `pidof dd`): it waits on an empty pipe until the object goes.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

struct FakeWriter {
    pid_t pid = -1;
    int feed = -1;

    FakeWriter() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[0], 0);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            close(fds[1]);
            execlp("dd", "dd", "of=/dev/null", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[0]);
        feed = fds[1];
        for (int i = 0; i < 200 && system("pidof dd > /dev/null") != 0; i++) usleep(10000);
    }
    ~FakeWriter() {
        if (feed >= 0) close(feed);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    FakeWriter(const FakeWriter&) = delete;
    FakeWriter& operator=(const FakeWriter&) = delete;
    bool Running() const { return pid > 0 && feed >= 0; }
};

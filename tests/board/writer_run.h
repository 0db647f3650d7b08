// Running devkit-write from a test: pipes for its input, output, errors and
// the control descriptor 3, a card file with a pattern where nothing may be
// written, and the job directory's files read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/digest.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

inline const std::string WRITER = DEVKIT_BINARY_DIR "/board/devkit-write";
inline constexpr uint64_t MiB = 1 << 20;

inline std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string v(n, '\0');
    for (auto& c : v)
        c = char(rng());
    return v;
}

inline std::string ReadFile(const std::string& path)
{
    std::string s;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "(missing)";
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, size_t(n));
    close(fd);
    return s;
}

inline std::string ReadAll(int fd)
{
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, size_t(n));
    return s;
}

// One line from the writer's standard output.
inline std::string ReadLine(int fd)
{
    std::string s;
    char c;
    while (read(fd, &c, 1) == 1) {
        s += c;
        if (c == '\n')
            break;
    }
    return s;
}

inline std::string Sha256Hex(const std::string& data, size_t n) { return Hex_Of(data.substr(0, n)); }

// What the card holds where nothing may be written: a pattern that differs
// from zero and from the stream.
inline std::string Pattern(uint64_t at, size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char(0x80 | ((at + i) % 97));
    return s;
}

inline std::string Pread(const std::string& path, uint64_t at, size_t n)
{
    std::string s(n, '\0');
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = fd < 0 ? -1 : pread(fd, s.data(), n, off_t(at));
    if (fd >= 0)
        close(fd);
    s.resize(got < 0 ? 0 : size_t(got));
    return s;
}

// A card file of size end, sparse, with the pattern in [from, end).
inline void MakeCard(const std::string& path, uint64_t from, uint64_t end)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(end)), 0);
    std::string p = Pattern(from, size_t(end - from));
    ASSERT_EQ(pwrite(fd, p.data(), p.size(), off_t(from)), ssize_t(p.size()));
    close(fd);
}

struct Writer {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1, control = -1;
    int inRead = -1;  // the test's copy of stdin's read end, to see what was left unread
};

inline void ClosePipe(int* fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// Starts the writer with pipes for its input, output, errors and the control
// descriptor 3; before exec, the child runs setup (limits, mounts).
inline Writer Start(std::vector<std::string> args, std::function<void()> setup = {}, bool keepInput = false)
{
    int in[2], out[2], err[2], ctl[2];
    pipe2(in, O_CLOEXEC);
    pipe2(out, O_CLOEXEC);
    pipe2(err, O_CLOEXEC);
    pipe2(ctl, O_CLOEXEC);
    Writer w;
    w.pid = fork();
    if (w.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (ctl[0] == 3)
            fcntl(3, F_SETFD, 0);
        else
            dup2(ctl[0], 3);
        if (setup)
            setup();
        std::vector<char*> argv{const_cast<char*>(WRITER.c_str())};
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        Program_Exec(WRITER.c_str(), argv.data());
    }
    if (keepInput)
        w.inRead = in[0];
    else
        close(in[0]);
    close(out[1]);
    close(err[1]);
    close(ctl[0]);
    w.in = in[1];
    w.out = out[0];
    w.err = err[0];
    w.control = ctl[1];
    return w;
}

inline std::vector<std::string> Args(uint64_t offset, uint64_t held, const std::string& dir, const std::string& card)
{
    return {"-o", std::to_string(offset), "-H", std::to_string(held), "-d", dir, "-c", "3", card};
}

inline int Wait(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline void CloseAll(Writer* w)
{
    for (int* fd : {&w->in, &w->control, &w->out, &w->err, &w->inRead})
        ClosePipe(fd);
}

// Exit status, and the writer's standard error; closes the test's ends
// (the control pipe first unless the writer must end on its own).
inline int Finish(Writer* w, std::string* errors = nullptr, bool onItsOwn = false)
{
    ClosePipe(&w->in);
    if (!onItsOwn)
        ClosePipe(&w->control);
    std::string e = ReadAll(w->err);
    if (errors)
        *errors = e;
    int status = Wait(w->pid);
    CloseAll(w);
    return status;
}

// The input's write end, for a feeder thread to own and close.
inline int TakeInput(Writer* w)
{
    int fd = w->in;
    w->in = -1;
    return fd;
}

// A reader that went away is a failed write here, not a signal.
inline const bool SIGPIPE_IGNORED = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

inline bool Feed(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, std::min<size_t>(data.size() - done, 100000));
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

inline std::vector<std::string> Listing(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

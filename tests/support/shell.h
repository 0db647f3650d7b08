// Shell lines from the tests, run by /bin/sh with job/values.h's names set
// as shell variables (the build's values.sh): a line says "$CARD_DEVICE" or
// "$COUNT_FILE" where the board's path is meant, as the board's scripts
// would. The build directory is in sight inside sim/sandbox too.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string Shell_Line(const std::string& command) {
    return ". '" DEVKIT_BINARY_DIR "/generated/values.sh' && " + command;
}

// The line's exit status; -1 when it did not exit (a signal).
inline int Shell(const std::string& command) {
    int rc = system(Shell_Line(command).c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// What the line prints on standard output, whole; its exit status in
// *status as Shell gives it.
inline std::string Shell_Output(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(Shell_Line(command).c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Starting the programs of this build from a test: in the ARM build they run
// under the emulator the build names (DEVKIT_EMULATOR, empty natively).
#pragma once

// Replaces the calling process (a forked child) with the program; exits 127
// when it cannot be started.
[[noreturn]] void Program_Exec(const char* path, char* const argv[]);

/*
 * Replaces the calling process with a program, putting the words of the emulator command, if there
 * are any, in front of its path and arguments.
 */
#include "tests/support/program.h"

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

void Program_Exec(const char* path, char* const argv[]) {
    std::vector<std::string> words;
    std::istringstream emulator(DEVKIT_EMULATOR);
    for (std::string word; emulator >> word;) words.push_back(word);
    words.push_back(path);
    for (int i = 1; argv[0] && argv[i]; i++) words.push_back(argv[i]);
    std::vector<char*> args;
    // Pointers are taken only once the list is complete, since growing it can move the strings.
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

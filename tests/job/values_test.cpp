// job/values.h as the scripts and the simulator get it: the values.sh and
// values.py CMake writes from the header must say what the compiled code
// says, through the shell's and Python's own reading of them, for the build's
// card and for a build with another one; and no constant of the header may be
// left out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "job/values.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"

namespace {

const std::string GENERATED = DEVKIT_BINARY_DIR "/generated";

// NAME's value as the shell has it after sourcing dir's values.sh.
std::string From_Shell(const std::string& dir, const std::string& name) {
    return Shell_Output("sh -c '. \"" + dir + "/values.sh\" && printf %s \"$" + name + "\"'");
}

// NAME's value as Python has it from dir's values.py.
std::string From_Python(const std::string& dir, const std::string& name) {
    return Shell_Output("python3 -B -c 'import sys; sys.path.insert(0, \"" + dir +
                        "\"); import values; sys.stdout.write(str(values." + name + "))'");
}

TEST(Values, ScriptsReadWhatTheCodeIsBuiltWith) {
    struct Case {
        const char* name;
        std::string compiled;
    } cases[] = {
        {"CARD_DEVICE", CARD_DEVICE},
        {"CARD_OFFSET", std::to_string(CARD_OFFSET)},
        {"HELD_BYTES", std::to_string(HELD_BYTES)},
        {"MARK_BYTES", std::to_string(MARK_BYTES)},
        {"LATEST_FILE", LATEST_FILE},
        {"PROGRESS_PIPE", PROGRESS_PIPE},
        {"COUNT_FILE", COUNT_FILE},
        {"SWALLOW_END_FILE", SWALLOW_END_FILE},
        {"JOB_DIR_TEMPLATE", JOB_DIR_TEMPLATE},
        {"JOB_COUNT_FILE", JOB_COUNT_FILE},
        {"JOB_HEAD_FILE", JOB_HEAD_FILE},
        {"WRITER_PROGRAM", WRITER_PROGRAM},
        {"LIST_LIMIT", std::to_string(LIST_LIMIT)},
        {"LIST_SERIAL_FILE", LIST_SERIAL_FILE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(From_Shell(GENERATED, c.name), c.compiled) << c.name;
        EXPECT_EQ(From_Python(GENERATED, c.name), c.compiled) << c.name;
    }
    // seconds are doubles: the same number, however written
    EXPECT_EQ(strtod(From_Shell(GENERATED, "FETCH_SECONDS").c_str(), nullptr), FETCH_SECONDS);
    EXPECT_EQ(strtod(From_Python(GENERATED, "FETCH_SECONDS").c_str(), nullptr), FETCH_SECONDS);
}

// The build of the job for another card (tests/job/tests.cmake) has its own
// values, with that card; the rest stays.
TEST(Values, AnotherCardComesThroughTheBuildSetting) {
    const std::string dir = DEVKIT_BINARY_DIR "/card-device-test";
    EXPECT_EQ(From_Shell(dir, "CARD_DEVICE"), DEVKIT_BINARY_DIR "/card-device-test.card");
    EXPECT_EQ(From_Python(dir, "CARD_DEVICE"), DEVKIT_BINARY_DIR "/card-device-test.card");
    EXPECT_EQ(From_Shell(dir, "CARD_OFFSET"), std::to_string(CARD_OFFSET));
}

// Every one-line constant of the header reaches both files, so a value added
// there is the scripts' without more ado.
TEST(Values, EveryConstantOfTheHeaderIsThere) {
    const std::string header = File_Text(DEVKIT_SOURCE_DIR "/job/values.h");
    const std::string sh = File_Text(GENERATED + "/values.sh"), py = File_Text(GENERATED + "/values.py");
    std::regex constant(R"(constexpr [^=\[{;]*[^A-Za-z0-9_]([A-Z][A-Z0-9_]*) = [^{;]*;.*)");
    int seen = 0;
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find('\n', at);
        if (end == std::string::npos) end = header.size();
        std::smatch m;
        std::string line = header.substr(at, end - at);
        at = end + 1;
        if (!std::regex_match(line, m, constant)) continue;
        std::string name = m[1];
        seen++;
        EXPECT_NE(sh.find("\n" + name + "="), std::string::npos) << name << " is not in values.sh";
        EXPECT_NE(py.find("\n" + name + " = "), std::string::npos) << name << " is not in values.py";
    }
    EXPECT_GT(seen, 10) << "the header's constants were not found";
}

}  // namespace

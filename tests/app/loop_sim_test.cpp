// The frame loop: the delay rule, the initial record, and the whole program
// run as a child process, without an X server and on a private Xvfb. Runs in
// the simulator: the program reads /tmp/latest.txt and owns /tmp/progress,
// which must be the test's own, not the host's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/installer.h"
#include "job/values.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/xserver.h"

namespace {

// Each delay is 0.05 + 1.5 times the one before: 0.05 gives 0.125, then 0.2375. The limit looks at
// the delay passed in, not at the result, so 3.7443359375 still grows to 5.66650390625, and only
// the next call comes back to 5.0.
TEST(FrameDelay, GrowsGeometricallyThenHoldsAtFiveSeconds) {
    const double expected[] = {0.125, 0.2375, 0.40625, 0.659375, 1.0390625, 1.60859375,
                               2.462890625, 3.7443359375, 5.66650390625, 5.0, 5.0};
    double delay = 0.05;
    for (double next : expected) {
        delay = FrameDelay_Next(delay);
        EXPECT_DOUBLE_EQ(delay, next);
    }
    // Just below the limit the delay still grows, here to 7.5485.
    EXPECT_EQ(FrameDelay_Next(4.999), 0.05 + 1.5 * 4.999);
    EXPECT_EQ(FrameDelay_Next(0.01), 0.065);  // the download painter's reset value
}

TEST(InstallerInit, StartsInStateZeroWithAnEmptyBackStack) {
    Installer installer;
    // A non-zero fill makes a field that Installer_Init leaves unset show up, where zeroed memory
    // could pass for a null pointer or a zero count.
    memset(&installer, 0x5A, sizeof installer);
    double before = Time_Now();
    Installer_Init(&installer);
    EXPECT_EQ(installer.screen, nullptr);
    EXPECT_EQ(installer.state, STATE_START);
    EXPECT_EQ(installer.frameDelay, 0.05);
    EXPECT_EQ(installer.selectedIndex, -1);
    EXPECT_EQ(installer.animFrame, 2);
    // The clock was read before the call, so this holds only if the animation time is set from a
    // reading at least as late.
    EXPECT_GE(installer.animTime, before);
    ASSERT_NE(installer.backStack, nullptr);
    EXPECT_EQ(installer.backStack->count, 0);
    EXPECT_EQ(installer.backStack->capacity, 16);
    EXPECT_EQ(installer.latestText, nullptr);
    EXPECT_EQ(installer.job, nullptr);
    EXPECT_EQ(installer.warningIcon, nullptr);
    EXPECT_EQ(installer.totalBytes, 0u);
    EXPECT_EQ(installer.announcedVersion, 0.0);
    DArray_Free(installer.backStack, nullptr);
}

bool EndsWith(const std::string& text, const std::string& tail) {
    // The length test comes first because the subtraction is unsigned: a text shorter than the
    // tail would wrap to a huge position and compare would throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The program as a child in the build directory, its output in files.
struct Program {
    std::string dir;
    pid_t pid = -1;
    // Stays -1 until Wait has collected the child. The destructor kills only while it is -1, since
    // a collected pid may already belong to another process.
    int status = -1;

    explicit Program(const std::string& display) {
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a literal.
        char pattern[] = "/tmp/loop_test.XXXXXX";
        dir = mkdtemp(pattern);
        std::string out = dir + "/out", err = dir + "/err";
        pid = fork();
        if (pid == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            // The child leaves with _exit so that it neither runs the test program's exit handlers
            // nor flushes its copied output buffers. The output paths are absolute, so changing
            // directory does not affect them.
            if (chdir(DEVKIT_BINARY_DIR) != 0) _exit(126);
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            char name[] = "devkit-installer";
            char* argv[] = {name, nullptr};
            Program_Exec(DEVKIT_BINARY_DIR "/devkit-installer", argv);
        }
    }
    ~Program() {
        if (pid > 0 && status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        unlink((dir + "/out").c_str());
        unlink((dir + "/err").c_str());
        rmdir(dir.c_str());
    }
    // True once the child has ended (within seconds).
    bool Wait(double seconds) {
        // Polls about every 10 ms without blocking, so 20 seconds means 2000 looks. After false
        // the child is still uncollected, and Wait may be called again.
        for (int i = 0; i < int(seconds * 100); i++) {
            if (waitpid(pid, &status, WNOHANG) == pid) return true;
            usleep(10000);
        }
        return false;
    }
    // Valid only after Wait returned true. A death by signal becomes a number no exit code can
    // equal: SIGKILL, 9, gives -1009.
    int ExitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status); }
    std::string Out() const { return File_Text(dir + "/out"); }
    std::string Err() const { return File_Text(dir + "/err"); }
};

TEST(Program, WithoutAnXServerSaysSoAndReturnsOne) {
    Program program(X_UnusedDisplay());
    ASSERT_TRUE(program.Wait(20));
    EXPECT_EQ(program.ExitCode(), 1);
    EXPECT_EQ(program.Err(), "Could not connect to X server!?\n");
    EXPECT_EQ(program.Err().size(), 32u);
    EXPECT_TRUE(EndsWith(program.Out(), "Returning 1\n")) << program.Out();
}

TEST(Program, EscapeOnTheMenuQuitsWithOneAndRemovesTheProgressPipe) {
    XvfbServer server;
    ASSERT_FALSE(server.display.empty());
    { std::ofstream stale(PROGRESS_PIPE); }
    Program program(server.display);
    // Keys sent before the window exists would be lost, so the test waits up to 20 seconds for it.
    // Finding it also tells this run from one without a server, which returns 1 as well.
    ASSERT_NE(X_FindWindowBySize(1024, 768, 20.0), 0u) << program.Err();
    XTest_Move(512, 384);
    bool ended = false;
    // The first pass turns state 0 into the menu; repeat until it is there.
    for (int i = 0; i < 20 && !ended; i++) {
        XTest_Key(9, true);
        XTest_Key(9, false);
        // Each try gives the program up to a second to end before the next stroke, about 20
        // seconds in all.
        ended = program.Wait(1.0);
    }
    ASSERT_TRUE(ended) << program.Err();
    EXPECT_EQ(program.ExitCode(), 1) << program.Err();
    EXPECT_TRUE(EndsWith(program.Out(), "Returning 1\n")) << program.Out();
    struct stat st;
    // A failing stat means the path is gone, including the plain file put there before the program
    // started.
    EXPECT_NE(stat(PROGRESS_PIPE, &st), 0) << PROGRESS_PIPE << " left behind";
}

}  // namespace

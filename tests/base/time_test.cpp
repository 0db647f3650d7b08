#include <gtest/gtest.h>

#include <glob.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/darray.h"

namespace {

TEST(Time, SleepSplitsIntoSecondsAndMicroseconds) {
    struct Case {
        double seconds;
        long whole, micros;
    } cases[] = {
        {1.5, 1, 500000}, {0.01, 0, 10000}, {2.0, 2, 0},  {0.0000019, 0, 1},
        {0, 0, 0},        {-0.5, 0, 0},     {-3, 0, 0},
    };
    for (const Case& c : cases) {
        long whole = -1, micros = -1;
        Time_Split(c.seconds, &whole, &micros);
        EXPECT_EQ(whole, c.whole) << c.seconds;
        EXPECT_EQ(micros, c.micros) << c.seconds;
    }
}

TEST(Time, NowMeasuresASleep) {
    double before = Time_Now();
    Time_Sleep(0.05);
    double after = Time_Now();
    EXPECT_GE(after - before, 0.049);
}

// The host's libfaketime cannot be preloaded into an emulated program, so
// the ARM build has no wall-clock step test (rather than a skipped one).
#if !DEVKIT_EMULATED
// The child half of the test below, run under libfaketime: the wall clock is
// stepped an hour forward and then two back between readings.
void StepTheWallClock(const char* rcFile) {
    auto Set = [rcFile](const char* offset) {
        FILE* rc = fopen(rcFile, "w");
        ASSERT_NE(rc, nullptr);
        fputs(offset, rc);
        fclose(rc);
    };
    auto Wall = [] {
        timeval now;
        gettimeofday(&now, nullptr);
        return double(now.tv_sec) + double(now.tv_usec) * 0.000001;
    };
    Set("+0");
    double wall0 = Wall(), now0 = Time_Now();
    Set("+3600");
    double wall1 = Wall(), now1 = Time_Now();
    Set("-3600");
    double wall2 = Wall(), now2 = Time_Now();
    ASSERT_NEAR(wall1 - wall0, 3600, 60) << "faketime did not step the wall clock";
    ASSERT_NEAR(wall2 - wall1, -7200, 60) << "faketime did not step the wall clock";
    EXPECT_GE(now1 - now0, 0) << "a step forward moved Time_Now";
    EXPECT_LT(now1 - now0, 60) << "a step forward moved Time_Now";
    EXPECT_GE(now2 - now1, 0) << "a step back moved Time_Now";
    EXPECT_LT(now2 - now1, 60) << "a step back moved Time_Now";
}

// Boards without a real-time clock boot in 1970 and step when NTP syncs:
// durations measured with Time_Now must not see it.
TEST(Time, NowIsNotMovedByAWallClockStep) {
    if (const char* rcFile = getenv("DEVKIT_TEST_FAKETIME_RC")) {
        StepTheWallClock(rcFile);
        return;
    }
    glob_t found;
    int missing = glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found);
    ASSERT_EQ(missing, 0) << "libfaketime is missing (faketime, tools/deps.sh)";
    std::string library = found.gl_pathv[0];
    globfree(&found);

    char dir[] = "/tmp/faketimeXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string rcFile = std::string(dir) + "/rc";
    pid_t child = fork();
    if (child == 0) {
        setenv("DEVKIT_TEST_FAKETIME_RC", rcFile.c_str(), 1);
        setenv("LD_PRELOAD", library.c_str(), 1);
        setenv("FAKETIME_TIMESTAMP_FILE", rcFile.c_str(), 1);
        setenv("FAKETIME_NO_CACHE", "1", 1);
        setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
        unsetenv("FAKETIME");
        // In a sanitizer build the preloaded library comes before the runtime.
        std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
        execl("/proc/self/exe", "time_test", "--gtest_filter=Time.NowIsNotMovedByAWallClockStep", nullptr);
        _exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
    unlink(rcFile.c_str());
    rmdir(dir);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run under faketime failed (its output above)";
}

#endif

}  // namespace

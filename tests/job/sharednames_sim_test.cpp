// The board's shared names in /tmp after a job has started, driven without
// the installer in the simulator: a directory a user makes at swallow's end
// file then costs swallow its side file, never the install; only the check
// before the pipeline refuses such things.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/installer.h"
#include "build_config.h"
#include "job/record.h"
#include "tests/support/shell.h"

namespace {

int Sim(const std::string& command) { return system(command.c_str()); }

TEST(SharedNames, ADirectoryMadeAtASwallowFileAfterTheStartIsAWarning) {
    ASSERT_EQ(Sim("[ -e /dev/mmcblk0 ] || simctl card insert; simctl network up >/dev/null; simctl fault none >/dev/null"), 0);
    Installer installer;
    Installer_Init(&installer);
    Target_Setup(&installer);
    JobSettings settings = {SERVER_HOST, installer.serverPath, "rescue.xz", "xzcat", "", 0, 0};
    // swallow writes its end file only at the stream's end, so a directory
    // made there once the job runs (a user may: /tmp is everyone's) is met
    // after the whole card is written
    {
        const char* name = SWALLOW_END_FILE;
        SCOPED_TRACE(name);
        ASSERT_EQ(Sim("rm -rf /tmp/8M /tmp/progress.log"), 0);
        // slow enough for the directory to come while the stream runs
        ASSERT_EQ(Sim("simctl fault slow:2000000 >/dev/null"), 0);
        fflush(stdout);
        char path[] = "/dev/shm/sharednames-XXXXXX";
        int out = mkstemp(path);
        ASSERT_GE(out, 0);
        int saved = dup(1);
        dup2(out, 1);
        Job* job = Job_Start(&settings, Time_Now());
        bool planted = false;
        int result = JOB_RUNNING;
        for (double start = Time_Now(); result == JOB_RUNNING && Time_Now() - start < 60;) {
            Job_Wait(job, 0.2);
            result = Job_Step(job, Time_Now());
            if (!planted && job->phase >= JOB_OPENING) {
                planted = Sim(std::string("setpriv --reuid=65534 --regid=65534 --clear-groups mkdir ") + name) == 0;
            }
        }
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(out);
        std::string said = Shell_Output(std::string("cat ") + path);
        unlink(path);
        EXPECT_TRUE(planted);
        EXPECT_EQ(result, JOB_SUCCEEDED) << job->message << "\n" << said;
        EXPECT_NE(said.find(" ++++ Warning: swallow could not write"), std::string::npos) << said;
        Job_Free(job);
    }
    Sim("rm -rf /tmp/8M /tmp/progress.log; simctl fault none >/dev/null");
    DArray_Free(installer.backStack, nullptr);
    Memory_Free(installer.latestText);
}

}  // namespace

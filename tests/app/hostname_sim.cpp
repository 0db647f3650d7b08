// The download job built with SERVER_HOST "devkit-server": wget resolves the
// name first, so every line of its log comes one later. The name resolves
// through an /etc/hosts of the test's own, or not at all.
#include <sys/mount.h>

#include "build_config.h"
#include "job/values.h"
#include "tests/app/job_fixture.h"

namespace {

// Runs whole jobs through JobTest's driver while a bind mount stands in for /etc/hosts. The mount
// is taken off before JobTest::TearDown, so the board's own hosts file is back for whatever
// follows.
struct HostnameTest : JobTest {
    void SetUp() override {
        JobTest::SetUp();
        // The expected messages and the URL below spell this name out, so a build for another host
        // stops here.
        ASSERT_STREQ(SERVER_HOST, "devkit-server");
    }
    void TearDown() override {
        umount("/etc/hosts");
        JobTest::TearDown();
    }
    void Hosts(const char* text) {
        // At most one bind mount lies over /etc/hosts, so the single umount in TearDown uncovers
        // the real file. On the first call nothing is mounted and the failed umount is ignored.
        umount("/etc/hosts");
        File_Put("/dev/shm/hosts", text);
        ASSERT_EQ(mount("/dev/shm/hosts", "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
    }
};

TEST_F(HostnameTest, ShiftedLogIsReadAsWell) {
    struct Case {
        const char* name;
        const char* hosts;
        const char* fault;
        const char* message;  // "": the job succeeds
    };
    const Case cases[] = {
        {"good", "127.0.0.1 devkit-server\n", "none", ""},
        {"404", "127.0.0.1 devkit-server\n", "404", "File not found (Error 404)"},
        {"refused", "127.0.0.1 devkit-server\n", "refuse",
         "Connection to devkit-server (devkit-server)|127.0.0.1|:80... failed: Connection refused."},
        {"no such name", "127.0.0.1 localhost\n", "none", "Resolving devkit-server (devkit-server)... failed"},
    };
    for (const Case& c : cases) {
        Board_Reset();
        Hosts(c.hosts);
        ASSERT_EQ(Sim(std::string("simctl fault ") + c.fault), 0);
        Card_Prepare();
        // DialogAnswerer looks for a dialog whenever this text is not empty, so the last case's
        // error must go before its thread starts.
        installer.jobError[0] = 0;
        JobRun run;
        std::vector<std::string> answered;
        {
            // Must live before Job runs, since a failing job's dialog waits inside a pass for the
            // click. Leaving the block joins the thread before the checks.
            DialogAnswerer answerer(&installer);
            run = Job(2, 120);
            answered = answerer.Answered();
        }
        if (!c.message[0]) {
            EXPECT_EQ(run.endState, STATE_TAKE_OUT_CARD) << c.name << ": " << installer.jobError;
            std::string raw = Image_Raw("rescue.xz");
            // The size printed is that of the decompressed image, not of the archive, and the
            // spelling has to match the program's output.
            EXPECT_NE(run.out.find("Aquire size " + std::to_string(raw.size()) +
                                   " for http://devkit-server/software/ysp2_lb_qrk4w/orvel-070/rescue.xz\n"),
                      std::string::npos)
                << run.out;
            EXPECT_EQ(File_Text(CARD_DEVICE).compare(CARD_OFFSET, raw.size(), raw), 0) << c.name;
            EXPECT_TRUE(answered.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(run.endState, STATE_START) << c.name;
        // Only the start is compared: in the last case whatever follows "failed" is left open.
        EXPECT_EQ(strncmp(installer.jobError, c.message, strlen(c.message)), 0) << c.name << ": " << installer.jobError;
        ASSERT_EQ(answered.size(), 1u) << c.name;
        EXPECT_EQ(answered[0], installer.jobError);
        EXPECT_EQ(installer.job, nullptr) << c.name;
    }
}

}  // namespace

// The card's end of an install, run for real in the simulator: our writer
// behind a board's own swallow, the image's first MiB written only once the
// rest is on the card and read back, and every way an install can be cut
// short leaving a card that does not boot half an image.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "build_config.h"
#include "job/values.h"
#include "tests/e2e/verify_run.h"
#include "tests/support/card.h"
#include "tests/support/files.h"

namespace {

using namespace e2e;

constexpr uint64_t HEAD_AT = CARD_OFFSET;
constexpr const char* UBUNTU = "ubuntu-12.04.xz";

// A swallow as a board has it: passes the stream on, keeps the count in the
// file given to -p and the end position in the one given to -spt, and knows
// no other option.
constexpr const char* BOARD_SWALLOW = R"(#!/usr/bin/python3
import os, sys
args = sys.argv[1:]
opts = {}
while args:
    if args[0] not in ("-spt", "-s", "-p") or len(args) < 2:
        sys.exit("swallow: unknown option %s" % args[0])
    opts[args[0]] = args[1]
    args = args[2:]
open("/dev/shm/boardswallow/used", "w").write(" ".join(sys.argv[1:]))
count = 0
while True:
    piece = sys.stdin.buffer.read1(1 << 17)
    if not piece:
        break
    sys.stdout.buffer.write(piece)
    count += len(piece)
sys.stdout.buffer.flush()
if "-p" in opts:
    open(opts["-p"], "w").write("%d\n" % count)
if "-spt" in opts:
    open(opts["-spt"], "w").write("%d\n" % (int(opts.get("-s", "0")) + count))
)";

// The first MiB of the image's place on the card, against zeros or the image.
bool Head_Zero() { return Shell("cmp -s -n $HELD_BYTES -i $CARD_OFFSET:0 \"$CARD_DEVICE\" /dev/zero") == 0; }
bool Head_Holds(const char* archive) {
    return Shell(std::string("xzcat \"$SIM_IMAGES\"/") + archive +
                 " | head -c $HELD_BYTES | cmp -s -n $HELD_BYTES -i 0:$CARD_OFFSET - \"$CARD_DEVICE\"") == 0;
}

// What is left of a job: a stage, the writer, and with dirs its directory
// (a job killed with the installer leaves it to the next job to sweep).
// Board programs are found by the start of their command lines (under the
// ARM build's emulator their process name is qemu-arm's), never by the
// pipeline's shells, whose command lines name every stage.
#define WRITER_PROCESS "'^([^ ]*/)?devkit-write -o|^qemu-arm .*devkit-write\\.arm -o'"
#define SWALLOW_PROCESS "'^([^ ]*/)?swallow -spt|^qemu-arm .*swallow\\.arm -spt|^[^ ]*python3 [^ ]*swallow -spt'"
std::string Job_Left(bool dirs = true) {
    return Output(std::string("pgrep -f " WRITER_PROCESS "; pgrep -x xzcat; pgrep -f " SWALLOW_PROCESS
                              "; pgrep -f \"^wget .*-a $PROGRESS_PIPE\"") +
                  (dirs ? "; ls -d ${JOB_DIR_TEMPLATE%XXXXXX}* 2>/dev/null" : ""));
}
bool Job_Gone(double timeout, bool dirs = true) {
    double end = Now() + timeout;
    while (!Job_Left(dirs).empty()) {
        if (Now() >= end) return false;
        Time_Sleep(0.05);
    }
    return true;
}

// The job directories there are; a run's own is the one not there before it.
std::string Job_Dirs() { return Output("ls -d ${JOB_DIR_TEMPLATE%XXXXXX}* 2>/dev/null"); }
std::string Job_DirSince(const std::string& before) {
    std::string dirs = Job_Dirs();
    for (size_t at = 0; at < dirs.size();) {
        size_t end = dirs.find('\n', at);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(at, end - at);
        if (before.find(dir) == std::string::npos) return dir;
        at = end + 1;
    }
    return "";
}

// The writer's count in the run's job directory; 0 before there is one.
uint64_t Writer_Count(const std::string& before) {
    std::string dir = Job_DirSince(before);
    if (dir.empty()) return 0;
    std::string count = Output("cat " + dir + "/count 2>/dev/null");
    return count.empty() ? 0 : strtoull(count.c_str(), nullptr, 10);
}

bool Wait_Until(double timeout, const std::function<bool()>& done) {
    double end = Now() + timeout;
    while (!done()) {
        if (Now() >= end) return false;
        Time_Sleep(0.002);
    }
    return true;
}

// What the card held before: a pattern over its first 24 MiB.
constexpr uint64_t OLD_BYTES = 24 * MiB;

TEST(CardEnd, ABoardsOwnSwallowInstallsAndVerifies) {
    BoardReady();
    ASSERT_TRUE(Card_Fill(0, OLD_BYTES));
    ASSERT_EQ(Shell("rm -rf /dev/shm/boardswallow && mkdir -p /dev/shm/boardswallow"), 0);
    {
        std::ofstream script("/dev/shm/boardswallow/swallow");
        script << BOARD_SWALLOW;
    }
    ASSERT_EQ(Shell("chmod +x /dev/shm/boardswallow/swallow"), 0);
    std::string path = getenv("PATH");
    setenv("PATH", ("/dev/shm/boardswallow:" + path).c_str(), 1);
    InstallerRun run;
    setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    ASSERT_TRUE(Question().Answer(true, 60)) << "no reboot question: " << run.Stdout();
    EXPECT_EQ(run.WaitExit(10), 0);
    EXPECT_EQ(File_Text("/dev/shm/boardswallow/used"), std::string("-spt ") + SWALLOW_END_FILE + " -s " + std::to_string(CARD_OFFSET) + " -p " + COUNT_FILE);
    std::string out = run.Stdout();
    if (VERIFY_CARD) {
        EXPECT_NE(out.find(" ++++ Card verified ++++"), std::string::npos) << out;
    }
    EXPECT_TRUE(CardHolds(UBUNTU));
    EXPECT_TRUE(Job_Gone(5)) << Job_Left();
}

enum class Cut { KillInstaller, TermInstaller, KillWget, KillXzcat, KillSwallow, KillWriter, PowerCut };
enum class When { Start, Middle, End, ReadBack };

const char* Name(Cut c) {
    static const char* names[] = {"SIGKILL installer", "SIGTERM installer", "SIGKILL wget", "SIGKILL xzcat",
                                  "SIGKILL swallow",   "SIGKILL writer",    "power cut"};
    return names[int(c)];
}
const char* Name(When w) {
    static const char* names[] = {"start", "middle", "end", "read-back"};
    return names[int(w)];
}

// Waits for the moment; false when the run got past it first. before: the
// job directories that were there before the run.
bool Moment(InstallerRun& run, When when, uint64_t total, const std::string& before) {
    auto count = [&] { return Writer_Count(before); };
    switch (when) {
    case When::Start: return Wait_Until(30, [&] { return count() > 0; }) && count() < total / 2;
    case When::Middle: return Wait_Until(30, [&] { return count() >= total / 2; }) && count() < total;
    case When::End: return Wait_Until(30, [&] { return count() + 256 * 1024 >= total; });
    case When::ReadBack:
        return Wait_Until(30, [&] { return run.Stdout().find(" ++++ Verifying the card ++++") != std::string::npos; });
    }
    return false;
}

// Every way of cutting an install short, at each moment that tells: the
// card's first MiB at 8 MiB holds the image only where the install said it
// was done (the reboot question), nothing of the job is left, and the next
// run installs.
TEST(CardEnd, AnInstallCutShortLeavesNoBootableHalf) {
    BoardReady();
    struct Case {
        Cut cut;
        When when;
    } cases[] = {
        {Cut::KillInstaller, When::Start},  {Cut::KillInstaller, When::Middle}, {Cut::KillInstaller, When::End},
        {Cut::TermInstaller, When::Middle}, {Cut::KillWget, When::Middle},      {Cut::KillXzcat, When::Middle},
        {Cut::KillSwallow, When::Middle},   {Cut::KillWriter, When::Start},     {Cut::KillWriter, When::End},
        {Cut::PowerCut, When::Middle},      {Cut::PowerCut, When::End},         {Cut::KillInstaller, When::ReadBack},
        {Cut::PowerCut, When::ReadBack},
    };
    uint64_t total = 6 * MiB;
    for (const Case& c : cases) {
        if (c.when == When::ReadBack && !VERIFY_CARD) continue;
        std::string what = std::string(Name(c.cut)) + " at the " + Name(c.when);
        SCOPED_TRACE(what);
        ASSERT_TRUE(Card_Fill(0, OLD_BYTES));
        // slow enough to cut at a chosen moment; the read-back of a file card
        // is then the short one, so the installer is held there (SIGSTOP)
        ASSERT_EQ(Shell("simctl fault slow:600000 >/dev/null"), 0);
        std::string before = Job_Dirs();
        InstallerRun run;
        ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
        ClickTile(0);
        ASSERT_EQ(run.WaitFor(Seen::Progress, 30), Seen::Progress);
        bool readBack = c.when == When::ReadBack;
        if (readBack) Shell("simctl fault none >/dev/null");
        bool reached = Moment(run, c.when, total, before);
        if (readBack) kill(run.pid, SIGSTOP);
        if (!reached) {
            ADD_FAILURE() << "the moment was not reached: " << run.Stdout();
            kill(run.pid, SIGCONT);
            continue;
        }
        if (readBack && run.Stdout().find(" ++++ Card verified ++++") != std::string::npos) {
            ADD_FAILURE() << "the read-back was over before the cut";
            kill(run.pid, SIGCONT);
            continue;
        }
        switch (c.cut) {
        case Cut::KillInstaller: kill(run.pid, SIGKILL); break;
        case Cut::TermInstaller:
            kill(run.pid, SIGTERM);
            EXPECT_EQ(run.WaitExit(15), 1) << "TERM ends as a failure does";
            break;
        case Cut::KillWget: Shell("pkill -KILL -f \"^wget .*-a $PROGRESS_PIPE\""); break;
        case Cut::KillXzcat: Shell("pkill -KILL -x xzcat"); break;
        case Cut::KillSwallow: Shell("pkill -KILL -f " SWALLOW_PROCESS); break;
        case Cut::KillWriter: Shell("pkill -KILL -f " WRITER_PROCESS); break;
        case Cut::PowerCut:
            // the card stops where it is: the writer frozen first, then
            // everything gone at once
            Shell("pkill -STOP -f " WRITER_PROCESS);
            kill(run.pid, SIGKILL);
            Shell("pkill -KILL -f " WRITER_PROCESS "; pkill -KILL -f " SWALLOW_PROCESS "; pkill -KILL -x xzcat; "
                  "pkill -KILL -f \"^wget .*-a $PROGRESS_PIPE\"");
            break;
        }
        // a stage that dies fails the job: the installer stops the rest and
        // tells it (the dialog stays up until the run ends)
        if (c.cut >= Cut::KillWget && c.cut <= Cut::KillWriter) {
            EXPECT_TRUE(Wait_Until(30, [&] { return Job_DirSince(before).empty(); }))
                << "the job was not given up";
        }
        bool killed = c.cut == Cut::KillInstaller || c.cut == Cut::PowerCut;
        if (killed) run.WaitExit(5);
        EXPECT_TRUE(Job_Gone(10, false)) << "the job lives on: " << Job_Left(false);
        if (!killed) {
            EXPECT_EQ(Job_DirSince(before), "") << "the job's directory was kept";
        }
        EXPECT_TRUE(Head_Zero()) << "the card's first MiB at 8 MiB is not zero: " << run.Stdout();
        Shell("simctl fault none >/dev/null");
    }
    // and the next run installs
    ASSERT_TRUE(Card_Fill(0, OLD_BYTES));
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    ASSERT_TRUE(Question().Answer(true, 60)) << "no reboot question: " << run.Stdout();
    EXPECT_EQ(run.WaitExit(10), 0);
    EXPECT_TRUE(CardHolds(UBUNTU));
    EXPECT_TRUE(Head_Holds(UBUNTU));
    EXPECT_TRUE(Job_Gone(5)) << "what killed jobs left was not swept: " << Job_Left();
}

// The board's shared names in /tmp belong to nobody in particular: what an
// unprivileged user plants at one where a file (or the log's pipe) belongs
// is refused with a dialog before the image is fetched, and nothing is
// written through a link.
TEST(CardEnd, ThingsPlantedAtTheSharedNamesAreRefusedBeforeAnyWrite) {
    BoardReady();
    struct Case {
        const char* name;
        const char* plant;
    } cases[] = {
        {COUNT_FILE, "mkdir $COUNT_FILE"},
        {COUNT_FILE, "ln -s /dev/shm/precious $COUNT_FILE"},
        {COUNT_FILE, "mkfifo $COUNT_FILE"},
        {SWALLOW_END_FILE, "mkdir $SWALLOW_END_FILE"},
        {SWALLOW_END_FILE, "ln -s /dev/shm/precious $SWALLOW_END_FILE"},
        {SWALLOW_END_FILE, "mkfifo $SWALLOW_END_FILE"},
        {PROGRESS_PIPE, "mkdir $PROGRESS_PIPE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plant);
        ASSERT_TRUE(Card_Fill(0, OLD_BYTES));
        ASSERT_EQ(Shell("rm -rf \"$PROGRESS_PIPE\" \"$COUNT_FILE\" \"$SWALLOW_END_FILE\" && printf keep > /dev/shm/precious && "
                        "chmod 666 /dev/shm/precious && : > \"$SIM_LOG\""),
                  0);
        ASSERT_EQ(Shell(std::string("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c \"") + c.plant + "\""), 0);
        InstallerRun run;
        ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
        ClickTile(0);
        std::string text =
            std::string("Something unexpected is in the installer's way. Restart the board and try again. (") + c.name + ")";
        EXPECT_TRUE(Job_DialogAnswer(text, 30)) << run.Stdout();
        EXPECT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
        EXPECT_TRUE(Card_Read(0, OLD_BYTES) == Card_Pattern(0, OLD_BYTES)) << "the card was written";
        EXPECT_EQ(File_Text("/dev/shm/precious"), "keep") << "written through the link";
        EXPECT_EQ(Shell("grep -q 'GET .*ubuntu-12.04.xz range=- ' \"$SIM_LOG\""), 1) << "the image was fetched";
        EXPECT_TRUE(Job_Gone(5)) << Job_Left();
    }
    Shell("rm -rf \"$PROGRESS_PIPE\" \"$COUNT_FILE\" \"$SWALLOW_END_FILE\" /dev/shm/precious");
}

// Two installers on one board: the one that started first writes the card,
// the other says the card is busy and writes nothing.
TEST(CardEnd, OfTwoInstallersOneWritesAndTheOtherIsTold) {
    BoardReady();
    ASSERT_TRUE(Card_Fill(0, OLD_BYTES));
    ASSERT_EQ(Shell("simctl fault slow:400000 >/dev/null"), 0);
    InstallerRun first;
    ASSERT_EQ(first.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    ASSERT_EQ(first.WaitFor(Seen::Progress, 30), Seen::Progress);
    // the second one on the same screen, on top
    pid_t second = fork();
    if (second == 0) {
        if (chdir(DEVKIT_BINARY_DIR) != 0) _exit(126);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        char name[] = "devkit-installer";
        char* argv[] = {name, nullptr};
        Program_Exec(DEVKIT_BINARY_DIR "/devkit-installer", argv);
    }
    bool menu = Wait_Until(15, [] {
        Surface* shot = X_Grab(0);
        Seen seen = shot ? InstallerRun::Classify(shot) : Seen::Other;
        Surface_Free(shot);
        return seen == Seen::Menu;
    });
    ASSERT_TRUE(menu) << "the second installer's menu did not come";
    ClickTile(0);
    EXPECT_TRUE(Job_DialogAnswer("The card is busy. Wait for the other installer to finish. (another installer is writing it)", 30));
    kill(second, SIGTERM);
    int status = 0;
    waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    Shell("simctl fault none >/dev/null");
    ASSERT_TRUE(Question().Answer(true, 60)) << "the first one did not finish: " << first.Stdout();
    EXPECT_EQ(first.WaitExit(10), 0);
    EXPECT_TRUE(CardHolds(UBUNTU));
    EXPECT_TRUE(Head_Holds(UBUNTU));
}

}  // namespace

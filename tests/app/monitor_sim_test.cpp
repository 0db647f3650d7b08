// Whole download-and-write jobs through the progress monitor, in the
// simulator against the real wget, xzcat, swallow and dd, with the server's
// faults: what the card holds, what the console says, which dialog comes, and
// that nothing but a complete write ends as one.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "job/values.h"
#include "tests/app/job_fixture.h"
#include "tests/support/map_text.h"
#include "tests/support/plain_words.h"

namespace {

using MonitorTest = JobTest;

constexpr const char* URL_BASE = "http://127.0.0.1/software/ysp2_lb_qrk4w/orvel-070/";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Standard error into a file while it lives: the journal's lines of a job.
struct StderrCapture {
    int saved;
    StderrCapture() {
        fflush(stderr);
        saved = dup(2);
        int fd = open("/dev/shm/job-stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    std::string Finish() {
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::string text = File_Text("/dev/shm/job-stderr");
        fputs(text.c_str(), stderr);
        return text;
    }
};

// The journal's lines that the installer wrote, in order.
std::vector<std::string> Journal_Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("devkit-installer: ")) lines.push_back(line);
    return lines;
}

// A wget of a job's pipeline, known by the log it writes (-a /tmp/progress).
// Not pidof: the board's announcer runs a wget of its own now and then.
bool Job_WgetRunning() {
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (dirent* e = readdir(proc)) {
        if (!atoi(e->d_name)) continue;
        std::ifstream file(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\0', at);
            if (end == std::string::npos) end = text.size();
            args.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        bool wget = !args.empty() && (args[0] == "wget" || args[0].ends_with("/wget"));
        for (size_t i = 1; wget && i + 1 < args.size(); i++)
            if (args[i] == "-a" && args[i + 1] == PROGRESS_PIPE) found = true;
    }
    closedir(proc);
    return found;
}

// The job ended as a good one must: the image byte for byte 8 MiB into the
// card, the card's first 8 MiB as they were, the console lines, the state.
void Expect_Written(const Installer& in, const JobRun& run, int index, int state, const std::string& head) {
    const char* archive = CATALOGUE[index].archiveName;
    std::string raw = Image_Raw(archive);
    EXPECT_EQ(run.started, 0);
    EXPECT_EQ(run.endState, state) << in.jobError;
    EXPECT_STREQ(in.jobError, "");
    std::string card = File_Text(CARD_DEVICE);
    ASSERT_GE(card.size(), head.size() + raw.size());
    EXPECT_TRUE(card.compare(0, head.size(), head) == 0) << "the first 8 MiB were touched";
    EXPECT_TRUE(card.compare(head.size(), raw.size(), raw) == 0) << "the image differs";
    EXPECT_TRUE(Contains(run.out, "Aquire size " + std::to_string(raw.size()) + " for " + URL_BASE + archive + "\n"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, " ++++ Download done, syncing ++++\n") ||
                Contains(run.out, " ++++ Finished. ++++ : Please reboot.\n"))
        << run.out;
    EXPECT_EQ(in.selectedIndex, -1);
    EXPECT_EQ(in.job, nullptr);
}

TEST_F(MonitorTest, GoodJobsWriteTheImageAndEndAsTheEntryAsks) {
    struct Case {
        int index;
        int state;
    };
    for (Case c : {Case{0, STATE_REBOOT_OFFER}, Case{2, STATE_TAKE_OUT_CARD}}) {
        std::string head = Card_Prepare();
        StderrCapture capture;
        JobRun run = Job(c.index, 120);
        std::vector<std::string> journal = Journal_Lines(capture.Finish());
        Expect_Written(installer, run, c.index, c.state, head);
        // one line when it starts, one when it is done: image, size, duration
        const std::string archive = CATALOGUE[c.index].archiveName;
        ASSERT_EQ(journal.size(), 2u) << archive;
        EXPECT_EQ(journal[0], "devkit-installer: install of " + archive + " from " + URL_BASE + " onto " + CARD_DEVICE +
                                  " started");
        std::string size = std::to_string(Image_Raw(archive.c_str()).size());
        std::regex done("devkit-installer: install of " + std::regex_replace(archive, std::regex("\\."), "\\.") +
                        " \\(" + size + " bytes\\) done in [0-9]+\\.[0-9] s, " +
                        (VERIFY_CARD ? "verified \\(read back in [0-9]+\\.[0-9] s\\)" : "not read back"));
        EXPECT_TRUE(std::regex_match(journal[1], done)) << journal[1];
    }
}

// The read-back's estimate, as the monitor hands it to the painter: none
// until the card has been measured (1 s, or 16 MiB read), then from the speed
// measured; the job's own guess is not used.
TEST(MonitorEstimate, TheReadBackIsEstimatedOnlyOnceMeasured) {
    constexpr uint64_t MiB = 1 << 20;
    struct Case {
        uint64_t done, total;
        double seconds;
        uint32_t eta;
    } cases[] = {
        {8 * MiB, 64 * MiB, 0.5, UINT32_MAX},  // neither 1 s nor 16 MiB yet
        {16 * MiB, 64 * MiB, 0.5, 2},          // 48 MiB left at 32 MiB/s: 1.5 s
        {4 * MiB, 64 * MiB, 2.0, 30},          // 60 MiB left at 2 MiB/s
        {0, 64 * MiB, 5.0, UINT32_MAX},        // nothing read: no speed
        {64 * MiB, 64 * MiB, 3.0, 0},
        {MiB, 2401 * MiB, 1.0, 2400},           // 40 minutes: the painter shows ??:??
    };
    for (const Case& c : cases) {
        Installer in;
        Installer_Init(&in);
        ::Job job{};
        job.phase = JOB_DONE;
        for (Process* p : {&job.probe, &job.fetch, &job.pipeline}) p->out = -1;
        job.fetchFile = job.logFd = job.control = job.lockFd = -1;
        job.totalBytes = c.total;
        job.writerCount = c.total;
        job.verifyBytes = c.done;
        double now = 1000;
        job.verifyStart = now - c.seconds;
        in.job = &job;
        EXPECT_EQ(Progress_Monitor(&in, now), JOB_SUCCEEDED);
        EXPECT_EQ(in.verifyEta, c.eta) << c.done << " of " << c.total << " in " << c.seconds << " s";
        DArray_Free(in.backStack, nullptr);
    }
}

// A job made by hand in the given phase, nothing of it running.
::Job Job_Still(JobPhase phase) {
    ::Job job{};
    job.phase = phase;
    for (Process* p : {&job.probe, &job.fetch, &job.pipeline}) p->out = -1;
    job.fetchFile = job.logFd = job.control = job.lockFd = -1;
    return job;
}

// A job that failed (or is stopping for it) estimates nothing, and the
// read-back's screen it left stays, its bar where the reading stopped.
TEST(MonitorEstimate, AFailedJobEstimatesNothing) {
    for (bool verifying : {false, true}) {
        Installer in;
        Installer_Init(&in);
        ::Job job = Job_Still(JOB_FAILED);
        job.totalBytes = job.writerCount = 64u << 20;
        job.writtenBytes = verifying ? job.totalBytes : 3u << 20;
        job.verifyBytes = verifying ? 20u << 20 : 0;
        double now = 1000;
        job.verifyStart = verifying ? now - 5 : 0;
        in.verifying = verifying;
        in.job = &job;
        EXPECT_EQ(Progress_Monitor(&in, now), JOB_FAILURE);
        EXPECT_EQ(in.etaSeconds, ETA_NONE) << verifying;
        EXPECT_EQ(in.verifyEta, ETA_NONE) << verifying;
        EXPECT_EQ(in.verifying, verifying);
        EXPECT_EQ(in.writtenBytes, job.writtenBytes);
        EXPECT_EQ(in.verifyBytes, job.verifyBytes);
        DArray_Free(in.backStack, nullptr);
    }
}

// What the progress screen says while its bar cannot: the phase's wait (with
// its time once it is long enough to wonder about), the bytes come so far
// before the first is written, and a stream that stands still; the image's
// size with each, once the probe gave it, until the bar shows it.
TEST(MonitorNote, SaysWhatIsAwaitedAndWhatHasCome) {
    constexpr uint64_t SIZE = 560000000;  // "560.0 MB"
    struct Case {
        JobPhase phase;
        double phaseAge, still;  // seconds since the phase began, since anything came
        int64_t logBytes;
        uint64_t written;
        const char* note;
        int cardBusy = 0;    // the writer is in the card's I/O: the card holds the stream back
        uint64_t total = 0;  // the image's size, 0 unknown
    } cases[] = {
        {JOB_PROBE, 0.5, 0, 0, 0, "Asking for the image's size"},
        {JOB_PROBE, 7.4, 0, 0, 0, "Asking for the image's size (7 s)"},
        {JOB_SIGNATURE, 0.1, 0, 0, 0, "Fetching the checksum list"},
        {JOB_SIGNATURE, 0.1, 0, 0, 0, "Fetching the checksum list; the image is 560.0 MB", 0, SIZE},
        {JOB_LIST, 3.2, 0, 0, 0, "Fetching the checksum list (3 s); the image is 560.0 MB", 0, SIZE},
        {JOB_HEADER, 12.0, 0, 0, 0, "Waiting for the server (12 s)"},
        {JOB_HEADER, 12.0, 0, 0, 0, "Waiting for the server (12 s); the image is 560.0 MB", 0, SIZE},
        {JOB_MAP, 0.2, 0, 0, 0, "Waiting for the server; the image is 560.0 MB", 0, SIZE},
        {JOB_OPENING, 0.3, 0, 0, 0, "Waiting for the server"},
        {JOB_OPENING, 0.3, 0, 0, 0, "Waiting for the server; the image is 4.3 GB", 0, 4300000000},
        {JOB_STREAM, 30, 0.5, 2100000, 0, "Received 2.1 MB"},
        {JOB_STREAM, 30, 0.5, 25200000, 0, "Received 25.2 MB; the image is 560.0 MB", 0, SIZE},
        {JOB_STREAM, 30, 0.5, 2100000, 1u << 20, ""},  // the bar says it
        {JOB_STREAM, 30, 0.5, 2100000, 1u << 20, "", 0, SIZE},  // the size too
        {JOB_STREAM, 30, 12.2, 2100000, 1u << 20, "Received 2.1 MB; no data for 12 s"},
        {JOB_STREAM, 30, 12.2, 2100000, 1u << 20, "Received 2.1 MB; no data for 12 s", 0, SIZE},
        {JOB_STREAM, 30, 4, -1, 0, "Received 0.0 MB; no data for 4 s"},
        {JOB_STREAM, 30, 4, -1, 0, "Received 0.0 MB; no data for 4 s; the image is 560.0 MB", 0, SIZE},
        {JOB_STREAM, 300, 5, 4300000000, 4000000000u, "Received 4.3 GB; no data for 5 s"},
        {JOB_STREAM, 30, 6, 41100000, 1u << 20, "Writing to the card ...", 1},
        {JOB_STREAM, 30, 1, 41100000, 1u << 20, "", 1},  // the bar says it
        {JOB_STREAM, 30, 4, 2100000, 0, "Writing to the card ...", 1},
        {JOB_STREAM, 30, 4, 2100000, 0, "Writing to the card ...", 1, SIZE},
        {JOB_STOPPING, 9, 9, 0, 0, "Stopping the installation"},
        {JOB_STOPPING, 9, 9, 0, 0, "Stopping the installation", 0, SIZE},
        {JOB_VERIFY, 9, 9, 0, 0, ""},
        {JOB_VERIFY, 9, 9, 0, SIZE, "", 0, SIZE},
    };
    for (const Case& c : cases) {
        ::Job job = Job_Still(c.phase);
        double now = 1000;
        job.phaseStart = now - c.phaseAge;
        job.lastActivity = now - c.still;
        job.logBytes = c.logBytes;
        job.writtenBytes = c.written;
        job.cardBusy = c.cardBusy;
        job.totalBytes = c.total;
        JobProgress progress;
        Job_Progress(&job, now, &progress);
        char note[PROGRESS_NOTE_SIZE];
        Progress_Note(&progress, note, sizeof note);
        EXPECT_STREQ(note, c.note) << Job_PhaseName(c.phase) << " " << c.still << " " << c.total;
    }
}

// A block map of a 64 MiB image: 16 MiB mapped, a 40 MiB hole, 8 MiB mapped.
// The hole's bytes pass at the decoder's speed: the bar moves over it by its
// cost (a sixteenth of a mapped byte's), not by its size, and the read-back
// is reckoned in mapped bytes.
TEST(MonitorEstimate, ABlockMapsHolesMoveTheBarByTheirCost) {
    constexpr uint64_t MiB = 1 << 20;
    std::string text = Map_Make(64 * MiB, 4096, {{0, 4095}, {14336, 16383}});
    char message[160];
    BlockMap* map = BlockMap_Parse(text.data(), text.size(), message, sizeof message);
    ASSERT_TRUE(map) << message;
    const double cost = 24 + 40.0 / 16;  // MiB's worth
    struct Case {
        uint64_t written;
        double bar;
    } cases[] = {
        {0, 0},
        {8 * MiB, 8 / cost},
        {16 * MiB, 16 / cost},              // the hole starts
        {36 * MiB, (16 + 20.0 / 16) / cost},
        {56 * MiB, (16 + 40.0 / 16) / cost},  // and ends: a tenth of the bar, not three fifths
        {60 * MiB, (20 + 40.0 / 16) / cost},
        {64 * MiB, 1},
    };
    for (const Case& c : cases) {
        Installer in;
        Installer_Init(&in);
        ::Job job = Job_Still(JOB_STREAM);
        job.totalBytes = 64 * MiB;
        job.writtenBytes = c.written;
        job.downloadStart = 995;
        job.map = map;
        in.job = &job;
        Progress_Monitor(&in, 1000);
        ASSERT_NE(in.barTotal, 0u);
        EXPECT_NEAR(double(in.barDone) / double(in.barTotal), c.bar, 0.001) << c.written;
        EXPECT_EQ(in.verifyTotal, 24 * MiB);
        EXPECT_EQ(in.writtenBytes, c.written) << "the count itself is the stream's";
        DArray_Free(in.backStack, nullptr);
    }
    BlockMap_Free(map);
}

// wget writing slowly into the real pipe: most reads find nothing, and the
// reads after them must still see the log. The bar, the estimate and wget's
// count move pass by pass.
TEST_F(MonitorTest, SlowDownloadIsFollowedPassByPass) {
    ASSERT_EQ(Sim("simctl fault slow:250000"), 0);
    std::string head = Card_Prepare();
    JobRun run = Job(0, 120);
    Expect_Written(installer, run, 0, STATE_REBOOT_OFFER, head);
    uint64_t total = uint64_t(Image_Raw("ubuntu-12.04.xz").size());
    std::vector<uint64_t> written;
    std::vector<uint32_t> etas;
    std::vector<int64_t> logged;
    for (size_t i = 0; i + 1 < run.written.size(); i++) {
        if (run.written[i] > 0 && run.written[i] < total) written.push_back(run.written[i]);
        if (run.written[i] > 0 && run.written[i] < total) etas.push_back(run.eta[i]);
        if (run.logged[i] > 0 && run.logged[i] < 6 << 20) logged.push_back(run.logged[i]);
    }
    ASSERT_GE(written.size(), 2u) << "the count was seen part way at least twice";
    EXPECT_TRUE(std::is_sorted(written.begin(), written.end()));
    EXPECT_LT(written.front(), written.back());
    EXPECT_GT(etas.front(), 0u);
    ASSERT_GE(logged.size(), 2u) << "wget's progress was seen part way";
    EXPECT_TRUE(std::is_sorted(logged.begin(), logged.end()));
    for (int32_t v : logged) EXPECT_EQ(v % 1024, 0);
    EXPECT_EQ(run.written.back(), total);
}

// 64 MiB of incompressible image: wget's log of it (about 100 KiB) outgrows
// a pipe's 64 KiB, so a monitor that took one line per pass would hold wget
// up on its own log and the job would crawl far past the limit.
TEST_F(MonitorTest, ImageWhoseLogOutgrowsAPipeRunsThrough) {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    std::string big = std::string(here) + "/job-images/ubuntu-random.xz";
    if (access(big.c_str(), R_OK) != 0) {
        ASSERT_EQ(Sim("mkdir -p job-images && head -c 64M /dev/urandom | xz -0 -T0 > " + big + ".tmp && mv " + big +
                      ".tmp " + big),
                  0);
    }
    // served for a while under the Ubuntu entry's name
    struct Served {
        std::string link = std::string(getenv("SIM_IMAGES")) + "/ubuntu-12.04.xz";
        char target[4096] = {};
        explicit Served(const std::string& file) {
            if (readlink(link.c_str(), target, sizeof target - 1) <= 0) ADD_FAILURE() << link;
            Sim("ln -sfn " + file + " " + link);
        }
        ~Served() { Sim("ln -sfn " + std::string(target) + " " + link); }
    } served(big);
    std::string head = Card_Prepare(80u << 20);  // 8 MiB + the image must fit
    JobRun run = Job(0, 120);
    Expect_Written(installer, run, 0, STATE_REBOOT_OFFER, head);
}

// A first log line of 1200 bytes (a long reason, a long resolver line): read
// at full speed and cut, not byte by byte against the header's time limits.
TEST_F(MonitorTest, AnOverlongFirstLogLineIsTakenInStride) {
    Sim("mkdir -p /dev/shm/longwget && cat > /dev/shm/longwget/wget <<'EOF'\n"
        "#!/bin/sh\n"
        "prev=; for a in \"$@\"; do [ \"$prev\" = -a ] && log=$a; prev=$a; done\n"
        "[ -n \"$log\" ] || exec /usr/bin/wget \"$@\"\n"
        "exec 3>>\"$log\"\n"
        "head -c 1200 /dev/zero | tr '\\0' x >&3; echo >&3\n"
        "exec /usr/bin/wget \"$@\"\n"
        "EOF\n"
        "chmod +x /dev/shm/longwget/wget");
    std::string path = getenv("PATH");
    setenv("PATH", ("/dev/shm/longwget:" + path).c_str(), 1);
    std::string head = Card_Prepare();
    JobRun run = Job(2, 60);
    setenv("PATH", path.c_str(), 1);
    Expect_Written(installer, run, 2, STATE_TAKE_OUT_CARD, head);
    EXPECT_LT(run.seconds, 10.0) << "the long line was read against the clock";
}

struct Failure {
    const char* name;
    const char* setup;      // run before the job
    int index;
    const char* message;    // the dialog's text, or its beginning
    bool removeCard;        // take the card out once the count moves
    const char* pathFirst = nullptr;  // a directory put first in PATH for the job
};

// swallow as the board has it, but its count file one byte short at its end:
// every stage succeeds and the card holds the image, only the count is short.
constexpr const char* SHORT_COUNT_SWALLOW =
    "real=$(command -v swallow) && mkdir -p /dev/shm/shortcount && cat > /dev/shm/shortcount/swallow <<EOF && "
    "chmod +x /dev/shm/shortcount/swallow\n"
    "#!/bin/sh\n"
    "prev=; for a in \"\\$@\"; do [ \"\\$prev\" = -p ] && count=\\$a; prev=\\$a; done\n"
    "\"$real\" \"\\$@\" || exit\n"
    "n=\\$(cat \"\\$count\") && echo \\$((n - 1)) > \"\\$count\"\n"
    "EOF\n";

// wget's own words, and the two texts that stand as the board has always shown them
bool Told_AsOfOld(const char* text) {
    return strncmp(text, "Connection to ", 14) == 0 || !strcmp(text, "File not found (Error 404)") ||
           !strcmp(text, "Connection timeout (DNS/network problem?)");
}

void Expect_Failed(const Installer& in, const JobRun& run, const Failure& f, const std::vector<std::string>& answered) {
    EXPECT_EQ(run.endState, STATE_START) << f.name << ": " << in.jobError;
    EXPECT_TRUE(Told_AsOfOld(in.jobError) || Plain_Words(in.jobError)) << f.name << ": " << in.jobError;
    EXPECT_TRUE(Dialog_Fits(in.jobError)) << f.name << ": " << in.jobError;
    EXPECT_TRUE(strncmp(in.jobError, f.message, strlen(f.message)) == 0) << f.name << ": " << in.jobError;
    ASSERT_EQ(answered.size(), 1u) << f.name;
    EXPECT_EQ(answered[0], in.jobError) << f.name;
    EXPECT_EQ(in.selectedIndex, -1) << f.name;
    EXPECT_EQ(in.job, nullptr) << f.name;
}

TEST_F(MonitorTest, EveryFailureIsToldAndNoneEndsAsAWrite) {
    const Failure failures[] = {
        {"refused", "simctl fault refuse", 2, "Connection to 127.0.0.1:80... failed: Connection refused.", false},
        {"404", "simctl fault 404", 2, "File not found (Error 404)", false},
        // every try cut (the resumed ones by range too) short of a block: the
        // tries are spent, then the cut is told
        {"cut", "simctl fault cut:300000 all", 0, "The download was cut off. Check the network and try again. (wget exit ", false},
        {"corrupt", "simctl fault corrupt", 0, "The image arrived damaged and could not be unpacked. Try again later. (xzcat exit ", false},
        // a card that claims 64 MiB but keeps only 10: a sparse file on a file
        // system of 10 MiB, which dd fills (the size check cannot know)
        {"card full",
         "mkdir -p /mnt/small && mount -t tmpfs -o size=10m small /mnt/small && head -c 8M /dev/zero > /mnt/small/card"
         " && truncate -s 64M /mnt/small/card && rm \"$CARD_DEVICE\" && ln -s /mnt/small/card \"$CARD_DEVICE\"",
         0, "Writing the card failed. The card may be full or faulty: try another card. (devkit-write exit ", false},
        {"card taken out", "simctl fault slow:250000", 0, "The card was taken out during the write. Put it back and install again.", true},
        {"count short", SHORT_COUNT_SWALLOW, 2, "The image was not written completely. Try again. (", false, "/dev/shm/shortcount"},
    };
    for (const Failure& f : failures) {
        Board_Reset();
        Card_Prepare();
        ASSERT_EQ(Sim(f.setup), 0) << f.name;
        installer.jobError[0] = 0;
        JobRun run;
        std::vector<std::string> answered;
        std::string path = getenv("PATH");
        if (f.pathFirst) setenv("PATH", (std::string(f.pathFirst) + ":" + path).c_str(), 1);
        std::vector<std::string> journal;
        {
            DialogAnswerer answerer(&installer);
            bool removed = false;
            StderrCapture capture;
            run = Job(f.index, 120, [&](JobRun& r) {
                if (f.removeCard && !removed && r.written.back() > 0) removed = Sim("simctl card remove") == 0;
            });
            journal = Journal_Lines(capture.Finish());
            answered = answerer.Answered();
        }
        setenv("PATH", path.c_str(), 1);
        Expect_Failed(installer, run, f, answered);
        // the journal: the start, then the image, how long and how far it
        // came (the read-back's count once it began), what the user was told
        ASSERT_EQ(journal.size(), 2u) << f.name;
        const std::string archive = CATALOGUE[f.index].archiveName;
        EXPECT_TRUE(journal[0].starts_with("devkit-installer: install of " + archive + " from ")) << journal[0];
        std::string failed = "devkit-installer: install of " + archive + " failed after ";
        std::string far = " s at " + std::to_string(installer.writtenBytes) + " of " +
                          std::to_string(installer.totalBytes) + " bytes written";
        std::string told = std::string(": ") + installer.jobError;
        EXPECT_TRUE(journal[1].starts_with(failed) && journal[1].ends_with(told)) << f.name << ": " << journal[1];
        std::string between = journal[1].substr(failed.size(), journal[1].size() - failed.size() - told.size());
        std::smatch m;
        ASSERT_TRUE(std::regex_match(between, m, std::regex("([0-9]+\\.[0-9])( s at .*)"))) << journal[1];
        // the job's time, told before the dialog that the run's time includes
        EXPECT_LE(std::stod(m[1]), run.seconds + 0.05) << journal[1];
        EXPECT_GE(std::stod(m[1]), run.seconds - 5.0) << journal[1];
        EXPECT_TRUE(m[2] == far || m[2].str().starts_with(far + ", ")) << journal[1];
        if (!strcmp(f.name, "cut")) {
            // the bar stays where the write stopped
            EXPECT_GT(installer.writtenBytes, 0u);
            EXPECT_LT(installer.writtenBytes, installer.totalBytes);
        }
        if (f.pathFirst) {
            uint64_t total = Image_Raw(CATALOGUE[f.index].archiveName).size();
            EXPECT_EQ(std::string(installer.jobError), "The image was not written completely. Try again. (" +
                                                           std::to_string(total - 1) + " of " + std::to_string(total) +
                                                           " bytes written)");
        }
        if (!strcmp(f.name, "card full")) Sim("rm -f \"$CARD_DEVICE\" && umount /mnt/small");

        // and the next job in the same process is a good one
        Board_Reset();
        std::string head = Card_Prepare();
        JobRun good = Job(2, 120);
        Expect_Written(installer, good, 2, STATE_TAKE_OUT_CARD, head);
    }
}

// A stalled download is given up after the no-data limit, long before
// wget's own 900 s read time-out, and fetched again by range from where it
// stalled (the stall hits the whole file only): the image is written.
TEST_F(MonitorTest, StalledServerIsGivenUp) {
    ASSERT_EQ(Sim("simctl fault stall:100000"), 0);
    std::string head = Card_Prepare();
    JobRun run = Job(0, 120);
    Expect_Written(installer, run, 0, STATE_REBOOT_OFFER, head);
    EXPECT_GE(run.seconds, 20.0);
    EXPECT_LT(run.seconds, 60.0) << "long before wget's own 900 s read time-out";
    EXPECT_TRUE(Contains(run.out, "The download broke after")) << run.out;
}

}  // namespace

namespace {

// A server that sends a little now and then never lets the no-data limit
// pass: too little progress in a window is a stall of its own.
TEST_F(MonitorTest, ATrickleIsAStallToo) {
    ASSERT_EQ(Sim("simctl fault slow:100"), 0);
    std::string head = Card_Prepare();
    JobRun run = Job(0, 150);
    // given up after the window, then fetched again by range (not slowed)
    Expect_Written(installer, run, 0, STATE_REBOOT_OFFER, head);
    EXPECT_GE(run.seconds, 60.0);
    EXPECT_TRUE(Contains(run.out, "The download broke after")) << run.out;
}

// The two-button question's window, from its text, and a click on one of
// its buttons; false when it did not come.
bool Question_Answer(bool stop) {
    const char* text = "Stop the installation? The card will not start until an image is written again.";
    return Dialog_Answer(text, {"Stop", "Continue"}, stop ? 0 : 1, 10);
}

// Escape on the progress screen asks; "Continue" lets the job go on as if
// nothing happened, "Stop" starts the stop and returns (the job is still
// stopping when the pass ends, so the frame loop runs on beside it), and the
// card never gets the image's start.
TEST_F(MonitorTest, EscapeAsksAndStopsTheJob) {
    ASSERT_EQ(Sim("simctl fault slow:300000"), 0);
    std::string head = Card_Prepare();
    installer.selectedIndex = 0;
    installer.state = STATE_BEGIN_DOWNLOAD;
    Pass();
    ASSERT_TRUE(Until(JOB_STREAM, 60));
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "Stop" : "Continue");
        bool shown = false;
        std::thread answer([&] { shown = Question_Answer(stop); });
        installer.screen->clickedId = -1;
        installer.screen->keyChar = 27;
        State_Step(&installer, Time_Now());
        answer.join();
        EXPECT_TRUE(shown) << "no question";
        ASSERT_EQ(installer.state, STATE_DOWNLOADING);
        ASSERT_NE(installer.job, nullptr);
        EXPECT_EQ(installer.job->phase, stop ? JOB_STOPPING : JOB_STREAM) << Job_PhaseName(installer.job->phase);
    }
    DialogAnswerer answerer(&installer);
    double longest = 0, start = Time_Now();
    while (installer.state == STATE_DOWNLOADING && Time_Now() - start < 30) {
        Job_Wait(installer.job, 0.5);
        bool stopping = installer.job && installer.job->phase == JOB_STOPPING;
        double before = Time_Now();
        Pass();
        if (stopping && installer.state == STATE_DOWNLOADING) longest = std::max(longest, Time_Now() - before);
    }
    printf("longest pass while the job stopped: %.3f s\n", longest);
    EXPECT_STREQ(installer.jobError, "The installation was stopped. Install again before using the card.");
    EXPECT_EQ(installer.job, nullptr);
    EXPECT_FALSE(Job_WgetRunning());
    std::string card = File_Text(CARD_DEVICE);
    ASSERT_GE(card.size(), head.size() + (1u << 20));
    EXPECT_TRUE(card.compare(0, head.size(), head) == 0) << "the first 8 MiB were touched";
    EXPECT_EQ(card.find_first_not_of('\0', head.size()) >= head.size() + (1u << 20), true)
        << "the image's start is on the card";
}

}  // namespace

namespace {

// No write to a card with a mounted partition: its name (or its device
// number, on the board) among the mounts refuses the job before anything is
// fetched; a name that is another device's goes ahead.
TEST_F(MonitorTest, ACardWithAMountedPartitionIsNotWritten) {
    struct Case {
        const char* after;  // the mount's source: the card's name and this
        bool refused;
    } cases[] = {
        {"p1", true},
        {"p12", true},
        {"", true},
        {"boot0", false},  // the card's boot area, not the image's
        {"1", false},
    };
    for (const Case& c : cases) {
        const std::string source = CARD_DEVICE + std::string(c.after);
        SCOPED_TRACE(source);
        Board_Reset();
        std::string head = Card_Prepare();
        ASSERT_EQ(Sim(std::string("mkdir -p /mnt/cardpart && mount -t tmpfs ") + source + " /mnt/cardpart"), 0);
        installer.jobError[0] = 0;
        JobRun run;
        std::vector<std::string> answered;
        {
            DialogAnswerer answerer(&installer);
            run = Job(2, 120);
            answered = answerer.Answered();
        }
        Sim("umount /mnt/cardpart");
        if (!c.refused) {
            Expect_Written(installer, run, 2, STATE_TAKE_OUT_CARD, head);
            continue;
        }
        std::string told =
            std::string("The card is in use. Restart the board and try again. (") + source + " on /mnt/cardpart)";
        Expect_Failed(installer, run, {"mounted", "", 2, told.c_str(), false}, answered);
        EXPECT_EQ(std::string(installer.jobError), told);
        std::string card = File_Text(CARD_DEVICE);
        EXPECT_TRUE(card.compare(0, head.size(), head) == 0);
        EXPECT_EQ(card.find_first_not_of('\0', head.size()), std::string::npos) << "the card was written";
    }
}

// The card that answers at the end must be the one the job started with
// (here its recorded size no longer agrees, as with another card put in):
// no reboot question then, and the card in the slot is left as it is.
TEST_F(MonitorTest, AnotherCardAtTheEndIsNoSuccess) {
    std::string head = Card_Prepare();
    JobRun run;
    std::vector<std::string> answered;
    {
        DialogAnswerer answerer(&installer);
        bool changed = false;
        run = Job(2, 120, [&](JobRun&) {
            // once the image's start is written: earlier checks stop the job before it
            if (!changed && installer.job && (installer.job->phase == JOB_COMMIT || installer.job->phase == JOB_HEAD)) {
                installer.job->card.size += 1 << 20;
                changed = true;
            }
        });
        answered = answerer.Answered();
    }
    Expect_Failed(installer, run,
                  {"another card", "", 2,
                   "This is not the card that was written. Put that card back, or start again.",
                   false},
                  answered);
    std::string raw = Image_Raw(CATALOGUE[2].archiveName);
    std::string card = File_Text(CARD_DEVICE);
    EXPECT_TRUE(card.compare(head.size(), raw.size(), raw) == 0) << "the card in the slot was wiped";
}

}  // namespace

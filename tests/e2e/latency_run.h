// How fast the installer's screen answers a pointer move in each phase of an
// install and of the self-update, measured from outside on the real program
// (the build with the test key, so that it fetches a signed list and can
// update) in the simulator. Shared by bench/latency (the figures) and the
// end-to-end latency test (that the screen keeps following in each phase).
//
// The pointer moves along row 140, in the header band that every screen
// leaves white, while each phase is made long enough to be seen:
//   size probe      the server sends the probe's Range answers slowly
//   list fetch      and SHA256SUMS (padded to about the probe's size) and its
//                   signature as slowly
//   write           the whole stream onto the card
//   end of write    a card slower than the stream ("Download complete...")
//   first MiB       a card slow to write from the read-back on (it only reads
//                   there): the writer's write and sync of the image's first MiB
//   read-back       a big image
//   self-update     the archive sent slowly, an update.sh that takes a while
// A phase is told by what the program prints, the byte count it shares with
// swallow, and whether a process still writes the card.
#pragma once

#include <dirent.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "job/values.h"
#include "tests/e2e/installer_run.h"
#include "tests/e2e/verify_run.h"
#include "tests/support/pointer_trail.h"

namespace e2e {

enum Phase {
    PHASE_MENU,
    PHASE_PROBE,
    PHASE_LISTS,
    PHASE_WRITE,
    PHASE_WRITE_END,
    PHASE_VERIFY,
    PHASE_SYNC,
    PHASE_UPDATE,
    PHASE_STRETCH,  // the stretch a case of Gap_Run measures
    PHASE_ASIDE,    // moves around it, not counted
    PHASE_COUNT
};

inline const char* PhaseName(int phase) {
    static const char* const names[PHASE_COUNT] = {
        "idle menu", "size probe", "list and signature fetch", "download and write", "end of write (slow card)",
        "card read-back", "first MiB", "self-update", "stretch", "aside"};
    return names[phase];
}

constexpr const char* SIGNED_INSTALLER = DEVKIT_BINARY_DIR "/devkit-installer-signed";
constexpr const char* TEST_SECRET_KEY = DEVKIT_BINARY_DIR "/update-test-key/update.sec";
constexpr int TRAIL_ROW = 140;
constexpr double PHASE_TIMEOUT = 90.0;  // no phase of a plan takes this long

// One installer run: what it does and which phases it is made to show.
struct LatencyPlan {
    const char* name = "";
    bool update = false;         // the self-update instead of an install
    uint64_t imageBytes = 0;     // a marked image of this size as Android's; 0: the default set's Ubuntu
    const char* serverFault = "";
    const char* cardFault = "";
    const char* commitSpeed = "";  // simctl card speed from the read-back on, for the first MiB's write
    std::vector<int> shown;      // the phases this run is made to show
};

// The three runs: one install through every phase, one onto a card slower
// than the stream, the self-update.
inline std::vector<LatencyPlan> Latency_Plans(uint64_t bigImage) {
    // 1000 B/s: the probe's 4 KiB of Range answers and the padded list about 4 s each.
    LatencyPlan install;
    install.name = "install";
    install.imageBytes = bigImage;
    install.serverFault = "slow:1000 ranges path:SHA256SUMS";
    // the first MiB written in about 4 s, the card read at the sandbox's pace
    install.commitSpeed = "256K:40MB";
    install.shown = {PHASE_MENU, PHASE_PROBE, PHASE_LISTS, PHASE_WRITE, PHASE_VERIFY, PHASE_SYNC};
    LatencyPlan slowCard;
    slowCard.name = "slow card";
    // the 6 MiB image in 12 s: the stream is through in a moment (the card
    // takes it in at once), the writer then has it all to write
    slowCard.cardFault = "slow:512K";
    slowCard.shown = {PHASE_WRITE_END};
    LatencyPlan update;
    update.name = "self-update";
    update.update = true;
    update.serverFault = "slow:200 path:updater";
    update.shown = {PHASE_MENU, PHASE_UPDATE};
    return {install, slowCard, update};
}

struct LatencyResult {
    std::string plan;
    std::vector<TrailMove> moves;
    double phaseEnd[PHASE_COUNT] = {};  // 0: never reached
    double end = 0;
    std::string failure;  // why the run stopped short; "" when it went through
};

// The columns the pointer visits: 30 px apart, away from 600 (where the
// helpers park it) and from the logo and the banner above the row.
inline std::vector<int> Trail_Columns() {
    std::vector<int> xs;
    for (int x = 305; x <= 695; x += 30) xs.push_back(x);
    return xs;
}

inline bool Has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// The size the probe found ("Aquire size N for ..."), 0 when none.
inline uint64_t Probed_Size(const std::string& out) {
    size_t at = out.find("Aquire size ");
    return at == std::string::npos ? 0 : strtoull(out.c_str() + at + 12, nullptr, 10);
}

// swallow's count of bytes passed to the writer, 0 when none.
inline uint64_t Count_Now() {
    FILE* f = fopen(COUNT_FILE, "r");
    if (!f) return 0;
    uint64_t n = 0;
    if (fscanf(f, "%" SCNu64, &n) != 1) n = 0;
    fclose(f);
    return n;
}

// Whether a process still writes the card: our writer (devkit-write, or its
// qemu wrapper's program) or one with the argument of=/dev/mmcblk0 (a card
// fault's player); not the shell whose command line holds the whole pipeline.
inline bool Card_Writer() {
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (dirent* e = readdir(proc)) {
        if (found || e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        FILE* f = fopen(("/proc/" + std::string(e->d_name) + "/cmdline").c_str(), "r");
        if (!f) continue;
        char buffer[4096];
        size_t n = fread(buffer, 1, sizeof buffer - 1, f);
        fclose(f);
        buffer[n] = 0;
        // the writer is named by its program, or by the emulator's argument
        bool writer = false, card = false;
        for (size_t at = 0; at < n; at += strlen(buffer + at) + 1) {
            std::string arg = buffer + at;
            writer = writer || arg.ends_with(WRITER_PROGRAM) || arg.ends_with(std::string(".") + WRITER_PROGRAM + ".arm");
            card = card || arg == CARD_DEVICE;
            found = found || arg == std::string("of=") + CARD_DEVICE;
        }
        found = found || (writer && card);
    }
    closedir(proc);
    return found;
}

// Whether the install has left `phase` (its next one begins).
inline bool Install_Left(int phase, const std::string& out) {
    switch (phase) {
    case PHASE_PROBE: return Has(out, "Aquire size ") || Has(out, "Size probe gave up");
    case PHASE_LISTS: return Has(out, " ++++ Signed checksum of ");
    case PHASE_WRITE: {
        uint64_t total = Probed_Size(out);
        return (total != 0 && Count_Now() >= total) || Has(out, " ++++ Verifying the card ++++");
    }
    case PHASE_WRITE_END: return !Card_Writer() || Has(out, " ++++ Verifying the card ++++");
    case PHASE_VERIFY: return Has(out, " ++++ Card verified ++++");
    // the writer puts the image's first MiB on the card after the read-back,
    // and it is read back: over when the reboot question is up
    case PHASE_SYNC: {
        static const Question question;
        return X_FindWindowBySize(question.width, question.height, 0.0) != 0;
    }
    default: return false;
    }
}

// A SHA256SUMS signed with the test key, naming the image and padded with
// lines for other files to about 4 KiB, so that it takes as long as the probe
// on a slow server.
inline bool List_PublishPadded(const std::string& archive, const std::string& digest) {
    std::string list = digest + "  " + archive + "\n";
    for (int i = 0; list.size() < 4000; i++) {
        char line[96];
        snprintf(line, sizeof line, "%064d  other-%02d.xz\n", i, i);
        list += line;
    }
    FILE* f = fopen((Output("printf %s \"$SIM_IMAGES\"") + "/SHA256SUMS").c_str(), "w");
    if (!f) return false;
    fputs(list.c_str(), f);
    fclose(f);
    return Shell(std::string("minisign -S -s ") + TEST_SECRET_KEY +
                 " -m \"$SIM_IMAGES\"/SHA256SUMS -t file:SHA256SUMS >/dev/null 2>&1 </dev/null") == 0;
}

// The image: a marked one of imageBytes as the Android tile's, or the default
// set's Ubuntu; its signed list, and a card with room for it. "" or why not.
inline std::string Install_Prepare(const LatencyPlan& plan) {
    std::string archive = plan.imageBytes ? "android-4.2.2.xz" : "ubuntu-12.04.xz";
    std::string image = "\"$SIM_IMAGES\"/" + archive;
    uint64_t raw = 6 * MiB;
    if (plan.imageBytes) {
        raw = plan.imageBytes;
        if (Shell("rm -f " + image + " && \"$SIM_ROOT\"/mkimage --size " + std::to_string(raw) +
                  " --content marked --layout multi --block-size 64M " + image) != 0)
            return "mkimage failed";
    }
    std::string digest = Output("xz -dc -T0 " + image + " | sha256sum | cut -d' ' -f1");
    if (digest.size() != 64) return "no digest of the image";
    if (!List_PublishPadded(archive, digest)) return "the list could not be signed";
    // the count an earlier job left would end the write phase at once
    unlink(COUNT_FILE);
    uint64_t card = std::max<uint64_t>(256 * MiB, raw + 16 * MiB);
    if (Shell("simctl card new " + std::to_string(card)) != 0) return "no card";
    return "";
}

// An update to 1.06 whose update.sh takes two seconds, signed with the test key.
inline std::string Update_Prepare() {
    std::string archive = "\"$SIM_IMAGES\"/updater-1.06.txz";
    if (Shell("rm -rf /tmp/stage && mkdir /tmp/stage && printf '#!/bin/sh\\nsleep 2\\n' > /tmp/stage/update.sh && "
              "chmod +x /tmp/stage/update.sh && tar cJf " + archive + " -C /tmp/stage update.sh && minisign -S -s " +
              TEST_SECRET_KEY + " -m " + archive + " >/dev/null 2>&1 </dev/null") != 0)
        return "the update archive could not be made";
    if (Shell("simctl publish 1.06 >/dev/null") != 0) return "1.06 was not announced";
    return "";
}

// Steps the trail until `done` says so, checking it every ~20 ms; false when
// `limit` seconds passed first.
template <class Done>
bool Trail_Until(PointerTrail* trail, int phase, double limit, Done done) {
    double end = PointerTrail_Now() + limit;
    for (int i = 0;; i++) {
        PointerTrail_Step(trail, phase);
        if (i % 10 == 0 && done()) return true;
        if (PointerTrail_Now() >= end) return false;
        Time_Sleep(0.002);
    }
}

inline void Phase_End(LatencyResult* r, int phase) { r->phaseEnd[phase] = PointerTrail_Now(); }

// The install's phases from the click on, as they pass; "" or where it stuck.
inline std::string Install_Follow(PointerTrail* trail, InstallerRun& run, LatencyResult* r, const char* commitSpeed) {
    int phase = PHASE_PROBE;
    double deadline = PointerTrail_Now() + PHASE_TIMEOUT;
    for (int i = 0; phase <= PHASE_SYNC; i++) {
        PointerTrail_Step(trail, phase);
        if (i % 10 == 0) {
            if (run.Exited()) return std::string("the installer ended in the phase ") + PhaseName(phase);
            std::string out = run.Stdout();
            // several phases may pass between two looks
            for (; phase <= PHASE_SYNC && Install_Left(phase, out); phase++) {
                Phase_End(r, phase);
                deadline = PointerTrail_Now() + PHASE_TIMEOUT;
                if (phase + 1 == PHASE_VERIFY && commitSpeed[0] &&
                    Shell(std::string("simctl card speed ") + commitSpeed) != 0)
                    return "the card cannot be slowed for the first MiB";
            }
        }
        if (PointerTrail_Now() >= deadline) return std::string("stuck in the phase ") + PhaseName(phase);
        Time_Sleep(0.002);
    }
    return "";
}

// Where the menu draws the Update button (1024x768), and whether it is there.
inline bool Update_Offered(InstallerRun& run) {
    Surface* grab = X_Grab(run.window);
    if (!grab) return false;
    int ink = 0;
    for (int y = H - 50; y <= H - 25; y++)
        for (int x = W - 82; x <= W - 7; x++) ink += (Surface_GetPixel(grab, x, y) & 0xffffff) != WHITE;
    Surface_Free(grab);
    return ink > 400;
}

// One run of the plan: the menu for `menuSeconds`, then its phases in turn.
inline LatencyResult Latency_Run(const LatencyPlan& plan, double interval, double menuSeconds) {
    LatencyResult r;
    r.plan = plan.name;
    BoardReady();
    Shell("simctl card fault none; simctl card sync 0; simctl publish 1.05 >/dev/null");
    std::string speed = Output("simctl card speed");
    r.failure = plan.update ? Update_Prepare() : Install_Prepare(plan);
    if (!r.failure.empty()) return r;

    InstallerRun run(SIGNED_INSTALLER);
    if (run.WaitFor(Seen::Menu, 15) != Seen::Menu) {
        r.failure = "no menu";
        return r;
    }
    if (plan.update) {
        double until = Now() + 10;
        while (!Update_Offered(run) && Now() < until) Time_Sleep(0.1);
        if (!Update_Offered(run)) {
            r.failure = "no update offered";
            return r;
        }
    }
    PointerTrail trail;
    if (!PointerTrail_Open(&trail, run.window, TRAIL_ROW, Trail_Columns(), interval)) {
        r.failure = "no X connection for the trail";
        return r;
    }
    PointerTrail_Run(&trail, PHASE_MENU, menuSeconds);
    Phase_End(&r, PHASE_MENU);

    Shell(std::string("simctl fault ") + (plan.serverFault[0] ? plan.serverFault : "none") + " >/dev/null");
    Shell(std::string("simctl card fault ") + (plan.cardFault[0] ? plan.cardFault : "none"));
    if (plan.update) {
        PointerTrail_Click(&trail, W - 82 + 37, H - 50 + 12);
        if (!Trail_Until(&trail, PHASE_UPDATE, PHASE_TIMEOUT, [&] { return run.Exited(); }))
            r.failure = "the update did not end";
        Phase_End(&r, PHASE_UPDATE);
    } else {
        PointerTrail_Click(&trail, 285 + 24, (plan.imageBytes ? 470 : 232) + 24);
        r.failure = Install_Follow(&trail, run, &r, plan.commitSpeed);
        if (!r.failure.empty()) InstallerRun::SaveRoot(std::string("latency-") + plan.name);
    }
    r.end = PointerTrail_Now();
    r.moves = trail.moves;
    PointerTrail_Close(&trail);
    Shell("simctl fault none >/dev/null; simctl card fault none; simctl card sync 0; simctl publish 1.05 >/dev/null");
    if (plan.commitSpeed[0]) Shell("simctl card speed " + speed);
    return r;
}

inline double Phase_EndOf(const LatencyResult& r, int phase) { return r.phaseEnd[phase] ? r.phaseEnd[phase] : r.end; }

inline int Latency_Followed(const LatencyResult& r, int phase) {
    return PointerTrail_Followed(r.moves, phase, Phase_EndOf(r, phase));
}

// The figures of a phase over the runs, their moves together.
inline TrailFigures Latency_Figures(const std::vector<LatencyResult>& runs, int phase) {
    std::vector<TrailWait> waits;
    for (const LatencyResult& r : runs) PointerTrail_Waits(r.moves, phase, r.end, &waits);
    return PointerTrail_Summary(waits);
}


// The stretches that froze the screen before the job ran beside the frame
// loop, one run each: a fault set at the click, the stretch it makes the
// screen live through, and what ends that stretch.
struct GapCase {
    const char* name = "";
    const char* serverFault = "";  // simctl fault from the click on
    const char* cardSpeed = "";    // simctl card speed from the click on, back to the sandbox's after
    const char* from = "";         // the stretch begins when the program prints this ("": at the click)
    bool stop = false;             // it begins with Escape and "Stop" on the progress screen
    const char* until = "";        // it ends when the program prints this,
    const char* dialog = "";       // or when the job's dialog with this text opens, else at the reboot question
    const char* program = SIGNED_INSTALLER;
};

inline std::vector<GapCase> Gap_Cases() {
    GapCase probe;
    probe.name = "probe with no answer";
    probe.serverFault = "slow:1 ranges";  // the probe's Range answers never come; the image does
    probe.until = " ++++ Signed checksum of ";
    GapCase silent;
    silent.name = "server accepts, never answers";
    silent.serverFault = "mute path:ubuntu";  // the probe and the download; the list answers
    silent.until = " ++++ The download broke";  // stalled; its tries are the resume's
    GapCase stop;
    stop.name = "stopping a stalled job";
    stop.serverFault = "stall";  // whole files: the build without a key, which fetches no list
    stop.program = DEVKIT_BINARY_DIR "/devkit-installer";
    stop.stop = true;
    stop.dialog = "The installation was stopped. Install again before using the card.";
    GapCase list;
    list.name = "list with no answer";
    list.serverFault = "mute path:SHA256SUMS";  // given up after its 10 s, the install goes on without it
    GapCase card;
    card.name = "card stops answering";
    card.cardSpeed = "20MB:1";  // a byte a second read: no 4 MiB piece ever comes back
    card.from = " ++++ Verifying the card ++++";
    card.dialog = "The card stopped answering while it was read back. Try another card. (no answer for 10 s near 8 MB)";
    return {probe, silent, stop, list, card};
}

// One case, the default image installed with the signed list: the moves of
// its stretch in PHASE_STRETCH; failure says where it stuck.
inline LatencyResult Gap_Run(const GapCase& c, double interval) {
    LatencyResult r;
    r.plan = c.name;
    BoardReady();
    Shell("simctl card fault none; simctl card sync 0; simctl publish 1.05 >/dev/null");
    std::string speed = Output("simctl card speed");
    r.failure = Install_Prepare(LatencyPlan{});
    if (!r.failure.empty()) return r;
    InstallerRun run(c.program);
    PointerTrail trail;
    if (run.WaitFor(Seen::Menu, 15) != Seen::Menu ||
        !PointerTrail_Open(&trail, run.window, TRAIL_ROW, Trail_Columns(), interval)) {
        r.failure = "no menu";
        return r;
    }
    PointerTrail_Run(&trail, PHASE_ASIDE, 1.0);
    if (c.serverFault[0]) Shell(std::string("simctl fault ") + c.serverFault + " >/dev/null");
    if (c.cardSpeed[0] && Shell(std::string("simctl card speed ") + c.cardSpeed) != 0) r.failure = "the card cannot be slowed";
    PointerTrail_Click(&trail, 285 + 24, 232 + 24);
    DialogGeometry last = c.dialog[0] ? Dialog_For(c.dialog, {"OK"}) : Question().g;
    auto ended = [&] {
        return c.until[0] ? Has(run.Stdout(), c.until) : X_FindWindowBySize(last.width, last.height, 0.0) != 0;
    };
    if (r.failure.empty() && c.from[0] &&
        !Trail_Until(&trail, PHASE_ASIDE, PHASE_TIMEOUT, [&] { return Has(run.Stdout(), c.from) || run.Exited(); }))
        r.failure = std::string("never printed ") + c.from;
    if (r.failure.empty() && c.stop) {
        // the stall under way: the progress screen up for a while
        Trail_Until(&trail, PHASE_ASIDE, 5.0, [] { return false; });
        PressEscape();
        if (!Stop_Answer(true, 10)) r.failure = "Escape asked nothing";
    }
    if (r.failure.empty() && !Trail_Until(&trail, PHASE_STRETCH, PHASE_TIMEOUT, ended))
        r.failure = std::string("the stretch did not end: ") + (c.dialog[0] ? c.dialog : c.until);
    Phase_End(&r, PHASE_STRETCH);
    r.end = PointerTrail_Now();
    r.moves = trail.moves;
    PointerTrail_Close(&trail);
    if (c.cardSpeed[0]) Shell("simctl card speed " + speed);
    Shell("simctl fault none >/dev/null");
    if (r.failure.empty() && c.dialog[0] && !Job_DialogAnswer(c.dialog, 10)) r.failure = "the dialog went";
    if (r.failure.empty() && !c.dialog[0] && !Question().Answer(false, 60)) r.failure = "no reboot question";
    if (!r.failure.empty()) InstallerRun::SaveRoot(std::string("gap-") + c.name);
    else if (run.WaitFor(Seen::Menu, 15) != Seen::Menu) r.failure = "no menu after the stretch";
    return r;
}

}  // namespace e2e

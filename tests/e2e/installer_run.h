// Whole-program runs inside the board simulator: the real installer on a
// private Xvfb, driven with XTest, its screens told apart by a few pixels.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include "app/installer.h"
#include "job/values.h"
#include "tests/support/dialog_window.h"
#include "tests/support/program.h"
#include "tests/support/shell.h"
#include "tests/support/xserver.h"

namespace e2e {

constexpr int W = 1024, H = 768;
constexpr unsigned KEY_ESCAPE = 9;  // keycode of Escape in the Xvfb keymap
constexpr uint32_t GREEN = 0x00c800, RED = 0xc80000, WHITE = 0xffffff, DIMMED_WHITE = 0x7f7f7f;

enum class Seen { Other, Menu, Message, Progress, TakeOutCard, WaitNetwork, WaitCard, BreakWait, Gone };

inline const char* Name(Seen s) {
    static const char* names[] = {"other", "menu", "message", "progress", "take-out-card",
                                  "wait-network", "wait-card", "break-wait", "gone"};
    return names[int(s)];
}

inline void PrintTo(Seen s, std::ostream* os) { *os << Name(s); }

inline double Now() { return Time_Now(); }

constexpr uint64_t MiB = 1ull << 20;

// What a shell command prints, without its trailing newlines and blanks.
inline std::string Output(const std::string& command) {
    std::string text = Shell_Output(command);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// SHA-256 (hex) of LENGTH bytes of the card from OFFSET.
inline std::string Card_Digest(uint64_t offset, uint64_t length) {
    return Output("simctl card digest " + std::to_string(offset) + " " + std::to_string(length));
}

// Tile centres at 1024x768: slots (285, 232), (285, 470), (807, 232).
inline void ClickTile(int index) {
    static const int slots[3][2] = {{285, 232}, {285, 470}, {807, 232}};
    XTest_Click(slots[index][0] + 24, slots[index][1] + 24);
    XTest_Move(600, 140);  // keep the crosshair off the sampled pixels
}

// The pass reports the last transition it drained, so the release must come
// in a later pass than the press, as with a real hand.
inline void PressEscape() {
    XTest_Key(KEY_ESCAPE, true);
    Time_Sleep(0.2);
    XTest_Key(KEY_ESCAPE, false);
}

struct InstallerRun {
    XvfbServer xserver{W, H};
    pid_t pid = -1;
    std::string outPath;
    std::string errPath;  // its standard error: the journal's lines
    unsigned long window = 0;
    int status = -1;

    // program: the installer of this build, or another build of it (one with a test key).
    explicit InstallerRun(const char* program = DEVKIT_BINARY_DIR "/devkit-installer") {
        // not in /tmp: the size probe moves everything in /tmp to another file system
        char path[] = "/dev/shm/installer-stdout-XXXXXX";
        int out = mkstemp(path);
        outPath = path;
        char errName[] = "/dev/shm/installer-stderr-XXXXXX";
        int err = mkstemp(errName);
        errPath = errName;
        pid = fork();
        if (pid == 0) {
            if (chdir(DEVKIT_BINARY_DIR) != 0) _exit(126);
            dup2(out, 1);
            dup2(err, 2);
            char name[] = "devkit-installer";
            char* argv[] = {name, nullptr};
            Program_Exec(program, argv);
        }
        close(out);
        close(err);
        window = X_FindWindowBySize(W, H, 15.0);
        EXPECT_NE(window, 0u) << "the installer's window did not appear";
        XTest_Move(600, 140);
    }
    ~InstallerRun() {
        if (status < 0 && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        unlink(outPath.c_str());
        // what it said goes on to the test's log, as when it was inherited
        std::string said = Stderr();
        fputs(said.c_str(), stderr);
        unlink(errPath.c_str());
    }

    bool Exited() {
        if (status >= 0) return true;
        int raw = 0;
        if (waitpid(pid, &raw, WNOHANG) != pid) return false;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
    }
    int WaitExit(double timeout) {
        double end = Now() + timeout;
        while (!Exited() && Now() < end) Time_Sleep(0.05);
        return status;
    }
    std::string Stdout() const { return Read(outPath); }
    std::string Stderr() const { return Read(errPath); }
    static std::string Read(const std::string& path) {
        std::string text;
        FILE* f = fopen(path.c_str(), "r");
        if (!f) return text;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        fclose(f);
        return text;
    }

    uint32_t Pixel(int x, int y) const { return X_Pixel(window, x, y); }

    // Which screen is shown, from the network indicator (972, 756), the
    // trough's corner (950, 199) and the network texts at the right.
    Seen Look() {
        if (Exited()) return Seen::Gone;
        Surface* shot = X_Grab(window);
        if (!shot) return Seen::Other;
        Seen seen = Classify(shot);
        Surface_Free(shot);
        return seen;
    }
    static Seen Classify(const Surface* shot) {
        if (shot->width != W || shot->height != H) return Seen::Other;
        auto Pixel = [shot](int x, int y) { return Surface_GetPixel(shot, x, y) & 0xffffff; };
        uint32_t indicator = Pixel(972, 756);
        uint32_t trough = Pixel(950, 199);
        if (indicator == GREEN || indicator == RED) return Seen::Menu;
        if (indicator == (GREEN >> 1 & 0x7f7f7f) || indicator == (RED >> 1 & 0x7f7f7f)) return Seen::Message;
        if (trough == 0) return Seen::Progress;
        if (trough == DIMMED_WHITE && indicator == DIMMED_WHITE) return Seen::TakeOutCard;
        if (trough == WHITE && indicator == WHITE) {
            for (int y = 708; y < 760; y += 2)
                for (int x = 930; x < 1020; x++)
                    if (Pixel(x, y) != WHITE) return Seen::WaitNetwork;
            // the card picture's panel, or a broken download's line alone
            return Pixel(W / 2 - 120, 174 + (H - 174) / 2 - 80) == WHITE ? Seen::BreakWait : Seen::WaitCard;
        }
        return Seen::Other;
    }
    // The whole X screen, dialogs included, into <build>/e2e-shots/ for a look.
    static void SaveRoot(const std::string& why) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string dir = std::string(DEVKIT_BINARY_DIR) + "/e2e-shots";
        mkdir(dir.c_str(), 0755);
        std::string path = dir + "/" + (test ? test->name() : "run") + "-" + why + ".png";
        if (Surface* shot = X_Grab(0)) {
            Image_SavePng(shot, path.c_str(), true);
            Surface_Free(shot);
            printf("screen saved as %s\n", path.c_str());
        }
    }
    // Waits until the screen is the one wanted; the last one seen otherwise.
    Seen WaitFor(Seen wanted, double timeout) {
        double end = Now() + timeout;
        Seen seen = Look();
        while (seen != wanted && seen != Seen::Gone && Now() < end) {
            Time_Sleep(0.05);
            seen = Look();
        }
        if (seen != wanted) SaveRoot(std::string("wanted-") + Name(wanted));
        return seen;
    }
    // True when the screen stays as it is for the whole time.
    bool Stays(Seen wanted, double seconds) {
        double end = Now() + seconds;
        while (Now() < end) {
            if (Look() != wanted) return false;
            Time_Sleep(0.1);
        }
        return true;
    }
};

constexpr const char* REBOOT_QUESTION = "Installation Complete. Press OK to reboot devkit.";
constexpr const char* STOP_QUESTION_TEXT =
    "Stop the installation? The card will not start until an image is written again.";

// The reboot question's window: its size and where its buttons are.
struct Question {
    DialogGeometry g = Dialog_For(REBOOT_QUESTION, {"OK", "Cancel"});
    int width = g.width, height = g.height;
    // button centres in dialog coordinates
    int okX = (g.buttons[0].x0 + g.buttons[0].x1) / 2, cancelX = (g.buttons[1].x0 + g.buttons[1].x1) / 2;
    int buttonY = (g.buttons[0].y0 + g.buttons[0].y1) / 2;

    // Waits for the dialog and clicks one of its buttons; false if none came.
    bool Answer(bool ok, double timeout) const {
        return Dialog_Answer(REBOOT_QUESTION, {"OK", "Cancel"}, ok ? 0 : 1, timeout);
    }
};

// A one-button dialog with this text: waits for it and clicks its OK; false if none came.
inline bool AnswerNotice(const char* text, double timeout) { return Dialog_Answer(text, {"OK"}, 0, timeout); }

// The question Escape asks on the progress screen, answered "Stop" or
// "Continue"; false when it did not come.
inline bool Stop_Answer(bool stop, double timeout) {
    return Dialog_Answer(STOP_QUESTION_TEXT, {"Stop", "Continue"}, stop ? 0 : 1, timeout);
}

// The card holds the served image, decompressed, from 8 MiB on.
inline bool CardHolds(const char* archive) {
    std::string image = std::string("\"$SIM_IMAGES\"/") + archive;
    return Shell("size=$(xzcat " + image + " | wc -c) && [ \"$size\" -gt 0 ] && xzcat " + image +
                 " | cmp -s -n \"$size\" -i 0:$CARD_OFFSET - \"$CARD_DEVICE\"") == 0;
}

inline bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Puts the board back the way every run starts: card in, network up, no fault.
inline void BoardReady() {
    Shell("[ -e \"$CARD_DEVICE\" ] || simctl card insert");
    Shell("simctl network up >/dev/null");
    Shell("simctl fault none >/dev/null");
}

}  // namespace e2e

// What the whole-program runs of verified installs share: the read-back's
// screen told by its line of text, a job dialog found by its text and
// answered, an image big enough for the read-back to be seen, the card's bytes.
#pragma once

#include <cinttypes>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/installer_run.h"

namespace e2e {

// The pixels a text inks where it is drawn (left, top), in black: every one
// of them black on a grab (at the window's origin x0, y0) means it is there.
struct TextInk {
    std::vector<std::pair<int, int>> ink;

    TextInk(const char* text, int left, int top) {
        Font* font = Font_CreateBuiltin();
        Surface* s = Surface_Create(Font_TextWidth(font, text) + 2, font->cellHeight + 2);
        Surface_FillRect(s, 0, 0, s->width - 1, s->height - 1, 0);
        Font_DrawText(font, s, 0, 0, text, 0xffffff);
        for (int y = 0; y < s->height; y++)
            for (int x = 0; x < s->width; x++)
                if ((Surface_GetPixel(s, x, y) & 0xffffff) == 0xffffff) ink.emplace_back(left + x, top + y);
        Surface_Free(s);
        Font_Free(font);
    }
    bool On(const Surface* shot, int x0 = 0, int y0 = 0) const {
        if (ink.size() < 50) return false;
        for (auto [x, y] : ink) {
            if (x0 + x >= shot->width || y0 + y >= shot->height) return false;
            if ((Surface_GetPixel(shot, x0 + x, y0 + y) & 0xffffff) != 0) return false;
        }
        return true;
    }
};

// "Verifying the card" where the progress screen writes it (W - 300, H - 70):
// the read-back's screen is up.
struct VerifyingText : TextInk {
    VerifyingText() : TextInk("Verifying the card", W - 300, H - 70) {}
    bool On(const Surface* shot) const { return shot->width == W && shot->height == H && TextInk::On(shot); }
};

// Grabs as fast as it can from the write on; true once the read-back's screen
// was seen, false when the run left the progress screen without it.
inline bool Verifying_Seen(InstallerRun& run, double timeout) {
    static const VerifyingText text;
    double end = Now() + timeout;
    while (Now() < end && !run.Exited()) {
        Surface* shot = X_Grab(run.window);
        if (!shot) continue;
        bool verifying = text.On(shot);
        Seen seen = InstallerRun::Classify(shot);
        Surface_Free(shot);
        if (verifying) return true;
        if (seen != Seen::Progress && seen != Seen::Other) return false;
    }
    return false;
}

// The one-button dialog of a job that failed: found by its size, which its
// text gives, and answered with a click on OK (the screen kept first as
// e2e-shots/TEST-shot.png, given a shot). False when none came.
inline bool Job_DialogAnswer(const std::string& text, double timeout, const char* shot = nullptr) {
    DialogWindow dialog = Dialog_Wait(text, {"OK"}, timeout);
    if (!dialog.window) {
        InstallerRun::SaveRoot("no-dialog");
        return false;
    }
    if (shot) {
        Time_Sleep(0.2);
        InstallerRun::SaveRoot(shot);
    }
    Dialog_Click(dialog, 0);
    return true;
}

// A marked image served under the archive's name, big enough for the
// read-back to stay on the screen for a while: 256 MiB on a card at full
// speed, 32 MiB under the emulator or on a card read at an SD card's speed,
// which are slow enough; returns its raw size and SHA-256.
inline std::pair<uint64_t, std::string> Big_Serve(const char* archive) {
    const bool slow = DEVKIT_EMULATED || Output("simctl card speed") != "off";
    const uint64_t size = slow ? 32 * MiB : 256 * MiB;
    std::string path = std::string("\"$SIM_IMAGES\"/") + archive;
    std::string digest = "/dev/shm/big.sha256";
    int rc = Shell("rm -f " + path + " && \"$SIM_ROOT\"/mkimage --size " + std::to_string(size) +
                   " --content marked --layout multi --block-size 8M --sha256 " + digest + " " + path);
    EXPECT_EQ(rc, 0) << "mkimage failed";
    // room for it past the card's first 8 MiB
    EXPECT_EQ(Shell("simctl card new " + std::to_string(size + 16 * MiB)), 0);
    return {size, Output("cut -d' ' -f1 " + digest)};
}

}  // namespace e2e

// A failed install as the user meets it, run for real in the simulator: the
// progress screen behind the dialog keeps the bar where the write (or the
// read-back) stopped, never full for a write that was not, and shows no
// estimate; the dialog says what happened and what to do; the journal (the
// installer's standard error) has the image, how long it ran and how far
// it came, the counts the bar was drawn from.
#include <regex>
#include <sstream>

#include "build_config.h"
#include "tests/e2e/verify_run.h"

namespace {

using namespace e2e;

constexpr int T = 962;  // the bar's centre column at 1024 x 768
constexpr int B = 174;  // the header band
constexpr int TROUGH_TOP = 198, FILL_BOTTOM = H - 26;
constexpr int SPAN = H - 52 - B;  // a full bar's rows
constexpr uint32_t PROGRESS_GREEN = 0x1A9003, VERIFY_BLUE = 0x1060C0;

// Rows of the bar's fill in colour at its centre column: 0 for none, f + 1
// for a fill f rows above its bottom row.
int Fill_Height(const Surface* shot, int x0, int y0, uint32_t colour) {
    int f = 0;
    while (FILL_BOTTOM - f > TROUGH_TOP &&
           (Surface_GetPixel(shot, x0 + T, y0 + FILL_BOTTOM - f) & 0xffffff) == colour)
        f++;
    return f;
}

// Whether the estimate's place (W - 300, H - 50, as wide as its widest
// text) holds nothing but white.
bool Estimate_Blank(const Surface* shot, int x0, int y0) {
    Font* font = Font_CreateBuiltin();
    int width = Font_TextWidth(font, "Estimate Time Arrival 00:00") + 8;
    Font_Free(font);
    for (int y = H - 50; y < H - 50 + 16; y++)
        for (int x = W - 300; x < W - 300 + width; x++)
            if ((Surface_GetPixel(shot, x0 + x, y0 + y) & 0xffffff) != WHITE) return false;
    return true;
}

// The journal's line of a failed install.
struct FailureLine {
    bool found = false;
    double seconds = 0;
    uint64_t written = 0, total = 0, readBack = 0;
    std::string told;
};

FailureLine Failure_Find(const std::string& journal, const std::string& archive) {
    FailureLine line;
    std::regex pattern("devkit-installer: install of " + std::regex_replace(archive, std::regex("\\."), "\\.") +
                       " failed after ([0-9]+\\.[0-9]) s at ([0-9]+) of ([0-9]+) bytes written"
                       "(, ([0-9]+) read back)?: (.*)");
    std::smatch m;
    std::istringstream in(journal);
    for (std::string text; std::getline(in, text);) {
        if (!std::regex_match(text, m, pattern)) continue;
        line.found = true;
        line.seconds = std::stod(m[1]);
        line.written = std::stoull(m[2]);
        line.total = std::stoull(m[3]);
        line.readBack = m[5].matched ? std::stoull(m[5]) : 0;
        line.told = m[6];
    }
    return line;
}

// The screens of one failure, grabbed while its dialog is up: the
// installer's last frame under it (on the root window) and the dialog.
struct UnderDialog {
    Surface* root = nullptr;
    Surface* dialog = nullptr;
    int x0 = 0, y0 = 0;
    bool textAtItsPlace = false;  // the dialog's text where the dialog draws it

    UnderDialog(InstallerRun& run, const std::string& text, const std::string& name) {
        // long enough for a job that spends its tries first
        DialogWindow shown = Dialog_Wait(text, {"OK"}, 240);
        unsigned long window = shown.window;
        if (!window) {
            InstallerRun::SaveRoot("no-dialog");
            return;
        }
        Time_Sleep(0.3);  // a few of the dialog's own passes
        root = X_Grab(0);
        dialog = X_Grab(window);
        if (!root || !dialog || !X_WindowOrigin(run.window, &x0, &y0)) return;
        // each line centred where the geometry puts it, 16 pixels high
        const DialogGeometry& g = shown.geometry;
        textAtItsPlace = true;
        Font* font = Font_CreateBuiltin();
        for (int i = 0; i < g.lineCount; i++) {
            std::string line = text.substr(size_t(g.lines[i].start), size_t(g.lines[i].length));
            int tw = Font_TextWidth(font, line.c_str());
            textAtItsPlace &= TextInk(line.c_str(), g.lines[i].centreX - (tw + 1) / 2, g.lines[i].centreY - 8).On(dialog);
        }
        Font_Free(font);
        InstallerRun::SaveRoot(name);
        std::string path = std::string(DEVKIT_BINARY_DIR) + "/e2e-shots/" + name + "-dialog.png";
        Image_SavePng(dialog, path.c_str(), true);
        printf("dialog saved as %s\n", path.c_str());
    }
    ~UnderDialog() {
        Surface_Free(root);
        Surface_Free(dialog);
    }
};

// A failure met as the user meets it: what the frame under its dialog and
// the dialog show, the dialog answered, the menu back, the journal's line.
struct Met {
    bool dialog = false, textAtItsPlace = false, estimateBlank = false, verifying = false;
    int fill = -1;  // the bar's rows in the colour asked for
    FailureLine line;
};

Met Failure_Meet(InstallerRun& run, const std::string& text, const std::string& name, const std::string& archive,
                 uint32_t colour) {
    Met met;
    {
        UnderDialog shots(run, text, name);
        if (!shots.root) return met;
        met.dialog = true;
        met.textAtItsPlace = shots.textAtItsPlace;
        met.estimateBlank = Estimate_Blank(shots.root, shots.x0, shots.y0);
        met.verifying = TextInk("Verifying the card", W - 300, H - 70).On(shots.root, shots.x0, shots.y0);
        met.fill = Fill_Height(shots.root, shots.x0, shots.y0, colour);
    }
    EXPECT_TRUE(Job_DialogAnswer(text, 10));
    EXPECT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    met.line = Failure_Find(run.Stderr(), archive);
    EXPECT_TRUE(met.line.found) << run.Stderr();
    EXPECT_EQ(met.line.told, text);
    EXPECT_TRUE(met.textAtItsPlace) << "the dialog's text is not where the dialog draws it";
    EXPECT_TRUE(met.estimateBlank) << "an estimate for a job that failed";
    return met;
}

// A tile clicked on the menu, and its progress screen up.
void Install_Begin(InstallerRun& run, int tile) {
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(tile);
    ASSERT_EQ(run.WaitFor(Seen::Progress, 30), Seen::Progress);
}

TEST(Failed, ACutDownloadLeavesTheBarWhereTheWriteStopped) {
    BoardReady();
    // a card of 1 MB/s: the part of the image that came before the cut is
    // written while the screen follows it; every try cut alike (the resumed
    // ones by range too, and 300 kB are less than its third block), so the
    // job fails once its tries are spent
    ASSERT_EQ(Shell("simctl fault cut:300000 all && simctl card fault slow:1000000"), 0);
    InstallerRun run;
    ASSERT_NO_FATAL_FAILURE(Install_Begin(run, 0));
    Met met = Failure_Meet(run, "The download was cut off. Check the network and try again. (wget exit 4)",
                           "failed-bar", "ubuntu-12.04.xz", PROGRESS_GREEN);
    ASSERT_TRUE(met.dialog) << "no dialog saying the download was cut off";
    EXPECT_FALSE(CardHolds("ubuntu-12.04.xz"));
    const FailureLine& line = met.line;
    EXPECT_GT(line.seconds, 0.5);
    EXPECT_GT(line.written, 0u);
    EXPECT_LT(line.written, line.total) << "the count reached the total for a write that was cut";
    // the bar drawn from the journal's counts, in whole mebibytes, to the row
    ASSERT_GT(line.total >> 20, 0u);
    EXPECT_EQ(met.fill, int((line.written >> 20) * SPAN / (line.total >> 20)) + 1);
    EXPECT_LE(met.fill, SPAN) << "the bar is full for a write that was cut";
    Shell("simctl card fault none");
    BoardReady();
}

// A server that stops sending: before the job gives it up, the progress
// screen says how much came and for how long nothing has, clear of the
// trough (the note's text found among those it can be, at its place).
TEST(Failed, AStallSaysWhatCameAndForHowLong) {
    BoardReady();
    // of the image's 1.6 MB; every try stalls (the resumed ones by range too,
    // 300 kB short of the third block's end), so the job gives up once its
    // tries are spent
    ASSERT_EQ(Shell("simctl fault stall:300000 all"), 0);
    InstallerRun run;
    ASSERT_NO_FATAL_FAILURE(Install_Begin(run, 0));
    std::vector<std::pair<std::string, TextInk>> notes;
    Font* font = Font_CreateBuiltin();
    for (int tenths = 1; tenths <= 10; tenths++) {
        for (int seconds = 3; seconds < 20; seconds++) {
            char text[64];
            snprintf(text, sizeof text, "Received %d.%d MB; no data for %d s", tenths / 10, tenths % 10, seconds);
            int left = std::min(W - 300, T - 13 - 12 - Font_TextWidth(font, text));
            notes.emplace_back(text, TextInk(text, left, H - 70));
        }
    }
    Font_Free(font);
    std::string seen;
    for (double end = Now() + 30; seen.empty() && Now() < end && !run.Exited(); Time_Sleep(0.2)) {
        Surface* shot = X_Grab(run.window);
        if (!shot) continue;
        for (const auto& [text, ink] : notes) {
            if (!ink.On(shot)) continue;
            seen = text;
            InstallerRun::SaveRoot("stalled");
            break;
        }
        Surface_Free(shot);
    }
    EXPECT_FALSE(seen.empty()) << "no note of what came while the download stood still";
    Met met = Failure_Meet(run, "The download stalled. Check the network and try again. (no data for 20 s)",
                           "stall", "ubuntu-12.04.xz", PROGRESS_GREEN);
    EXPECT_TRUE(met.dialog) << "no dialog saying the download stalled";
    Shell("simctl fault none");
    BoardReady();
}

#if VERIFY_CARD

// A card that does not keep the image, found by the read-back: the read-back's
// screen stays under the dialog, its bar where the reading stopped, with no
// estimate (it said 00:20 behind the dialog once).
TEST(Failed, ACardFaultLeavesTheReadBacksBarAndNoEstimate) {
    BoardReady();
    auto [size, digest] = Big_Serve("android-4.2.2.xz");
    ASSERT_EQ(Shell("simctl card fault flip:13M"), 0);
    InstallerRun run;
    ASSERT_NO_FATAL_FAILURE(Install_Begin(run, 1));
    Met met = Failure_Meet(run, "The card did not keep the image. Try another card. (first difference near 12 MB)",
                           "verify-fault", "android-4.2.2.xz", VERIFY_BLUE);
    ASSERT_TRUE(met.dialog) << "no dialog saying the card did not keep the image";
    EXPECT_TRUE(met.verifying) << "the read-back's screen is not under the dialog";
    const FailureLine& line = met.line;
    EXPECT_EQ(line.written, size);
    EXPECT_EQ(line.total, size);
    EXPECT_GT(line.readBack, 0u);
    EXPECT_LT(line.readBack, size);
    // the read-back's bar is drawn to the byte
    EXPECT_EQ(met.fill, int(double(line.readBack) * SPAN / double(size)) + 1);
    EXPECT_LE(met.fill, SPAN);
    Shell("simctl card fault none && simctl card new 256M");
    BoardReady();
}

#endif

}  // namespace

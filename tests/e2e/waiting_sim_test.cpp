// The waiting screens in the simulator: no card, no network, the animation.
#include <vector>

#include "job/values.h"
#include "tests/e2e/installer_run.h"
#include "tests/e2e/verify_run.h"

namespace {

using namespace e2e;

// A place where the three card pictures differ, in screen coordinates, and
// the colour each picture has there.
struct FrameProbe {
    // Stays -1 when no pixel qualifies or the pictures differ in size, so a caller has to check x
    // before using the probe.
    int x = -1, y = -1;
    uint32_t colours[3] = {};

    FrameProbe() {
        Surface* pictures[3];
        for (int i = 0; i < 3; i++) {
            char name[32];
            snprintf(name, sizeof name, "error_sd%i.png", i + 1);
            pictures[i] = Image_LoadAsset(name);
        }
        const Surface* p = pictures[0];
        // The break below leaves only the current row; the x < 0 condition is what ends the search
        // at the first match.
        for (int j = 0; j < p->height && x < 0; j++) {
            for (int i = 0; i < p->width; i++) {
                uint32_t c[3];
                bool opaque = true;
                for (int k = 0; k < 3; k++) {
                    const Surface* s = pictures[k];
                    if (s->width != p->width || s->height != p->height) return;
                    c[k] = Surface_GetPixel(s, i, j);
                    // A zero top byte counts as opaque here. Elsewhere the background could show
                    // through, and the screen's colour would not be the picture's.
                    opaque = opaque && (c[k] >> 24) == 0;
                }
                // White is ruled out so that a blank white screen at this point matches no frame.
                bool white = false;
                for (uint32_t v : c) white = white || (v & 0xffffff) == WHITE;
                // All three pairs are compared, because Frame returns the first match and could
                // not tell two pictures sharing a colour apart.
                if (opaque && !white && c[0] != c[1] && c[1] != c[2] && c[0] != c[2]) {
                    x = (W - p->width) / 2 + i;
                    // The picture is centred in the space below row 174: if that space is 100 rows
                    // taller than the picture, its row j lands at 174 + 50 + j.
                    y = 174 + (H - 174 - p->height) / 2 + j;
                    for (int k = 0; k < 3; k++) colours[k] = c[k] & 0xffffff;
                    break;
                }
            }
        }
        for (Surface* s : pictures) Surface_Free(s);
    }
    // Gives the index of the picture now on screen, or -1 when the pixel has none of the three
    // colours, as when another screen is up.
    int Frame(InstallerRun& run) const {
        uint32_t c = run.Pixel(x, y);
        for (int k = 0; k < 3; k++)
            if (c == colours[k]) return k;
        return -1;
    }
};

TEST(Waiting, NoCardAnimatesAndInsertingTheCardStartsTheDownload) {
    BoardReady();
    ASSERT_EQ(Shell("simctl card remove"), 0);
    FrameProbe probe;
    ASSERT_GE(probe.x, 0) << "the three card pictures do not differ anywhere";
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    // Frames 0, 1, 2, 0 with frame 2 held about twice as long as frame 1,
    // watched from the click on.
    ClickTile(0);
    std::vector<int> order;
    // since[i] is when order[i] was first seen. Only changes are recorded, so repeated samples of
    // one frame add nothing.
    std::vector<double> since;
    double end = Now() + 6;
    while (order.size() < 4 && Now() < end) {
        int frame = probe.Frame(run);
        if (frame >= 0 && (order.empty() || frame != order.back())) {
            order.push_back(frame);
            since.push_back(Now());
        }
        Time_Sleep(0.01);
    }
    // Has to stop the test on a mismatch: the times below index since up to 3, which a timed-out
    // loop may not have filled.
    ASSERT_EQ(order, (std::vector<int>{0, 1, 2, 0}));
    EXPECT_EQ(run.Look(), Seen::WaitCard);
    // A frame lasts until the next one is first seen: changes at 0.5, 1.0 and 2.0 s give 0.5 s and
    // 1.0 s, a ratio of 2. Frame 0 is left out, since its first sighting depends on when the click
    // took effect.
    double one = since[2] - since[1], two = since[3] - since[2];
    EXPECT_GT(two / one, 1.5) << "frame 1 " << one << " s, frame 2 " << two << " s";
    EXPECT_LT(two / one, 3.5) << "frame 1 " << one << " s, frame 2 " << two << " s";

    PressEscape();
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu) << "Escape gives up the wait";
    ClickTile(0);
    ASSERT_EQ(run.WaitFor(Seen::WaitCard, 10), Seen::WaitCard);
    ASSERT_EQ(Shell("simctl card insert"), 0);
    EXPECT_EQ(run.WaitFor(Seen::Progress, 20), Seen::Progress) << "the card alone starts the download";
    ASSERT_TRUE(Question().Answer(true, 60)) << "no reboot question";
    EXPECT_EQ(run.WaitExit(10), 0);
    EXPECT_TRUE(CardHolds("ubuntu-12.04.xz"));
}

TEST(Waiting, NoNetworkWarnsAndAnimatesAndALateFileStartsNothing) {
    BoardReady();
    ASSERT_EQ(Shell("simctl network down"), 0);
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    EXPECT_EQ(run.Pixel(972, 756), RED);
    // Counts exact matches in a strip 200 wide and 16 high, so a few stray grey pixels do not pass
    // for the text.
    int grey = 0;
    for (int y = 732; y < 748; y++)
        for (int x = W - 214; x < W - 214 + 200; x++) grey += run.Pixel(x, y) == 0x787878;
    EXPECT_GT(grey, 50) << "the grey warning text is missing";

    ClickTile(0);
    ASSERT_EQ(run.WaitFor(Seen::WaitNetwork, 10), Seen::WaitNetwork);
    // The wait is given up before the network returns, so the menu staying up below shows that no
    // abandoned job resumes.
    PressEscape();
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);

    ASSERT_EQ(Shell("simctl network up"), 0);
    EXPECT_TRUE(run.Stays(Seen::Menu, 2.0)) << "the late file must start nothing";
    XTest_Move(610, 150);  // a pass, so the indicator is painted again
    double end = Now() + 10;
    while (run.Pixel(972, 756) != GREEN && Now() < end) Time_Sleep(0.05);
    EXPECT_EQ(run.Pixel(972, 756), GREEN);
    // This point lies inside the strip where the grey text was counted.
    EXPECT_EQ(run.Pixel(W - 214 + 2, 740), WHITE);
    PressEscape();
    EXPECT_EQ(run.WaitExit(10), 1);
    EXPECT_TRUE(EndsWith(run.Stdout(), "Returning 1\n")) << run.Stdout();
    EXPECT_NE(access(PROGRESS_PIPE, F_OK), 0);
}

// A broken download's pause says what it waits for, centred where the card
// wait has its line; the network is up, so no cable and no network texts.
TEST(Waiting, ABrokenDownloadsPauseSaysWhatItWaitsFor) {
    BoardReady();
    Surface* card = Image_LoadAsset("error_sd1.png");
    ASSERT_GT(card->height, 0);
    // The picture's top, as FrameProbe computes it, plus its height and 24 rows more.
    int row = 174 + (H - 174 - card->height) / 2 + card->height + 24;
    Surface_Free(card);
    Font* font = Font_CreateBuiltin();
    // Turns a centre into the left and top that TextInk takes. The half width rounds up: a text
    // 101 wide starts 51 left of cx.
    auto centred = [&](const std::string& text, int cx, int cy) {
        return TextInk(text.c_str(), cx - (Font_TextWidth(font, text.c_str()) + 1) / 2, cy - 8);
    };
    std::vector<TextInk> told;
    // Either second of the countdown will do, as a slow grab may miss one of them.
    for (int left : {2, 1})
        told.push_back(centred("The download broke. Trying again in " + std::to_string(left) + " s (1 of 5)", W / 2, row));
    TextInk network = centred("Waiting for", W - 50, H - 52);
    // Needed only for measuring widths; each TextInk holds plain coordinates and no font.
    Font_Free(font);
    // broken halfway through the archive as served
    uint64_t served = std::stoull("0" + Output("stat -L -c %s \"$SIM_IMAGES\"/ubuntu-12.04.xz"));
    ASSERT_GT(served, 1000u);
    ASSERT_EQ(Shell("simctl fault drop:" + std::to_string(served / 2) + " >/dev/null"), 0);
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    bool seen = false, networkTold = false;
    // Stops at the first grab that shows the pause, so the network text is looked for up to and
    // including that grab.
    for (double end = Now() + 60; !seen && Now() < end && !run.Exited();) {
        Surface* shot = X_Grab(run.window);
        if (!shot) continue;
        for (const TextInk& t : told) seen = seen || t.On(shot);
        networkTold = networkTold || network.On(shot);
        Surface_Free(shot);
    }
    EXPECT_TRUE(seen) << "the pause did not say what it waits for: " << run.Stdout();
    EXPECT_FALSE(networkTold) << "the network's wait with the network up";
    // No further click on a tile: reaching the question shows that the download recovered by
    // itself after the pause.
    ASSERT_TRUE(Question().Answer(true, 60)) << "no reboot question";
    EXPECT_EQ(run.WaitExit(10), 0);
    Shell("simctl fault none >/dev/null");
}

}  // namespace

// Verified installs through the whole program, run for real in the
// simulator: the card read back after the write, on the screen; cards that
// do not keep the image (the simulator's card faults) or stop answering,
// each told in a dialog, the image they got made unbootable, the menu back,
// and the next install onto a good card as usual. The server has no digest
// list here.
#include "build_config.h"
#include "job/values.h"
#include "tests/e2e/verify_run.h"
#include "tests/support/card.h"
#include "tests/support/plain_words.h"

namespace {

using namespace e2e;

#if VERIFY_CARD

// A pattern over the card's first 32 MiB, so that a write that never landed
// where the read-back looks is a difference, whatever the card held before.
void Card_New() {
    ASSERT_EQ(Shell("simctl card fault none && simctl card new 64M"), 0);
    ASSERT_TRUE(Card_Fill(0, 32 * MiB));
}

TEST(Verify, EachCardFaultIsToldAndTheNextGoodCardInstalls) {
    BoardReady();
    const std::string ubuntu = "ubuntu-12.04.xz";
    const uint64_t size = strtoull(Output("xzcat \"$SIM_IMAGES\"/" + ubuntu + " | wc -c").c_str(), nullptr, 10);
    ASSERT_GT(size, 5 * MiB) << "the flip below must fall inside the image";
    struct Case {
        const char* fault;
        const char* message;
        bool written;  // something reached the card: its image start must be wiped
    } cases[] = {
        // 5 MiB into the image: in its second 4 MiB, which starts 12.6 MB into the card
        {"flip:13M", "The card did not keep the image. Try another card. (first difference near 12 MB)", true},
        // 4 MiB of real capacity: the image's start is overwritten by its end
        {"fake:4M", "The card did not keep the image. Try another card. (first difference near 8 MB)", true},
        {"readonly", "The card could not be opened for writing. Check that it is in and not locked. (devkit-write exit 2)", false},
    };
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Card_New();
        std::string before = Card_Digest(0, 32 * MiB);
        ASSERT_EQ(Shell(std::string("simctl card fault ") + c.fault), 0);
        ClickTile(0);
        ASSERT_TRUE(Job_DialogAnswer(c.message, 60)) << "no dialog: " << c.message;
        ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
        if (c.written) {
            EXPECT_EQ(Card_Digest(CARD_OFFSET, MiB), Output("head -c 1M /dev/zero | sha256sum | cut -d' ' -f1"))
                << "the image's first MiB is not wiped";
            EXPECT_NE(Card_Digest(0, 32 * MiB), before) << "nothing was written";
        } else {
            EXPECT_EQ(Card_Digest(0, 32 * MiB), before) << "the card was written";
        }
        EXPECT_FALSE(CardHolds(ubuntu.c_str()));
    }
    std::string out = run.Stdout();
    EXPECT_EQ(out.find("Card verified"), std::string::npos) << out;
    // the writer had every byte, but no job ended well: none reads as finished
    EXPECT_EQ(out.find(" ++++ Finished. ++++"), std::string::npos) << out;

    ASSERT_EQ(Shell("simctl card fault none"), 0);
    ClickTile(0);
    ASSERT_EQ(run.WaitFor(Seen::Progress, 20), Seen::Progress);
    ASSERT_TRUE(Question().Answer(true, 60)) << "no reboot question";
    EXPECT_EQ(run.WaitExit(10), 0);
    out = run.Stdout();
    EXPECT_NE(out.find(" ++++ Card verified ++++"), std::string::npos) << out;
    EXPECT_TRUE(EndsWith(out, "Returning 0\n")) << out;
    EXPECT_TRUE(CardHolds(ubuntu.c_str()));
}

TEST(Verify, AGoodImageIsReadBackOnScreenThenTheRebootQuestion) {
    BoardReady();
    auto [size, digest] = Big_Serve("android-4.2.2.xz");
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(1);
    ASSERT_EQ(run.WaitFor(Seen::Progress, 30), Seen::Progress);
    EXPECT_TRUE(Verifying_Seen(run, 120)) << "the read-back's screen was not seen";
    ASSERT_TRUE(Question().Answer(true, 60)) << "no reboot question";
    EXPECT_EQ(run.WaitExit(10), 0);
    std::string out = run.Stdout();
    EXPECT_NE(out.find(" ++++ Verifying the card ++++\n ++++ Card verified ++++\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Signed checksum"), std::string::npos) << out;
    EXPECT_EQ(Card_Digest(CARD_OFFSET, size), digest);
    Shell("simctl card new 256M");
}

// A card whose reads stop answering while it is read back (read at a byte a
// second; writes go on): a dialog in plain words says so and where, the
// image's start is wiped, and once the card answers again the next install
// reads it back as usual (the reads the first one left to the card are
// over by then).
TEST(Verify, ACardThatStopsAnsweringIsToldAndTheNextInstallGoesThrough) {
    BoardReady();
    ASSERT_EQ(Shell("simctl card fault none && simctl card new 64M"), 0);
    std::string speed = Output("simctl card speed");
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ASSERT_EQ(Shell("simctl card speed 20MB:1"), 0) << "the card cannot be slowed (a file card?)";
    ClickTile(0);
    const char* text =
        "The card stopped answering while it was read back. Try another card. (no answer for 10 s near 8 MB)";
    EXPECT_TRUE(Plain_Words(text));
    EXPECT_TRUE(Dialog_Fits(
        "The card stopped answering while it was read back. Try another card. (no answer for 10 s near 255999 MB)"))
        << "too wide for a card of 256 GB";
    bool told = Job_DialogAnswer(text, 60);
    ASSERT_EQ(Shell("simctl card speed " + speed), 0);
    ASSERT_TRUE(told) << "no dialog: " << text;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    EXPECT_EQ(Card_Digest(CARD_OFFSET, MiB), Output("head -c 1M /dev/zero | sha256sum | cut -d' ' -f1"))
        << "the image's first MiB is not wiped";
    ClickTile(0);
    ASSERT_TRUE(Question().Answer(true, 60)) << "no reboot question";
    EXPECT_EQ(run.WaitExit(10), 0);
    EXPECT_NE(run.Stdout().find(" ++++ Card verified ++++"), std::string::npos) << run.Stdout();
    EXPECT_TRUE(CardHolds("ubuntu-12.04.xz"));
}

#endif

}  // namespace

// Verified installs through the whole program built with a test key
// (tests/e2e/tests.cmake), against a SHA256SUMS signed with it: an image the
// list does not name is refused in a dialog before anything is written, one
// it names is installed, read back on the screen, and the reboot question
// follows. A list as publishers write it (sha256sum *.xz), bound to the
// board's directory, installs the image; another archive under its name is
// written, found out and told in a dialog, and the card does not boot it.
#include "build_config.h"
#include "job/values.h"
#include "tests/e2e/verify_run.h"

namespace {

using namespace e2e;

const std::string SECRET = DEVKIT_TEST_UPDATE_SECRET;

void List_Publish(const std::string& text) {
    ASSERT_EQ(Shell("printf '%s' '" + text + "' > \"$SIM_IMAGES\"/SHA256SUMS && minisign -S -s " + SECRET +
                    " -m \"$SIM_IMAGES\"/SHA256SUMS -t file:SHA256SUMS >/dev/null 2>&1 </dev/null"),
              0);
}

TEST(VerifySigned, TheListDecidesThenTheCardIsReadBack) {
    BoardReady();
    auto [size, digest] = Big_Serve("android-4.2.2.xz");
    ASSERT_EQ(digest.size(), 64u);
    // android's line only
    List_Publish(digest + "  android-4.2.2.xz\n");
    std::string before = Card_Digest(0, 16 * MiB);

    InstallerRun run(DEVKIT_BINARY_DIR "/devkit-installer-signed");
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    ASSERT_TRUE(Job_DialogAnswer("The checksum list does not name this image. Ask its publisher to add it. (no line for ubuntu-12.04.xz)", 30));
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    EXPECT_EQ(Card_Digest(0, 16 * MiB), before) << "the card was written";

    ClickTile(1);
    ASSERT_EQ(run.WaitFor(Seen::Progress, 30), Seen::Progress);
    EXPECT_TRUE(Verifying_Seen(run, 120)) << "the read-back's screen was not seen";
    ASSERT_TRUE(Question().Answer(true, 60)) << "no reboot question";
    EXPECT_EQ(run.WaitExit(10), 0);
    std::string out = run.Stdout();
    EXPECT_NE(out.find(" ++++ Signed checksum of android-4.2.2.xz: " + digest), std::string::npos) << out;
    EXPECT_NE(out.find(" ++++ Verifying the card ++++\n ++++ Card verified ++++\n"), std::string::npos) << out;
    EXPECT_TRUE(EndsWith(out, "Returning 0\n")) << out;
    EXPECT_EQ(Card_Digest(CARD_OFFSET, size), digest);
}

TEST(VerifySigned, AnArchiveListInstallsThenATamperedArchiveIsToldAndNotBooted) {
    BoardReady();
    ASSERT_EQ(Shell("cd \"$SIM_IMAGES\" && sha256sum *.xz > SHA256SUMS && minisign -S -s " + SECRET +
                    " -m SHA256SUMS -t \"file:SHA256SUMS dir:$SIM_SERVER_PATH serial:20270104000000\" "
                    ">/dev/null 2>&1 </dev/null"),
              0);
    std::string archive = Output("sha256sum < \"$SIM_IMAGES\"/ubuntu-12.04.xz | cut -c1-64");
    {
        InstallerRun run(DEVKIT_BINARY_DIR "/devkit-installer-signed");
        ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
        ClickTile(0);
        ASSERT_EQ(run.WaitFor(Seen::Progress, 30), Seen::Progress);
        ASSERT_TRUE(Question().Answer(true, 120)) << "no reboot question";
        EXPECT_EQ(run.WaitExit(10), 0);
        std::string out = run.Stdout();
        EXPECT_NE(out.find(" ++++ Signed checksum of ubuntu-12.04.xz as served: " + archive + " ++++\n ++++ Checksum "
                           "list serial 20270104000000 ++++\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(" ++++ Card verified ++++\n"), std::string::npos) << out;
    }
    ASSERT_EQ(Shell("cd \"$SIM_IMAGES\" && rm ubuntu-12.04.xz && cp android-4.2.2.xz ubuntu-12.04.xz"), 0);
    InstallerRun run(DEVKIT_BINARY_DIR "/devkit-installer-signed");
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    ASSERT_TRUE(Job_DialogAnswer("The image was altered: it does not match its signed checksum. Try again later. "
                                 "(ubuntu-12.04.xz as served)",
                                 120, "tampered"));
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    EXPECT_EQ(Card_Digest(CARD_OFFSET, MiB), Output("head -c 1048576 /dev/zero | sha256sum | cut -c1-64"))
        << "the image's start is not wiped";
}

// A list made by hand before the upload was complete (sha256sum over an
// archive still empty, signed with minisign's own comment) can never match:
// refused in a dialog for its publisher before anything is written.
TEST(VerifySigned, AListMadeBeforeTheArchiveWasInPlaceIsRefusedUnwritten) {
    BoardReady();
    // a board that never took a bound list, as its publisher signs by hand
    ASSERT_EQ(Shell(std::string("rm -f ") + LIST_SERIAL_FILE), 0);
    ASSERT_EQ(Shell("cd \"$SIM_IMAGES\" && mv ubuntu-12.04.xz ubuntu.keep && : > ubuntu-12.04.xz && "
                    "sha256sum *.xz > SHA256SUMS && mv ubuntu.keep ubuntu-12.04.xz && minisign -S -s " + SECRET +
                    " -m SHA256SUMS >/dev/null 2>&1 </dev/null"),
              0);
    std::string before = Card_Digest(0, 16 * MiB);
    InstallerRun run(DEVKIT_BINARY_DIR "/devkit-installer-signed");
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    ASSERT_TRUE(Job_DialogAnswer("The checksum list can never match this image. Ask its publisher to make it again "
                                 "once the image is in place. (an empty file's checksum for ubuntu-12.04.xz)",
                                 30, "never-match"));
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    EXPECT_EQ(Card_Digest(0, 16 * MiB), before) << "the card was written";
    PressEscape();
    EXPECT_EQ(run.WaitExit(10), 1);
    std::string out = run.Stdout();
    EXPECT_EQ(out.find("Verifying"), std::string::npos) << out;
    EXPECT_TRUE(EndsWith(out, "Returning 1\n")) << out;
}

}  // namespace

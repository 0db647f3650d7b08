// Verified installs through the whole program built with a test key
// (tests/e2e/tests.cmake), against a SHA256SUMS signed with it: an image the
// list does not name is refused in a dialog before anything is written, one
// it names is installed, read back on the screen, and the reboot question
// follows.
#include "build_config.h"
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
    EXPECT_EQ(Card_Digest(8 * MiB, size), digest);
}

}  // namespace

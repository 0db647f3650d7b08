// A block map through the whole program: the simulator's ext4 image and the
// map bmaptool made for it, served as the Ubuntu tile's archive. A map whose
// range digest is not the image's stops the write, and the dialog says so in
// plain words, with the card left unbootable; the map as made installs,
// read back, to the reboot question.
#include "build_config.h"
#include "job/values.h"
#include "tests/e2e/verify_run.h"

namespace {

using namespace e2e;

#if VERIFY_CARD

// The ext4 image under the tile's archive name, with map as its block map.
void Serve(const std::string& map) {
    ASSERT_EQ(Shell("cd \"$SIM_IMAGES\" && rm -f ubuntu-12.04.xz ubuntu-12.04.xz.bmap && "
                    "ln -s \"$SIM_RUN\"/source/filesystem.xz ubuntu-12.04.xz && cp " + map + " ubuntu-12.04.xz.bmap"),
              0);
}

TEST(BlockMap, AWrongRangeIsToldThenTheRightMapInstalls) {
    BoardReady();
    const std::string source = "\"$SIM_RUN\"/source/filesystem.xz.bmap";
    // the last range's digest replaced by the first's, the map sealed again
    ASSERT_EQ(Shell("python3 - " + source + " > /dev/shm/wrong.bmap <<'EOF'\n"
                    "import hashlib, re, sys\n"
                    "text = open(sys.argv[1]).read()\n"
                    "digests = re.findall(r'chksum=\"([0-9a-f]{64})\"', text)\n"
                    "text = text.replace(digests[-1], digests[0])\n"
                    "old = re.search(r'<BmapFileChecksum> ([0-9a-f]{64})', text).group(1)\n"
                    "text = text.replace(old, '0' * 64)\n"
                    "sys.stdout.write(text.replace('0' * 64, hashlib.sha256(text.encode()).hexdigest(), 1))\n"
                    "EOF"),
              0);
    Serve("/dev/shm/wrong.bmap");
    ASSERT_EQ(Shell("head -c 80M /dev/urandom | dd of=\"$CARD_DEVICE\" conv=notrunc 2>/dev/null"), 0);
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    const std::string told =
        "The image does not match its block map, so the card was left unbootable. Tell its publisher. "
        "(devkit-write exit 5)";
    ASSERT_TRUE(Job_DialogAnswer(told, 60, "dialog")) << "no dialog: " << told;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    EXPECT_EQ(Card_Digest(CARD_OFFSET, MiB), Output("head -c 1M /dev/zero | sha256sum | cut -d' ' -f1"))
        << "the image's first MiB is not wiped";

    Serve(source);
    ClickTile(0);
    ASSERT_EQ(run.WaitFor(Seen::Progress, 20), Seen::Progress);
    ASSERT_TRUE(Question().Answer(true, 60)) << "no reboot question";
    EXPECT_EQ(run.WaitExit(10), 0);
    std::string out = run.Stdout();
    EXPECT_NE(out.find(" ++++ Block map ubuntu-12.04.xz.bmap: "), std::string::npos) << out;
    EXPECT_NE(out.find(" ++++ Card verified ++++"), std::string::npos) << out;
}

#endif

}  // namespace

// Images of every size, run for real in the simulator: one past 4 GiB (and
// not a whole number of MiB) onto a 5 GiB card, the bar sampled while it
// writes; and one that does not fit its card, which must leave the card as
// it was.
#include <cinttypes>
#include <deque>
#include <utility>

#include "job/values.h"
#include "tests/e2e/installer_run.h"

namespace {

using namespace e2e;

constexpr uint32_t PROGRESS_GREEN = 0x1a9003;
constexpr int BAR_X = W - (1225 * W) / 20000, BAR_BOTTOM = H - 26;
constexpr int BAR_SPAN = H - 52 - 227 * H / 1000;
constexpr double SAMPLING_SECONDS = 600;

// Serves a generated image under a catalogue name; its raw SHA-256 comes
// back, the raw image itself is never kept.
std::string Image_Serve(const char* archive, const std::string& size) {
    std::string path = std::string("\"$SIM_IMAGES\"/") + archive;
    std::string digest = "/dev/shm/image.sha256";
    int rc = Shell("rm -f " + path + " && \"$SIM_ROOT\"/mkimage --size " + size +
                   " --content marked --layout multi --block-size 8M --sha256 " + digest + " " + path);
    EXPECT_EQ(rc, 0) << "mkimage failed";
    return Output("cut -d' ' -f1 " + digest);
}

// The writer's count in the job's directory, which the bar follows.
uint64_t Count_Now() {
    std::string text = Output("cat ${JOB_DIR_TEMPLATE%XXXXXX}*/$JOB_COUNT_FILE 2>/dev/null");
    return text.empty() ? 0 : strtoull(text.c_str(), nullptr, 10);
}

int Bar_Fill(const InstallerRun& run) {
    int f = 0;
    while (f <= BAR_SPAN && run.Pixel(BAR_X, BAR_BOTTOM - f) == PROGRESS_GREEN) f++;
    return f;
}

int Fill_For(uint64_t written, uint64_t total) {
    uint64_t totalMiB = total >> 20;
    return int(std::min(written >> 20, totalMiB) * uint64_t(BAR_SPAN) / totalMiB) + 1;
}

TEST(Sizes, ImagePastFourGiBOntoAFiveGiBCard) {
    BoardReady();
    const uint64_t size = (4ull << 30) + 500 * MiB + 12345;
    // 4.5 GiB at an SD card's speed would take minutes: this is about sizes.
    ASSERT_EQ(Shell("simctl card speed off && simctl card new 5G"), 0);
    std::string digest = Image_Serve("ubuntu-12.04.xz", "4G+500M+12345");
    ASSERT_EQ(digest.size(), 64u);

    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    ASSERT_EQ(run.WaitFor(Seen::Progress, 60), Seen::Progress);

    // The painted bar follows the writer's count as it stood a pass or two ago.
    std::deque<std::pair<double, uint64_t>> counts;
    int inside = 0, pastFourGiB = 0, checked = 0;
    // far past a whole write under an emulator, and short of ctest's limit
    const double deadline = Now() + SAMPLING_SECONDS;
    while (run.Look() == Seen::Progress && !run.Exited()) {
        if (Now() >= deadline)
            FAIL() << "still on the progress screen after " << SAMPLING_SECONDS << " s: count " << Count_Now()
                   << " of " << size << ", bar " << Bar_Fill(run) << " of " << BAR_SPAN << " px, " << checked
                   << " samples";
        uint64_t before = Count_Now();
        counts.emplace_back(Now(), before);
        while (counts.size() > 1 && counts.front().first < Now() - 4.0) counts.pop_front();
        int fill = Bar_Fill(run);
        uint64_t after = Count_Now();
        // The scan reads a pixel at a time, so a frame coming in meanwhile
        // (the screen dimmed for "Download complete ...") can cut it short:
        // only a bar that ends where the black trough begins is judged.
        bool whole = fill > 0 && fill <= BAR_SPAN && run.Pixel(BAR_X, BAR_BOTTOM - fill) == 0;
        // past the whole count, or with the job's directory gone (the job
        // over, a frame of the next screen coming in), there is no bar to judge
        if (after >= size || after == 0 || !whole) {
            Time_Sleep(0.2);
            continue;
        }
        checked++;
        EXPECT_GE(fill, Fill_For(counts.front().second, size) - 1) << "count " << before;
        EXPECT_LE(fill, Fill_For(after, size)) << "count " << after;
        if (fill > 1 && fill < BAR_SPAN) inside++;
        if (before > (4ull << 30)) pastFourGiB++;
        Time_Sleep(0.2);
    }
    EXPECT_GE(inside, 3) << "the bar was seen part-filled too seldom (" << checked << " samples)";
    EXPECT_GE(pastFourGiB, 1) << "no sample past 4 GiB";

    ASSERT_TRUE(Question().Answer(true, 600)) << "no reboot question";
    EXPECT_EQ(run.WaitExit(10), 0);
    std::string out = run.Stdout();
    EXPECT_NE(out.find("Aquire size 4819267641 for http://"), std::string::npos) << out;
    EXPECT_TRUE(EndsWith(out, "Returning 0\n")) << out;
    EXPECT_EQ(Card_Digest(CARD_OFFSET, size), digest) << "the card does not hold the image from 8 MiB on";
    EXPECT_EQ(Shell("cmp -s -n $CARD_OFFSET \"$CARD_DEVICE\" /dev/zero"), 0) << "the first 8 MiB were touched";
    Shell("simctl card new 256M");
}

TEST(Sizes, ImageBiggerThanTheCardIsRefusedBeforeAnythingIsWritten) {
    BoardReady();
    ASSERT_EQ(Shell("simctl card new 256M"), 0);
    ASSERT_EQ(Shell("printf 'before' | dd of=\"$CARD_DEVICE\" bs=1 seek=$CARD_OFFSET conv=notrunc 2>/dev/null"), 0);
    std::string cardBefore = Card_Digest(0, 256 * MiB);
    Image_Serve("ubuntu-12.04.xz", "300M");  // 8 MiB + 300 MiB > 256 MiB
    Shell(": > \"$SIM_LOG\"");

    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ClickTile(0);
    const char* text = "The card is too small for this image. Use a larger card. (this image needs 323 MB; the card holds 268 MB)";
    ASSERT_TRUE(AnswerNotice(text, 30)) << "no dialog naming both sizes";
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    EXPECT_EQ(Card_Digest(0, 256 * MiB), cardBefore) << "the card was written";
    EXPECT_NE(Shell("grep ' GET .*ubuntu-12.04.xz ' \"$SIM_LOG\" | grep -qv 'range=bytes'"), 0)
        << "the image itself was fetched";
    EXPECT_NE(access(PROGRESS_PIPE, F_OK), 0) << "a job was set up";

    // A fitting image installs as usual afterwards.
    ClickTile(1);
    ASSERT_EQ(run.WaitFor(Seen::Progress, 20), Seen::Progress);
    ASSERT_TRUE(Question().Answer(true, 60)) << "no reboot question";
    EXPECT_EQ(run.WaitExit(10), 0);
    EXPECT_TRUE(CardHolds("android-4.2.2.xz"));
}

}  // namespace

// The self-update, run for real in the simulator: the offer on the menu, the
// signed archive fetched, verified, unpacked and its update.sh run.
//
// A build without UPDATE_PUBLIC_KEY must never offer an update. A build with
// one (tools/ci.d/70-update.sh makes a key pair with minisign and configures
// such a build) needs the secret key in DEVKIT_UPDATE_SECRET_KEY to sign the
// archives it serves.
#include <string>

#include "build_config.h"
#include "job/values.h"
#include "tests/e2e/installer_run.h"

namespace {

using namespace e2e;

constexpr bool BUILT_WITH_KEY = UPDATE_PUBLIC_KEY[0] != 0;
// Each build compiles the tests it can run (nothing here is skipped).
static_assert(BUILT_WITH_KEY == bool(DEVKIT_UPDATE_KEYED), "DEVKIT_UPDATE_KEYED disagrees with the build's key");
const char* const MARKER = "/tmp/update-ran";

// Where the offer is drawn at 1024x768: the text at (W-236, H-44), the
// "Update" button from (W-82, H-50), 75 x 25.
int Ink(InstallerRun& run, int x0, int y0, int x1, int y1) {
    Surface* grab = X_Grab(run.window);
    if (!grab) return -1;
    int ink = 0;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) ink += (Surface_GetPixel(grab, x, y) & 0xffffff) != WHITE;
    Surface_Free(grab);
    return ink;
}
int OfferTextInk(InstallerRun& run) { return Ink(run, W - 236, H - 44, W - 100, H - 29); }
int ButtonInk(InstallerRun& run) { return Ink(run, W - 82, H - 50, W - 7, H - 25); }

// The first menu frame is drawn before the version file has been read, so
// the offer shows from the second frame on.
[[maybe_unused]] bool OfferShown(InstallerRun& run) {
    for (double end = Now() + 3; Now() < end; Time_Sleep(0.1))
        if (OfferTextInk(run) > 40 && ButtonInk(run) > 400) return true;
    return false;
}

[[maybe_unused]] void ClickUpdate() {
    XTest_Click(W - 82 + 37, H - 50 + 12);
    XTest_Move(600, 140);
}

std::string Secret() {
    const char* key = getenv("DEVKIT_UPDATE_SECRET_KEY");
    return key ? key : "";
}

// Builds updater-VERSION.txz in the served directory from an update.sh that
// leaves the marker, and signs it; `how` spoils one part of it. Swapped and
// OverOtherBytes leave a good xz archive with a well-formed signature in the
// right name, so only the signature's check can refuse them.
enum class Spoil { None, Tampered, OtherKey, NoSignature, OtherName, Garbage, NotXz, Swapped, OverOtherBytes };

[[maybe_unused]] void Publish(const std::string& version, Spoil how = Spoil::None) {
    std::string name = "updater-" + version + ".txz";
    std::string archive = "\"$SIM_IMAGES\"/" + name;
    std::string script = "#!/bin/sh\nsleep 1\necho \"$(pwd)\" > " + std::string(MARKER) + "\n";
    ASSERT_EQ(Shell("rm -rf /tmp/stage && mkdir /tmp/stage && printf '%s' '" + script +
                    "' > /tmp/stage/update.sh && chmod +x /tmp/stage/update.sh"),
              0);
    if (how == Spoil::NotXz) {
        ASSERT_EQ(Shell("tar cf " + archive + " -C /tmp/stage update.sh"), 0);
    } else {
        ASSERT_EQ(Shell("tar cJf " + archive + " -C /tmp/stage update.sh"), 0);
    }
    std::string sign = "minisign -S -s " + Secret() + " -m " + archive + " >/dev/null 2>&1 </dev/null";
    switch (how) {
        case Spoil::OtherKey:
            ASSERT_EQ(Shell("cd /tmp && rm -f other.* && minisign -G -W -p other.pub -s other.sec >/dev/null 2>&1"
                            " && minisign -S -s /tmp/other.sec -m " + archive + " >/dev/null 2>&1"),
                      0);
            break;
        case Spoil::NoSignature:
            ASSERT_EQ(Shell("rm -f " + archive + ".minisig"), 0);
            break;
        case Spoil::OtherName:
            ASSERT_EQ(Shell(sign + " -t 'file:updater-0.99.txz'"), 0);
            break;
        case Spoil::Swapped:
            // signed, then replaced by another archive that would run as well
            ASSERT_EQ(Shell(sign + " && echo other > /tmp/stage/extra && tar cJf " + archive +
                            " -C /tmp/stage update.sh extra"),
                      0);
            break;
        case Spoil::OverOtherBytes:
            ASSERT_EQ(Shell("echo other > /tmp/stage/extra && tar cJf /tmp/other.txz -C /tmp/stage update.sh extra"
                            " && minisign -S -s " + Secret() + " -m /tmp/other.txz -x " + archive +
                            ".minisig -t 'file:" + name + "' >/dev/null 2>&1 </dev/null"),
                      0);
            break;
        case Spoil::Garbage:
            ASSERT_EQ(Shell("printf 'untrusted comment: x\\nRWQ\\ntrusted comment: y\\nzz\\n' > " + archive +
                            ".minisig"),
                      0);
            break;
        default:
            ASSERT_EQ(Shell(sign), 0);
    }
    if (how == Spoil::Tampered) {
        ASSERT_EQ(Shell("printf x >> " + archive), 0);
    }
    ASSERT_EQ(Shell("simctl publish " + version + " >/dev/null"), 0);
}

// The announced text, written by hand: the announcer only passes on what the
// server publishes.
void Announce(const std::string& text) {
    ASSERT_EQ(Shell("simctl network down >/dev/null"), 0);
    FILE* file = fopen(LATEST_FILE, "w");
    ASSERT_NE(file, nullptr);
    fputs(text.c_str(), file);
    fclose(file);
}

class Update : public ::testing::Test {
  protected:
    void SetUp() override {
        BoardReady();
        unlink(MARKER);
    }
    void TearDown() override { Shell("simctl publish 1.05 >/dev/null"); }
};

#if !DEVKIT_UPDATE_KEYED
TEST_F(Update, ABuildWithoutAKeyOffersNothing) {
    Announce("9.99\n");
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    Time_Sleep(0.5);
    EXPECT_EQ(OfferTextInk(run), 0);
    EXPECT_EQ(ButtonInk(run), 0);
}

#else
// The build's key is made by tools/ci.d/70-update.sh.
TEST_F(Update, OfferedOnlyForANewerVersionInTheVersionForm) {
    struct Case {
        const char* announced;
        bool offered;
    } cases[] = {
        {"1.05\n", false}, {"1.06\n", true}, {"10.0", true}, {"1.04", false},
        {"v1.1", false},   {"1 2\n", false}, {"1;rm", false}, {"1'2\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        Announce(c.announced);
        InstallerRun run;
        ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
        EXPECT_EQ(run.Pixel(972, 756), GREEN) << "the file counts as the network being up";
        if (c.offered) {
            EXPECT_TRUE(OfferShown(run));
        } else {
            Time_Sleep(0.5);
            EXPECT_EQ(OfferTextInk(run), 0);
            EXPECT_EQ(ButtonInk(run), 0);
        }
        PressEscape();
        EXPECT_EQ(run.WaitExit(10), 1);
    }
    EXPECT_NE(Shell("grep -q updater \"$SIM_LOG\""), 0) << "nothing fetched without a click";
}

TEST_F(Update, AVerifiedArchiveIsUnpackedAndRun) {
    ASSERT_FALSE(Secret().empty()) << "DEVKIT_UPDATE_SECRET_KEY must name the secret key of the build's key";
    Publish("1.06");
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ASSERT_TRUE(OfferShown(run));
    ClickUpdate();

    // The message frame is shown while update.sh runs: a white box over a
    // dimmed frame.
    bool framed = false;
    for (double end = Now() + 5; !framed && !run.Exited() && Now() < end; Time_Sleep(0.05))
        framed = run.Pixel(W / 2, H / 2 + 40) == WHITE && run.Pixel(100, 700) == DIMMED_WHITE;
    EXPECT_TRUE(framed) << "no \"Updating software\" frame while updating";

    // a real update ends with a status of its own: the launcher starts us again
    EXPECT_EQ(run.WaitExit(30), EXIT_UPDATED);
    EXPECT_TRUE(EndsWith(run.Stdout(), "Returning 3\n")) << run.Stdout();
    EXPECT_EQ(access(MARKER, F_OK), 0) << "update.sh did not run";
    EXPECT_EQ(Shell("grep -q 'GET /software/ysp2_lb_qrk4w/orvel-070/updater-1.06.txz .*status=200' \"$SIM_LOG\""), 0)
        << "the archive comes from the board's directory";
}

// A refused update says why in a dialog and the menu is back; nothing of it
// is run or left behind.
const char* const REFUSED = "The update was refused. Tell the server's admin. (its signature does not verify)";

TEST_F(Update, NothingUnverifiedIsUnpackedOrRun) {
    ASSERT_FALSE(Secret().empty()) << "DEVKIT_UPDATE_SECRET_KEY must name the secret key of the build's key";
    struct Case {
        Spoil how;
        const char* what;
        const char* told;
    } cases[] = {
        {Spoil::Tampered, "tampered archive", REFUSED},
        {Spoil::OtherKey, "signed by another key", REFUSED},
        {Spoil::NoSignature, "no signature", "The update could not be downloaded. Check the network and try again."},
        {Spoil::OtherName, "trusted comment names another file", REFUSED},
        {Spoil::Garbage, "garbage signature file", REFUSED},
        {Spoil::NotXz, "signed archive that is not xz", "The update could not be unpacked. Tell the server's admin. (xzcat or tar failed)"},
        {Spoil::Swapped, "another good archive under the signature", REFUSED},
        {Spoil::OverOtherBytes, "a signature over other bytes", REFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(MARKER);
        Publish("1.06", c.how);
        InstallerRun run;
        ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
        ASSERT_TRUE(OfferShown(run));
        ClickUpdate();
        EXPECT_TRUE(AnswerNotice(c.told, 30)) << "no dialog saying: " << c.told;
        EXPECT_EQ(run.WaitFor(Seen::Menu, 5), Seen::Menu);
        EXPECT_NE(access(MARKER, F_OK), 0) << "update.sh ran";
        EXPECT_EQ(Shell("ls /tmp | grep -q '^update\\.'"), 1) << "unpacked files left behind";
        PressEscape();
        EXPECT_EQ(run.WaitExit(10), 1);
    }
}

// A server that answers and then falls silent, or trickles, must not hold
// the update: one try, wget's read time-out ends a silence, and the
// fetches' one deadline ends a trickle. Either way a dialog, then the menu.
TEST_F(Update, AStalledServerEndsTheUpdateWithinItsTimeOuts) {
    ASSERT_FALSE(Secret().empty()) << "DEVKIT_UPDATE_SECRET_KEY must name the secret key of the build's key";
    constexpr double SILENCE = 15, DEADLINE = 60;  // app/update.cpp
    struct Case {
        const char* fault;
        const char* version;  // one of its own, to tell its requests in the log
        const char* logged;   // in the request's log line
        double least, most;   // seconds from the click to the dialog
        const char* told;
        const char* what;
    } cases[] = {
        {"stall", "1.08", "body=0 fault=stall", SILENCE - 1, SILENCE + 10, "The update could not be downloaded. Check the network and try again.",
         "headers, then nothing"},
        {"stall:64", "1.09", "body=64 fault=stall", SILENCE - 1, SILENCE + 10, "The update could not be downloaded. Check the network and try again.",
         "part of the archive, then nothing"},
        {"slow:1 path:updater", "1.10", "fault=slow", DEADLINE - 1, DEADLINE + 10,
         "The update's download took too long. Check the network and try again. (over 60 s)", "a byte a second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The announcer's polls stall too: the fault goes once the offer is up,
        // and off again however the case ends.
        struct FaultOff {
            ~FaultOff() { Shell("simctl fault none >/dev/null"); }
        } faultOff;
        unlink(MARKER);
        Publish(c.version);
        InstallerRun run;
        ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
        ASSERT_TRUE(OfferShown(run));
        ASSERT_EQ(Shell(std::string("simctl fault ") + c.fault + " >/dev/null"), 0);
        double clicked = Now();
        ClickUpdate();
        EXPECT_TRUE(AnswerNotice(c.told, c.most)) << "no dialog saying: " << c.told;
        double took = Now() - clicked;
        EXPECT_GE(took, c.least) << "ended before the server was given its time";
        EXPECT_LE(took, c.most);
        EXPECT_EQ(run.WaitFor(Seen::Menu, 5), Seen::Menu);
        EXPECT_NE(access(MARKER, F_OK), 0) << "update.sh ran";
        EXPECT_EQ(Shell("ls /tmp | grep -q '^update\\.'"), 1) << "fetched files left behind";
        PressEscape();
        EXPECT_EQ(run.WaitExit(10), 1);

        // One try: the archive asked for once, under the fault, and nothing after it.
        std::string archive = std::string("/software/ysp2_lb_qrk4w/orvel-070/updater-") + c.version + ".txz";
        std::string once = "[ \"$(grep -c 'GET " + archive + " ' \"$SIM_LOG\")\" = 1 ] && grep 'GET " + archive +
                           " ' \"$SIM_LOG\" | grep -q '" + c.logged + "'";
        // The proxy logs a request when it ends, which may be just after wget gave up.
        for (double end = Now() + 3; Shell(once) != 0 && Now() < end;) Time_Sleep(0.1);
        EXPECT_EQ(Shell(once), 0) << "the archive was not asked for exactly once under the fault";
        EXPECT_NE(Shell("grep -q '" + archive + ".minisig' \"$SIM_LOG\""), 0) << "went on after the failed fetch";
    }
}

#endif

}  // namespace

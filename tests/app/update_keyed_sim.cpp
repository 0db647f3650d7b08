// Update_Run built with a key of the test's own (made at configure time with
// minisign, tests/app/tests.cmake), so that every build, not only the keyed
// update stage, sees the refusals that only the signature can make: a good
// xz archive with a well-formed signature in the right name, whose update.sh
// would run if the check's answer were not heeded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/installer.h"
#include "build_config.h"
#include "job/values.h"
#include "tests/support/plain_words.h"
#include "tests/support/shell.h"

namespace {

const char* const MARKER = "/tmp/update-ran";
const std::string SECRET = DEVKIT_TEST_UPDATE_SECRET;

enum class Spoil { None, Swapped, OverOtherBytes, OtherKey, OtherName };

// updater-1.06.txz and its signature in the served directory; update.sh
// leaves the marker.
void Publish(Spoil how) {
    const std::string name = "updater-1.06.txz";
    const std::string archive = "\"$SIM_IMAGES\"/" + name;
    const std::string quiet = " >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(Shell("rm -rf /tmp/stage && mkdir /tmp/stage && printf '#!/bin/sh\\ntouch " + std::string(MARKER) +
                    "\\n' > /tmp/stage/update.sh && chmod +x /tmp/stage/update.sh && tar cJf " + archive +
                    " -C /tmp/stage update.sh && echo other > /tmp/stage/extra"
                    " && tar cJf /tmp/other.txz -C /tmp/stage update.sh extra"),
              0);
    std::string sign = "minisign -S -s " + SECRET + " -m " + archive;
    switch (how) {
        case Spoil::None: ASSERT_EQ(Shell(sign + quiet), 0); break;
        case Spoil::Swapped:
            ASSERT_EQ(Shell(sign + quiet + " && cp /tmp/other.txz " + archive), 0);
            break;
        case Spoil::OverOtherBytes:
            ASSERT_EQ(Shell("minisign -S -s " + SECRET + " -m /tmp/other.txz -x " + archive + ".minisig -t 'file:" +
                            name + "'" + quiet),
                      0);
            break;
        case Spoil::OtherKey:
            ASSERT_EQ(Shell("cd /tmp && rm -f other.pub other.sec && minisign -G -W -p other.pub -s other.sec" + quiet +
                            " && minisign -S -s /tmp/other.sec -m " + archive + quiet),
                      0);
            break;
        case Spoil::OtherName: ASSERT_EQ(Shell(sign + " -t 'file:updater-1.05.txz'" + quiet), 0); break;
    }
}

TEST(UpdateKeyed, OnlyAGoodSignatureLetsTheArchiveRun) {
    ASSERT_NE(UPDATE_PUBLIC_KEY[0], 0) << "built without the test's key";
    ASSERT_EQ(Shell("[ -e \"$CARD_DEVICE\" ] || simctl card insert; simctl network up >/dev/null && simctl fault none"), 0);
    struct Case {
        Spoil how;
        const char* what;
        bool runs;
    } cases[] = {
        {Spoil::None, "signed as it is", true},
        {Spoil::Swapped, "another good archive under the signature", false},
        {Spoil::OverOtherBytes, "a signature over other bytes", false},
        {Spoil::OtherKey, "signed by another key", false},
        {Spoil::OtherName, "trusted comment names another archive", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(MARKER);
        Publish(c.how);
        Installer installer;
        Installer_Init(&installer);
        Target_Setup(&installer);
        installer.latestText = Std_Format("1.06");
        installer.builtinVersion = 1.05;
        installer.announcedVersion = 1.06;
        ASSERT_TRUE(Update_IsOffered(&installer));
        int status = Update_Run(&installer);
        EXPECT_EQ(status == 0, c.runs) << "status " << status;
        EXPECT_EQ(installer.updateError[0] == 0, c.runs) << installer.updateError;
        EXPECT_EQ(access(MARKER, F_OK) == 0, c.runs) << (c.runs ? "update.sh did not run" : "update.sh ran");
        EXPECT_EQ(Shell("ls /tmp | grep -q '^update\\.'"), 1) << "fetched files left behind";
        Memory_Free(installer.latestText);
        DArray_Free(installer.backStack, nullptr);
    }
}

// Every way an update fails ends it with the reason to show, within its
// time, and leaves nothing: caps are enforced while the bytes come (a huge
// signature is cut at 4 KiB, not fetched whole first), and update.sh's own
// failure is told with its status.
TEST(UpdateKeyed, AFailureSaysWhy) {
    ASSERT_EQ(Shell("[ -e \"$CARD_DEVICE\" ] || simctl card insert; simctl network up >/dev/null && simctl fault none"), 0);
    const std::string archive = "\"$SIM_IMAGES\"/updater-1.06.txz";
    const std::string sign = " && minisign -S -s " + SECRET + " -m " + archive + " >/dev/null 2>&1 </dev/null";
    const std::string stage = "rm -rf /tmp/stage && mkdir /tmp/stage && printf '#!/bin/sh\\ntouch " +
                              std::string(MARKER) + "\\nexit 7\\n' > /tmp/stage/update.sh && chmod +x /tmp/stage/update.sh";
    struct Case {
        std::string publish;
        const char* told;
        bool ran;  // update.sh ran (and failed)
    } cases[] = {
        {stage + " && tar cJf " + archive + " -C /tmp/stage update.sh" + sign, "The update failed. Restart the board and try again. (update.sh exit 7)",
         true},
        {"rm -f " + archive + "* && truncate -s 40M " + archive, "The update is too large. Tell the server's admin. (over 16384 KiB)", false},
        {stage + " && tar cJf " + archive + " -C /tmp/stage update.sh && truncate -s 300M " + archive + ".minisig",
         "The update is too large. Tell the server's admin. (its signature over 4 KiB)", false},
        {stage + " && tar cf " + archive + " -C /tmp/stage update.sh" + sign, "The update could not be unpacked. Tell the server's admin. (xzcat or tar failed)",
         false},
        {"rm -f " + archive + "*", "The update could not be downloaded. Check the network and try again.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        unlink(MARKER);
        ASSERT_EQ(Shell(c.publish), 0);
        Installer installer;
        Installer_Init(&installer);
        Target_Setup(&installer);
        installer.latestText = Std_Format("1.06");
        Update_Check(&installer);
        EXPECT_NE(Update_Run(&installer), 0);
        EXPECT_STREQ(installer.updateError, c.told);
        EXPECT_TRUE(Plain_Words(installer.updateError) && Dialog_Fits(installer.updateError)) << installer.updateError;
        EXPECT_EQ(access(MARKER, F_OK) == 0, c.ran);
        EXPECT_EQ(Shell("ls /tmp | grep -q '^update\\.'"), 1) << "fetched files left behind";
        Memory_Free(installer.latestText);
        DArray_Free(installer.backStack, nullptr);
    }
    // the 300 MB signature was cut off early, not taken whole (the proxy logs the bytes it sent)
    EXPECT_EQ(Shell("grep 'updater-1.06.txz.minisig ' \"$SIM_LOG\" | grep -q 'status=200 body=[0-9]\\{1,7\\} '"), 0)
        << "the whole signature was fetched";
    Shell("rm -f " + archive + "*");
}

// What the board announces against the built-in 1.05, as numbers: the same
// number written longer is no update, and neither an older one; a leading
// zero or a higher major is compared by value, not by its text. Versions are
// decimal numbers (docs/board.md), so 1.10 comes before 1.9.
TEST(UpdateKeyed, OfferedOnlyForAHigherNumber) {
    ASSERT_STREQ(BUILT_IN_VERSION, "1.05");
    struct Case {
        const char* announced;
        bool offered;
    } cases[] = {
        {"1.05", false}, {"1.050", false}, {"1.05\n", false}, {"1.06", true}, {"1.04", false},
        {"10.0", true},  {"01.1", true},   {"09", true},       {"0.99", false}, {"1.9", true},
        {"1.10", true},  {"1.1", true},    {"1.049", false},
    };
    for (const Case& c : cases) {
        Installer installer;
        Installer_Init(&installer);
        installer.latestText = Std_Format("%s", c.announced);
        Update_Check(&installer);
        EXPECT_EQ(Update_IsOffered(&installer), c.offered) << c.announced;
        Memory_Free(installer.latestText);
        DArray_Free(installer.backStack, nullptr);
    }
    // 1.9 against 1.10 in both directions, as the numbers stand
    Installer installer;
    Installer_Init(&installer);
    installer.latestText = Std_Format("1.10");
    Update_Check(&installer);
    installer.builtinVersion = 1.9;
    EXPECT_FALSE(Update_IsOffered(&installer)) << "1.10 is below 1.9";
    Memory_Free(installer.latestText);
    installer.latestText = Std_Format("1.9");
    Update_Check(&installer);
    installer.builtinVersion = 1.10;
    EXPECT_TRUE(Update_IsOffered(&installer)) << "1.9 is above 1.10";
    Memory_Free(installer.latestText);
    DArray_Free(installer.backStack, nullptr);
}

}  // namespace

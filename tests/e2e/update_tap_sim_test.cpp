// The "Update" button worked with a tap (press and release sent together) and
// from the keyboard, in a build that can verify updates (tools/ci.d/70-update.sh
// makes one and passes the secret key in DEVKIT_UPDATE_SECRET_KEY).
#include <string>

#include "build_config.h"
#include "tests/e2e/installer_run.h"
#include "tests/support/xtap.h"

namespace {

using namespace e2e;

constexpr bool BUILT_WITH_KEY = UPDATE_PUBLIC_KEY[0] != 0;
const char* const MARKER = "/tmp/update-ran";

std::string Secret() {
    const char* key = getenv("DEVKIT_UPDATE_SECRET_KEY");
    return key ? key : "";
}

// updater-VERSION.txz, signed, whose update.sh leaves the marker.
void Publish(const std::string& version) {
    std::string archive = "\"$SIM_IMAGES\"/updater-" + version + ".txz";
    ASSERT_EQ(Shell("rm -rf /tmp/stage && mkdir /tmp/stage && printf '#!/bin/sh\\ntouch " + std::string(MARKER) +
                    "\\n' > /tmp/stage/update.sh && chmod +x /tmp/stage/update.sh && tar cJf " + archive +
                    " -C /tmp/stage update.sh"),
              0);
    ASSERT_EQ(Shell("minisign -S -s " + Secret() + " -m " + archive + " >/dev/null 2>&1 </dev/null"), 0);
    ASSERT_EQ(Shell("simctl publish " + version + " >/dev/null"), 0);
}

// The button from (W-82, H-50), 75 x 25: drawn once the announcement is read.
bool ButtonShown(InstallerRun& run) {
    for (double end = Now() + 5; Now() < end; Time_Sleep(0.1)) {
        Surface* grab = X_Grab(run.window);
        if (!grab) continue;
        int ink = 0;
        for (int y = H - 50; y <= H - 25; y++)
            for (int x = W - 82; x <= W - 7; x++) ink += (Surface_GetPixel(grab, x, y) & 0xffffff) != WHITE;
        Surface_Free(grab);
        if (ink > 400) return true;
    }
    return false;
}

class UpdateTap : public ::testing::Test {
  protected:
    void SetUp() override {
        // built only where there is a key (tests/CMakeLists.txt)
        ASSERT_TRUE(BUILT_WITH_KEY);
        ASSERT_FALSE(Secret().empty()) << "DEVKIT_UPDATE_SECRET_KEY must name the secret key of the build's key";
        BoardReady();
        unlink(MARKER);
    }
    void TearDown() override { Shell("simctl publish 1.05 >/dev/null"); }
};

TEST_F(UpdateTap, TapOnTheButtonRunsTheUpdate) {
    Publish("1.06");
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ASSERT_TRUE(ButtonShown(run));
    XTest_Tap(W - 82 + 37, H - 50 + 12);
    XTest_Move(600, 140);
    EXPECT_EQ(run.WaitExit(30), EXIT_UPDATED) << "the tap was lost";
    EXPECT_EQ(access(MARKER, F_OK), 0) << "update.sh did not run";
}

// Tab walks the tiles and then the button; Enter presses it.
TEST_F(UpdateTap, KeyboardReachesTheButton) {
    Publish("1.06");
    InstallerRun run;
    ASSERT_EQ(run.WaitFor(Seen::Menu, 10), Seen::Menu);
    ASSERT_TRUE(ButtonShown(run));
    for (const char* key : {"Tab", "Tab", "Tab", "Tab"}) {
        XTest_KeyTap(X_Keycode(key));
        Time_Sleep(0.15);
    }
    Time_Sleep(0.2);
    EXPECT_EQ(run.Look(), Seen::Menu) << "Tab picked something";
    EXPECT_NE(access(MARKER, F_OK), 0) << "updated before Enter";
    InstallerRun::SaveRoot("update-focus");
    XTest_KeyTap(X_Keycode("Return"));
    EXPECT_EQ(run.WaitExit(30), EXIT_UPDATED);
    EXPECT_EQ(access(MARKER, F_OK), 0) << "update.sh did not run";
}

}  // namespace

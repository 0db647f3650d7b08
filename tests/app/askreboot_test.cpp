// The reboot question: exit status 0 means the board reboots, so only a real
// "OK" may give it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/installer.h"
#include "tests/support/xserver.h"

TEST(AskReboot, AQuestionThatCannotBeShownIsNoAnswer) {
    XvfbServer xserver;
    ASSERT_FALSE(xserver.display.empty());
    Installer installer{};
    Installer_Init(&installer);
    Target_Setup(&installer);
    installer.screen = Screen_Alloc();
    installer.screen->window = Screen_Open(0, 0, -1, -1);
    ASSERT_NE(installer.screen->window, nullptr);
    Screen_Init(installer.screen);
    Assets_Load(&installer);
    installer.state = STATE_REBOOT_OFFER;

    // The installer's own window stays; the dialog's new connection finds no server.
    std::string unused = X_UnusedDisplay();
    setenv("DISPLAY", unused.c_str(), 1);
    EXPECT_EQ(State_AskReboot(&installer), 0);
    EXPECT_EQ(installer.state, STATE_START) << "back to the menu, as after Cancel";
    setenv("DISPLAY", xserver.display.c_str(), 1);

    Screen_Close(installer.screen);
    Assets_Free(&installer);
    DArray_Free(installer.backStack, nullptr);
}

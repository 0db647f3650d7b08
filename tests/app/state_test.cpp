// State_Step and State_Animate on a hand-built Installer whose Screen never
// saw X: clicks and keys are set directly. States that start or watch a job
// (2, 3) or look for the card device are left to the simulator runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "app/installer.h"
#include "job/record.h"

namespace {

struct StateMachine : ::testing::Test {
    Installer installer{};
    CatalogueEntry saved[CATALOGUE_SIZE];

    void SetUp() override {
        for (int i = 0; i < CATALOGUE_SIZE; i++) saved[i] = CATALOGUE[i];
        installer.screen = Screen_Alloc();
        installer.screen->clickedId = -1;
        installer.backStack = DArray_Create(16);
        installer.selectedIndex = -1;
        installer.animFrame = 2;
    }
    void TearDown() override {
        for (int i = 0; i < CATALOGUE_SIZE; i++) CATALOGUE[i] = saved[i];
        DArray_Free(installer.backStack, nullptr);
        Memory_Free(installer.latestText);
        Memory_Free(installer.screen);
    }

    // Update_Check then answers from the cached text: the network is up.
    void NetworkUp() { installer.latestText = Std_Format("1.05"); }

    void Start(int state, std::initializer_list<int> stack) {
        installer.state = state;
        installer.backStack->count = 0;
        for (int s : stack) DArray_Push(installer.backStack, reinterpret_cast<void*>(intptr_t(s)));
    }
    void Step(int id, int key) {
        installer.screen->clickedId = id;
        installer.screen->keyChar = uint16_t(key);
        State_Step(&installer, Time_Now());
    }
    std::vector<int> Stack() const {
        std::vector<int> out;
        for (int i = 0; i < installer.backStack->count; i++)
            out.push_back(int(reinterpret_cast<intptr_t>(installer.backStack->items[i])));
        return out;
    }
};

struct StepCase {
    const char* what;
    int state;
    std::vector<int> stack;
    int id;
    int key;
    int wantState;
    std::vector<int> wantStack;
};

TEST_F(StateMachine, InputAndWorkByState) {
    NetworkUp();
    const StepCase cases[] = {
        {"start becomes menu", STATE_START, {}, -1, 0, STATE_MENU, {}},
        {"escape on the menu quits", STATE_MENU, {}, -1, 27, STATE_QUIT, {}},
        {"other key on the menu", STATE_MENU, {}, -1, 'q', STATE_MENU, {}},
        {"escape in start state is not a quit", STATE_START, {}, -1, 27, STATE_MENU, {}},
        {"escape in the not-available message", STATE_NOT_AVAILABLE, {1}, -1, 27, STATE_NOT_AVAILABLE, {1}},
        {"escape in the demo message", STATE_DEMO, {1}, -1, 27, STATE_DEMO, {1}},
        {"escape in the reboot offer", STATE_REBOOT_OFFER, {}, -1, 27, STATE_REBOOT_OFFER, {}},
        {"box click returns to the menu", STATE_NOT_AVAILABLE, {1}, MESSAGE_BOX_ID, 0, STATE_MENU, {}},
        {"box click pops only one", STATE_DEMO, {1, 1}, MESSAGE_BOX_ID, 0, STATE_MENU, {1}},
        // the popped state is not tested for Escape in the same pass
        {"box click with escape", STATE_NOT_AVAILABLE, {1}, MESSAGE_BOX_ID, 27, STATE_MENU, {}},
        {"box click on empty stack", STATE_DEMO, {}, MESSAGE_BOX_ID, 0, STATE_MENU, {}},
        {"network up resumes the download", STATE_WAIT_NETWORK, {1, 2}, -1, 0, STATE_BEGIN_DOWNLOAD, {1}},
        {"network up and escape", STATE_WAIT_NETWORK, {1, 2}, -1, 27, STATE_MENU, {}},
        {"network wait, empty stack, escape", STATE_WAIT_NETWORK, {}, -1, 27, STATE_MENU, {}},
        {"unknown id clears nothing else", STATE_MENU, {}, 42, 27, STATE_MENU, {}},
    };
    for (const StepCase& c : cases) {
        Start(c.state, {});
        for (int s : c.stack) DArray_Push(installer.backStack, reinterpret_cast<void*>(intptr_t(s)));
        Step(c.id, c.key);
        EXPECT_EQ(installer.state, c.wantState) << c.what;
        EXPECT_EQ(Stack(), c.wantStack) << c.what;
    }
}

// A job whose log is short of its length and whose pipeline (a sleep) says
// nothing finds nothing to do, so only the input handling of state 3 is seen.
// Neither the box nor Escape leaves state 3 (with a window, Escape asks
// first: tests/app/monitor_sim_test.cpp).
TEST_F(StateMachine, DownloadingIgnoresTheBoxAndEscape) {
    Job job{};
    job.phase = JOB_STREAM;
    job.logFd = job.control = job.lockFd = job.fetchFile = -1;
    job.probe.out = job.fetch.out = -1;
    job.logLength = 5;
    job.logBytes = 0;
    job.lastActivity = job.lastCount = Time_Now();
    ASSERT_EQ(Process_Start(&job.pipeline, "exec sleep 30", 0), 0);
    installer.job = &job;
    for (int id : {MESSAGE_BOX_ID, -1}) {
        Start(STATE_DOWNLOADING, {1});
        Step(id, 27);
        EXPECT_EQ(installer.state, STATE_DOWNLOADING) << "id " << id;
        EXPECT_EQ(Stack(), std::vector<int>{1}) << "id " << id;
    }
    installer.job = nullptr;
    Process_Stop(&job.pipeline, 0);
}

TEST_F(StateMachine, UnknownIdClearsTheSelection) {
    Start(STATE_MENU, {});
    installer.selectedIndex = 1;
    Step(42, 0);
    EXPECT_EQ(installer.selectedIndex, -1);
    installer.selectedIndex = 1;
    Step(-1, 0);
    EXPECT_EQ(installer.selectedIndex, 1) << "no click keeps the selection";
}

struct TileCase {
    int index;
    int group;
    int fromState;
    int wantState;
};

// Entries without an archive explain themselves instead of downloading.
TEST_F(StateMachine, TileWithoutArchiveShowsAMessage) {
    const TileCase cases[] = {
        {0, 0, STATE_MENU, STATE_NOT_AVAILABLE},
        {1, 1, STATE_MENU, STATE_DEMO},
        {2, 1, STATE_MENU, STATE_NOT_AVAILABLE},  // the rescue slot is never a demo
        {1, 1, STATE_REBOOT_OFFER, STATE_DEMO},
        {0, 0, STATE_NOT_AVAILABLE, STATE_NOT_AVAILABLE},
    };
    for (const TileCase& c : cases) {
        CATALOGUE[c.index].archiveName = nullptr;
        CATALOGUE[c.index].group = c.group;
        Start(c.fromState, {});
        Step(c.index + 1, 27);
        EXPECT_EQ(installer.state, c.wantState) << "tile " << c.index;
        EXPECT_EQ(installer.selectedIndex, c.index);
        EXPECT_EQ(Stack(), std::vector<int>{c.fromState}) << "tile " << c.index;
        CATALOGUE[c.index] = saved[c.index];
    }
}

TEST_F(StateMachine, MessageRoundTripKeepsTheStack) {
    CATALOGUE[0].archiveName = nullptr;
    Start(STATE_MENU, {});
    Step(1, 0);
    ASSERT_EQ(installer.state, STATE_NOT_AVAILABLE);
    Step(-1, 0);
    EXPECT_EQ(installer.state, STATE_NOT_AVAILABLE) << "the message stays until clicked";
    Step(MESSAGE_BOX_ID, 0);
    EXPECT_EQ(installer.state, STATE_MENU);
    EXPECT_TRUE(Stack().empty());
}

// The keyboard on the menu: the first key shows the ring, arrows and Tab move
// it over the tiles of the frame just shown, Enter or Space picks as a click
// would; in a message state they answer the box. Entries without an archive,
// so that a pick never starts a job here.
TEST_F(StateMachine, KeyboardMovesTheRingAndPicks) {
    struct Case {
        const char* what;
        int state;
        std::vector<int> stack;
        int focusId;
        int id;  // the pass's click
        int key, navKey;
        int wantState, wantFocus;
        std::vector<int> wantStack;
    } cases[] = {
        {"first arrow shows the ring", STATE_MENU, {}, 0, -1, 0, NAV_DOWN, STATE_MENU, 1, {}},
        {"first Enter only shows it", STATE_MENU, {}, 0, -1, 13, NAV_ENTER, STATE_MENU, 1, {}},
        {"down to the second tile", STATE_MENU, {}, 1, -1, 0, NAV_DOWN, STATE_MENU, 2, {}},
        {"Tab to the third", STATE_MENU, {}, 2, -1, 9, NAV_TAB, STATE_MENU, 3, {}},
        {"Enter picks the first", STATE_MENU, {}, 1, -1, 13, NAV_ENTER, STATE_NOT_AVAILABLE, 1, {STATE_MENU}},
        {"Space picks the demo slot", STATE_MENU, {}, 2, -1, ' ', NAV_SPACE, STATE_DEMO, 2, {STATE_MENU}},
        {"a click wins over the key", STATE_MENU, {}, 1, 3, 13, NAV_ENTER, STATE_NOT_AVAILABLE, 1, {STATE_MENU}},
        {"Escape still quits", STATE_MENU, {}, 2, -1, 27, NAV_NONE, STATE_QUIT, 2, {}},
        {"Enter answers the message", STATE_NOT_AVAILABLE, {STATE_MENU}, 1, -1, 13, NAV_ENTER, STATE_MENU, 1, {}},
        {"Space answers the demo box", STATE_DEMO, {STATE_MENU}, 2, -1, ' ', NAV_SPACE, STATE_MENU, 2, {}},
        {"arrows under a message", STATE_DEMO, {STATE_MENU}, 2, -1, 0, NAV_UP, STATE_DEMO, 2, {STATE_MENU}},
        {"Escape under a message", STATE_DEMO, {STATE_MENU}, 2, -1, 27, NAV_NONE, STATE_DEMO, 2, {STATE_MENU}},
    };
    for (int i = 0; i < CATALOGUE_SIZE; i++) CATALOGUE[i].archiveName = nullptr;
    CATALOGUE[0].group = 0;
    CATALOGUE[1].group = 1;  // a demo slot
    CATALOGUE[2].group = 1;
    Screen* screen = installer.screen;
    for (const Case& c : cases) {
        // the menu frame just shown at 1024x768
        screen->previousRegions = DArray_Create(4);
        DArray_Push(screen->previousRegions, Region_Create(1, 285, 232, 333, 280));
        DArray_Push(screen->previousRegions, Region_Create(2, 285, 470, 333, 518));
        DArray_Push(screen->previousRegions, Region_Create(3, 807, 232, 855, 280));
        Start(c.state, {});
        for (int st : c.stack) DArray_Push(installer.backStack, reinterpret_cast<void*>(intptr_t(st)));
        screen->focusId = c.focusId;
        screen->navKey = uint8_t(c.navKey);
        Step(c.id, c.key);
        EXPECT_EQ(installer.state, c.wantState) << c.what;
        EXPECT_EQ(screen->focusId, c.wantFocus) << c.what;
        EXPECT_EQ(Stack(), c.wantStack) << c.what;
        DArray_Free(screen->previousRegions, Region_Free);
        screen->previousRegions = nullptr;
    }
}

struct AnimCase {
    int state;
    int frame;
    double age;  // seconds since the last step
    int wantFrame;
    double wantHold;  // animTime - now after a step; -1: untouched
};

TEST_F(StateMachine, AnimationTurnsOnlyInWaitingStates) {
    const AnimCase cases[] = {
        {STATE_WAIT_NETWORK, 0, 0.5, 1, 0.0},
        {STATE_WAIT_NETWORK, 1, 0.5, 2, 0.45},
        {STATE_WAIT_CARD, 2, 0.5, 0, 0.0},
        {STATE_WAIT_CARD, 0, 0.2, 0, -1},
        {STATE_WAIT_CARD, 2, 0.0, 2, -1},
        {STATE_DEMO, 0, 5.0, 0, -1},
        {STATE_DOWNLOADING, 1, 5.0, 1, -1},
        {STATE_MENU, 2, 5.0, 2, -1},
    };
    for (const AnimCase& c : cases) {
        installer.state = c.state;
        installer.animFrame = c.frame;
        double before = Time_Now() - c.age;
        installer.animTime = before;
        State_Animate(&installer);
        double now = Time_Now();
        EXPECT_EQ(installer.animFrame, c.wantFrame) << "state " << c.state << " frame " << c.frame;
        if (c.wantHold < 0) {
            EXPECT_EQ(installer.animTime, before);
        } else {
            EXPECT_NEAR(installer.animTime - now, c.wantHold, 0.05) << "state " << c.state;
        }
    }
}

// Frames 0 and 1 last 0.35 s, frame 2 about 0.8 s, driven as the loop does.
TEST_F(StateMachine, AnimationOrderAndHold) {
    installer.state = STATE_WAIT_CARD;
    installer.animFrame = 0;
    double start = Time_Now();
    installer.animTime = start;
    std::vector<int> order{0};
    std::vector<double> changes;
    while (order.size() < 5 && Time_Now() - start < 5.0) {
        Time_Sleep(0.01);
        State_Animate(&installer);
        if (installer.animFrame != order.back()) {
            order.push_back(installer.animFrame);
            changes.push_back(Time_Now());
        }
    }
    ASSERT_EQ(order, (std::vector<int>{0, 1, 2, 0, 1}));
    double first = changes[1] - changes[0];  // frame 1
    double third = changes[2] - changes[1];  // frame 2
    EXPECT_GT(first, 0.34);
    EXPECT_GT(third, 0.79);
}

}  // namespace

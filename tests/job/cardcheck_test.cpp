// The card in the slot judged against the one written, and the words for
// each way it can differ; a card whose mount is the board's own root.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "job/cardcheck.h"
#include "tests/support/plain_words.h"

namespace {

CardIdentity Id(uint64_t size, const char* serial, const char* cid) {
    CardIdentity id{};
    id.size = size;
    snprintf(id.serial, sizeof id.serial, "%s", serial);
    snprintf(id.cid, sizeof id.cid, "%s", cid);
    return id;
}

TEST(CardJudge, OnlyTheCardWrittenIsTheSame) {
    const CardIdentity written = Id(4000000000u, "0x1234", "cid-a");
    struct Case {
        const char* what;
        CardIdentity now;
        bool present, grows;
        CardSeen seen;
    } cases[] = {
        {"the same card", Id(4000000000u, "0x1234", "cid-a"), true, false, CARD_SAME},
        {"no card", Id(0, "", ""), false, false, CARD_GONE},
        {"another size", Id(8000000000u, "0x1234", "cid-a"), true, false, CARD_OTHER},
        {"another serial", Id(4000000000u, "0x9999", "cid-a"), true, false, CARD_OTHER},
        {"another CID", Id(4000000000u, "0x1234", "cid-b"), true, false, CARD_OTHER},
        {"a file card grown by the write", Id(4100000000u, "0x1234", "cid-a"), true, true, CARD_SAME},
        {"a file card that shrank", Id(3000000000u, "0x1234", "cid-a"), true, true, CARD_OTHER},
        {"a block card cannot grow", Id(4100000000u, "0x1234", "cid-a"), true, false, CARD_OTHER},
    };
    for (const Case& c : cases) EXPECT_EQ(Card_Judge(&written, &c.now, c.present, c.grows), c.seen) << c.what;
}

// Another card is told the same at every moment; a card taken out says
// when, and none of them says "during the write".
TEST(CardText, EachMomentSaysWhatHappened) {
    for (CardMoment m : {CARD_BEFORE_READBACK, CARD_AFTER_READBACK, CARD_AFTER_COMMIT}) {
        EXPECT_EQ(Card_Text(CARD_SAME, m), nullptr);
        EXPECT_STREQ(Card_Text(CARD_OTHER, m),
                     "This is not the card that was written. Put that card back, or start again.");
        std::string gone = Card_Text(CARD_GONE, m);
        EXPECT_NE(gone.find("taken out"), std::string::npos) << gone;
        EXPECT_EQ(gone.find("during the write"), std::string::npos) << gone;
        EXPECT_TRUE(Plain_Words(gone)) << gone;
        EXPECT_TRUE(Dialog_Fits(gone)) << gone;
    }
    EXPECT_NE(std::string(Card_Text(CARD_GONE, CARD_AFTER_READBACK)).find("while it was read back"),
              std::string::npos);
    EXPECT_STRNE(Card_Text(CARD_GONE, CARD_BEFORE_READBACK), Card_Text(CARD_GONE, CARD_AFTER_COMMIT));
}

// A partition of the card mounted somewhere can be let go by a restart; the
// board's root on it never can: that text names the build setting.
TEST(CardInUse, TheBoardsOwnRootNamesCardDevice) {
    struct Case {
        const char* source;
        const char* point;
        const char* text;
    } cases[] = {
        {"/dev/mmcblk0p1", "/mnt/card", "The card is in use. Restart the board and try again. (/dev/mmcblk0p1 on /mnt/card)"},
        {"/dev/mmcblk0p1", "/boot", "The card is in use. Restart the board and try again. (/dev/mmcblk0p1 on /boot)"},
        {"/dev/root", "/",
         "The board runs from its CARD_DEVICE. Build the installer for the card slot. (/dev/mmcblk0 holds /)"},
        {"/dev/mmcblk0p2", "/",
         "The board runs from its CARD_DEVICE. Build the installer for the card slot. (/dev/mmcblk0 holds /)"},
    };
    ASSERT_STREQ(CARD_DEVICE, "/dev/mmcblk0") << "the cases are written for the default card";
    for (const Case& c : cases) {
        char message[WGET_LINE_SIZE];
        Card_InUseText(c.source, c.point, message, sizeof message);
        EXPECT_STREQ(message, c.text);
        EXPECT_TRUE(Plain_Words(message)) << message;
        EXPECT_TRUE(Dialog_Fits(message)) << message;
    }
}

}  // namespace

// Message overlays on a hand-built 1024 x 768 Screen: the dimmed frame, the
// white box, text rows and icon place, which clicks the box takes, the Theme
// left behind, and a target too small for the box.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/hand_screen.h"

namespace {

using SurfacePtr = std::unique_ptr<Surface, SurfaceDeleter>;

constexpr uint32_t ICON_COLOUR = 0x00e0a000;
constexpr uint32_t INK = 0x000000c0;

uint32_t Dimmed(uint32_t p) { return (p & 0xff000000u) | ((p >> 1) & 0x7f7f7fu); }

struct OverlayTest : ::testing::Test {
    SurfacePtr icon{Hand_Filled(24, 20, ICON_COLOUR)};
    void SetUp() override { Overlay_SetIcon(icon.get()); }
    void TearDown() override { Overlay_SetIcon(nullptr); }

    // The frame the overlay must leave on 1024 x 768: everything dimmed, the
    // white box, the lines centred right of the middle by half the icon, the icon.
    SurfacePtr Expected(const Font* font, const char* line1, const char* line2, int row1, int row2) {
        SurfacePtr e(Hand_Filled(1024, 768, Dimmed(HAND_SENTINEL)));
        Surface_FillRect(e.get(), 292, 324, 732, 444, 0xffffff);
        for (auto [line, row] : {std::pair{line1, row1}, std::pair{line2, row2}}) {
            if (!line) continue;
            int tw = Font_TextWidth(font, line);
            Font_DrawText(font, e.get(), 524 - (tw + 1) / 2, row - 8, line, INK);
        }
        Surface_FillRect(e.get(), 312, 374, 335, 393, ICON_COLOUR);
        return e;
    }
};

void ExpectWhiteTheme(const Screen* s) {
    EXPECT_EQ(s->light, 0xffffffu);
    EXPECT_EQ(s->base, 0xffffffu);
    EXPECT_EQ(s->dark, 0x7f7f7fu);
}

TEST_F(OverlayTest, TwoLinesOverDimmedFrameWithClickableBox) {
    HandScreen hs(1024, 768);
    hs->textColour = INK;
    Screen_Panel(hs, 3, 10, 10, 100, 100);  // something clickable beneath, outside the box
    Surface_FillRect(hs->target, 0, 0, 1023, 767, HAND_SENTINEL);
    Screen_Message2(hs, "Writing the card", "50% done");

    SurfacePtr expected = Expected(hs->font, "Writing the card", "50% done", 368, 398);
    EXPECT_EQ(hs.Pixels(), Hand_Pixels(expected.get()));
    ExpectWhiteTheme(hs);

    Region* box = nullptr;
    for (int i = 0; i < hs->regions->count; i++)
        if (hs.RegionAt(i)->id == MESSAGE_BOX_REGION) box = hs.RegionAt(i);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->topLeft, Hand_Pack(292, 324));
    EXPECT_EQ(box->bottomRight, Hand_Pack(732, 444));

    struct Click {
        const char* where;
        int x, y, id;
    };
    const Click clicks[] = {
        {"box corner", 292, 324, MESSAGE_BOX_REGION},
        {"line 1 text", 524, 368, MESSAGE_BOX_REGION},
        {"line 2 text", 524, 398, MESSAGE_BOX_REGION},
        {"icon", 320, 380, MESSAGE_BOX_REGION},
        {"right edge is exclusive", 732, 380, -1},
        {"panel beneath, outside the box", 50, 50, 3},
    };
    for (const Click& c : clicks) {
        // The hand-over empties the frame list; keep a copy of the frame for each click.
        HandScreen again(1024, 768);
        Screen_Panel(again, 3, 10, 10, 100, 100);
        Screen_Message2(again, "Writing the card", "50% done");
        EXPECT_EQ(again.ClickAt(c.x, c.y), c.id) << c.where;
    }
}

TEST_F(OverlayTest, OneLineRegistersNothingClickable) {
    HandScreen hs(1024, 768);
    hs->textColour = INK;
    Screen_Message(hs, "Please remove the card");
    SurfacePtr expected = Expected(hs->font, "Please remove the card", nullptr, 382, 0);
    EXPECT_EQ(hs.Pixels(), Hand_Pixels(expected.get()));
    ExpectWhiteTheme(hs);
    for (int i = 0; i < hs->regions->count; i++) EXPECT_LE(hs.RegionAt(i)->id, 0);

    struct Click {
        const char* where;
        int x, y, id;
    };
    const Click clicks[] = {{"text over the panel beneath", 524, 382, 3}, {"box outside the panel", 300, 330, -1}};
    for (const Click& c : clicks) {
        HandScreen again(1024, 768);
        Screen_Panel(again, 3, 400, 350, 700, 420);
        Screen_Message(again, "Please remove the card");
        EXPECT_EQ(again.ClickAt(c.x, c.y), c.id) << c.where;
    }
}

TEST_F(OverlayTest, NarrowTargetLeavesAStripAnchoredToTheFarEdges) {
    // 300 x 100: box left (300 - 440) / 2 = -70 and top -10 anchor to 230 and
    // 90; right 370 and bottom 110 lie beyond the target.
    HandScreen hs(300, 100);
    Screen_Message2(hs, "a", "b");
    int wrong = 0;
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 300; x++) {
            bool inStrip = x >= 230 && y >= 90;
            if ((hs->target->pixels[y * 300 + x] == 0xffffffu) != inStrip && wrong++ == 0)
                ADD_FAILURE() << "first wrong pixel " << x << "," << y;
        }
    EXPECT_EQ(wrong, 0);
    Region* box = hs.RegionAt(0);
    EXPECT_EQ(box->id, MESSAGE_BOX_REGION);
    EXPECT_EQ(box->topLeft, Hand_Pack(230, 90));
    EXPECT_EQ(box->bottomRight, Hand_Pack(370, 110));
}

}  // namespace

// Widgets on a hand-built Screen (no X): Theme shades, both looks of panels,
// background and buttons, the button size rule, pictures with their anchoring
// and transparency, and the boxes that text widgets register.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/hand_screen.h"

namespace {

using SurfacePtr = std::unique_ptr<Surface, SurfaceDeleter>;

// Light is five thirds of the base cut at 255, dark is half, both rounded down: 130 gives 216
// (0xd8) and 65 (0x41), while 208 would give 346 and stops at 0xff. The top byte stays 0, which
// the picture rule treats as opaque.
TEST(ScreenSetColour, DerivesThreeOpaqueShades) {
    struct Case {
        int r, g, b;
        uint32_t light, base, dark;
    };
    const Case cases[] = {
        {208, 208, 208, 0xffffff, 0xd0d0d0, 0x686868},
        {130, 60, 0, 0xd86400, 0x823c00, 0x411e00},
        {153, 152, 1, 0xfffd01, 0x999801, 0x4c4c00},
        {255, 255, 255, 0xffffff, 0xffffff, 0x7f7f7f},
    };
    HandScreen hs(4, 4);
    for (const Case& c : cases) {
        Screen_SetColour(hs, c.r, c.g, c.b);
        EXPECT_EQ(hs->light, c.light) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(hs->base, c.base) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(hs->dark, c.dark) << c.r << "," << c.g << "," << c.b;
    }
}

const char LONG_LABEL[] = "Installation Complete";

// With a 16-pixel font a button is 25 high and at least three times that wide, hence 5 to 30 and 5
// to 80. A negative coordinate places the left or top edge, counted from the far side: 240 - 80 =
// 160 and 100 - 44 = 56.
TEST(ScreenButton, SizeRuleAnchoringAndRegion) {
    struct Case {
        const char* name;
        const char* label;
        int x, y;
        bool pressed;
        int x0, y0, x1, y1;  // registered rectangle; x1 < 0: x0 + text width + 12
    };
    const Case cases[] = {
        {"OK is three heights wide", "OK", 5, 5, false, 5, 5, 80, 30},
        {"null label", nullptr, 5, 5, false, 5, 5, 80, 30},
        {"empty label", "", 5, 5, false, 5, 5, 80, 30},
        {"long label sets the width", LONG_LABEL, 5, 5, false, 5, 5, -1, 30},
        {"negative y hangs from the bottom", "OK", 5, -44, false, 5, 56, 80, 81},
        {"negative x from the right", "OK", -80, 5, false, 160, 5, 235, 30},
        {"pressed registers two more", "OK", 5, 5, true, 5, 5, 82, 32},
    };
    for (const Case& c : cases) {
        HandScreen hs(240, 100);
        // The rectangles in the table hold for this cell height alone, so another font stops the
        // test here instead of failing every row.
        ASSERT_EQ(hs->font->cellHeight, 16);
        // A button is drawn pressed when pressedId equals its id; -1 matches none.
        hs->pressedId = c.pressed ? 7 : -1;
        Screen_Button(hs, 7, c.x, c.y, c.label);
        ASSERT_EQ(hs->regions->count, 1) << c.name;
        Region* r = hs.LastRegion();
        // The long label's width depends on the font, so its right edge is measured here instead
        // of being written in the table.
        int x1 = c.x1 >= 0 ? c.x1 : c.x0 + Font_TextWidth(hs->font, c.label) + 12;
        EXPECT_EQ(r->id, 7) << c.name;
        EXPECT_EQ(r->topLeft, Hand_Pack(c.x0, c.y0)) << c.name;
        EXPECT_EQ(r->bottomRight, Hand_Pack(x1, c.y1)) << c.name;
        // A null label leaves the Region without text, while an empty one registers an empty
        // string.
        if (c.label)
            EXPECT_STREQ(r->text, c.label) << c.name;
        else
            EXPECT_EQ(r->text, nullptr) << c.name;
    }
}

// Guards the long-label row of the size test: if the text plus 12 did not exceed the minimum of
// 75, that row would pass without testing the wider rule.
TEST(ScreenButton, LongLabelIsWiderThanThreeHeights) {
    HandScreen hs(4, 4);
    EXPECT_GT(Font_TextWidth(hs->font, LONG_LABEL) + 12, 75);
}

// The button as its primitives draw it: face rectangle (x0,y0)-(x1,y1).
void ExpectedButton(Surface* s, const Screen* sc, int x0, int y0, int x1, int y1, bool pressed,
                    const char* label) {
    // Pressing swaps the light and dark edges, so the face looks sunk instead of raised.
    uint32_t lt = pressed ? sc->dark : sc->light, rb = pressed ? sc->light : sc->dark;
    // Added before the halving below, so the label moves by one pixel, not two: for a face from 6
    // to 81 the centre goes from 87 / 2 = 43 to 89 / 2 = 44.
    int shift = pressed ? 2 : 0;
    if (sc->panelStyle) {
        int bw = sc->borderWidth;
        // The outline lies outside the face. With borderWidth 3, a face at (6,5)-(81,30) gets a
        // frame from (3,2) to (84,33), so the target needs that much room around it.
        Surface_Frame(s, x0 - bw, y0 - bw, x1 + bw, y1 + bw, 0, bw);
        Surface_ShadedBox(s, x0, y0, x1, y1, sc->base, lt, lt, rb, rb, 9);
    } else {
        Surface_BevelBox(s, x0, y0, x1, y1, sc->base, lt, lt, rb, rb, 3);
    }
    Font_DrawTextCentered(sc->font, s, (x0 + x1 + shift) / 2, (y0 + 3 + y1 + shift) / 2, label, sc->textColour,
                          sc->textWeight);
}

TEST(ScreenButton, BothLooksPressedAndNot) {
    for (int style : {0, 1})
        for (bool pressed : {false, true}) {
            HandScreen hs(100, 40);
            hs->panelStyle = int16_t(style);
            hs->textColour = 0xc80000;
            hs->borderWidth = 3;  // the bevel stays 3 wide, the outline follows it
            Screen_SetColour(hs, 130, 60, 0);
            hs->pressedId = pressed ? 4 : -1;
            Screen_Button(hs, 4, 6, 5, "OK");
            SurfacePtr expected(Hand_Filled(100, 40));
            // The face keeps its size when pressed; only the registered Region grows. The shades
            // come from the same Screen, so this checks geometry and drawing order, while the
            // ScreenSetColour test checks the colour values.
            ExpectedButton(expected.get(), hs, 6, 5, 81, 30, pressed, "OK");
            EXPECT_EQ(hs.Pixels(), Hand_Pixels(expected.get())) << "style " << style << " pressed " << pressed;
        }
}

TEST(ScreenPanel, BothLooksAndBackground) {
    for (int style : {0, 1}) {
        HandScreen hs(60, 40);
        hs->panelStyle = int16_t(style);
        Screen_SetColour(hs, 100, 150, 200);
        // Negative far corners count back from the target's size: 60 - 6 = 54 and 40 - 7 = 33.
        Screen_Panel(hs, 3, 4, 5, -6, -7);  // (4,5)-(54,33)
        SurfacePtr expected(Hand_Filled(60, 40));
        Surface* e = expected.get();
        if (style) {
            // The three frames overlap, each two pixels up and left of the one before. Light must
            // come last, since a different order would change the colour where they cross.
            Surface_Frame(e, 8, 9, 54, 33, hs->base, 2);
            Surface_Frame(e, 6, 7, 54, 33, hs->dark, 2);
            Surface_Frame(e, 4, 5, 52, 31, hs->light, 2);
        } else {
            Surface_BevelBox(e, 4, 5, 54, 33, hs->base, hs->light, hs->light, hs->dark, hs->dark, 2);
        }
        EXPECT_EQ(hs.Pixels(), Hand_Pixels(e)) << "style " << style;
        ASSERT_EQ(hs->regions->count, 1);
        EXPECT_EQ(hs.LastRegion()->id, 3);
        EXPECT_EQ(hs.LastRegion()->topLeft, Hand_Pack(4, 5));
        EXPECT_EQ(hs.LastRegion()->bottomRight, Hand_Pack(54, 33));
    }
}

TEST(ScreenBackground, BevelledRegistersNothingShadedAnInsetPanel) {
    for (int style : {0, 1}) {
        HandScreen hs(60, 40);
        hs->panelStyle = int16_t(style);
        hs->borderWidth = 3;
        Screen_SetColour(hs, 100, 150, 200);
        Screen_Background(hs);
        SurfacePtr expected(Hand_Filled(60, 40));
        Surface* e = expected.get();
        if (style) {
            // The shaded box covers the whole target, so it has to be drawn before the frames or
            // it would paint over them.
            Surface_ShadedBox(e, 0, 0, 59, 39, hs->base, hs->light, hs->light, hs->dark, hs->dark, 10);
            // The inset panel runs from 8 to 60 - 8 = 52 across and to 40 - 8 = 32 down. Its lines
            // take their thickness from borderWidth, but the steps between the frames stay at two
            // pixels.
            Surface_Frame(e, 12, 12, 52, 32, hs->base, 3);
            Surface_Frame(e, 10, 10, 52, 32, hs->dark, 3);
            Surface_Frame(e, 8, 8, 50, 30, hs->light, 3);
        } else {
            Surface_BevelBox(e, 0, 0, 59, 39, hs->base, hs->light, hs->light, hs->dark, hs->dark, 4);
        }
        EXPECT_EQ(hs.Pixels(), Hand_Pixels(e)) << "style " << style;
        if (style) {
            ASSERT_EQ(hs->regions->count, 1);
            // Id 0 is never hit, so the panel behind the widgets takes no clicks.
            EXPECT_EQ(hs.LastRegion()->id, 0);
            EXPECT_EQ(hs.LastRegion()->topLeft, Hand_Pack(8, 8));
            EXPECT_EQ(hs.LastRegion()->bottomRight, Hand_Pack(52, 32));
        } else {
            EXPECT_EQ(hs->regions->count, 0);
        }
    }
}

// Image pixel values that say where they came from: column << 8 | row, opaque.
Surface* TaggedImage(int w, int h) {
    // The top byte is 0, so the pixels are copied unblended and a misplaced one names its source:
    // column 2, row 1 is 0x00100201. Tags stay distinct up to 256 columns and rows. The caller
    // frees the Surface.
    Surface* image = Surface_Create(w, h);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) image->pixels[image->rowStart[j] + i] = 0x00100000u | uint32_t(i << 8 | j);
    return image;
}

// For pictures a negative coordinate places the far edge, not the near one as for buttons. With
// farX 10, width 3 and x = -1 the right edge is 9 and the left 9 - 3 = 6, so columns 6 to 8 are
// drawn.
TEST(ScreenImage, NegativeCoordinatesGiveTheFarEdges) {
    struct Case {
        int x, y;
        int left, top, right, bottom;  // drawn top-left, registered right/bottom
    };
    const Case cases[] = {
        {2, 1, 2, 1, 5, 3},
        {-1, -1, 6, 3, 9, 5},  // last drawn column farX - 2, registered right farX - 1
        {-3, 0, 4, 0, 7, 2},
    };
    for (const Case& c : cases) {
        HandScreen hs(10, 6);
        SurfacePtr image(TaggedImage(3, 2));
        Screen_Image(hs, 5, image.get(), c.x, c.y);
        SurfacePtr expected(Hand_Filled(10, 6));
        for (int j = 0; j < 2; j++)
            for (int i = 0; i < 3; i++) Surface_PutPixel(expected.get(), c.left + i, c.top + j, image->pixels[j * 3 + i]);
        EXPECT_EQ(hs.Pixels(), Hand_Pixels(expected.get())) << c.x << "," << c.y;
        ASSERT_EQ(hs->regions->count, 1);
        EXPECT_EQ(hs.LastRegion()->id, 5);
        EXPECT_EQ(hs.LastRegion()->topLeft, Hand_Pack(c.left, c.top));
        EXPECT_EQ(hs.LastRegion()->bottomRight, Hand_Pack(c.right, c.bottom));
    }
}

// T is the top byte. At T 100 red 200 over 60 gives (200 * 154 + 60 * 101) / 255 = 144, or 0x90.
// At T 254 the image's weight is 0, so the target's colour stays and only its top byte is cleared.
TEST(ScreenImage, TransparencyCases) {
    struct Case {
        const char* name;
        uint32_t image, result;
    };
    const Case cases[] = {
        {"T 0 copied", 0x00112233, 0x00112233},
        {"T 1 copied with its T", 0x01445566, 0x01445566},
        {"T 254 keeps the colour, made opaque", 0xfe112233, 0x003c7e19},
        {"T 255 skipped", 0xffabcdef, HAND_SENTINEL},
        {"T 100 blended", 0x64c86432, 0x00906e28},
    };
    HandScreen hs(5, 1);
    SurfacePtr image(Surface_Create(5, 1));
    for (int i = 0; i < 5; i++) image->pixels[i] = cases[i].image;
    Screen_Image(hs, -1, image.get(), 0, 0);
    for (int i = 0; i < 5; i++) EXPECT_EQ(hs->target->pixels[i], cases[i].result) << cases[i].name;
}

// The picture is larger than the target. At -1,-1 its left edge is 8 - 1 - 12 = -5 and its top 6 -
// 1 - 10 = -5, so clip pixel (1,1) shows image pixel (6,6). Pixels outside the clip must keep the
// sentinel.
TEST(ScreenImage, OverhangCoversExactlyTheClipRectangle) {
    struct Case {
        int x, y, left, top;
    };
    const Case cases[] = {{0, 0, 0, 0}, {-1, -1, -5, -5}};
    for (const Case& c : cases) {
        HandScreen hs(8, 6);
        Surface* t = hs->target;
        t->clipLeft = 1, t->clipTop = 1, t->clipRight = 6, t->clipBottom = 4;
        SurfacePtr image(TaggedImage(12, 10));
        Screen_Image(hs, -1, image.get(), c.x, c.y);
        std::vector<uint32_t> expected(8 * 6, HAND_SENTINEL);
        for (int y = 1; y <= 4; y++)
            for (int x = 1; x <= 6; x++) expected[y * 8 + x] = image->pixels[(y - c.top) * 12 + (x - c.left)];
        EXPECT_EQ(hs.Pixels(), expected) << c.x << "," << c.y;
    }
}

// The picture rule one pixel at a time, with a plain division.
void ImagePerPixel(Surface* target, const Surface* image, int left, int top) {
    for (int j = 0; j < image->height; j++)
        for (int i = 0; i < image->width; i++) {
            int x = left + i, y = top + j;
            // The clip edges are inclusive. This check has to come before the target is indexed,
            // because x and y may be negative or past the end.
            if (x < target->clipLeft || x > target->clipRight || y < target->clipTop || y > target->clipBottom)
                continue;
            uint32_t src = image->pixels[image->rowStart[j] + i];
            uint32_t& dst = target->pixels[target->rowStart[y] + x];
            uint32_t t = src >> 24;
            if (t == 255) continue;
            // Copied whole, top byte included. The formula below would not give the same result:
            // at T 0 it still mixes in one part in 255 of the target.
            if (t <= 1) {
                dst = src;
                continue;
            }
            uint32_t out = 0;
            for (int shift : {0, 8, 16}) {
                uint32_t a = src >> shift & 0xff, b = dst >> shift & 0xff;
                // The weights 254 - t and t + 1 add up to 255, so a channel stays within 0 to 255
                // and cannot spill into the next one. The division is done before the shift. The
                // top byte of the result is left at 0.
                out |= (a * (254 - t) + b * (t + 1)) / 255 << shift;
            }
            dst = out;
        }
}

// Every T with every pair of image and target channel values: blue sees all
// (image, target) pairs, green the same pairs swapped, red another pairing.
TEST(ScreenImage, BlendIsExactForEveryTransparencyAndChannelPair) {
    SurfacePtr image(Surface_Create(256, 256));
    SurfacePtr start(Surface_Create(256, 256));
    for (uint32_t j = 0; j < 256; j++)
        for (uint32_t i = 0; i < 256; i++) {
            image->pixels[j * 256 + i] = i << 16 | j << 8 | i;
            // The target's top byte is neither 0 nor a copied T of 0 or 1, so a skipped pixel can
            // be told from a written one even where the colours agree.
            start->pixels[j * 256 + i] = 0x5a000000u | ((i + j) & 0xff) << 16 | i << 8 | j;
        }
    for (uint32_t t = 0; t < 256; t++) {
        // Replaces the top byte alone, so one image serves every T.
        for (int k = 0; k < 256 * 256; k++) image->pixels[k] = (image->pixels[k] & 0xffffff) | t << 24;
        HandScreen hs(256, 256);
        // Drawing changes the target, so each T starts from the same pixels again.
        std::copy(start->pixels, start->pixels + 256 * 256, hs->target->pixels);
        SurfacePtr expected(Surface_Clone(start.get()));
        Screen_Image(hs, -1, image.get(), 0, 0);
        ImagePerPixel(expected.get(), image.get(), 0, 0);
        ASSERT_EQ(hs.Pixels(), Hand_Pixels(expected.get())) << "T " << t;
    }
}

// Pictures made of runs of every kind (skipped, copied, blended, with the
// boundary T values), of lengths around the eight-pixel step, drawn at every
// overhang of a clip rectangle that is smaller than the target.
TEST(ScreenImage, RunsMatchThePerPixelRuleAtEveryOverhang) {
    // 255 is skipped, 0 and 1 are copied, and 2 and 254 are the two ends of the blended range.
    const uint32_t kinds[] = {255, 0, 1, 2, 128, 254};
    // A fixed seed gives the same picture and targets on each run, so a failure can be repeated.
    uint32_t seed = 2024;
    // Unsigned overflow wraps by definition. The low eight bits are dropped because they repeat
    // quickly in this kind of generator, which would spoil the remainders taken below.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    SurfacePtr image(Surface_Create(29, 7));
    for (int j = 0; j < 7; j++)
        for (int i = 0; i < 29;) {
            uint32_t t = kinds[next() % 6];
            for (int n = int(next() % 19) + 1; n > 0 && i < 29; n--, i++)
                image->pixels[image->rowStart[j] + i] = t << 24 | (next() & 0xffffff);
        }
    struct Case {
        int x, y;
    };
    // The clip is columns 3..36 and rows 2..8 of a 40 x 11 target.
    const Case cases[] = {{5, 2}, {-20, 3}, {20, 1}, {6, -3}, {7, 6}, {-10, -4}, {37, 2}, {5, 9}, {-29, 0}};
    // Three positions miss the clip altogether: column 37 and row 9 start just past it, and -29
    // ends at column -1. They must leave the target unchanged.
    for (const Case& c : cases) {
        HandScreen hs(40, 11);
        Surface* t = hs->target;
        // The values from next fit in 24 bits, so each top byte becomes 0x80, which neither
        // copying nor blending produces.
        for (int k = 0; k < 40 * 11; k++) t->pixels[k] = next() | 0x80000000u;
        t->clipLeft = 3, t->clipRight = 36, t->clipTop = 2, t->clipBottom = 8;
        // Cloned after the clip is set, because ImagePerPixel reads the clip from this copy.
        SurfacePtr expected(Surface_Clone(t));
        // A shifted origin puts the top-left corner left of or above the target.
        hs->originX = hs->originY = -50;
        // Adding 50 cancels the origin and keeps the arguments from being negative, which would
        // anchor them to the far edges: -29 is passed as 21 and lands at -29 again.
        Screen_Image(hs, -1, image.get(), c.x + 50, c.y + 50);
        ImagePerPixel(expected.get(), image.get(), c.x, c.y);
        EXPECT_EQ(hs.Pixels(), Hand_Pixels(expected.get())) << c.x << "," << c.y;
    }
}

TEST(ScreenText, RegistersItsBoxWithTheText) {
    struct Case {
        const char* name;
        bool centred;
        int x, y, weight;
        const char* text;
    };
    const Case cases[] = {
        {"plain", false, 3, 2, 1, "Hi 7%"},
        {"plain from the far edges", false, -40, -18, 1, "ab"},
        {"centred", true, 40, 12, 1, "Hi 7%"},
        {"centred bold", true, 40, 12, 2, "Hi 7%"},
        {"centred empty", true, 40, 12, 1, ""},
        {"weight 0 draws nothing", false, 3, 2, 0, "Hi"},
    };
    for (const Case& c : cases) {
        HandScreen hs(80, 24);
        hs->textColour = 0xc80000;
        hs->textWeight = uint8_t(c.weight);
        if (c.centred)
            Screen_TextCentered(hs, 9, c.x, c.y, "%s%s", c.text, "");
        else
            Screen_Text(hs, 9, c.x, c.y, "%s%s", c.text, "");
        int tw = Font_TextWidth(hs->font, c.text);
        int ax = Screen_AnchorX(hs, c.x), ay = Screen_AnchorY(hs, c.y);
        // An odd width puts the extra pixel on the left: a width of 5 starts 3 before the centre.
        // Vertically the centre is 8 below the top, half of the 16-pixel cell.
        int left = c.centred ? ax - (tw + 1) / 2 : ax;
        int top = c.centred ? ay - 8 : ay;
        SurfacePtr expected(Hand_Filled(80, 24));
        // Weight is the number of passes, each one pixel further right. The registered box ignores
        // it: bold text keeps the plain width, and weight 0 registers a box though nothing is
        // drawn.
        for (int i = 0; i < c.weight; i++) Font_DrawText(hs->font, expected.get(), left + i, top, c.text, 0xc80000);
        EXPECT_EQ(hs.Pixels(), Hand_Pixels(expected.get())) << c.name;
        ASSERT_EQ(hs->regions->count, 1) << c.name;
        Region* r = hs.LastRegion();
        EXPECT_EQ(r->id, 9);
        EXPECT_EQ(r->topLeft, Hand_Pack(left, top)) << c.name;
        // Empty text still registers its Region, with equal left and right edges, so it contains
        // no column.
        EXPECT_EQ(r->bottomRight, Hand_Pack(left + tw, top + 16)) << c.name;
        EXPECT_STREQ(r->text, c.text) << c.name;
    }
}

}  // namespace

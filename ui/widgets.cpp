// Immediate-mode widgets: each call draws one thing into the Screen's target
// at anchored coordinates and registers a Region for it straight away, so a
// click on it in this frame's Screen_Update is reported by its id.
//
// Two looks, chosen by panelStyle: 0 bevelled (flat rings), nonzero shaded
// (rings fading into the face, black or offset outlines). All frames come from
// the three Theme shades that Screen_SetColour derives from one colour.
#include <cstdarg>

#include "ui/screen.h"

static uint32_t Colour_Word(int red, int green, int blue) {
    return uint32_t(red & 0xff) << 16 | uint32_t(green & 0xff) << 8 | uint32_t(blue & 0xff);
}

static int Colour_Brighten(int c) { return 5 * c < 768 ? 5 * c / 3 : 255; }

static int Floor_Half(int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

static void Screen_Register(Screen* screen, int id, int x0, int y0, int x1, int y1, const char* text) {
    Region* region = Region_Create(id, x0, y0, x1, y1);
    if (text) Region_SetText(text, region);
    DArray_Push(screen->regions, region);
}

void Screen_SetColour(Screen* screen, int red, int green, int blue) {
    screen->base = Colour_Word(red, green, blue);
    screen->dark = Colour_Word(red / 2, green / 2, blue / 2);
    screen->light = Colour_Word(Colour_Brighten(red), Colour_Brighten(green), Colour_Brighten(blue));
}

void Screen_Panel(Screen* screen, int id, int x0, int y0, int x1, int y1) {
    x0 = Screen_AnchorX(screen, x0);
    y0 = Screen_AnchorY(screen, y0);
    x1 = Screen_AnchorX(screen, x1);
    y1 = Screen_AnchorY(screen, y1);
    Surface* s = screen->target;
    int bw = screen->borderWidth;
    if (screen->panelStyle) {
        Surface_Frame(s, x0 + 4, y0 + 4, x1, y1, screen->base, bw);
        Surface_Frame(s, x0 + 2, y0 + 2, x1, y1, screen->dark, bw);
        Surface_Frame(s, x0, y0, x1 - 2, y1 - 2, screen->light, bw);
    } else {
        Surface_BevelBox(s, x0, y0, x1, y1, screen->base, screen->light, screen->light, screen->dark,
                         screen->dark, bw);
    }
    Screen_Register(screen, id, x0, y0, x1, y1, nullptr);
}

void Screen_Background(Screen* screen) {
    Surface* s = screen->target;
    int w = s->width, h = s->height;
    if (screen->panelStyle) {
        Surface_ShadedBox(s, 0, 0, w - 1, h - 1, screen->base, screen->light, screen->light, screen->dark,
                          screen->dark, 10);
        Screen_Panel(screen, 0, 8, 8, -8, -8);
    } else {
        Surface_BevelBox(s, 0, 0, w - 1, h - 1, screen->base, screen->light, screen->light, screen->dark,
                         screen->dark, screen->borderWidth * 3 / 2);
    }
}

void Screen_Button(Screen* screen, int id, int x, int y, const char* label) {
    bool hasLabel = label && label[0];
    int height = screen->font->cellHeight + 9;
    int width = (hasLabel ? Font_TextWidth(screen->font, label) : 0) + 12;
    if (width < 3 * height) width = 3 * height;
    int x0 = Screen_AnchorX(screen, x);
    int y0 = Screen_AnchorY(screen, y);
    int x1 = Screen_AnchorX(screen, x + width);
    int y1 = Screen_AnchorY(screen, y + height);

    bool pressed = id == screen->pressedId;
    uint32_t raised = pressed ? screen->dark : screen->light;  // left and top
    uint32_t sunk = pressed ? screen->light : screen->dark;    // right and bottom
    int shift = pressed ? 2 : 0;
    Surface* s = screen->target;
    if (screen->panelStyle) {
        int bw = screen->borderWidth;
        Surface_Frame(s, x0 - bw, y0 - bw, x1 + bw, y1 + bw, 0, bw);
        Surface_ShadedBox(s, x0, y0, x1, y1, screen->base, raised, raised, sunk, sunk, 9);
    } else {
        Surface_BevelBox(s, x0, y0, x1, y1, screen->base, raised, raised, sunk, sunk, 3);
    }
    if (hasLabel)
        Font_DrawTextCentered(screen->font, s, Floor_Half(x0 + x1 + shift), Floor_Half(y0 + 3 + y1 + shift),
                              label, screen->textColour, screen->textWeight);
    Screen_Register(screen, id, x0, y0, x1 + shift, y1 + shift, label);
}

// Picture pixels by transparency T: 255 skipped, 0 and 1 copied whole, the
// rest blended and made opaque.
static uint32_t Image_Blend(uint32_t src, uint32_t dst) {
    uint32_t t = src >> 24;
    uint32_t a = 254 - t, b = t + 1;
    uint32_t blue = ((src & 0xff) * a + (dst & 0xff) * b) / 255;
    uint32_t green = ((src >> 8 & 0xff) * a + (dst >> 8 & 0xff) * b) / 255;
    uint32_t red = ((src >> 16 & 0xff) * a + (dst >> 16 & 0xff) * b) / 255;
    return red << 16 | green << 8 | blue;
}

static void Image_Copy(Surface* target, const Surface* image, int left, int top) {
    // The clip is settled once: the range of image columns and rows that land inside it.
    int i0 = target->clipLeft - left > 0 ? target->clipLeft - left : 0;
    int j0 = target->clipTop - top > 0 ? target->clipTop - top : 0;
    int i1 = target->clipRight - left < image->width - 1 ? target->clipRight - left : image->width - 1;
    int j1 = target->clipBottom - top < image->height - 1 ? target->clipBottom - top : image->height - 1;
    for (int j = j0; j <= j1; j++) {
        const uint32_t* src = image->pixels + image->rowStart[j];
        uint32_t* dst = target->pixels + target->rowStart[top + j] + left;
        for (int i = i0; i <= i1; i++) {
            uint32_t p = src[i];
            uint32_t t = p >> 24;
            if (t == 255) continue;
            dst[i] = t <= 1 ? p : Image_Blend(p, dst[i]);
        }
    }
}

void Screen_Image(Screen* screen, int id, const Surface* image, int x, int y) {
    int w = image->width, h = image->height;
    if (x < 0) x -= w;
    if (y < 0) y -= h;
    int left = Screen_AnchorX(screen, x);
    int top = Screen_AnchorY(screen, y);
    int right = Screen_AnchorX(screen, x + w);
    int bottom = Screen_AnchorY(screen, y + h);
    Image_Copy(screen->target, image, left, top);
    Screen_Register(screen, id, left, top, right, bottom, nullptr);
}

static void Screen_DrawLabel(Screen* screen, int left, int top, const char* text) {
    for (int i = 0; i < screen->textWeight; i++)
        Font_DrawText(screen->font, screen->target, left + i, top, text, screen->textColour);
}

void Screen_TextCentered(Screen* screen, int id, int x, int y, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = Std_VFormat(format, args);
    va_end(args);
    int tw = Font_TextWidth(screen->font, text);
    int lh = screen->font->cellHeight;
    int left = Screen_AnchorX(screen, x) - (tw + 1) / 2;
    int top = Screen_AnchorY(screen, y) - (lh + 1) / 2;
    Screen_DrawLabel(screen, left, top, text);
    Screen_Register(screen, id, left, top, left + tw, top + lh, text);
    Memory_Free(text);
}

void Screen_Text(Screen* screen, int id, int x, int y, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = Std_VFormat(format, args);
    va_end(args);
    int tw = Font_TextWidth(screen->font, text);
    int lh = screen->font->cellHeight;
    int left = Screen_AnchorX(screen, x);
    int top = Screen_AnchorY(screen, y);
    Screen_DrawLabel(screen, left, top, text);
    Screen_Register(screen, id, left, top, left + tw, top + lh, text);
    Memory_Free(text);
}

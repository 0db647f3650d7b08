// Immediate-mode widgets: each call draws one thing into the Screen's target
// at anchored coordinates and registers a Region for it straight away, so a
// click on it in this frame's Screen_Update is reported by its id.
//
// Two looks, chosen by panelStyle: 0 bevelled (flat rings), nonzero shaded
// (rings fading into the face, black or offset outlines). All frames come from
// the three Theme shades that Screen_SetColour derives from one colour.
#include <algorithm>
#include <cstdarg>
#include <cstring>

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
// rest blended and made opaque. Pictures are mostly long runs of one kind, so
// each row is cut into runs: skipped runs cost a scan, copied runs a memcpy,
// and only the few edge pixels are blended.
static bool Pixel_Skipped(uint32_t p) { return p >= 0xff000000u; }
static bool Pixel_Copied(uint32_t p) { return (p & 0xfe000000u) == 0; }

// floor(x / 255) in each 16-bit lane, exact for lanes up to 255 * 255: the sum
// stays below 65536, so no carry crosses into the next lane.
static uint32_t Lanes_Div255(uint32_t x) {
    return ((x + 0x00010001u + ((x >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
}

// (image * (254 - T) + target * (T + 1)) / 255 per channel, red and blue
// side by side in one word.
static uint32_t Image_Blend(uint32_t src, uint32_t dst) {
    uint32_t t = src >> 24;
    uint32_t a = 254 - t, b = t + 1;
    uint32_t redBlue = (src & 0x00ff00ffu) * a + (dst & 0x00ff00ffu) * b;
    uint32_t green = (src >> 8 & 0xffu) * a + (dst >> 8 & 0xffu) * b;
    return Lanes_Div255(redBlue) | Lanes_Div255(green) << 8;
}

typedef uint32_t Words4 __attribute__((vector_size(16)));

// Copies the run of copied pixels from i on and returns its end. Eight pixels
// a step are loaded once, tested together and stored unless one of them ends
// the run; the picture is read only once, straight from memory.
static int Run_Copy(uint32_t* dst, const uint32_t* src, int i, int end) {
    for (; end - i >= 8; i += 8) {
        Words4 a, b;
        memcpy(&a, src + i, 16);
        memcpy(&b, src + i + 4, 16);
        Words4 any = a | b;
        if (!Pixel_Copied(any[0] | any[1] | any[2] | any[3])) break;
        memcpy(dst + i, &a, 16);
        memcpy(dst + i + 4, &b, 16);
    }
    for (; i < end && Pixel_Copied(src[i]); i++) dst[i] = src[i];
    return i;
}

static int Run_EndSkipped(const uint32_t* src, int i, int end) {
    for (; end - i >= 8; i += 8) {
        Words4 a, b;
        memcpy(&a, src + i, 16);
        memcpy(&b, src + i + 4, 16);
        Words4 all = a & b;
        if (!Pixel_Skipped(all[0] & all[1] & all[2] & all[3])) break;
    }
    while (i < end && Pixel_Skipped(src[i])) i++;
    return i;
}

static bool Pixel_Blended(uint32_t p) { return (p >> 24) - 2 <= 252; }

static void Row_Copy(uint32_t* dst, const uint32_t* src, int i, int end) {
    while (i < end) {
        uint32_t p = src[i];
        if (Pixel_Skipped(p)) {
            i = Run_EndSkipped(src, i + 1, end);
        } else if (Pixel_Copied(p)) {
            i = Run_Copy(dst, src, i, end);
        } else {
            for (; i < end && Pixel_Blended(src[i]); i++) dst[i] = Image_Blend(src[i], dst[i]);
        }
    }
}

static void Image_Copy(Surface* target, const Surface* image, int left, int top) {
    // The clip is settled once: the range of image columns and rows that land
    // inside it (in 64 bits, so a far-off picture cannot overflow).
    int64_t i0 = std::max<int64_t>(int64_t(target->clipLeft) - left, 0);
    int64_t j0 = std::max<int64_t>(int64_t(target->clipTop) - top, 0);
    int64_t i1 = std::min<int64_t>(int64_t(target->clipRight) - left, image->width - 1);
    int64_t j1 = std::min<int64_t>(int64_t(target->clipBottom) - top, image->height - 1);
    if (i0 > i1) return;
    for (int64_t j = j0; j <= j1; j++) {
        const uint32_t* src = image->pixels + image->rowStart[j];
        uint32_t* dst = target->pixels + target->rowStart[top + j] + left;
        Row_Copy(dst, src, int(i0), int(i1) + 1);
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

// Formats, draws textWeight passes one pixel apart and registers the box;
// centred text has (x, y) as its centre, plain text as its top-left corner.
static void Screen_Label(Screen* screen, int id, int x, int y, bool centred, const char* format, va_list args) {
    char* text = Std_VFormat(format, args);
    int tw = Font_TextWidth(screen->font, text);
    int lh = screen->font->cellHeight;
    int left = Screen_AnchorX(screen, x) - (centred ? (tw + 1) / 2 : 0);
    int top = Screen_AnchorY(screen, y) - (centred ? (lh + 1) / 2 : 0);
    for (int i = 0; i < screen->textWeight; i++)
        Font_DrawText(screen->font, screen->target, left + i, top, text, screen->textColour);
    Screen_Register(screen, id, left, top, left + tw, top + lh, text);
    Memory_Free(text);
}

void Screen_TextCentered(Screen* screen, int id, int x, int y, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Screen_Label(screen, id, x, y, true, format, args);
    va_end(args);
}

void Screen_Text(Screen* screen, int id, int x, int y, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Screen_Label(screen, id, x, y, false, format, args);
    va_end(args);
}

// Target coordinates: a ring may reach past the origin, where anchoring would
// take it to the far edge.
static void Ring_Draw(Surface* target, int x0, int y0, int x1, int y1) {
    int w = FOCUS_RING_WIDTH;
    Surface_Frame(target, x0 - w, y0 - w, x1 + w, y1 + w, FOCUS_RING_COLOUR, w);
}

void Screen_FocusRing(Screen* screen, int x0, int y0, int x1, int y1) {
    Ring_Draw(screen->target, Screen_AnchorX(screen, x0), Screen_AnchorY(screen, y0), Screen_AnchorX(screen, x1),
              Screen_AnchorY(screen, y1));
}

void Screen_FocusRingAround(Screen* screen, int id, int margin) {
    const DArray* regions = screen->regions;
    for (int i = regions->count - 1; i >= 0; i--) {
        const Region* r = static_cast<const Region*>(regions->items[i]);
        if (r->id != id) continue;
        Ring_Draw(screen->target, int16_t(r->topLeft >> 16) - margin, int16_t(r->topLeft & 0xFFFF) - margin,
                  int16_t(r->bottomRight >> 16) + margin, int16_t(r->bottomRight & 0xFFFF) + margin);
        return;
    }
}

// Message overlays: the frame painted so far is dimmed and a white box with
// the warning icon and one or two centred lines is laid over its middle.
// The two-line box is clickable as MESSAGE_BOX_REGION; the one-line one lets
// clicks through to whatever was drawn beneath it.
#include "ui/screen.h"

static const Surface* warningIcon;

void Overlay_SetIcon(const Surface* icon) { warningIcon = icon; }

// The box is 440 x 120 nominally, centred; on a smaller target its left or
// top edge goes negative and anchors to the far edge like any coordinate.
struct OverlayBox {
    int left, top, right, bottom;
    int textX;
};

static OverlayBox Overlay_Layout(const Screen* screen) {
    int w = screen->target->width, h = screen->target->height;
    int iconWidth = warningIcon ? warningIcon->width : 0;
    int bx = (w - 440) / 2, by = (h - 120) / 2;
    return OverlayBox{bx, by, w - bx, h - by, w / 2 + iconWidth / 2};
}

static void Overlay_WhiteBox(Screen* screen, const OverlayBox& box) {
    Screen_Dim(screen);
    Screen_SetColour(screen, 255, 255, 255);
    Screen_FillRect(screen, box.left, box.top, box.right, box.bottom, 0xffffff);
}

static void Overlay_Icon(Screen* screen) {
    if (!warningIcon) return;
    int w = screen->target->width, h = screen->target->height;
    Screen_Image(screen, -1, warningIcon, (w - 440) / 2 + 20, h / 2 - warningIcon->height / 2);
}

void Screen_Message2(Screen* screen, const char* line1, const char* line2) {
    OverlayBox box = Overlay_Layout(screen);
    int h = screen->target->height;
    Screen_Panel(screen, MESSAGE_BOX_REGION, box.left, box.top, box.right, box.bottom);
    Overlay_WhiteBox(screen, box);
    Screen_TextCentered(screen, -1, box.textX, h / 2 - 16, "%s", line1);
    Screen_TextCentered(screen, -1, box.textX, h / 2 + 14, "%s", line2);
    Overlay_Icon(screen);
}

void Screen_Message(Screen* screen, const char* line) {
    OverlayBox box = Overlay_Layout(screen);
    int h = screen->target->height;
    Overlay_WhiteBox(screen, box);
    Screen_TextCentered(screen, -1, box.textX, h / 2 - 2, "%s", line);
    Overlay_Icon(screen);
}

// The installer's whole frame, rebuilt every pass from the state: the header,
// one of five screens, and the pointer crosshair on top. Clickable things
// register their Regions while they are drawn; nothing is kept between frames.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/installer.h"
#include "build_config.h"

namespace {

constexpr uint32_t WHITE = 0xffffff;
constexpr uint32_t BLACK = 0;
constexpr uint32_t RED = 0xc80000;
constexpr uint32_t GREEN = 0x00c800;
constexpr uint32_t PROGRESS_GREEN = 0x1A9003;
constexpr uint32_t VERIFY_BLUE = 0x1060C0;
constexpr uint32_t WARNING_GREY = 0x787878;
constexpr int TILE_RING_MARGIN = 5;
constexpr int NOTE_GAP = 12;       // between the progress note and the trough
constexpr int CARD_WAIT_GAP = 24;  // from the card picture's bottom to its text's centre

// Layout quantities of one frame, from the target's size.
struct Layout {
    int width;
    int height;
    int header;      // B: height of the header band
    int margin;      // u: left margin and gap between columns
    int menuTop;     // L
    int columnWidth; // K: column width without the gap
};

Layout Layout_Of(const Surface* target) {
    Layout l;
    l.width = target->width;
    l.height = target->height;
    l.header = 227 * l.height / 1000;
    int third = (l.width - 24) / 3;
    l.margin = third > 52 ? third - 48 : 4;
    l.menuTop = (l.height - 72) / 3;
    l.columnWidth = (l.width - 80) / 20 + 48 + l.margin / 2;
    return l;
}

void Header_Paint(Installer* installer, const Layout& l) {
    Screen* screen = installer->screen;
    screen->panelStyle = 1;
    Screen_SetColour(screen, 208, 208, 208);
    Screen_FillRect(screen, 0, 0, l.width - 1, l.height - 1, WHITE);
    const Surface* logo = installer->logoImage;
    Screen_Image(screen, -1, logo, 16, (l.header - logo->height - 16) / 2);
    Screen_Image(screen, -1, installer->bannerImage, -1, 0);
}

void Separator_Paint(Screen* screen, const Layout& l, int group) {
    int x = Screen_AnchorX(screen, l.margin - 12 + group * (l.columnWidth + 1));
    int top = Screen_AnchorY(screen, l.menuTop);
    int bottom = Screen_AnchorY(screen, l.height - 24);
    int bw = screen->borderWidth;
    screen->panelStyle = 0;
    Surface_BevelBox(screen->target, x - bw, top - bw, x + bw, bottom + bw, screen->light, screen->dark,
                     screen->dark, screen->light, screen->light, bw);
    DArray_Push(screen->regions, Region_Create(-1, x, top, x, bottom));
    screen->panelStyle = 1;
}

// Draws the label under the tile; a line feed or an opening parenthesis
// starts the second line (the parenthesis stays, the line feed does not).
void Caption_Paint(Screen* screen, const Layout& l, const char* label, int cx, int sy) {
    char first[LABEL_SIZE + 1];
    size_t n = strnlen(label, LABEL_SIZE);
    size_t cut = strcspn(label, "\n(");
    if (cut > n) cut = n;
    memcpy(first, label, cut);
    first[cut] = '\0';
    Screen_TextCentered(screen, -1, cx, sy + l.menuTop / 16 + 58, "%s", first);
    if (cut == n) return;
    const char* second = label + cut + (label[cut] == '\n' ? 1 : 0);
    Screen_TextCentered(screen, -1, cx, sy + l.menuTop / 12 + 74, "%.*s", int(label + n - second), second);
}

// The keyboard focus ring around everything the tile registered from
// Region `first` on: its picture and caption.
void TileRing_Paint(Screen* screen, int first) {
    const DArray* regions = screen->regions;
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    for (int i = first; i < regions->count; i++) {
        const Region* r = static_cast<const Region*>(regions->items[i]);
        x0 = std::min(x0, int(int16_t(r->topLeft >> 16)));
        y0 = std::min(y0, int(int16_t(r->topLeft & 0xFFFF)));
        x1 = std::max(x1, int(int16_t(r->bottomRight >> 16)));
        y1 = std::max(y1, int(int16_t(r->bottomRight & 0xFFFF)));
    }
    if (x0 <= x1) Screen_FocusRing(screen, std::max(x0 - TILE_RING_MARGIN, FOCUS_RING_WIDTH),
                                   std::max(y0 - TILE_RING_MARGIN, FOCUS_RING_WIDTH), x1 + TILE_RING_MARGIN,
                                   y1 + TILE_RING_MARGIN);
}

void Tiles_Paint(Screen* screen, const Layout& l) {
    int previousGroup = 0;
    int row = 0;
    for (int i = 0; i < CATALOGUE_SIZE; i++) {
        const CatalogueEntry& entry = CATALOGUE[i];
        if (entry.group != previousGroup) {
            Separator_Paint(screen, l, entry.group);
            row = 0;
        } else if (i > 0) {
            row++;
        }
        int sx = entry.group * (l.columnWidth + l.margin) + l.margin;
        int sy = l.menuTop + row * (l.margin / 2 + 96);
        const Surface* picture = entry.archiveName ? entry.icon : entry.greyIcon;
        int left = sx + (48 - picture->width) / 2;
        int first = screen->regions->count;
        Screen_Image(screen, i + 1, picture, left, sy + (48 - picture->height) / 2);
        Caption_Paint(screen, l, entry.label, left + entry.icon->width / 2, sy);
        if (screen->focusId == i + 1) TileRing_Paint(screen, first);
        previousGroup = entry.group;
    }
}

void NetworkIndicator_Paint(Installer* installer, const Layout& l) {
    Screen* screen = installer->screen;
    int w = l.width, h = l.height;
    Screen_FillRect(screen, w - 58, h - 18, w - 46, h - 6, BLACK);
    int up = Update_Check(installer);
    if (!up) {
        screen->textColour = WARNING_GREY;
        Screen_Text(screen, -1, w - 214, h - 36, "Waiting for network connection");
        screen->textColour = 0;
    }
    Screen_FillRect(screen, w - 56, h - 16, w - 48, h - 8, up ? GREEN : RED);
}

void Menu_Paint(Installer* installer, const Layout& l) {
    Screen* screen = installer->screen;
    Tiles_Paint(screen, l);
    if (Update_IsOffered(installer)) {
        Screen_Text(screen, -1, l.width - 236, l.height - 44, "New version available:");
        Screen_Button(screen, UPDATE_BUTTON_ID, l.width - 82, l.height - 50, "Update");
        if (screen->focusId == UPDATE_BUTTON_ID) Screen_FocusRingAround(screen, UPDATE_BUTTON_ID, screen->borderWidth);
    }
    NetworkIndicator_Paint(installer, l);
    Screen_Text(screen, -1, l.width - 40, l.height - 18, "v%s", BUILT_IN_VERSION);
    if (installer->state == STATE_NOT_AVAILABLE) {
        Screen_Message2(screen, "Valtrow engineers are currently", "working hard to make this available.");
    } else if (installer->state == STATE_DEMO) {
        Screen_Message2(screen, "This could be a demo of your software!", "Contact Valtrow sales if interested.");
    }
}

// The estimate as the progress screen shows it: the label, then each of
// "MM:SS" centred in a cell of its own (the widest digit's width for the
// digits and question marks), so the text keeps its place as the digits
// change. One Region carries the whole text.
void Estimate_Paint(Screen* screen, const Layout& l, uint32_t eta) {
    static const char LABEL[] = "Estimate Time Arrival ";
    char clock[6];
    if (eta < 2400) snprintf(clock, sizeof clock, "%02u:%02u", eta / 60, eta % 60);
    else snprintf(clock, sizeof clock, "??:??");
    const Font* font = screen->font;
    int digit = Font_TextWidth(font, "?");
    for (const char* d = "0123456789"; *d; d++) {
        char one[2] = {*d, 0};
        digit = std::max(digit, Font_TextWidth(font, one));
    }
    int left = l.width - 300, top = l.height - 50;
    int cellX[5], cellW[5];
    int right = left + Font_TextWidth(font, LABEL);
    for (int i = 0; i < 5; i++) {
        cellX[i] = right;
        cellW[i] = clock[i] == ':' ? Font_TextWidth(font, ":") : digit;
        right += cellW[i];
    }
    for (int pass = 0; pass < screen->textWeight; pass++) {
        Font_DrawText(font, screen->target, left + pass, top, LABEL, screen->textColour);
        for (int i = 0; i < 5; i++) {
            char one[2] = {clock[i], 0};
            int x = cellX[i] + (cellW[i] - Font_TextWidth(font, one)) / 2;
            Font_DrawText(font, screen->target, x + pass, top, one, screen->textColour);
        }
    }
    Region* region = Region_Create(-1, left, top, right, top + font->cellHeight);
    char text[sizeof LABEL + sizeof clock];
    snprintf(text, sizeof text, "%s%s", LABEL, clock);
    Region_SetText(text, region);
    DArray_Push(screen->regions, region);
}

// The read-back after the write: the same trough, filled in another colour
// as the card is read (to the byte, so that a small image fills it smoothly
// too), a line saying what goes on, and the estimate once the monitor has
// measured the card (ETA_NONE until then: no estimate).
void Verify_Paint(Installer* installer, const Layout& l, int t) {
    Screen* screen = installer->screen;
    int w = l.width, h = l.height;
    Screen_Text(screen, -1, w - 300, h - 70, "Verifying the card");
    if (installer->verifyEta != ETA_NONE) Estimate_Paint(screen, l, installer->verifyEta);
    uint64_t total = installer->verifyTotal ? installer->verifyTotal : installer->totalBytes;
    uint64_t done = std::min(installer->verifyBytes, total);
    if (total != 0 && done != 0) {
        int f = int(double(done) * double(h - 52 - l.header) / double(total));
        Screen_FillRect(screen, t - 11, h - 26 - f, t + 11, h - 26, VERIFY_BLUE);
    }
}

// What goes on once the stream is on the card, until the question: the
// bar is full by then and says nothing more.
const char* Finish_Line(int phase) {
    switch (phase) {
    case JOB_CHECK: return "Checking what was written";
    case JOB_COMMIT: return "Writing the image's start to the card";
    case JOB_HEAD: return "Reading the image's start back";
    default: return nullptr;
    }
}

// The line left of the trough at the note's place; a long one starts
// further left rather than run into the trough.
void Note_Paint(Screen* screen, const Layout& l, int t, const char* note) {
    int x = std::min(l.width - 300, t - 13 - NOTE_GAP - Font_TextWidth(screen->font, note));
    Screen_Text(screen, -1, x, l.height - 70, "%s", note);
}

void Progress_Paint(Installer* installer, const Layout& l) {
    Screen* screen = installer->screen;
    int w = l.width, h = l.height;
    Screen_Image(screen, -1, installer->tipPictures[installer->animFrame], 0, l.header);
    int t = w - (1225 * w) / 20000;
    Screen_FillRect(screen, t - 13, l.header + 24, t + 13, h - 24, BLACK);
    if (installer->verifying) {
        Verify_Paint(installer, l, t);
        return;
    }
    // what the bar cannot show yet: what is awaited, what has come
    const char* finishing = Finish_Line(installer->jobPhase);
    if (finishing) Note_Paint(screen, l, t, finishing);
    else if (installer->progressNote[0]) Note_Paint(screen, l, t, installer->progressNote);
    if (installer->writtenBytes != 0) {
        if (installer->etaSeconds != ETA_NONE) Estimate_Paint(screen, l, installer->etaSeconds);
        // Whole mebibytes; a total below 1 MiB would divide by zero. A count
        // past the total (a size probe that was off) fills the bar, no more.
        bool weighed = installer->barTotal != 0;
        uint64_t totalMiB = (weighed ? installer->barTotal : installer->totalBytes) >> 20;
        if (totalMiB != 0) {
            uint64_t span = uint64_t(h - 52 - l.header);
            uint64_t writtenMiB = std::min((weighed ? installer->barDone : installer->writtenBytes) >> 20, totalMiB);
            int f = int(writtenMiB * span / totalMiB);
            Screen_FillRect(screen, t - 11, h - 26 - f, t + 11, h - 26, PROGRESS_GREEN);
        }
        // all of the stream is in (the download has ended, or the writer has
        // it all), and the writer still has it to put on the card
        bool allIn = installer->downloadDone || installer->writtenBytes >= installer->totalBytes;
        if (allIn && installer->writerBusy) {
            Screen_Message2(screen, "Download complete. Please wait while", "files are written out to devkit.");
        }
    }
}

void TakeOutCard_Paint(Installer* installer, const Layout& l) {
    Screen* screen = installer->screen;
    Screen_Image(screen, -1, installer->tipPictures[installer->animFrame], 0, l.header);
    Screen_Message(screen, "Please take out the SD card.");
}

// The row of a waiting picture's top: centred below the header.
int Waiting_Top(const Layout& l, const Surface* picture) {
    return l.header + (l.height - l.header - picture->height) / 2;
}

// The waiting picture centred below the header; one wider than the frame
// hangs from the right edge instead. Returns the row below it.
int Waiting_Paint(Installer* installer, const Layout& l, const Surface* picture) {
    int x = (l.width - picture->width) / 2;
    if (x < 0) x = -1;
    int y = Waiting_Top(l, picture);
    Screen_Image(installer->screen, -1, picture, x, y);
    return y + picture->height;
}

// What a waiting screen waits for, centred under its picture.
void WaitLine_Paint(Installer* installer, const Layout& l, int below, const char* line) {
    Screen_TextCentered(installer->screen, -1, l.width / 2, below + CARD_WAIT_GAP, "%s", line);
}

// The picture alone does not say what the installer waits for.
void CardWait_Paint(Installer* installer, const Layout& l) {
    int below = Waiting_Paint(installer, l, installer->cardPictures[installer->animFrame]);
    WaitLine_Paint(installer, l, below, "Waiting for an SD card in the slot");
}

int NetworkWait_Paint(Installer* installer, const Layout& l) {
    int below = Waiting_Paint(installer, l, installer->lanPictures[installer->animFrame]);
    Screen* screen = installer->screen;
    int cx = l.width - 50;
    Screen_TextCentered(screen, -1, cx, l.height - 52, "Waiting for");
    Screen_TextCentered(screen, -1, cx, l.height - 34, "connection");
    Screen_TextCentered(screen, -1, cx, l.height - 16, "to internet");
    return below;
}

// A broken download waits to be fetched again: the network's animation only
// while the network is down; the wait's line where the card wait has its
// own, under the picture or where the card's picture would end.
void BreakWait_Paint(Installer* installer, const Layout& l) {
    const Surface* card = installer->cardPictures[installer->animFrame];
    int below = Update_Check(installer) ? Waiting_Top(l, card) + card->height : NetworkWait_Paint(installer, l);
    if (installer->progressNote[0]) WaitLine_Paint(installer, l, below, installer->progressNote);
}

void Crosshair_Paint(Screen* screen) {
    DisplayWindow* window = screen->window;
    uint32_t colour = window->keyState[1] ? RED : BLACK;
    int32_t position = DisplayWindow_PointerPosition(window);
    int x = position >> 16;
    int y = position & 0xFFFF;
    int w = screen->target->width;
    int h = screen->target->height;
    int x1 = x > 11 ? x - 12 : 0;
    int x2 = x + 11 < w - 1 ? x + 12 : w - 1;
    int y1 = y > 11 ? y - 12 : 0;
    int y2 = y + 11 < h - 1 ? y + 12 : h - 1;
    Screen_Line(screen, x1, y, x2, y, colour);
    Screen_Line(screen, x, y1, x, y2, colour);
}

}  // namespace

void MainScreen_Paint(Installer* installer) {
    Screen* screen = installer->screen;
    Layout l = Layout_Of(screen->target);
    Header_Paint(installer, l);
    View view = State_Info(installer->state)->view;
    bool breakWait = view == VIEW_PROGRESS && installer->jobPhase == JOB_WAITING;
    switch (view) {
    case VIEW_MENU: Menu_Paint(installer, l); break;
    case VIEW_PROGRESS: breakWait ? BreakWait_Paint(installer, l) : Progress_Paint(installer, l); break;
    case VIEW_TAKE_OUT_CARD: TakeOutCard_Paint(installer, l); break;
    case VIEW_WAIT_NETWORK: NetworkWait_Paint(installer, l); break;
    case VIEW_WAIT_CARD: CardWait_Paint(installer, l); break;
    case VIEW_UPDATING:
        Menu_Paint(installer, l);
        Screen_Message(screen, "Updating software, please stand by!");
        break;
    case VIEW_HEADER: break;
    }
    Crosshair_Paint(screen);
}

// The card in the slot against the one the job wrote (job/cardcheck.h).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "job/cardcheck.h"

namespace {

// Reads the card's size and sysfs ids, compares them with a record taken earlier and picks the
// words for the result. Card_Identity has to fill that record before Card_Now can use it; Card_Now
// gathers the present state and leaves the decision to Card_Judge, which touches no device. An id
// that cannot be read becomes an empty string.
void Card_ReadId(const char* name, char* text, size_t size) {
    char path[128];
    snprintf(path, sizeof path, "/sys/block/%s/device/%s", strrchr(CARD_DEVICE, '/') + 1, name);
    text[0] = 0;
    FILE* f = fopen(path, "re");
    if (!f) return;
    if (!fgets(text, int(size), f)) text[0] = 0;
    text[strcspn(text, "\n")] = 0;
    fclose(f);
}

}  // namespace

void Card_Identity(CardIdentity* id) {
    id->size = Card_Size();
    Card_ReadId("serial", id->serial, sizeof id->serial);
    Card_ReadId("cid", id->cid, sizeof id->cid);
}

// Presence comes first, since the other values mean nothing without a card. An id missing on both
// sides compares equal and tells nothing apart. With grows, 1000 bytes then 5000 is the same card,
// 900 another.
CardSeen Card_Judge(const CardIdentity* written, const CardIdentity* now, bool present, bool grows) {
    if (!present) return CARD_GONE;
    bool sized = now->size == written->size || (grows && now->size > written->size);
    if (!sized || strcmp(now->serial, written->serial) != 0 || strcmp(now->cid, written->cid) != 0) return CARD_OTHER;
    return CARD_SAME;
}

CardSeen Card_Now(const CardIdentity* written) {
    CardIdentity now;
    Card_Identity(&now);
    struct stat st;
    bool grows = stat(CARD_DEVICE, &st) == 0 && S_ISREG(st.st_mode);
    return Card_Judge(written, &now, Card_Present() != 0, grows);
}

// GONE is indexed by CardMoment, so its entries must keep that enum's order.
const char* Card_Text(CardSeen seen, CardMoment moment) {
    static const char* const GONE[] = {
        "The card was taken out after the write, before the install had finished. Put it back and install again.",
        "The card was taken out while it was read back. Put it back and install again.",
        "The card was taken out as the image's start was written. Put it back and install again.",
    };
    if (seen == CARD_SAME) return nullptr;
    return seen == CARD_OTHER ? CARD_OTHER_TEXT : GONE[moment];
}

void Card_InUseText(const char* source, const char* point, char* message, size_t size) {
    if (strcmp(point, "/") == 0) {
        snprintf(message, size, "The board runs from its CARD_DEVICE. Build the installer for the card slot. (%s holds /)",
                 CARD_DEVICE);
        return;
    }
    snprintf(message, size, "The card is in use. Restart the board and try again. (%s on %s)", source, point);
}

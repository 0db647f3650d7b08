// The card in the slot against the one the job wrote: a job never wipes,
// reads back or calls done a card it did not write. The judgement is a pure
// function of what the card says now; Card_Now gathers that.
#pragma once

#include <cstddef>

#include "job/job.h"

// What tells one card from another: its size and, where the kernel has
// them, its serial number and CID.
void Card_Identity(CardIdentity* id);

enum CardSeen {
    CARD_SAME,   // the card written, or one the job cannot tell from it
    CARD_GONE,   // no card in the slot
    CARD_OTHER,  // another card
};

// written: taken at the start; now: the slot's now (present: it opens).
// A card that is a plain file (the simulator's, an image) grows as it is
// written (grows), so only a smaller one is another.
CardSeen Card_Judge(const CardIdentity* written, const CardIdentity* now, bool present, bool grows);
// The same for the card in the slot now.
CardSeen Card_Now(const CardIdentity* written);

// The moments the card is looked at, each with its own words for a card
// that is gone.
enum CardMoment {
    CARD_BEFORE_READBACK,  // the stream is on the card; the read-back (or the commit) follows
    CARD_AFTER_READBACK,   // read back; the image's start is written next
    CARD_AFTER_COMMIT,     // the image's start written; read back next
};
// The text for a card that is not the one written at that moment; null for
// the same card.
const char* Card_Text(CardSeen seen, CardMoment moment);

constexpr const char* CARD_OTHER_TEXT =
    "This is not the card that was written. Put that card back, or start again.";

// The text for a card that cannot be written because a mount of it (source
// on point) is in use: the board's own root on it is no card to install on.
void Card_InUseText(const char* source, const char* point, char* message, size_t size);

// The card the job writes (card.cpp): whether it is there, its size, and
// what tells it from another put in its place.
#pragma once

#include <cstdint>

// What tells the card written from another put in its place.
struct CardIdentity {
    uint64_t size;
    char serial[32];  // "" where the kernel gives none
    char cid[48];
};

// The card.
int Card_Present();
// The card's size in bytes (a block device's, or the file's); 0 when unknown.
uint64_t Card_Size();
// Zeroes the first MiB of the image at 8 MiB, so that a card that did not
// keep the image never boots half of it. 0 when done.
int Card_MakeUnbootable();

// The card's read-back after the write (verify.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

struct BlockMap;
struct CardVerify;

// Card verifier: reads [8 MiB, 8 MiB + bytes) of the card back, past the page
// cache, and compares it with the digests the writer took of the stream
// (digestPath: "BYTES HEX" for the whole stream, then one line per whole
// 4 MiB). The image's first bytes are taken from headPath, the writer's held
// ones, since the card has them only after the commit. Null with a message.
// now is the time of the step that starts it (the card's silence is
// reckoned from it).
CardVerify* Verify_Start(const char* digestPath, const char* headPath, uint64_t bytes, double now, char* message,
                         size_t size);
// The card's first bytes at 8 MiB against headPath, after the commit.
CardVerify* Verify_StartHead(const char* headPath, double now, char* message, size_t size);
// The step at now, hashing until clock() has moved on by seconds (the one
// real-time budget), without waiting on the card: 0 while there is more, 1
// when the card holds the stream, -1 with the text to show. A card that
// gives no piece for READ_LIMIT of the steps' times has stopped answering.
int Verify_Step(CardVerify* verify, double now, double (*clock)(), double seconds, char* message, size_t size);
// Bytes compared so far.
uint64_t Verify_Done(const CardVerify* verify);
// The steps' clock moved on by held seconds in which the verifier was not
// stepped (a paused job): no silence of the card's.
void Verify_Shift(CardVerify* verify, double held);
void Verify_Free(CardVerify* verify);
// The stream's SHA-256 as the writer recorded it; 0 when there is none.
int Stream_Digest(const char* digestPath, char hex[65]);

// The read-back of a card written by a block map: only the mapped ranges,
// each against the map's digest; the first bytes again from headPath.
CardVerify* Verify_StartMapped(const struct BlockMap* map, const char* headPath, double now, char* message,
                               size_t size);

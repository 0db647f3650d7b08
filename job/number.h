// Decimal numbers from outside: counts in files, offsets on command lines,
// a map's fields, the xz index reader's state (number.cpp). One parser, so
// that all of them refuse the same signs, blanks and overflows.
#pragma once

#include <cstddef>
#include <cstdint>

// Decimal digits from text up to end (or a NUL before it): the position
// behind them, with their value in *value; null for no digit at text or a
// value past 2^64 - 1. Nothing else is taken: no sign, blank or hex.
const char* Decimal_Read(const char* text, const char* end, uint64_t* value);
// The same up to the first non-digit of a terminated text.
const char* Decimal_ReadText(const char* text, uint64_t* value);
// A whole text of decimal digits, at most 2^64 - 1 (strtoull alone would take
// "-1" as 2^64 - 1 and " 5" or "+5" as numbers).
bool Number_Parse(const char* text, uint64_t* value);

// A byte count at the start of text (a count file, the size probe's output):
// leading blanks, decimal digits, then a line end, blank or the end of text.
// 1 with the value in *bytes; 0 for no digits, a sign, garbage behind the
// digits, or a number past 64 bits: such a count is unknown, never a size.
int Bytes_Parse(const char* text, uint64_t* bytes);

// Decimal numbers from outside: counts in files, offsets on command lines,
// a map's fields (number.cpp). One parser, so that all of them refuse the same
// signs, blanks and overflows.
#pragma once

#include <cstddef>
#include <cstdint>

// A byte count at the start of text (a count file, the size probe's output):
// leading blanks, decimal digits, then a line end, blank or the end of text.
// 1 with the value in *bytes; 0 for no digits, a sign, garbage behind the
// digits, or a number past 64 bits: such a count is unknown, never a size.
int Bytes_Parse(const char* text, uint64_t* bytes);

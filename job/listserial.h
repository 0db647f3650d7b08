// The highest serial of a signed list the board has accepted (listserial.cpp).
#pragma once

#include <cstddef>

// Serials are decimal, at most 20 digits; compared as numbers.
constexpr int SERIAL_DIGITS = 20;
int Serial_Compare(const char* a, const char* b);
// 1 for 1 to SERIAL_DIGITS decimal digits.
bool Serial_Valid(const char* text, size_t length);

enum ListSerialState {
    LISTSERIAL_FRESH,    // no record: the board starts from the build's minimum
    LISTSERIAL_KEPT,     // the record's serial
    LISTSERIAL_DAMAGED,  // a record that holds no serial
    LISTSERIAL_UNSAFE,   // a record others could have changed: its file or its
                         // directory not ours, or writable by group or others
};
// The kept serial into serial: the record's, or minimum (null: "0") for a
// board with none.
ListSerialState ListSerial_Read(const char* path, const char* minimum, char serial[24]);
// Keeps serial in path, atomically and readable by root only (its directory
// made when missing): 0, or -1 with errno.
int ListSerial_Store(const char* path, const char* serial);

// The highest serial of a signed list the board has accepted (listserial.cpp).
#pragma once


// Serials are decimal, at most 20 digits; compared as numbers.
constexpr int SERIAL_DIGITS = 20;
int Serial_Compare(const char* a, const char* b);
// The kept serial into serial ("0" when there is no file): 0, or -1 for a
// file that is there but holds no serial.
int ListSerial_Read(const char* path, char serial[24]);
// Keeps serial in path, atomically and readable by root only (its directory
// made when missing): 0, or -1 with errno.
int ListSerial_Store(const char* path, const char* serial);

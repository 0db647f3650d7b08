// The simulated card from a test inside sim/sandbox: a pattern no image or
// job writes, put over a range of the card, and the card read back, so that a
// write that should not have happened (or did not land) shows.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "job/values.h"

// The pattern's byte at card position at; it changes within every 4 KiB and
// has no 4 KiB of zeros.
inline char Card_PatternAt(uint64_t at) { return char((uint32_t(at) * 2654435761u) >> 13); }

// What Card_Fill writes at [from, from + bytes).
inline std::string Card_Pattern(uint64_t from, uint64_t bytes) {
    std::string text(bytes, '\0');
    for (uint64_t i = 0; i < bytes; i++) text[i] = Card_PatternAt(from + i);
    return text;
}

// The pattern over [from, from + bytes) of the card, synced; false when the
// card would not take it.
inline bool Card_Fill(uint64_t from, uint64_t bytes) {
    int fd = open(CARD_DEVICE, O_WRONLY | O_CLOEXEC);  // no O_TRUNC: a file card keeps its size
    if (fd < 0) return false;
    const uint64_t piece = 1 << 20;
    bool ok = true;
    for (uint64_t at = 0; ok && at < bytes; at += piece) {
        std::string part = Card_Pattern(from + at, bytes - at < piece ? bytes - at : piece);
        ok = pwrite(fd, part.data(), part.size(), off_t(from + at)) == ssize_t(part.size());
    }
    ok = fsync(fd) == 0 && ok;
    close(fd);
    return ok;
}

// What the card holds at [from, from + bytes), read past the page cache; ""
// when it holds less.
inline std::string Card_Read(uint64_t from, uint64_t bytes) {
    int fd = open(CARD_DEVICE, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    std::string data(bytes, '\0');
    uint64_t got = 0;
    while (got < bytes) {
        ssize_t n = pread(fd, data.data() + got, bytes - got, off_t(from + got));
        if (n <= 0) break;
        got += uint64_t(n);
    }
    close(fd);
    return got == bytes ? data : "";
}

// Editing block maps in tests: a map changed for one fault is sealed again,
// as bmaptool create would seal it, so that it fails for that fault and not
// for its checksum.
#pragma once

#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

inline std::string Hex_Of(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    char hex[65];
    for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

// The map's checksum: the file's SHA-256 with the checksum's digits as zeros.
inline std::string Map_Seal(std::string text) {
    size_t at = text.find("<BmapFileChecksum>");
    if (at == std::string::npos) return text;
    at += strlen("<BmapFileChecksum>");
    while (at < text.size() && text[at] == ' ') at++;
    if (at + 64 > text.size()) return text;
    text.replace(at, 64, std::string(64, '0'));
    text.replace(at, 64, Hex_Of(text));
    return text;
}

inline std::string Text_Replace(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

inline std::string Text_ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

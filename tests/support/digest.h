// SHA-256 of bytes in the tests, as the lists and the writer print it.
#pragma once

#include <openssl/sha.h>

#include <cstdio>
#include <string>

// Lower-case hex of the data's SHA-256.
inline std::string Hex_Of(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    char hex[2 * SHA256_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

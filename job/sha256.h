// SHA-256 digests as the house writes them: 64 lower-case hex digits (the
// block map's, the lists', the digest files'), from OpenSSL's (sha256.cpp).
#pragma once

#include <openssl/evp.h>

#include <cstddef>

constexpr int SHA256_HEX_SIZE = 65;  // the digits and a terminator

// The 32 bytes of a digest as hex.
void Sha256_Hex(const unsigned char* digest, char hex[SHA256_HEX_SIZE]);
// The digest of a block of bytes: false when OpenSSL fails.
bool Sha256_Bytes(const void* data, size_t length, char hex[SHA256_HEX_SIZE]);
// A running digest ended: false when OpenSSL fails or it is not a SHA-256.
bool Sha256_End(EVP_MD_CTX* context, char hex[SHA256_HEX_SIZE]);
// What a running digest gives so far, through scratch; context goes on.
bool Sha256_Peek(EVP_MD_CTX* context, EVP_MD_CTX* scratch, char hex[SHA256_HEX_SIZE]);
// The hex of a digest: 64 lower-case hex digits at text.
bool Sha256_IsHex(const char* text);

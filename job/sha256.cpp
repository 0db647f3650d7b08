// SHA-256 digests in hex.
#include "job/sha256.h"

// Each byte gives two digits, its high four bits first: 0xa7 becomes "a7". The 32 bytes fill
// hex[0] to hex[63], and the terminator takes hex[64].
void Sha256_Hex(const unsigned char* digest, char hex[SHA256_HEX_SIZE]) {
    static const char DIGITS[] = "0123456789abcdef";
    for (int i = 0; i < 32; i++) {
        hex[2 * i] = DIGITS[digest[i] >> 4];
        hex[2 * i + 1] = DIGITS[digest[i] & 15];
    }
    hex[64] = 0;
}

bool Sha256_Bytes(const void* data, size_t length, char hex[SHA256_HEX_SIZE]) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // hex is written only on success, so on false it keeps what the caller had there.
    if (EVP_Digest(data, length, digest, &n, EVP_sha256(), nullptr) != 1 || n != 32) return false;
    Sha256_Hex(digest, hex);
    return true;
}

bool Sha256_End(EVP_MD_CTX* context, char hex[SHA256_HEX_SIZE]) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(context, digest, &n) != 1 || n != 32) return false;
    Sha256_Hex(digest, hex);
    return true;
}

// Finalising ends a context, so the copy in scratch is finalised instead and context can take more
// data. Whatever scratch held is replaced.
bool Sha256_Peek(EVP_MD_CTX* context, EVP_MD_CTX* scratch, char hex[SHA256_HEX_SIZE]) {
    return EVP_MD_CTX_copy_ex(scratch, context) == 1 && Sha256_End(scratch, hex);
}

// A shorter string fails at its terminator, before anything past it is read. What follows the 64th
// digit is not looked at.
bool Sha256_IsHex(const char* text) {
    for (int i = 0; i < 64; i++)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
    return true;
}

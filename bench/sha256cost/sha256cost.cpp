// Hashes MIB mebibytes of a fixed pattern with one library's SHA-256, in
// 128 KiB calls as swallow and the card verifier make them, and prints the
// digest. bench/sha256-cost.sh counts the instructions of two sizes under
// qemu-arm and divides the difference by the bytes between them.
//   sha256cost sodium|openssl MIB
#include <openssl/evp.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: sha256cost sodium|openssl MIB\n");
        return 2;
    }
    bool sodium = strcmp(argv[1], "sodium") == 0;
    long mib = strtol(argv[2], nullptr, 10);
    std::vector<unsigned char> chunk(128 << 10);
    for (size_t i = 0; i < chunk.size(); i++) chunk[i] = (unsigned char)(i * 2654435761u >> 13);
    unsigned char digest[32];
    long calls = mib * 8;
    if (sodium) {
        if (sodium_init() < 0) return 1;
        crypto_hash_sha256_state state;
        crypto_hash_sha256_init(&state);
        for (long i = 0; i < calls; i++) crypto_hash_sha256_update(&state, chunk.data(), chunk.size());
        crypto_hash_sha256_final(&state, digest);
    } else {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        for (long i = 0; i < calls; i++) EVP_DigestUpdate(ctx, chunk.data(), chunk.size());
        EVP_DigestFinal_ex(ctx, digest, nullptr);
        EVP_MD_CTX_free(ctx);
    }
    for (unsigned char b : digest) printf("%02x", b);
    printf("\n");
    return 0;
}

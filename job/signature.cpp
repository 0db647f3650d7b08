// Detached minisign signatures, checked in-process with libsodium before an
// update archive is unpacked.
//
// Public key line (base64): "Ed" | key id (8) | Ed25519 public key (32).
// Signature file, four lines:
//   untrusted comment: ...
//   base64 of  alg (2: "ED" BLAKE2b-512 prehash, "Ed" legacy) | key id (8) | signature (64)
//   trusted comment: ...
//   base64 of  Ed25519 signature over (signature | trusted comment text)
// The trusted comment must carry "file:NAME" for the archive's own name, so a
// signed archive of one version cannot be passed off as another.
#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/darray.h"
#include "job/signature.h"

namespace {

constexpr size_t KEY_ID_BYTES = 8;
// With libsodium's 32-byte public keys and 64-byte signatures these come to 2 + 8 + 32 = 42 and 2
// + 8 + 64 = 74 bytes.
constexpr size_t PUBLIC_KEY_BYTES = 2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES;
constexpr size_t SIGNATURE_BYTES = 2 + KEY_ID_BYTES + crypto_sign_BYTES;
constexpr long MAX_SIGNATURE_FILE = 4096;
constexpr long MAX_LEGACY_FILE = 256L << 20;  // legacy signatures need the whole file in memory

// True only when text decodes to exactly size bytes. Given an end pointer, libsodium stops at the
// first character it cannot use without failing, so the last line checks that the whole text was
// consumed.
bool Base64_Decode(const std::string& text, unsigned char* out, size_t size) {
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out, size, text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    return length == size && end == text.data() + text.size();
}

// Copies the bytes into the caller's vector and frees the read buffer here, so no caller has a
// buffer to release.
bool File_Read(const char* path, long limit, std::vector<unsigned char>* data) {
    size_t length = 0;
    char* text = File_ReadAll(path, size_t(limit), &length);
    if (!text) return false;
    data->assign(text, text + length);
    Memory_Free(text);
    return true;
}

// Hashes in 64 KiB chunks, so memory use does not grow with the archive. fread gives 0 at the end
// and on an error alike; ferror tells them apart, and on false the hash must not be used.
bool File_Blake2b(const char* path, unsigned char hash[crypto_generichash_BYTES_MAX]) {
    FILE* file = fopen(path, "rb");
    if (!file) return false;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    unsigned char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) crypto_generichash_update(&state, chunk, got);
    bool ok = !ferror(file);
    fclose(file);
    crypto_generichash_final(&state, hash, crypto_generichash_BYTES_MAX);
    return ok;
}

std::string Line_Strip(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

// Compares whole words split at spaces and tabs: "file:a.xz" does not match the word
// "file:a.xz.old", and a fileName holding a space can never match. Doubled separators only give
// empty words, which differ from wanted.
bool Comment_NamesFile(const std::string& comment, const char* fileName) {
    const std::string wanted = std::string("file:") + fileName;
    size_t start = 0;
    while (start <= comment.size()) {
        size_t end = comment.find_first_of("\t ", start);
        if (end == std::string::npos) end = comment.size();
        if (comment.compare(start, end - start, wanted) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

int Signature_Verify(const char* publicKeyLine, const char* filePath, const char* signaturePath,
                     const char* fileName) {
    return Signature_VerifyComment(publicKeyLine, filePath, signaturePath, fileName, nullptr, 0);
}

// Returns 0 only when every check has passed, else -1. commentOut is emptied first and filled
// last, so after a failure it holds no comment text; a comment longer than size - 1 is cut.
int Signature_VerifyComment(const char* publicKeyLine, const char* filePath, const char* signaturePath,
                            const char* fileName, char* commentOut, size_t size) {
    if (commentOut && size) commentOut[0] = 0;
    // sodium_init gives 1 when the library is already initialised, so only a negative result is a
    // failure.
    if (!publicKeyLine || !*publicKeyLine || sodium_init() < 0) return -1;

    std::array<unsigned char, PUBLIC_KEY_BYTES> key{};
    if (!Base64_Decode(publicKeyLine, key.data(), key.size()) || key[0] != 'E' || key[1] != 'd') return -1;

    std::vector<unsigned char> raw;
    if (!File_Read(signaturePath, MAX_SIGNATURE_FILE, &raw)) return -1;
    std::string text(raw.begin(), raw.end());
    std::vector<std::string> lines;
    // Takes the first four lines and ignores the rest. A last line without a newline ends at the
    // text's end, which puts start past it and stops the loop.
    for (size_t start = 0; start < text.size() && lines.size() < 4;) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(Line_Strip(text.substr(start, end - start)));
        start = end + 1;
    }
    const std::string trustedPrefix = "trusted comment: ";
    // rfind with position 0 can match only at the line's start, so this is a prefix test.
    if (lines.size() < 4 || lines[0].rfind("untrusted comment: ", 0) != 0 ||
        lines[2].rfind(trustedPrefix, 0) != 0)
        return -1;

    std::array<unsigned char, SIGNATURE_BYTES> signature{};
    std::array<unsigned char, crypto_sign_BYTES> globalSignature{};
    if (!Base64_Decode(lines[1], signature.data(), signature.size()) ||
        !Base64_Decode(lines[3], globalSignature.data(), globalSignature.size()))
        return -1;
    // The key id sits at bytes 2 to 9 of both blobs. The two algorithm bytes before it are left
    // out of the comparison, as a prehashed signature has "ED" where the key has "Ed".
    if (memcmp(signature.data() + 2, key.data() + 2, KEY_ID_BYTES) != 0) return -1;

    const unsigned char* publicKey = key.data() + 2 + KEY_ID_BYTES;
    const unsigned char* fileSignature = signature.data() + 2 + KEY_ID_BYTES;
    // Only the case of the second letter decides what the signature covers: the file's 64-byte
    // hash or its raw bytes.
    bool prehashed = signature[0] == 'E' && signature[1] == 'D';
    bool legacy = signature[0] == 'E' && signature[1] == 'd';
    if (prehashed) {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        if (!File_Blake2b(filePath, hash) ||
            crypto_sign_verify_detached(fileSignature, hash, sizeof hash, publicKey) != 0)
            return -1;
    } else if (legacy) {
        // The one-shot verify call needs the message in one piece, so the file is loaded whole.
        std::vector<unsigned char> data;
        if (!File_Read(filePath, MAX_LEGACY_FILE, &data) ||
            crypto_sign_verify_detached(fileSignature, data.data(), data.size(), publicKey) != 0)
            return -1;
    } else {
        return -1;
    }

    std::string comment = lines[2].substr(trustedPrefix.size());
    // The second signature covers the 64 raw signature bytes followed by the comment without its
    // prefix: a 20-character comment makes an 84-byte message. This ties the comment to this
    // file's signature, so one taken from another signature file fails.
    std::vector<unsigned char> signed_(fileSignature, fileSignature + crypto_sign_BYTES);
    signed_.insert(signed_.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(globalSignature.data(), signed_.data(), signed_.size(), publicKey) != 0)
        return -1;
    // The name is looked for only after the comment's signature has verified, so an altered
    // comment never gets as far as this match.
    if (!Comment_NamesFile(comment, fileName)) return -1;
    if (commentOut && size) snprintf(commentOut, size, "%s", comment.c_str());
    return 0;
}

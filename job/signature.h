// minisign signatures, checked with the build's key (signature.cpp).
#pragma once

#include <cstddef>

// 0 when signaturePath is a valid minisign signature of filePath by the key
// (base64 public-key line) whose trusted comment names fileName; else -1.
int Signature_Verify(const char* publicKeyLine, const char* filePath, const char* signaturePath,
                     const char* fileName);
// The same, with the trusted comment into comment (cut to size).
int Signature_VerifyComment(const char* publicKeyLine, const char* filePath, const char* signaturePath,
                            const char* fileName, char* comment, size_t size);

// The digest files our board programs leave in the job's directory for the
// job: the writer's of the image it wrote (the whole stream's line, then one
// per whole MARK_BYTES prefix) and devkit-digest's of the archive as served
// (one line). Each line is "BYTES HEX": the SHA-256 of the stream's first
// BYTES bytes (digestfile.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t DIGEST_LINE_SIZE = 20 + 1 + 64 + 1 + 1;  // digits, blank, hex, line feed, NUL

// The line for bytes and hex (with its line feed) into line: its length.
int DigestFile_Line(char line[DIGEST_LINE_SIZE], uint64_t bytes, const char* hex);
// One line, from line to end (its line feed, or the text's end): true with
// its count and hex.
bool DigestFile_Read(const char* line, const char* end, uint64_t* bytes, char hex[65]);
// The first line of a terminated text, the whole stream's: true with its
// count and hex, and in *rest the next line's start.
bool DigestFile_First(const char* text, uint64_t* bytes, char hex[65], const char** rest);

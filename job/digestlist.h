// The signed digest list (SHA256SUMS) beside the images: its lines
// (digestline.cpp, a parser linked by the fuzzers too), its check for an
// install and the stream against it (digestlist.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// The longest file name a list line can carry.
constexpr size_t LIST_NAME_LIMIT = 255;

// What a signed list says of one image, in lower-case hex ("" for none): the
// archive's SHA-256 as served, and the decoded image's as written.
struct ListCheck {
    char archive[65];
    char image[65];
    char serial[24];  // the list's serial, "0" for a list bound to none
    int either;       // archive and image hold one line that may be either's
                      // (NAME.xz alone in an unbound list, as sha256sum *.xz
                      // makes it): one of them matching is enough
};

// The digest for name in a sha256sum-format list (lower-case hex into hex);
// 1 found, 0 no line for name, -1 a list that is not one (two lines for the
// name that disagree, a NUL byte) or a name no line can carry. Lines of any
// other form, long ones too, are passed over.
int DigestList_Find(const char* text, size_t length, const char* name, char hex[65]);

// Where a list is for, and what the board has seen before.
struct ListPlace {
    const char* serverPath;  // the board's image directory, "/software/BOARD/TARGET-SET/"
    const char* archiveName;
    const char* serialPath;  // the highest serial accepted so far (LIST_SERIAL_FILE)
    const char* minSerial;   // what a board with none kept starts from (MIN_LIST_SERIAL)
    uint64_t imageSize = 0;  // the decoded image's, as the size probe said; 0 unknown
};

// What the job tells when no list is beside the image (NAME.xz without
// SHA256SUMS) and one is required.
constexpr const char* LIST_ABSENT =
    "This image has no signed checksum list. Ask its publisher for one. (no SHA256SUMS beside it)";
// An image without a list: 0 when it may be installed unchecked, -1 with the
// text to show when a list is required, or the board has kept a serial (a
// list once taken cannot be dropped by answering 404), or its record of
// lists cannot be taken.
int DigestList_Absent(const ListPlace* place, int requireSigned, char* message, size_t size);

// The fetched list checked: signed by the key, for this directory, not older
// than the last one accepted, naming the image, able to match it
// (DigestList_NeverMatches). 0 with its digests in check (a newer serial is
// then kept in serialPath), -1 with the text to show.
int DigestList_Verify(const char* publicKey, const char* listPath, const char* signaturePath,
                      const ListPlace* place, ListCheck* check, char* message, size_t size);
// A list that can never match this image, told before anything is written
// and before its serial is kept: -1 with the text for its publisher when a
// digest the stream must match is SHA-256 of nothing (what sha256sum gives
// for an archive still empty when the list was made): the archive's, as no
// xz archive is empty; the image's once its size (imageSize, 0 unknown) says
// it is not empty; a line that may be either's only when both readings
// cannot match. 0 otherwise.
int DigestList_NeverMatches(const ListCheck* check, const char* archiveName, uint64_t imageSize, char* message,
                            size_t size);
// The stream against the list, from the digests the job directory holds
// (the digest stage's of the archive, the writer's of the image): 0 when
// every digest the list gives matches, -1 with the text to show.
int DigestList_Match(const ListCheck* check, const char* dir, const char* archiveName, char* message,
                     size_t size);

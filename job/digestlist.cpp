// The digest-list check. Beside the images the server may publish SHA256SUMS
// in sha256sum's format and SHA256SUMS.minisig, signed with the build's key
// (UPDATE_PUBLIC_KEY, checked by the same verifier as the update; its trusted
// comment must name file:SHA256SUMS). Before anything is written the job
// fetches the list into its directory, capped in size and time (job.cpp);
// here it is verified, its binding checked and the image's lines found; the
// job compares them with the stream's digests (DigestList_Match).
//
// Two forms, told apart by the trusted comment alone:
// - bound (dir:DIR serial:N, as tools/publish-images signs): lines mean what
//   sha256sum writes, NAME.xz the archive as served and NAME the decoded
//   image; only where the two carry one digest (publish-images --form
//   decoded, for installers that read NAME.xz as the image) is it the
//   image's. The list must be for this board's directory and its serial not
//   below the highest accepted before.
// - unbound (neither word): a list made by hand (sha256sum *.xz, signed
//   with minisign's default comment) or in the form older installers read.
//   NAME is the decoded image; NAME.xz, where NAME has no line of its own,
//   is the archive as served or the decoded image, whichever matches (where
//   the archive was not seen whole, a resumed try, only the image can);
//   where both lines differ NAME.xz is the archive's. Its serial counts as
//   0, so once a bound list has been accepted an unbound one is refused
//   like any older list.
//
// A list that is there counts: a bad signature, a missing line or a list
// that cannot be read refuse the image, and so does one made before the
// archive was in place (an empty file's digest), before anything is written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/darray.h"
#include "job/digestfile.h"
#include "job/digestlist.h"
#include "job/listserial.h"
#include "job/signature.h"
#include "job/values.h"
#include "job/verify.h"

namespace {

int Refuse(char* message, size_t size, const char* text) {
    snprintf(message, size, "%s", text);
    return -1;
}

constexpr size_t COMMENT_SIZE = 4096;  // the whole signature file's cap

// What the trusted comment binds the list to.
struct Binding {
    char dir[512];
    char serial[24];  // "0" for a list bound to none
};

// dir: and serial: among the comment's blank-separated words; 1 for both,
// well-formed, 0 for neither, -1 for anything between.
int Binding_Parse(const char* comment, Binding* b) {
    *b = Binding{};
    int seenDir = 0, seenSerial = 0;
    for (const char* at = comment; *at;) {
        size_t length = strcspn(at, " \t");
        if (length > 4 && memcmp(at, "dir:", 4) == 0) {
            seenDir++;
            if (length - 4 < sizeof b->dir) snprintf(b->dir, sizeof b->dir, "%.*s", int(length - 4), at + 4);
        } else if (length > 7 && memcmp(at, "serial:", 7) == 0) {
            seenSerial++;
            if (Serial_Valid(at + 7, length - 7))
                snprintf(b->serial, sizeof b->serial, "%.*s", int(length - 7), at + 7);
        } else if ((length == 4 && memcmp(at, "dir:", 4) == 0) || (length == 7 && memcmp(at, "serial:", 7) == 0)) {
            return -1;
        }
        at += length;
        at += strspn(at, " \t");
    }
    if (seenDir == 0 && seenSerial == 0) {
        snprintf(b->serial, sizeof b->serial, "0");
        return 0;
    }
    bool dirGood = b->dir[0] == '/' && b->dir[strlen(b->dir) - 1] == '/';
    if (seenDir != 1 || seenSerial != 1 || !dirGood || !b->serial[0]) return -1;
    return 1;
}

// The image's name on the card side: the archive's without ".xz"; "" when
// the archive has no such name.
void Image_Name(const char* archiveName, char* name, size_t size) {
    size_t length = strlen(archiveName);
    if (length > 3 && strcmp(archiveName + length - 3, ".xz") == 0)
        snprintf(name, size, "%.*s", int(length - 3), archiveName);
    else
        name[0] = 0;
}

// The lines for the image as the form reads them: 1 some, 0 none, -1 a list
// that contradicts itself.
int Lines_Take(const char* text, size_t length, const char* archiveName, bool bound, ListCheck* check) {
    char archive[65] = "", image[65] = "", name[LIST_NAME_LIMIT + 1];
    int a = DigestList_Find(text, length, archiveName, archive);
    Image_Name(archiveName, name, sizeof name);
    int i = name[0] ? DigestList_Find(text, length, name, image) : 0;
    if (a < 0 || i < 0) return -1;
    bool same = a == 1 && i == 1 && strcmp(archive, image) == 0;
    if (!same && (bound || (a == 1 && i == 1))) {
        memcpy(check->archive, archive, sizeof archive);
        memcpy(check->image, image, sizeof image);
    } else if (!bound && a == 1 && i == 0) {
        memcpy(check->archive, archive, sizeof archive);
        memcpy(check->image, archive, sizeof image);
        check->either = 1;
    } else {
        memcpy(check->image, a == 1 ? archive : image, sizeof image);
    }
    return a == 1 || i == 1;
}

// The board's record of lists, with the serial it has kept (or the build's
// minimum) in kept; the text to show for one that cannot be taken.
ListSerialState Record_Read(const ListPlace* place, char kept[24], char* message, size_t size) {
    ListSerialState state = ListSerial_Read(place->serialPath, place->minSerial, kept);
    if (state == LISTSERIAL_DAMAGED)
        snprintf(message, size,
                 "The installer's record of checksum lists is damaged. Remove it and try again. (%.80s)",
                 place->serialPath);
    else if (state == LISTSERIAL_UNSAFE)
        snprintf(message, size,
                 "The installer's record of checksum lists could be changed by others. Have root remove it. (%.80s)",
                 place->serialPath);
    return state;
}

bool Record_Refused(ListSerialState state) { return state == LISTSERIAL_DAMAGED || state == LISTSERIAL_UNSAFE; }

}  // namespace

int DigestList_Absent(const ListPlace* place, int requireSigned, char* message, size_t size) {
    if (requireSigned) {
        snprintf(message, size, "%s", LIST_ABSENT);
        return -1;
    }
    char kept[24];
    ListSerialState state = Record_Read(place, kept, message, size);
    if (Record_Refused(state)) return -1;
    if (state != LISTSERIAL_KEPT) return 0;
    snprintf(message, size,
             "This image has no signed checksum list, but this board has taken signed lists. Ask its publisher. "
             "(serial %s kept)",
             kept);
    return -1;
}

int DigestList_Verify(const char* publicKey, const char* listPath, const char* signaturePath,
                      const ListPlace* place, ListCheck* check, char* message, size_t size) {
    *check = ListCheck{};
    static char comment[COMMENT_SIZE];
    if (Signature_VerifyComment(publicKey, listPath, signaturePath, JOB_LIST_FILE, comment, sizeof comment) != 0)
        return Refuse(message, size,
                      "The image's checksum list is not signed for this build. Ask its publisher. "
                      "(SHA256SUMS.minisig does not verify)");
    Binding binding;
    int bound = Binding_Parse(comment, &binding);
    if (bound < 0)
        return Refuse(message, size,
                      "The checksum list's signature names no valid directory and serial. Ask for a list signed "
                      "again.");
    if (bound && strcmp(binding.dir, place->serverPath) != 0) {
        snprintf(message, size, "The checksum list is for another board. Ask for this board's list. (dir:%.60s)",
                 binding.dir);
        return -1;
    }
    char kept[24];
    if (Record_Refused(Record_Read(place, kept, message, size))) return -1;
    if (Serial_Compare(binding.serial, kept) < 0) {
        snprintf(message, size,
                 "The checksum list is older than the last one. Ask for the newest list. (serial %s, the board's %s)",
                 binding.serial, kept);
        return -1;
    }
    size_t length = 0;
    char* text = File_ReadAll(listPath, LIST_LIMIT, &length);
    int found = text ? Lines_Take(text, length, place->archiveName, bound == 1, check) : -1;
    Memory_Free(text);
    if (found < 0)
        return Refuse(message, size, "The image's checksum list could not be read. Ask its publisher to check it. "
                                     "(SHA256SUMS is malformed)");
    if (found == 0) {
        snprintf(message, size, "The checksum list does not name this image. Ask its publisher to add it. "
                 "(no line for %s)", place->archiveName);
        return -1;
    }
    if (DigestList_NeverMatches(check, place->archiveName, place->imageSize, message, size) != 0) return -1;
    if (Serial_Compare(binding.serial, kept) > 0 && ListSerial_Store(place->serialPath, binding.serial) != 0) {
        snprintf(message, size,
                 "The installer could not record the checksum list. Restart the board and try again. (%s)",
                 strerror(errno));
        return -1;
    }
    snprintf(check->serial, sizeof check->serial, "%s", binding.serial);
    return 0;
}

int DigestList_NeverMatches(const ListCheck* check, const char* archiveName, uint64_t imageSize, char* message,
                            size_t size) {
    const char* const NOTHING = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    bool archive = strcmp(check->archive, NOTHING) == 0;
    bool image = imageSize != 0 && strcmp(check->image, NOTHING) == 0;
    // Match needs every digest it is given, or one of an either line
    if (check->either ? !(archive && image) : !(archive || image)) return 0;
    char name[LIST_NAME_LIMIT + 1];
    Image_Name(archiveName, name, sizeof name);
    snprintf(message, size,
             "The checksum list can never match this image. Ask its publisher to make it again once the image is in "
             "place. (an empty file's checksum for %.80s)",
             archive || !name[0] ? archiveName : name);
    return -1;
}

// The digest stage's line: 1 with the hex.
static bool Archive_Digest(const char* path, char hex[65]) {
    size_t length = 0;
    char* text = File_ReadAll(path, 128, &length);
    uint64_t bytes = 0;
    const char* rest = nullptr;
    bool ok = text && DigestFile_First(text, &bytes, hex, &rest);
    Memory_Free(text);
    return ok;
}

int DigestList_Match(const ListCheck* check, const char* dir, const char* archiveName, char* message,
                     size_t size) {
    const char* const ALTERED = "The image was altered: it does not match its signed checksum. Try again later.";
    char path[96], hex[65];
    if (check->either) {
        snprintf(path, sizeof path, "%s/%s", dir, JOB_ARCHIVE_FILE);
        if (check->archive[0] && Archive_Digest(path, hex) && strcmp(hex, check->archive) == 0) return 0;
        snprintf(path, sizeof path, "%s/%s", dir, JOB_DIGEST_FILE);
        if (Stream_Digest(path, hex) && strcmp(hex, check->image) == 0) return 0;
        snprintf(message, size, "%s (%s either way)", ALTERED, archiveName);
        return -1;
    }
    if (check->archive[0]) {
        snprintf(path, sizeof path, "%s/%s", dir, JOB_ARCHIVE_FILE);
        if (!Archive_Digest(path, hex)) {
            snprintf(message, size, "The download could not be checked against its signed checksum. Try again. "
                     "(no digest of %s)", archiveName);
            return -1;
        }
        if (strcmp(hex, check->archive) != 0) {
            snprintf(message, size, "%s (%s as served)", ALTERED, archiveName);
            return -1;
        }
    }
    if (check->image[0]) {
        snprintf(path, sizeof path, "%s/%s", dir, JOB_DIGEST_FILE);
        char name[LIST_NAME_LIMIT + 1];
        Image_Name(archiveName, name, sizeof name);
        if (!Stream_Digest(path, hex) || strcmp(hex, check->image) != 0) {
            snprintf(message, size, "%s (%s as written)", ALTERED, name[0] ? name : archiveName);
            return -1;
        }
    }
    return 0;
}

// The block map fetched beside the archive, checked before anything is
// written: vouched for by the signed list where there is one, whole and
// consistent (BlockMap_Parse), and for this image's size. A map that cannot
// be taken refuses the install; the card is then untouched.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/darray.h"
#include "job/digestlist.h"
#include "job/mapload.h"
#include "job/sha256.h"
#include "job/values.h"

namespace {

constexpr const char* NOTHING_WRITTEN = "so nothing was written. Tell the image's publisher.";

int Map_Refuse(char* message, size_t size, const char* what, const char* detail) {
    snprintf(message, size, "The image's block map %s, %s (%s)", what, NOTHING_WRITTEN, detail);
    return -1;
}

// 1 the list names the map with its digest, 0 it does not name it, -1 it
// names it with another digest or cannot be read.
int Map_Listed(const char* listPath, const char* mapName, const char* text, size_t length) {
    size_t listLength = 0;
    char* list = File_ReadAll(listPath, LIST_LIMIT, &listLength);
    char listed[65], actual[65];
    int found = list ? DigestList_Find(list, listLength, mapName, listed) : -1;
    Memory_Free(list);
    if (found <= 0) return found;
    return Sha256_Bytes(text, length, actual) && strcmp(listed, actual) == 0 ? 1 : -1;
}

int Map_Vouched(const char* listPath, const char* mapName, int requireSigned, const char* text, size_t length,
                char* message, size_t size) {
    if (!listPath) return 1;
    int listed = Map_Listed(listPath, mapName, text, length);
    if (listed < 0) return Map_Refuse(message, size, "does not match its signed checksum", mapName);
    if (listed == 0 && requireSigned) return Map_Refuse(message, size, "is not in the signed checksum list", mapName);
    if (listed == 0) {
        printf(" ++++ %s is not in the signed checksum list: not used ++++\n", mapName);
        fflush(stdout);
    }
    return listed;
}

// The name without its last extension, as Python's os.path.splitext drops
// it (a name of leading dots has none): false when there is none.
bool Extension_Drop(char* name) {
    char* dot = strrchr(name, '.');
    if (!dot) return false;
    const char* c = name;
    while (c < dot && *c == '.') c++;
    if (c == dot) return false;
    *dot = 0;
    return true;
}

}  // namespace

int BlockMap_Name(const char* archiveName, int index, char* name, size_t size) {
    char base[LIST_NAME_LIMIT + 1];
    if (snprintf(base, sizeof base, "%s", archiveName) >= int(sizeof base)) return 0;
    for (int i = 0; i < index; i++)
        if (!Extension_Drop(base)) return 0;
    return snprintf(name, size, "%s%s", base, BLOCKMAP_SUFFIX) < int(size);
}

int BlockMap_Load(const char* mapPath, const char* listPath, const char* mapName, uint64_t imageSize,
                  int requireSigned, BlockMap** map, char* message, size_t size) {
    *map = nullptr;
    size_t length = 0;
    char* text = File_ReadAll(mapPath, BLOCKMAP_SIZE_LIMIT, &length);
    if (!text) return Map_Refuse(message, size, "could not be read", mapName);
    int vouched = Map_Vouched(listPath, mapName, requireSigned, text, length, message, size);
    if (vouched <= 0) {
        Memory_Free(text);
        return vouched;
    }
    char reason[160];
    *map = BlockMap_Parse(text, length, reason, sizeof reason);
    Memory_Free(text);
    if (!*map) return Map_Refuse(message, size, "is not valid", reason);
    if (imageSize != 0 && (*map)->imageSize != imageSize) {
        snprintf(reason, sizeof reason, "a map of %" PRIu64 " bytes for an image of %" PRIu64, (*map)->imageSize,
                 imageSize);
        BlockMap_Free(*map);
        *map = nullptr;
        return Map_Refuse(message, size, "is for another image", reason);
    }
    return 1;
}

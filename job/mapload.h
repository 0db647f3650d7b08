// A fetched block map taken for an install (mapload.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "job/blockmap.h"

// The map fetched into mapPath checked for an install: listPath the signed
// list (null: none was verified), which must name mapName with the map's
// digest, or the map is not used (0), or with requireSigned refused; the
// image's size where known (0: unknown). 1 with the map in *map; -1 refused,
// with the text to show.
int BlockMap_Load(const char* mapPath, const char* listPath, const char* mapName, uint64_t imageSize,
                  int requireSigned, BlockMap** map, char* message, size_t size);

// The names a map is asked for beside an archive, in the order bmaptool
// looks for them: ARCHIVE.bmap, then the archive's name with one more
// extension dropped each time (ubuntu-12.04.xz: ubuntu-12.04.xz.bmap,
// ubuntu-12.04.bmap, ubuntu-12.bmap). The index-th into name: 1, or 0 past
// the last (or a name that does not fit).
int BlockMap_Name(const char* archiveName, int index, char* name, size_t size);

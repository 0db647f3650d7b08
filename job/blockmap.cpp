// The block map parser. expat hands over the elements in order; each field
// is collected as text and checked when its element ends, each range as it
// comes against the one before, so the first fault stops the parse with its
// line. The map's own checksum comes last: bmaptool computes it over the
// file with the checksum's 64 digits written as zeros, so the digits'
// position in the raw text is kept from the parse.
//
// A map needs no DTD, so none is taken: that leaves no entity for expat to
// expand, however the map is made.
#include "job/blockmap.h"

#include <expat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/darray.h"
#include "job/number.h"
#include "job/sha256.h"

namespace {

// Turns the XML text of a block map into a checked BlockMap and answers where byte offsets fall
// among its ranges. BlockMap_Parse feeds the whole text to expat in one call; the handlers share
// one Parse, whose field says which element is open and whose fieldText gathers its text until the
// end handler interprets it. Both sizes must have ended before the first Range does, since ranges
// are checked against the block count made from them. Map_Check then compares the totals and the
// checksum. The offset functions rely on the order and bounds established here.
constexpr uint32_t BLOCK_SIZE_MIN = 512;
constexpr uint32_t BLOCK_SIZE_MAX = 64u << 20;
// Counts surrounding blanks too, since the text is stripped only when its element ends.
constexpr size_t FIELD_TEXT_LIMIT = 256;
constexpr int HEX_DIGITS = 64;

// Values below FIELD_COUNT index FIELD_NAMES and the arrays in Parse. FIELD_RANGE equals
// FIELD_COUNT and so must not be used as an index; messages that may concern a range spell out
// "Range" instead.
enum Field {
    FIELD_IMAGE_SIZE,
    FIELD_BLOCK_SIZE,
    FIELD_BLOCKS_COUNT,
    FIELD_MAPPED_COUNT,
    FIELD_CHECKSUM_TYPE,
    FIELD_CHECKSUM,
    FIELD_BLOCK_MAP,
    FIELD_COUNT,
    FIELD_RANGE = FIELD_COUNT,
    FIELD_NONE,
};

// The root's children, by the names bmaptool gives them.
constexpr const char* FIELD_NAMES[FIELD_COUNT] = {
    "ImageSize", "BlockSize", "BlocksCount", "MappedBlocksCount", "ChecksumType", "BmapFileChecksum", "BlockMap",
};

// State of one parse, handed to the handlers as expat's user data. text and message belong to the
// caller; map is returned or freed by BlockMap_Parse.
struct Parse {
    XML_Parser parser;
    const char* text;
    BlockMap* map;
    char* message;
    size_t size;
    bool failed;
    bool parsed;  // the checks after the parse: no line to name
    // Open elements including the current one: 1 is the root, 2 its children.
    int depth;
    Field field;         // the element whose text is being collected
    std::string fieldText;
    bool seen[FIELD_COUNT];
    bool valued[FIELD_COUNT];  // a number field that ended with its number
    uint64_t numbers[FIELD_COUNT];
    char checksum[HEX_DIGITS + 1];
    uint64_t checksumStart;  // raw offsets of the checksum element's content
    uint64_t checksumEnd;
    uint32_t rangeCapacity;
    // Copied at the start tag, because expat's attributes do not outlive that handler call.
    char rangeDigest[HEX_DIGITS + 1];
};

// Keeps only the first reason: after XML_StopParser expat may still call a handler, such as the
// end of an empty element, and that must not replace it. It does not leave the caller, which has
// to return itself.
void Parse_Fail(Parse* p, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Parse_Fail(Parse* p, const char* format, ...) {
    if (p->failed) return;
    p->failed = true;
    char reason[160];
    va_list args;
    va_start(args, format);
    vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    if (p->parsed) {
        if (p->size) snprintf(p->message, p->size, "%s", reason);
        return;
    }
    if (p->size) snprintf(p->message, p->size, "%s (line %lu)", reason, (unsigned long)XML_GetCurrentLineNumber(p->parser));
    XML_StopParser(p->parser, XML_FALSE);
}

bool Char_IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text without the blanks around it, as bmaptool strips it.
std::string Text_Strip(const std::string& text) {
    size_t from = 0, to = text.size();
    while (from < to && Char_IsBlank(text[from])) from++;
    while (to > from && Char_IsBlank(text[to - 1])) to--;
    return text.substr(from, to - from);
}

// Decimal digits only, at most 64 bits, filling [from, to).
bool Number_Take(const char* from, const char* to, uint64_t* value) {
    // Comparing with to refuses leftovers such as the x in "12x".
    return from != to && Decimal_Read(from, to, value) == to;
}

// The copies of HEX_DIGITS + 1 bytes made after this check rely on the exact length: 64 digits and
// the terminator.
bool Hex_IsDigest(const char* text) { return strlen(text) == HEX_DIGITS && Sha256_IsHex(text); }

// "MAJOR.MINOR": 1.4 and 2.x have sha256 checksums under the names 2.0
// gives them; before 1.4 a map has SHA-1 ones or none.
void Version_Take(Parse* p, const char* version) {
    const char* dot = version ? strchr(version, '.') : nullptr;
    uint64_t major = 0, minor = 0;
    // Everything after the first dot must be the minor number, so "2.0.1" is refused. The length
    // test keeps the copy below from being cut.
    if (!dot || !Number_Take(version, dot, &major) || !Number_Take(dot + 1, dot + strlen(dot), &minor) ||
        strlen(version) >= sizeof p->map->version) {
        Parse_Fail(p, "no block map format version");
        return;
    }
    snprintf(p->map->version, sizeof p->map->version, "%s", version);
    // Compared as numbers, not text: 1.10 has minor 10 and passes, while 1.3 stops here.
    if (major == 1 && minor < 4)
        Parse_Fail(p, "block map format %s has no SHA-256 checksums; make the map again with bmaptool create",
                   version);
    else if (major == 0 || major > 2)
        Parse_Fail(p, "block map format %s is not supported", version);
}

// expat passes names and values alternating in one array ended by a null, hence the step of 2.
const char* Attribute_Find(const XML_Char** attributes, const char* name) {
    for (int i = 0; attributes[i]; i += 2)
        if (strcmp(attributes[i], name) == 0) return attributes[i + 1];
    return nullptr;
}

void Range_Start(Parse* p, const XML_Char** attributes) {
    const char* digest = Attribute_Find(attributes, "chksum");
    if (!digest) {
        Parse_Fail(p, "range without a checksum");
        return;
    }
    if (!Hex_IsDigest(digest)) {
        Parse_Fail(p, "range checksum is not 64 lower-case hex digits");
        return;
    }
    memcpy(p->rangeDigest, digest, HEX_DIGITS + 1);
}

// Appends a range that Range_End has accepted, with the digest kept from its start tag. A full
// array doubles, 64, 128, 256, and may move, so pointers into ranges do not last across a call.
void Range_Push(Parse* p, uint64_t first, uint64_t last) {
    BlockMap* map = p->map;
    if (map->rangeCount == p->rangeCapacity) {
        p->rangeCapacity = p->rangeCapacity ? p->rangeCapacity * 2 : 64;
        map->ranges = static_cast<BlockRange*>(Memory_Realloc(map->ranges, p->rangeCapacity * sizeof(BlockRange)));
    }
    BlockRange* range = &map->ranges[map->rangeCount++];
    range->first = first;
    range->last = last;
    memcpy(range->sha256, p->rangeDigest, HEX_DIGITS + 1);
}

// "FIRST-LAST" or "BLOCK", after the fields that give the image's size.
void Range_End(Parse* p) {
    std::string text = Text_Strip(p->fieldText);
    const char* s = text.c_str();
    const char* dash = strchr(s, '-');
    const char* end = s + text.size();
    uint64_t first = 0, last = 0;
    // Without a dash both calls read the whole text, so "7" gives first and last 7. Otherwise the
    // first dash splits it, and "1-2-3" fails because "2-3" is no number.
    bool ok = Number_Take(s, dash ? dash : end, &first) && Number_Take(dash ? dash + 1 : s, end, &last);
    if (!ok) return Parse_Fail(p, "range \"%.40s\" is not FIRST-LAST or one block", s);
    // blocksCount is 0 until Sizes_Take has run; without this test an early range would be
    // reported as past an image of 0 blocks.
    for (Field field : {FIELD_IMAGE_SIZE, FIELD_BLOCK_SIZE})
        if (!p->valued[field]) return Parse_Fail(p, "no <%s> before the ranges", FIELD_NAMES[field]);
    if (first > last) return Parse_Fail(p, "range %" PRIu64 "-%" PRIu64 " ends before it starts", first, last);
    if (last >= p->map->blocksCount)
        return Parse_Fail(p, "range %" PRIu64 "-%" PRIu64 " is past the image's %" PRIu64 " blocks", first, last,
                          p->map->blocksCount);
    if (p->map->rangeCount) {
        const BlockRange& before = p->map->ranges[p->map->rangeCount - 1];
        // Looking at one earlier range is enough, as that one passed the same test. After 0-3, the
        // range 4-6 is accepted and 3-6 is not.
        if (first <= before.last)
            return Parse_Fail(p, "range %" PRIu64 "-%" PRIu64 " is not after range %" PRIu64 "-%" PRIu64, first, last,
                              before.first, before.last);
    }
    Range_Push(p, first, last);
    // The sum cannot exceed blocksCount, since the ranges share no block and lie below it.
    p->map->mappedBlocks += last - first + 1;
}

bool Size_IsBlockSize(uint64_t size) {
    // A power of two has one bit set, so the mask gives 0: 4096 & 4095 is 0, but 4608 & 4607 is
    // 4096.
    return size >= BLOCK_SIZE_MIN && size <= BLOCK_SIZE_MAX && (size & (size - 1)) == 0;
}

// Needs both sizes accepted by Field_End: that rules out a zero divisor, and a block size of at
// most 64 MiB fits the cast.
void Sizes_Take(Parse* p) {
    BlockMap* map = p->map;
    map->imageSize = p->numbers[FIELD_IMAGE_SIZE];
    map->blockSize = uint32_t(p->numbers[FIELD_BLOCK_SIZE]);
    // A remainder counts as one more block: 10000 / 4096 is 2 with 1808 left, so 3 blocks.
    map->blocksCount = map->imageSize / map->blockSize + (map->imageSize % map->blockSize != 0);
}

// Interprets the collected text of a root child at its end tag. The checksum type and digest
// return early; the rest are the four number fields.
void Field_End(Parse* p, Field field) {
    std::string text = Text_Strip(p->fieldText);
    const char* name = FIELD_NAMES[field];
    if (field == FIELD_CHECKSUM_TYPE) {
        if (text != "sha256") Parse_Fail(p, "checksum type \"%.20s\" is not sha256", text.c_str());
        return;
    }
    if (field == FIELD_CHECKSUM) {
        if (!Hex_IsDigest(text.c_str())) return Parse_Fail(p, "%s is not 64 lower-case hex digits", name);
        memcpy(p->checksum, text.c_str(), HEX_DIGITS + 1);
        // The current event is the closing tag, so its byte index is the offset just past the
        // content.
        p->checksumEnd = uint64_t(XML_GetCurrentByteIndex(p->parser));
        return;
    }
    uint64_t value = 0;
    if (!Number_Take(text.data(), text.data() + text.size(), &value))
        return Parse_Fail(p, "%s \"%.40s\" is no number of 64 bits", name, text.c_str());
    p->numbers[field] = value;
    if (field == FIELD_IMAGE_SIZE && (value == 0 || value > uint64_t(INT64_MAX)))
        return Parse_Fail(p, "image size %" PRIu64 " is not from 1 to 2^63 - 1 bytes", value);
    if (field == FIELD_BLOCK_SIZE && !Size_IsBlockSize(value))
        return Parse_Fail(p, "block size %" PRIu64 " is not a power of two from 512 to 64 MiB", value);
    // Set only after the checks above, so the two sizes may come in either order. Number fields
    // that end later run Sizes_Take again with the same values.
    p->valued[field] = true;
    if (p->valued[FIELD_IMAGE_SIZE] && p->valued[FIELD_BLOCK_SIZE]) Sizes_Take(p);
}

// A Range directly under the root is not found here and is passed over like an unknown element.
Field Field_Find(const char* name) {
    for (int i = 0; i < FIELD_COUNT; i++)
        if (strcmp(name, FIELD_NAMES[i]) == 0) return Field(i);
    return FIELD_NONE;
}

// Dispatches on the open field and the depth. The depth is raised before any return, to stay
// matched with the decrement in Element_End.
void XMLCALL Element_Start(void* context, const XML_Char* name, const XML_Char** attributes) {
    Parse* p = static_cast<Parse*>(context);
    int depth = ++p->depth;
    if (p->field != FIELD_NONE && p->field != FIELD_BLOCK_MAP)
        return Parse_Fail(p, "element <%.40s> inside <%s>", name,
                          p->field == FIELD_RANGE ? "Range" : FIELD_NAMES[p->field]);
    if (depth == 1) {
        if (strcmp(name, "bmap") != 0) return Parse_Fail(p, "not a block map: <%.40s>", name);
        return Version_Take(p, Attribute_Find(attributes, "version"));
    }
    if (p->field == FIELD_BLOCK_MAP) {
        if (strcmp(name, "Range") != 0) return Parse_Fail(p, "element <%.40s> inside <BlockMap>", name);
        p->field = FIELD_RANGE;
        p->fieldText.clear();
        return Range_Start(p, attributes);
    }
    // Elements a later 2.x may add are passed over with what they hold.
    Field field = depth == 2 ? Field_Find(name) : FIELD_NONE;
    // Leaving field at FIELD_NONE makes Text_Take drop the element's text, and its children, at
    // depth 3 or more, are not looked up by name.
    if (field == FIELD_NONE) return;
    if (p->seen[field]) return Parse_Fail(p, "a second <%s>", name);
    p->seen[field] = true;
    p->field = field;
    p->fieldText.clear();
    // The content begins where the start tag ends: an 18-byte tag at offset 500 gives 518.
    if (field == FIELD_CHECKSUM)
        p->checksumStart = uint64_t(XML_GetCurrentByteIndex(p->parser)) + uint64_t(XML_GetCurrentByteCount(p->parser));
}

// A finished range goes back to FIELD_BLOCK_MAP so that the next Range is accepted. depth is the
// value before the decrement, so 2 means a root child is ending.
void XMLCALL Element_End(void* context, const XML_Char*) {
    Parse* p = static_cast<Parse*>(context);
    int depth = p->depth--;
    if (p->field == FIELD_RANGE) {
        Range_End(p);
        p->field = FIELD_BLOCK_MAP;
    } else if (p->field != FIELD_NONE && depth == 2) {
        if (p->field != FIELD_BLOCK_MAP) Field_End(p, p->field);
        p->field = FIELD_NONE;
    }
}

// expat may deliver one element's text in several pieces, so they are appended and the limit is
// tested on the sum.
void XMLCALL Text_Take(void* context, const XML_Char* text, int length) {
    Parse* p = static_cast<Parse*>(context);
    if (p->field == FIELD_NONE || p->field == FIELD_BLOCK_MAP) return;
    if (p->fieldText.size() + size_t(length) > FIELD_TEXT_LIMIT)
        return Parse_Fail(p, "<%s> holds too much text", p->field == FIELD_RANGE ? "Range" : FIELD_NAMES[p->field]);
    p->fieldText.append(text, size_t(length));
}

void XMLCALL Doctype_Refuse(void* context, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    Parse_Fail(static_cast<Parse*>(context), "a block map has no document type");
}

// The file's SHA-256 with the checksum's digits as zeros, as bmaptool
// create writes it. The digits must stand in the raw text as parsed.
bool Checksum_Matches(const Parse* p, size_t length) {
    uint64_t start = p->checksumStart, end = p->checksumEnd;
    while (start < end && Char_IsBlank(p->text[start])) start++;
    // Raw and parsed text can differ, for instance when a digit is written as a character
    // reference. Zeroing 64 bytes would then hit the wrong ones, so the map is refused.
    if (end > length || end - start < HEX_DIGITS || memcmp(p->text + start, p->checksum, HEX_DIGITS) != 0)
        return false;
    std::string copy(p->text, length);
    memset(&copy[start], '0', HEX_DIGITS);
    char hex[SHA256_HEX_SIZE];
    return Sha256_Bytes(copy.data(), copy.size(), hex) && memcmp(hex, p->checksum, HEX_DIGITS) == 0;
}

// The checks that need the whole map, run only after a parse without failure; by then each field
// seen has also ended and been accepted.
void Map_Check(Parse* p, size_t length) {
    for (int i = 0; i < FIELD_COUNT; i++)
        if (!p->seen[i]) return Parse_Fail(p, "no <%s>", FIELD_NAMES[i]);
    BlockMap* map = p->map;
    if (p->numbers[FIELD_BLOCKS_COUNT] != map->blocksCount)
        return Parse_Fail(p, "BlocksCount %" PRIu64 " is not the image's %" PRIu64 " blocks",
                          p->numbers[FIELD_BLOCKS_COUNT], map->blocksCount);
    if (p->numbers[FIELD_MAPPED_COUNT] != map->mappedBlocks)
        return Parse_Fail(p, "MappedBlocksCount %" PRIu64 " is not the %" PRIu64 " blocks of the ranges",
                          p->numbers[FIELD_MAPPED_COUNT], map->mappedBlocks);
    if (!Checksum_Matches(p, length)) return Parse_Fail(p, "the map's checksum does not match");
    for (uint32_t i = 0; i < map->rangeCount; i++)
        map->mappedBytes += BlockMap_RangeEnd(map, i) - BlockMap_RangeStart(map, i);
}

}  // namespace

// The caller frees the returned map with BlockMap_Free. message is emptied first, so it stays
// empty on success.
BlockMap* BlockMap_Parse(const char* text, size_t length, char* message, size_t size) {
    if (size) message[0] = '\0';
    // This limit also keeps length within the int that XML_Parse takes.
    if (length > BLOCKMAP_SIZE_LIMIT) {
        if (size) snprintf(message, size, "block map of %zu bytes is over the %zu allowed", length, BLOCKMAP_SIZE_LIMIT);
        return nullptr;
    }
    Parse* p = new Parse{};
    p->text = text;
    p->message = message;
    p->size = size;
    // Zero would mean FIELD_IMAGE_SIZE, and the root element would be refused as nested inside it.
    p->field = FIELD_NONE;
    p->map = static_cast<BlockMap*>(Memory_Alloc(sizeof(BlockMap)));
    memset(p->map, 0, sizeof *p->map);
    p->parser = XML_ParserCreate("UTF-8");
    BlockMap* map = p->map;
    if (!p->parser) {
        if (size) snprintf(message, size, "no memory for the XML parser");
        p->failed = true;
    } else {
        XML_SetUserData(p->parser, p);
        XML_SetElementHandler(p->parser, Element_Start, Element_End);
        XML_SetCharacterDataHandler(p->parser, Text_Take);
        XML_SetStartDoctypeDeclHandler(p->parser, Doctype_Refuse);
        // A stop from Parse_Fail also returns XML_STATUS_ERROR; testing failed keeps its reason
        // from being replaced by expat's message about the abort.
        if (XML_Parse(p->parser, text, int(length), XML_TRUE) == XML_STATUS_ERROR && !p->failed) {
            p->failed = true;
            if (size)
                snprintf(message, size, "not XML: %s (line %lu)", XML_ErrorString(XML_GetErrorCode(p->parser)),
                         (unsigned long)XML_GetCurrentLineNumber(p->parser));
        }
        p->parsed = true;
        if (!p->failed) Map_Check(p, length);
        XML_ParserFree(p->parser);
    }
    // Read before p is deleted; map was copied out of p for the same reason.
    bool failed = p->failed;
    delete p;
    if (failed) {
        BlockMap_Free(map);
        return nullptr;
    }
    return map;
}

void BlockMap_Free(BlockMap* map) {
    if (!map) return;
    Memory_Free(map->ranges);
    Memory_Free(map);
}

// A checked range starts below blocksCount, so the product stays below imageSize and cannot
// overflow.
uint64_t BlockMap_RangeStart(const BlockMap* map, uint32_t index) {
    return map->ranges[index].first * map->blockSize;
}

uint64_t BlockMap_RangeEnd(const BlockMap* map, uint32_t index) {
    // The last block starts inside the image, so only its length can pass the end.
    uint64_t lastStart = map->ranges[index].last * map->blockSize;
    // For 10000 bytes in blocks of 4096, block 2 starts at 8192 with 1808 left, so the range ends
    // at 10000 and not at 12288.
    uint64_t left = map->imageSize - lastStart;
    return lastStart + (left < map->blockSize ? left : map->blockSize);
}

BlockSpan BlockMap_SpanAt(const BlockMap* map, uint64_t offset) {
    if (offset >= map->imageSize) return {BLOCKSPAN_PAST, UINT64_MAX, map->rangeCount};
    // The first range that ends past offset.
    uint32_t low = 0, high = map->rangeCount;
    // Range ends rise with the index, which the search needs. With blocks of 4096 and ranges 0-1
    // and 4-4, offset 8192 equals the first end, so low becomes 1 and the result is a hole up to
    // 16384.
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        if (BlockMap_RangeEnd(map, mid) <= offset)
            low = mid + 1;
        else
            high = mid;
    }
    if (low == map->rangeCount) return {BLOCKSPAN_HOLE, map->imageSize, low};
    uint64_t start = BlockMap_RangeStart(map, low);
    if (offset < start) return {BLOCKSPAN_HOLE, start, low};
    return {BLOCKSPAN_MAPPED, BlockMap_RangeEnd(map, low), low};
}

// Walks the ranges in order and stops at the first one starting at or past offset. With ranges 0-1
// and 4-4 of 4096-byte blocks, offset 18000 gives 8192 + 1616 = 9808.
uint64_t BlockMap_MappedBefore(const BlockMap* map, uint64_t offset) {
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < map->rangeCount; i++) {
        uint64_t start = BlockMap_RangeStart(map, i), end = BlockMap_RangeEnd(map, i);
        if (start >= offset) break;
        bytes += (end < offset ? end : offset) - start;
    }
    return bytes;
}

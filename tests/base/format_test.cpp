/*
 * Checks the text Std_Format and Std_VFormat produce for empty, short, long and unformattable
 * results. Each result is a block the caller must free, so the tests pass it to Take, which copies
 * the text before releasing it. VFormat packs plain arguments into the va_list that Std_VFormat
 * needs.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <climits>
#include <cwchar>
#include <string>

#include "base/darray.h"

namespace {

std::string Take(char* block) {
    std::string text(block);
    Memory_Free(block);
    return text;
}

char* VFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* block = Std_VFormat(format, args);
    va_end(args);
    return block;
}

TEST(StdFormat, FormatsShortAndLongResults) {
    // Makes the long results 7 + 60 + 2 = 69 characters.
    const std::string sixty(60, 'x');
    struct Case {
        const char* name;
        char* block;
        std::string want;
    } cases[] = {
        {"empty", Std_Format("%s", ""), ""},
        {"15", Std_Format("%s%d", "abcdefghijklm", 42), "abcdefghijklm42"},
        // 16 and more need the second pass, which must start from the first argument again.
        {"16", Std_Format("%s%d", "abcdefghijklmn", 42), "abcdefghijklmn42"},
        {"long", Std_Format("%s/%s-%i", "images", sixty.c_str(), 7), "images/" + sixty + "-7"},
        {"v empty", VFormat("%s", ""), ""},
        {"v long", VFormat("%s/%s-%i", "images", sixty.c_str(), 7), "images/" + sixty + "-7"},
    };
    // Take frees c.block, so each case can be read only once.
    for (Case& c : cases) EXPECT_EQ(Take(c.block), c.want) << c.name;
}

TEST(StdFormat, ShortResultKeepsTheFirstBlock) {
    char* block = Std_Format("%d", 123456789);
    // Nine digits and the terminator need just 10 bytes; asking for 19 demands more than an exact
    // fit.
    EXPECT_GE(malloc_usable_size(block), 19u);
    EXPECT_EQ(Take(block), "123456789");
}

TEST(StdFormat, UnformattableGivesAnEmptyString) {
    // A wide character with no multibyte form in the C locale fails the format.
    EXPECT_EQ(Take(Std_Format("ab%lc", wint_t(0x20ac))), "");
    EXPECT_EQ(Take(VFormat("ab%lc", wint_t(0x20ac))), "");
}

}  // namespace

// The SHA256SUMS parser: the image's line found among others in sha256sum's
// format, and lists that are not lists (hostile or broken ones) refused or
// passed over without reading past their end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "app/installer.h"

namespace {

// A is the digest that belongs to the wanted archive and B mostly stands on other lines, so a
// parser that takes the wrong line returns a visibly wrong digest.
const std::string A(64, 'a');
const std::string B = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const char* const NAME = "ubuntu-12.04.xz";

// The separator is a parameter so that cases can break it; the default two spaces are sha256sum's
// text mode.
std::string Line(const std::string& hex, const std::string& name, const char* sep = "  ") {
    return hex + sep + name + "\n";
}

struct Found {
    int result;
    std::string hex;
};

// Runs the parser on the text with its exact length. The hex buffer holds 64 digits and a
// terminator, and is filled with 'x' so that the parser has to write the terminator itself.
Found Find(const std::string& text, const char* name = NAME) {
    char hex[65];
    memset(hex, 'x', sizeof hex);
    int result = DigestList_Find(text.data(), text.size(), name, hex);
    // The buffer is read only after a 1; otherwise it may still be all 'x' with no terminator, and
    // building a string from it would run past its end.
    return {result, result == 1 ? std::string(hex) : std::string()};
}

TEST(DigestList, FindsTheArchiveLine) {
    // The answers are 1 for found, 0 for not listed and -1 for a list that is refused as a whole.
    // Several bad lines keep the name at its usual offset of 66, such as 63 digits with three
    // spaces, so only a check of the digest's characters rejects them. The CRLF case inserts at 64
    // + 11 = 75, which is 64 digits, 2 spaces and the 9 letters of "rescue.xz", just before the
    // line feed.
    struct Case {
        const char* what;
        std::string text;
        int result;
        std::string hex;
    } cases[] = {
        {"the only line", Line(A, NAME), 1, A},
        {"among others", Line(B, "rescue.xz") + Line(A, NAME) + Line(B, "android-4.2.2.xz"), 1, A},
        {"last line without a line feed", Line(B, "rescue.xz") + A + "  " + NAME, 1, A},
        {"binary mode mark", Line(A, NAME, " *"), 1, A},
        {"upper-case hex, given lower-case", Line(std::string(64, 'A'), NAME), 1, A},
        {"CRLF line ends", Line(B, "rescue.xz").insert(64 + 11, "\r") + A + "  " + NAME + "\r\n", 1, A},
        {"the same line twice", Line(A, NAME) + Line(A, NAME), 1, A},
        {"empty list", "", 0, ""},
        {"other archives only", Line(A, "rescue.xz") + Line(B, "android-4.2.2.xz"), 0, ""},
        {"a longer name that starts with it", Line(A, std::string(NAME) + ".old"), 0, ""},
        {"a path that ends with it", Line(A, std::string("old/") + NAME), 0, ""},
        {"a shorter name", Line(A, "ubuntu-12.04"), 0, ""},
        {"one space only", Line(A, NAME, " "), 0, ""},
        {"a tab between", Line(A, NAME, "\t "), 0, ""},
        {"63 hex digits", Line(A.substr(1), NAME, "   "), 0, ""},
        {"a digit that is not hex", Line(std::string(63, 'a') + "g", NAME), 0, ""},
        {"white space before the digest", " " + Line(A.substr(1), NAME), 0, ""},
        {"trailing space after the name", A + "  " + NAME + " \n", 0, ""},
        {"a lone carriage return as line end", A + "  " + NAME + "\r" + Line(B, "rescue.xz"), 0, ""},
        {"two lines that disagree", Line(A, NAME) + Line(B, NAME), -1, ""},
        {"disagreeing only in case", Line(A, NAME) + Line(std::string(63, 'a') + "B", NAME), -1, ""},
        {"a NUL byte anywhere", Line(A, NAME) + std::string(1, '\0') + "\n", -1, ""},
        {"a NUL byte in another line", Line(B, std::string("res") + '\0' + "cue.xz") + Line(A, NAME), -1, ""},
    };
    for (const Case& c : cases) {
        Found f = Find(c.text);
        EXPECT_EQ(f.result, c.result) << c.what;
        EXPECT_EQ(f.hex, c.hex) << c.what;
    }
}

TEST(DigestList, NamesThatCannotBeListedAreRefused) {
    std::string list = Line(A, NAME);
    // The list itself is good here, so the -1 comes from the empty name.
    EXPECT_EQ(Find(list, "").result, -1);
    // The limit is checked from both sides: 256 characters are refused even though the list has a
    // line for exactly that name, while 255 are still found.
    std::string longName(256, 'n');
    EXPECT_EQ(Find(Line(A, longName), longName.c_str()).result, -1);
    std::string longest(255, 'n');
    EXPECT_EQ(Find(Line(A, longest), longest.c_str()).hex, A);
}

// What a server may send in place of a list; each read only within its
// length (the buffer ends exactly there under AddressSanitizer).
TEST(DigestList, HostileListsEndInAnAnswer) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(15);
    std::string binary(64 << 10, 0);
    // Values run from 1 to 255; a single NUL would turn the expected 0 into -1, as in the table
    // above.
    for (char& c : binary) c = char(1 + random() % 255);  // no NUL: read through to the end
    std::string manyLines;
    for (int i = 0; i < 20000; i++) manyLines += Line(B, "image-" + std::to_string(i) + ".xz");
    // Begins with a valid digest and separator and ends in the wanted name, so only comparing the
    // whole name, from its start, rejects it.
    std::string longLine = A + "  " + std::string(1 << 20, 'x') + NAME;
    // Each line added is 64 + 2 + 9 + 1 = 76 bytes, so it takes 220753 of them to reach 16 MiB.
    std::string huge;
    while (huge.size() < (16u << 20)) huge += Line(B, "rescue.xz");
    struct Case {
        const char* what;
        std::string text;
        int result;
    } cases[] = {
        {"64 KiB of random bytes", binary, 0},
        {"random bytes, then the line", binary + "\n" + Line(A, NAME), 1},
        {"20000 lines of other archives", manyLines, 0},
        {"20000 lines, then the line", manyLines + Line(A, NAME), 1},
        {"a line of 1 MiB ending in the name", longLine, 0},
        {"a line of 1 MiB, then the line", longLine + "\n" + Line(A, NAME), 1},
        {"16 MiB of lines", huge, 0},
        {"only line feeds", std::string(1 << 16, '\n'), 0},
        {"only carriage returns", std::string(1 << 16, '\r'), 0},
        {"a digest cut short at the end", A.substr(0, 40), 0},
    };
    for (const Case& c : cases) {
        // a copy of its own size, so a read past the end is one ASan sees
        std::unique_ptr<char[]> exact(new char[c.text.size()]);
        // No terminator is copied, so a parser that looks for one instead of counting bytes leaves
        // the buffer.
        memcpy(exact.get(), c.text.data(), c.text.size());
        char hex[65] = {};
        int result = DigestList_Find(exact.get(), c.text.size(), NAME, hex);
        EXPECT_EQ(result, c.result) << c.what;
        if (result == 1) {
            // In the cases that answer 1, the line with the exact name carries A, even where
            // thousands of lines before it carry B.
            EXPECT_EQ(std::string(hex), A) << c.what;
        }
    }
}

}  // namespace

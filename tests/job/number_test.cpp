// The one decimal reader behind counts in files, the board programs' command
// lines, a block map's fields and the xz index reader's state: every one of
// them takes only digits, within 64 bits, on the 32-bit board too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "job/number.h"

namespace {

TEST(NumberParse, WholeTextsOfDigitsWithin64Bits) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"8388608", true, 8388608},
        {"4294967296", true, 4294967296ull},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},  // one past 64 bits
        {"00000000000000000000000000042", true, 42},
        {"", false, 0},
        {"-1", false, 0},  // strtoull would give 2^64 - 1
        {"+5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"0x10", false, 0},
        {"12abc", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t value = 7;
        EXPECT_EQ(Number_Parse(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 7) << c.text;
    }
}

TEST(DecimalRead, DigitsUpToTheEndGivenOrTheFirstOther) {
    struct Case {
        const char* text;
        size_t length;  // the end given
        long stop;      // where the digits end; -1 refused
        uint64_t value;
    };
    const Case cases[] = {
        {"4096.bin", 8, 4, 4096},
        {"1-20", 4, 1, 1},
        {"1234", 2, 2, 12},  // not past the end given
        {"12", 0, -1, 0},
        {"x12", 3, -1, 0},
        {"99999999999999999999 ", 21, -1, 0},
        {"18446744073709551615 7", 22, 20, UINT64_MAX},
    };
    for (const Case& c : cases) {
        uint64_t value = 0;
        const char* stop = Decimal_Read(c.text, c.text + c.length, &value);
        EXPECT_EQ(stop ? stop - c.text : -1, c.stop) << c.text;
        if (stop) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(BytesParse, CountsAndSizesOf64Bits) {
    struct Case {
        const char* text;
        int ok;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"0\n", 1, 0},
        {"4294967295\n", 1, 4294967295ull},
        {"4294967296\n", 1, 4294967296ull},
        {"4294967297", 1, 4294967297ull},
        {"68719476736\n", 1, 68719476736ull},
        {"4823449600 http://127.0.0.1/x\n", 1, 4823449600ull},
        {"  12\r\n", 1, 12},
        {"18446744073709551615\n", 1, UINT64_MAX},
        {"18446744073709551616\n", 0, 0},  // one past 64 bits
        {"99999999999999999999999999\n", 0, 0},
        {"-5\n", 0, 0},
        {"+5\n", 0, 0},
        {"12abc\n", 0, 0},
        {"0x10\n", 0, 0},
        {"", 0, 0},
        {"\n", 0, 0},
        {"mount: /home/qc: mount point does not exist.\n", 0, 0},
    };
    for (const Case& c : cases) {
        uint64_t bytes = 0;
        EXPECT_EQ(Bytes_Parse(c.text, &bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

}  // namespace

// The card verifier's refusals before it reads a byte: the writer's digest,
// its count and the held first MiB must all agree with the count the
// read-back is asked for. Outside the simulator there is no card, so a
// verifier that got past them says it cannot read the card.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "job/job.h"
#include "tests/support/plain_words.h"
#include "job/verify.h"

namespace {

const char* const HEX = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

void Write(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

TEST(VerifyStart, TheWritersCountDigestAndHeadMustAgree) {
    char dir[] = "/dev/shm/verify.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string digest = std::string(dir) + "/digest", head = std::string(dir) + "/head";
    struct Case {
        const char* what;
        std::string digestText;
        size_t headBytes;  // SIZE_MAX: no head file
        uint64_t bytes;
        const char* message;
    } cases[] = {
        {"all agree", std::string("100 ") + HEX + "\n", 100, 100, "The card could not be read back"},
        {"the digest's count is another", std::string("101 ") + HEX + "\n", 100, 100, "(no digest of the stream)"},
        {"the count is another", std::string("100 ") + HEX + "\n", 100, 99, "(no digest of the stream)"},
        {"the old form, without the count", std::string(HEX) + "\n", 100, 100, "(no digest of the stream)"},
        {"a mark past its line", std::string("100 ") + HEX + "\n4194304 " + HEX, 100, 100,
         "(no digest of the stream)"},
        {"the head short", std::string("100 ") + HEX + "\n", 99, 100, "(the image's start was not kept)"},
        {"the head missing", std::string("100 ") + HEX + "\n", SIZE_MAX, 100, "(the image's start was not kept)"},
        {"a head for a longer stream", std::string("3000000 ") + HEX + "\n", 1 << 20, 3000000,
         "The card could not be read back"},
        {"the head more than held", std::string("3000000 ") + HEX + "\n", (1 << 20) + 1, 3000000,
         "(the image's start was not kept)"},
    };
    for (const Case& c : cases) {
        Write(digest, c.digestText);
        unlink(head.c_str());
        if (c.headBytes != SIZE_MAX) Write(head, std::string(c.headBytes, 'h'));
        char message[256] = "";
        CardVerify* v = Verify_Start(digest.c_str(), head.c_str(), c.bytes, Time_Now(), message, sizeof message);
        EXPECT_EQ(v, nullptr) << c.what << ": there is no card here";
        Verify_Free(v);
        EXPECT_NE(std::string(message).find(c.message), std::string::npos) << c.what << ": " << message;
        EXPECT_TRUE(Plain_Words(message) && Dialog_Fits(message)) << c.what << ": " << message;
    }
    unlink(digest.c_str());
    unlink(head.c_str());
    rmdir(dir);
}

}  // namespace

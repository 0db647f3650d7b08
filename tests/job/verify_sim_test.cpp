// The card verifier over the simulator's card: a card that ends before the
// stream does (its reads come back short) is a card that could not be read
// back, never a piece taken whole; and a step works for its slice of time
// only, however large the card. The writer's files (its digests and the held
// first MiB) are made here as the writer makes them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "job/job.h"
#include "tests/support/plain_words.h"
#include "job/verify.h"
#include "tests/support/shell.h"

namespace {

constexpr uint64_t MiB = 1 << 20;

int Sim(const std::string& command) { return Shell(command); }

std::string Hex(EVP_MD_CTX* ctx) {
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_MD_CTX_copy_ex(copy, ctx);
    EVP_DigestFinal_ex(copy, out, &n);
    EVP_MD_CTX_free(copy);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", out[i]);
        hex += two;
    }
    return hex;
}

bool File_Put(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

// The writer's files for a stream, in a private directory: "BYTES HEX" for
// the whole stream, then one line per whole MARK_BYTES; the head file with
// the stream's first min(HELD_BYTES, BYTES).
struct WriterFiles {
    char dir[32] = "/tmp/verify.XXXXXX";
    std::string digest, head;
    explicit WriterFiles(const std::string& stream) {
        if (!mkdtemp(dir)) {
            ADD_FAILURE() << "mkdtemp";
            return;
        }
        digest = std::string(dir) + "/digest";
        head = std::string(dir) + "/head";
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        std::string marks;
        for (uint64_t at = 0; at < stream.size(); at += MARK_BYTES) {
            uint64_t n = std::min<uint64_t>(MARK_BYTES, stream.size() - at);
            EVP_DigestUpdate(ctx, stream.data() + at, n);
            if (n == MARK_BYTES) marks += std::to_string(at + n) + " " + Hex(ctx) + "\n";
        }
        std::string text = std::to_string(stream.size()) + " " + Hex(ctx) + "\n" + marks;
        EVP_MD_CTX_free(ctx);
        EXPECT_TRUE(File_Put(digest, text));
        EXPECT_TRUE(File_Put(head, stream.substr(0, std::min<uint64_t>(HELD_BYTES, stream.size()))));
    }
    ~WriterFiles() {
        unlink(digest.c_str());
        unlink(head.c_str());
        rmdir(dir);
    }
};

// A new card of size bytes (zeros), holding what fits of the stream at
// CARD_OFFSET but its first MiB, which the writer holds back.
void Card_Put(uint64_t size, const std::string& stream) {
    ASSERT_EQ(Sim("simctl card remove >/dev/null 2>&1; simctl card insert " + std::to_string(size)), 0);
    int fd = open(CARD_DEVICE, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint64_t room = size > CARD_OFFSET ? size - CARD_OFFSET : 0;
    uint64_t end = std::min<uint64_t>(stream.size(), room);
    if (end > HELD_BYTES) {
        ssize_t n = pwrite(fd, stream.data() + HELD_BYTES, end - HELD_BYTES, off_t(CARD_OFFSET + HELD_BYTES));
        EXPECT_EQ(n, ssize_t(end - HELD_BYTES));
    }
    EXPECT_EQ(fsync(fd), 0);
    close(fd);
}

// Steps v to its end, at most limit seconds: its result, 0 when it did not end.
int Verify_Run(CardVerify* v, double limit, char* message, size_t size) {
    for (double start = Time_Now(); Time_Now() - start < limit;) {
        int r = Verify_Step(v, Time_Now(), Time_Now, 0.02, message, size);
        if (r != 0) return r;
    }
    ADD_FAILURE() << "the read-back did not end within " << limit << " s (" << Verify_Done(v) << " bytes done)";
    return 0;
}

TEST(VerifyCard, ACardThatEndsEarlyCouldNotBeReadBack) {
    std::string stream(13 * MiB + 12345, 0);
    for (size_t i = 0; i < stream.size(); i++) stream[i] = char((i * 2654435761u) >> 13);
    WriterFiles files(stream);
    struct Case {
        const char* what;
        uint64_t card;  // bytes
        int result;
        const char* message;
    } cases[] = {
        {"the card holds it all", CARD_OFFSET + 14 * MiB, 1, ""},
        {"the card ends inside a piece", CARD_OFFSET + 10 * MiB, -1,
         "The card could not be read back. Try another card. (no more after 16 MB)"},
        {"the card ends where a piece begins", CARD_OFFSET + 8 * MiB, -1,
         "The card could not be read back. Try another card. (no more after 16 MB)"},
        {"the card ends inside the last piece", CARD_OFFSET + 13 * MiB, -1,
         "The card could not be read back. Try another card. (no more after 20 MB)"},
    };
    for (const Case& c : cases) {
        Card_Put(c.card, stream);
        char message[256] = "";
        CardVerify* v = Verify_Start(files.digest.c_str(), files.head.c_str(), stream.size(), Time_Now(), message, sizeof message);
        ASSERT_NE(v, nullptr) << c.what << ": " << message;
        EXPECT_EQ(Verify_Run(v, 60, message, sizeof message), c.result) << c.what << ": " << message;
        EXPECT_STREQ(message, c.message) << c.what;
        if (c.result < 0) {
            EXPECT_TRUE(Plain_Words(message) && Dialog_Fits(message)) << message;
        }
        Verify_Free(v);
    }
    Sim("simctl card remove >/dev/null 2>&1; simctl card insert");
}

// A large card is read back over many steps: the first one that reads
// anything leaves most of it for later.
TEST(VerifyCard, AStepReadsOnlyItsSlice) {
    const uint64_t bytes = 256 * MiB;
    Card_Put(CARD_OFFSET + bytes, "");
    // the writer's files for a stream of zeros, without the stream itself
    char dir[32] = "/tmp/verify.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string digest = std::string(dir) + "/digest", head = std::string(dir) + "/head";
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::string zeros(MARK_BYTES, 0), marks;
    for (uint64_t at = 0; at < bytes; at += MARK_BYTES) {
        EVP_DigestUpdate(ctx, zeros.data(), zeros.size());
        marks += std::to_string(at + MARK_BYTES) + " " + Hex(ctx) + "\n";
    }
    ASSERT_TRUE(File_Put(digest, std::to_string(bytes) + " " + Hex(ctx) + "\n" + marks));
    EVP_MD_CTX_free(ctx);
    ASSERT_TRUE(File_Put(head, std::string(HELD_BYTES, 0)));

    char message[256] = "";
    CardVerify* v = Verify_Start(digest.c_str(), head.c_str(), bytes, Time_Now(), message, sizeof message);
    ASSERT_NE(v, nullptr) << message;
    // the first step may only start the reads; the reads ahead land meanwhile
    EXPECT_EQ(Verify_Step(v, Time_Now(), Time_Now, 0.02, message, sizeof message), 0) << message;
    Time_Sleep(0.2);
    int result = Verify_Step(v, Time_Now(), Time_Now, 0.02, message, sizeof message);
    EXPECT_EQ(result, 0) << message;
    EXPECT_LT(Verify_Done(v), bytes) << "one step read the whole card";
    if (result == 0) {
        EXPECT_EQ(Verify_Run(v, 120, message, sizeof message), 1) << message;
    }
    Verify_Free(v);
    unlink(digest.c_str());
    unlink(head.c_str());
    rmdir(dir);
    Sim("simctl card remove >/dev/null 2>&1; simctl card insert");
}

}  // namespace

// The version form and the signature check of the self-update. Key pairs and
// signatures are made at test time with Debian's minisign.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/installer.h"

// Blanks and line ends after the number are dropped, so "1.06\r\n" yields "1.06", but a blank
// before it is refused. A point needs digits on both sides and may occur once: ".5", "5." and
// "1.2.3" all fail.
TEST(VersionText, AcceptsOnlyDigitsWithOnePoint) {
    struct Case {
        const char* latest;
        const char* version;  // null: refused
    } cases[] = {
        {"1.06", "1.06"}, {"2\n", "2"},   {"10.0", "10.0"}, {"1.0 ", "1.0"}, {"1.06\r\n", "1.06"},
        {"", nullptr},    {"\n", nullptr}, {"v1.1", nullptr}, {".5", nullptr},  {"5.", nullptr},
        {"1.2.3", nullptr}, {"1 2", nullptr}, {"1;rm", nullptr}, {"1'2", nullptr}, {" 12", nullptr},
    };
    for (const Case& c : cases) {
        // For refused input only the return value is checked; what is left in out is not pinned
        // down here.
        char out[16] = "unchanged";
        int ok = Version_Text(c.latest, out, sizeof out);
        EXPECT_EQ(ok, c.version ? 1 : 0) << '"' << c.latest << '"';
        if (c.version) {
            EXPECT_STREQ(out, c.version);
        }
    }
    // "1.06" needs five bytes with its terminator. A buffer of three must give a refusal, not a
    // shortened version such as "1.".
    char small[3];
    EXPECT_EQ(Version_Text("1.06", small, sizeof small), 0);
}

class SignatureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/sigtest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // -W makes a key without a password, so the later signing commands have nothing to ask
        // for.
        ASSERT_EQ(Run("minisign -G -W -p key.pub -s key.sec"), 0) << "minisign is missing (tools/deps.sh)";
        ASSERT_EQ(Run("minisign -G -W -p other.pub -s other.sec"), 0);
        publicKey = KeyLine("key.pub");
        Write("updater-1.06.txz", "pretend archive contents\n");
    }
    void TearDown() override { Run("rm -rf " + dir); }

    int Run(const std::string& command) {
        // Each system call starts a new shell, so the cd is repeated every time. The result is 0
        // only if both the cd and the command succeed, and a prompt meets end of file instead of
        // waiting.
        return system(("cd " + dir + " && " + command + " >/dev/null 2>&1 </dev/null").c_str());
    }
    void Write(const std::string& name, const std::string& text) {
        // The temporary stream is flushed and closed at the end of this statement, so a command
        // run next sees the whole text. An existing file is replaced.
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    std::string Read(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::string KeyLine(const std::string& name) {
        std::string text = Read(name);
        // The key is the second line, after the comment line. In a text without a line feed, npos
        // + 1 wraps to 0 and the whole text is returned.
        size_t start = text.find('\n') + 1;
        return text.substr(start, text.find('\n', start) - start);
    }
    // The archive on disk is the same for each call; name is only what the caller wants it to be
    // called.
    int Verify(const std::string& signature, const char* name = "updater-1.06.txz") {
        return Signature_Verify(publicKey.c_str(), (dir + "/updater-1.06.txz").c_str(),
                                (dir + "/" + signature).c_str(), name);
    }

    std::string dir;
    std::string publicKey;
};

TEST_F(SignatureTest, AcceptsPrehashedAndLegacySignaturesOfTheNamedFile) {
    ASSERT_EQ(Run("minisign -S -s key.sec -m updater-1.06.txz"), 0);
    EXPECT_EQ(Verify("updater-1.06.txz.minisig"), 0);
    ASSERT_EQ(Run("minisign -S -l -s key.sec -m updater-1.06.txz -x legacy.minisig"), 0);
    EXPECT_EQ(Verify("legacy.minisig"), 0);
}

TEST_F(SignatureTest, RefusesEverythingElse) {
    ASSERT_EQ(Run("minisign -S -s key.sec -m updater-1.06.txz"), 0);
    ASSERT_EQ(Run("minisign -S -s other.sec -m updater-1.06.txz -x other.minisig"), 0);
    // The right key signs the right archive here, so only the name in the trusted comment can
    // cause the refusal.
    ASSERT_EQ(Run("minisign -S -s key.sec -m updater-1.06.txz -x renamed.minisig -t 'file:updater-1.07.txz'"), 0);
    ASSERT_EQ(Run("minisign -S -s key.sec -m updater-1.06.txz -x prefix.minisig -t 'file:updater-1.06.txz.old'"), 0);
    Write("garbage.minisig", "untrusted comment: x\nnot base64 at all\ntrusted comment: y\nzzz\n");
    std::string good = Read("updater-1.06.txz.minisig");
    std::string edited = good;
    // Only the case of one letter changes. The archive's own signature still fits, but the one
    // covering the trusted comment no longer does.
    edited.replace(edited.find("file:"), 5, "File:");
    Write("edited-comment.minisig", edited);

    EXPECT_EQ(Verify("other.minisig"), -1) << "signed by another key";
    EXPECT_EQ(Verify("renamed.minisig"), -1) << "trusted comment names another archive";
    EXPECT_EQ(Verify("prefix.minisig"), -1) << "a longer name is another name";
    EXPECT_EQ(Verify("garbage.minisig"), -1);
    EXPECT_EQ(Verify("edited-comment.minisig"), -1) << "trusted comment changed after signing";
    EXPECT_EQ(Verify("missing.minisig"), -1);
    EXPECT_EQ(Verify("updater-1.06.txz.minisig", "updater-1.07.txz"), -1) << "checked against the wanted name";

    // This overwrites the archive that the checks above read, so it has to stay behind them.
    Write("updater-1.06.txz", "pretend archive contents, tampered\n");
    EXPECT_EQ(Verify("updater-1.06.txz.minisig"), -1) << "tampered archive";

    EXPECT_EQ(Signature_Verify("", "x", "y", "z"), -1) << "a build without a key verifies nothing";
    EXPECT_EQ(Signature_Verify("RWQ=", (dir + "/updater-1.06.txz").c_str(),
                               (dir + "/updater-1.06.txz.minisig").c_str(), "updater-1.06.txz"),
              -1);
}

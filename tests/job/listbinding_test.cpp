// A signed list bound to its place and time: the trusted comment's dir: and
// serial: against the board's directory and the highest serial kept so far,
// lists signed by minisign itself, one board's record (a file of the test's
// own) carried from case to case as the installer carries it from job to
// job. And the record's file: its serial compared as a number, replaced
// whole, root's only, damaged ones refused. Needs minisign.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "job/job.h"
#include "tests/support/plain_words.h"

namespace {

const char* const DIR = "/software/ysp2_lb_qrk4w/orvel-070/";
const std::string DIGEST(64, 'c');

std::string File_Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void File_Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class ListBinding : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(system("command -v minisign >/dev/null"), 0) << "minisign is missing (tools/deps.sh installs it)";
        char pattern[] = "/tmp/listbinding-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        work = pattern;
        serialPath = work + "/state/list-serial";
        ASSERT_EQ(system(("minisign -G -W -p " + work + "/key.pub -s " + work + "/key.sec >/dev/null").c_str()), 0);
        std::string pub = File_Text(work + "/key.pub");
        pub = pub.substr(pub.find('\n') + 1);
        key = pub.substr(0, pub.find('\n'));
        File_Put(work + "/SHA256SUMS", DIGEST + "  ubuntu-12.04.xz\n");
    }
    void TearDown() override {
        if (!work.empty()) (void)system(("rm -rf " + work).c_str());
    }
    // The list signed with comment; the check's answer, its message in *message.
    int Check(const std::string& comment, std::string* message, ListCheck* check) {
        std::string sign = "minisign -S -s " + work + "/key.sec -m " + work + "/SHA256SUMS -t '" + comment +
                           "' >/dev/null 2>&1 </dev/null";
        EXPECT_EQ(system(sign.c_str()), 0) << comment;
        ListPlace place = {DIR, "ubuntu-12.04.xz", serialPath.c_str()};
        char text[256] = "";
        int result = DigestList_Verify(key.c_str(), (work + "/SHA256SUMS").c_str(),
                                       (work + "/SHA256SUMS.minisig").c_str(), &place, check, text, sizeof text);
        *message = text;
        return result;
    }
    std::string work, serialPath, key;
};

std::string Bound(const std::string& dir, const std::string& serial) {
    return "file:SHA256SUMS dir:" + dir + " serial:" + serial;
}

// One board through a run of lists, in order: what each is told, and the
// serial kept after it.
TEST_F(ListBinding, AcceptsItsOwnNewestListsAndRefusesOthers) {
    const std::string other = "The checksum list is for another board. Ask for this board's list. (dir:";
    const std::string older = "The checksum list is older than the last one. Ask for the newest list. (serial ";
    const std::string malformed =
        "The checksum list's signature names no valid directory and serial. Ask for a list signed again.";
    struct Case {
        const char* what;
        std::string comment;
        std::string message;  // "" accepted; else the message's start
        const char* kept;     // the record after it; nullptr none
    } cases[] = {
        {"an unbound list before any bound one", "file:SHA256SUMS", "", nullptr},
        {"a bound list", Bound(DIR, "20261219081500"), "", "20261219081500"},
        {"the same list again", Bound(DIR, "20261219081500"), "", "20261219081500"},
        {"in a tab-separated comment", "file:SHA256SUMS\tdir:" + std::string(DIR) + "\tserial:20261219081500", "",
         "20261219081500"},
        {"an older one, replayed", Bound(DIR, "20261219081459"), older + "20261219081459)",
         "20261219081500"},
        {"an unbound one now", "file:SHA256SUMS", older + "0)", "20261219081500"},
        {"another board's", Bound("/software/other_board/orvel-070/", "20270101000000"),
         other + "/software/other_board/orvel-070/)", "20261219081500"},
        {"another image set's", Bound("/software/ysp2_lb_qrk4w/orvel-071/", "20270101000000"),
         other + "/software/ysp2_lb_qrk4w/orvel-071/)", "20261219081500"},
        {"the directory without its last slash", Bound("/software/ysp2_lb_qrk4w/orvel-070", "20270101000000"),
         malformed, "20261219081500"},
        {"a directory only", "file:SHA256SUMS dir:" + std::string(DIR), malformed, "20261219081500"},
        {"a serial only", "file:SHA256SUMS serial:20270101000000", malformed, "20261219081500"},
        {"a serial that is no number", Bound(DIR, "2027-01-01"), malformed, "20261219081500"},
        {"a serial of 21 digits", Bound(DIR, std::string(21, '9')), malformed, "20261219081500"},
        {"two directories", Bound(DIR, "20270101000000") + " dir:/software/x/", malformed, "20261219081500"},
        {"a newer one, with leading zeros", Bound(DIR, "0020270101000000"), "", "20270101000000"},
        {"the highest serial there is", Bound(DIR, std::string(20, '9')), "", "99999999999999999999"},
        {"the widest refusal", Bound(DIR, std::string(19, '9')), older + std::string(19, '9') + ")",
         "99999999999999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        ListCheck check;
        int result = Check(c.comment, &message, &check);
        if (c.message.empty()) {
            EXPECT_EQ(result, 0) << message;
            // the line under the archive's name: as served in a bound list, decoded in an unbound one
            bool bound = c.comment.find("dir:") != std::string::npos;
            EXPECT_EQ(bound ? check.archive : check.image, DIGEST);
            EXPECT_EQ(bound ? check.image : check.archive, std::string());
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(message.substr(0, c.message.size()), c.message);
        }
        EXPECT_TRUE(Dialog_Fits(message)) << message;
        if (c.kept) EXPECT_EQ(File_Text(serialPath), std::string(c.kept) + "\n");
        else EXPECT_NE(access(serialPath.c_str(), F_OK), 0) << "an unbound list left a record";
    }
    struct stat st;
    ASSERT_EQ(stat(serialPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((work + "/state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(system(("test $(ls -A " + work + "/state | wc -l) = 1").c_str()), 0) << "a temporary file was left";
}

// A record that is there but holds no serial refuses every list (it cannot
// say which are old); one that cannot be written refuses the list it was for.
TEST_F(ListBinding, ARecordThatCannotBeTrustedRefuses) {
    ASSERT_EQ(mkdir((work + "/state").c_str(), 0700), 0);
    const std::string damaged = "The installer's record of checksum lists is damaged. Remove it and try again. (";
    for (const char* text : {"", "12x\n", "-5\n", "123456789012345678901\n", "\n"}) {
        SCOPED_TRACE(text);
        File_Put(serialPath, text);
        std::string message;
        ListCheck check;
        EXPECT_EQ(Check(Bound(DIR, "5"), &message, &check), -1);
        EXPECT_EQ(message, damaged + serialPath + ")");
        EXPECT_EQ(File_Text(serialPath), text) << "the record was changed";
    }
    unlink(serialPath.c_str());
    if (geteuid() == 0) return;  // root writes into a read-only directory
    ASSERT_EQ(chmod((work + "/state").c_str(), 0500), 0);
    std::string message;
    ListCheck check;
    EXPECT_EQ(Check(Bound(DIR, "5"), &message, &check), -1);
    EXPECT_EQ(message, "The installer could not record the checksum list. Restart the board and try again. "
                       "(Permission denied)");
    chmod((work + "/state").c_str(), 0700);
}

// The stream against the list's digests: the archive's as the digest stage
// left it, the image's as the writer did; each checked only where the list
// gives it, and a missing digest of the archive never passes.
TEST_F(ListBinding, TheStreamIsMatchedWithEachDigestTheListGives) {
    const std::string A(64, 'a'), B(64, 'b'), altered =
        "The image was altered: it does not match its signed checksum. Try again later. (";
    struct Case {
        const char* what;
        std::string listArchive, listImage;  // "" the list gives none
        std::string archiveFile, digestFile;  // the job directory's; "-" none
        std::string message;                  // "" matched
    } cases[] = {
        {"both match", A, B, "100 " + A + "\n", "300 " + B + "\n", ""},
        {"the archive only, matching", A, "", "100 " + A + "\n", "-", ""},
        {"the image only, matching", "", B, "-", "300 " + B + "\n", ""},
        {"the archive differs", A, B, "100 " + B + "\n", "300 " + B + "\n", altered + "ubuntu-12.04.xz as served)"},
        {"the image differs", A, B, "100 " + A + "\n", "300 " + A + "\n", altered + "ubuntu-12.04 as written)"},
        {"no digest of the archive", A, "", "-", "300 " + B + "\n",
         "The download could not be checked against its signed checksum. Try again. (no digest of ubuntu-12.04.xz)"},
        {"a cut digest of the archive", A, "", "100 " + A.substr(0, 40), "-",
         "The download could not be checked against its signed checksum. Try again. (no digest of ubuntu-12.04.xz)"},
        {"no digest of the image", "", B, "100 " + A + "\n", "-", altered + "ubuntu-12.04 as written)"},
        {"a list that gives neither", "", "", "-", "-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto [name, text] :
             {std::pair{JOB_ARCHIVE_FILE, c.archiveFile}, std::pair{JOB_DIGEST_FILE, c.digestFile}}) {
            std::string path = work + "/" + name;
            unlink(path.c_str());
            if (text != "-") File_Put(path, text);
        }
        ListCheck check = {};
        snprintf(check.archive, sizeof check.archive, "%s", c.listArchive.c_str());
        snprintf(check.image, sizeof check.image, "%s", c.listImage.c_str());
        char message[256] = "";
        int result = DigestList_Match(&check, work.c_str(), "ubuntu-12.04.xz", message, sizeof message);
        EXPECT_EQ(result, c.message.empty() ? 0 : -1);
        EXPECT_EQ(std::string(message), c.message);
        EXPECT_TRUE(Dialog_Fits(message)) << message;
    }
}

TEST(ListSerial, ComparesAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"0", "0", 0},        {"7", "007", 0},     {"10", "9", 1},
        {"9", "10", -1},      {"20261219081500", "20261219081459", 1},
        {"99999999999999999999", "18446744073709551615", 1},
        {"0", "1", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Serial_Compare(c.a, c.b), c.result) << c.a << " " << c.b;
}

}  // namespace

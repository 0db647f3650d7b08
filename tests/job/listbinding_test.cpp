// A signed list bound to its place and time: the trusted comment's dir: and
// serial: against the board's directory and the highest serial kept so far,
// lists signed by minisign itself, one board's record (a file of the test's
// own) carried from case to case as the installer carries it from job to
// job. And the record's file: its serial compared as a number, replaced
// whole, root's only, damaged ones refused. Needs minisign.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "job/job.h"
#include "job/digestlist.h"
#include "job/listserial.h"
#include "tests/support/files.h"
#include "tests/support/plain_words.h"

namespace {

const char* const DIR = "/software/ysp2_lb_qrk4w/orvel-070/";
const std::string DIGEST(64, 'c');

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
    // imageSize: the size probe's, 0 unknown.
    int Check(const std::string& comment, std::string* message, ListCheck* check, const char* minimum = "0",
              uint64_t imageSize = 0) {
        std::string sign = "minisign -S -s " + work + "/key.sec -m " + work + "/SHA256SUMS -t '" + comment +
                           "' >/dev/null 2>&1 </dev/null";
        EXPECT_EQ(system(sign.c_str()), 0) << comment;
        ListPlace place = {DIR, "ubuntu-12.04.xz", serialPath.c_str(), minimum, imageSize};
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
        {"an older one, replayed", Bound(DIR, "20261219081459"), older + "20261219081459, the board's 20261219081500)",
         "20261219081500"},
        {"an unbound one now", "file:SHA256SUMS", older + "0, the board's 20261219081500)", "20261219081500"},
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
        {"the widest refusal", Bound(DIR, std::string(19, '9')),
         older + std::string(19, '9') + ", the board's " + std::string(20, '9') + ")",
         "99999999999999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        ListCheck check;
        int result = Check(c.comment, &message, &check);
        if (c.message.empty()) {
            EXPECT_EQ(result, 0) << message;
            // the line under the archive's name: as served in a bound list, either's in an unbound one
            bool bound = c.comment.find("dir:") != std::string::npos;
            EXPECT_EQ(check.archive, DIGEST);
            EXPECT_EQ(check.image, bound ? std::string() : DIGEST);
            EXPECT_EQ(check.either, bound ? 0 : 1);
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
        chmod(serialPath.c_str(), 0600);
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

// A record anyone but the installer could have written is not taken: whoever
// could write it could set it back and replay an older list. Its directory
// counts as much as the file (a file replaced, or removed for a fresh start).
TEST_F(ListBinding, ARecordOthersCouldChangeRefuses) {
    const std::string unsafe =
        "The installer's record of checksum lists could be changed by others. Have root remove it. (";
    const std::string state = work + "/state";
    struct Case {
        const char* what;
        mode_t dirMode, fileMode;  // fileMode 0: no file
        bool refused;
    } cases[] = {
        {"root's alone", 0700, 0600, false},
        {"a directory others write to", 0777, 0600, true},
        {"a directory the group writes to", 0770, 0600, true},
        {"a directory others write to, without the file", 0777, 0, true},
        {"a file others write to", 0700, 0606, true},
        {"a file the group writes to", 0755, 0660, true},
        {"a file others read", 0755, 0644, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)system(("rm -rf " + state).c_str());
        ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
        if (c.fileMode) {
            File_Put(serialPath, "100\n");
            ASSERT_EQ(chmod(serialPath.c_str(), c.fileMode), 0);
        }
        ASSERT_EQ(chmod(state.c_str(), c.dirMode), 0);
        std::string message;
        ListCheck check;
        int result = Check(Bound(DIR, "200"), &message, &check);
        if (c.refused) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(message, unsafe + serialPath + ")");
            if (c.fileMode) {
                EXPECT_EQ(File_Text(serialPath), "100\n") << "the record was changed";
            }
        } else {
            EXPECT_EQ(result, 0) << message;
            EXPECT_EQ(File_Text(serialPath), "200\n");
        }
    }
    // a link in the record's place, and a record of another owner
    (void)system(("rm -rf " + state).c_str());
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    File_Put(work + "/elsewhere", "100\n");
    ASSERT_EQ(symlink((work + "/elsewhere").c_str(), serialPath.c_str()), 0);
    std::string message;
    ListCheck check;
    EXPECT_EQ(Check(Bound(DIR, "200"), &message, &check), -1);
    EXPECT_EQ(message, unsafe + serialPath + ")");
    if (geteuid() != 0) return;  // only root gives a file away
    unlink(serialPath.c_str());
    File_Put(serialPath, "100\n");
    ASSERT_EQ(chown(serialPath.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Check(Bound(DIR, "200"), &message, &check), -1);
    EXPECT_EQ(message, unsafe + serialPath + ")");
}

// A fresh board starts from the build's minimum: lists below it are older
// ones, an unbound one too; the minimum itself is not kept until a list is.
TEST_F(ListBinding, AFreshBoardStartsFromTheBuildsMinimum) {
    const std::string older = "The checksum list is older than the last one. Ask for the newest list. (serial ";
    struct Case {
        const char* what;
        std::string comment;
        std::string message;  // "" accepted
        const char* kept;     // nullptr none
    } cases[] = {
        {"below the minimum", Bound(DIR, "20261219081459"), older + "20261219081459, the board's 20261219081500)",
         nullptr},
        {"unbound", "file:SHA256SUMS", older + "0, the board's 20261219081500)", nullptr},
        {"the minimum", Bound(DIR, "20261219081500"), "", nullptr},
        {"above it", Bound(DIR, "20261219081501"), "", "20261219081501"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        ListCheck check;
        int result = Check(c.comment, &message, &check, "20261219081500");
        EXPECT_EQ(result, c.message.empty() ? 0 : -1) << message;
        EXPECT_EQ(message, c.message);
        if (c.kept) {
            EXPECT_EQ(File_Text(serialPath), std::string(c.kept) + "\n");
        } else {
            EXPECT_NE(access(serialPath.c_str(), F_OK), 0);
        }
    }
}

// No list beside the image: installed unchecked only on a board that has
// never taken a signed list (a network that answers 404 must not undo one),
// and never where signed images are required.
TEST_F(ListBinding, AnAbsentListRefusesOnceASerialIsKept) {
    const std::string taken = "This image has no signed checksum list, but this board has taken signed lists. "
                              "Ask its publisher. (serial ";
    const std::string required =
        "This image has no signed checksum list. Ask its publisher for one. (no SHA256SUMS beside it)";
    ListPlace place = {DIR, "ubuntu-12.04.xz", serialPath.c_str(), "0"};
    struct Case {
        const char* what;
        const char* record;  // nullptr none
        int requireSigned;
        std::string message;  // "" installed unchecked
    } cases[] = {
        {"a fresh board", nullptr, 0, ""},
        {"a fresh board that requires lists", nullptr, 1, required},
        {"a board that kept a serial", "20261219081500\n", 0, taken + "20261219081500 kept)"},
        {"and requires lists", "20261219081500\n", 1, required},
        {"a damaged record", "x\n", 0,
         "The installer's record of checksum lists is damaged. Remove it and try again. (" + serialPath + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)system(("rm -rf " + work + "/state").c_str());
        if (c.record) {
            ASSERT_EQ(mkdir((work + "/state").c_str(), 0700), 0);
            File_Put(serialPath, c.record);
            chmod(serialPath.c_str(), 0600);
        }
        char text[256] = "";
        EXPECT_EQ(DigestList_Absent(&place, c.requireSigned, text, sizeof text), c.message.empty() ? 0 : -1);
        EXPECT_EQ(std::string(text), c.message);
    }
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
        bool either = false;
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
        // one line that may be either's (sha256sum *.xz signed by hand)
        {"either's, the archive matching", A, A, "100 " + A + "\n", "300 " + B + "\n", "", true},
        {"either's, the image matching", A, A, "100 " + B + "\n", "300 " + A + "\n", "", true},
        {"either's, the archive not seen whole", A, A, "-", "300 " + A + "\n", "", true},
        {"either's, neither matching", A, A, "100 " + B + "\n", "300 " + B + "\n",
         altered + "ubuntu-12.04.xz either way)", true},
        {"either's, a resumed try that wrote another image", "", A, "100 " + A + "\n", "300 " + B + "\n",
         altered + "ubuntu-12.04.xz either way)", true},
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
        check.either = c.either;
        char message[256] = "";
        int result = DigestList_Match(&check, work.c_str(), "ubuntu-12.04.xz", message, sizeof message);
        EXPECT_EQ(result, c.message.empty() ? 0 : -1);
        EXPECT_EQ(std::string(message), c.message);
        EXPECT_TRUE(Dialog_Fits(message)) << message;
    }
}

// A list made before the archive was in place (sha256sum over a file still
// empty) can never match: refused before anything is written and before its
// serial is kept, where a digest the stream must match is an empty file's.
// The archive is never empty; the image is not once its size is known; a
// line that may be either's is refused only when both readings are shut.
TEST_F(ListBinding, AListThatCanNeverMatchIsRefused) {
    const std::string EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    std::string upper = EMPTY;
    for (char& c : upper) c = char(toupper(c));
    const std::string GOOD(64, 'd');
    const std::string X = "ubuntu-12.04.xz", I = "ubuntu-12.04";
    const std::string never = "The checksum list can never match this image. Ask its publisher to make it again "
                              "once the image is in place. (an empty file's checksum for ";
    constexpr uint64_t SIZE = 560000000, UNKNOWN = 0;
    struct Case {
        const char* what;
        std::string list;
        bool bound;
        uint64_t size;
        std::string named;  // the line the refusal names; "" the list is taken
    } cases[] = {
        {"bound, the archive's line", EMPTY + "  " + X + "\n", true, SIZE, X},
        {"bound, the archive's line, no size", EMPTY + "  " + X + "\n", true, UNKNOWN, X},
        {"bound, the archive's line in upper case", upper + "  " + X + "\n", true, SIZE, X},
        {"bound, the image's line", EMPTY + "  " + I + "\n", true, SIZE, I},
        {"bound, the image's line, no size", EMPTY + "  " + I + "\n", true, UNKNOWN, ""},
        {"bound, both lines the image's", EMPTY + "  " + X + "\n" + EMPTY + "  " + I + "\n", true, SIZE, I},
        {"bound, an empty archive beside a good image", EMPTY + "  " + X + "\n" + GOOD + "  " + I + "\n", true,
         UNKNOWN, X},
        {"bound, a good archive beside an empty image", GOOD + "  " + X + "\n" + EMPTY + "  " + I + "\n", true,
         SIZE, I},
        {"bound, a good archive beside an empty image, no size",
         GOOD + "  " + X + "\n" + EMPTY + "  " + I + "\n", true, UNKNOWN, ""},
        {"bound, good lines", GOOD + "  " + X + "\n" + DIGEST + "  " + I + "\n", true, SIZE, ""},
        {"unbound, sha256sum *.xz over an empty archive", EMPTY + "  " + X + "\n", false, SIZE, X},
        {"unbound, the same, no size: it may be the image's", EMPTY + "  " + X + "\n", false, UNKNOWN, ""},
        {"unbound, the image's line", EMPTY + "  " + I + "\n", false, SIZE, I},
        {"unbound, an empty archive beside a good image", EMPTY + "  " + X + "\n" + GOOD + "  " + I + "\n",
         false, UNKNOWN, X},
        {"unbound, another archive's empty line", GOOD + "  " + X + "\n" + EMPTY + "  android-4.2.2.xz\n", false,
         SIZE, ""},
        {"unbound, a good line", GOOD + "  " + X + "\n", false, SIZE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(serialPath.c_str());
        File_Put(work + "/SHA256SUMS", c.list);
        std::string message;
        ListCheck check;
        int result = Check(c.bound ? Bound(DIR, "100") : "file:SHA256SUMS", &message, &check, "0", c.size);
        if (c.named.empty()) {
            EXPECT_EQ(result, 0) << message;
            EXPECT_EQ(access(serialPath.c_str(), F_OK) == 0, c.bound);
            continue;
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(message, never + c.named + ")");
        EXPECT_TRUE(Plain_Words(message) && Dialog_Fits(message)) << message;
        EXPECT_NE(access(serialPath.c_str(), F_OK), 0) << "a list that can never match was kept";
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

// dir: names one directory whole: a list signed for a directory above the
// board's, or for one the board's is the start of, is another board's.
TEST_F(ListBinding, ADirectoryIsMatchedWholeNotAsAPrefix) {
    const std::string list = DIGEST + "  ubuntu-12.04.xz\n";
    const std::string other = "The checksum list is for another board. Ask for this board's list. (dir:";
    struct Case {
        std::string dir;
        bool taken;
    } cases[] = {
        {DIR, true},
        {"/software/", false},
        {"/", false},
        {"/software/ysp2_lb_qrk4w/", false},
        {std::string(DIR) + "more/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        std::string message;
        File_Put(work + "/SHA256SUMS", list);
        ListCheck check;
        int result = Check(Bound(c.dir, "5"), &message, &check);
        EXPECT_EQ(result, c.taken ? 0 : -1) << message;
        if (!c.taken) {
            EXPECT_EQ(message.substr(0, other.size()), other);
        }
    }
}

// A newer serial is kept only with a list that is taken: one refused for
// what it holds leaves the board's record as it was, so the board's own
// next list of a lower serial is not shut out by a list it could not use.
TEST_F(ListBinding, ARefusedListKeepsNoSerial) {
    std::string message;
    ListCheck check;
    File_Put(work + "/SHA256SUMS", DIGEST + "  ubuntu-12.04.xz\n");
    ASSERT_EQ(Check(Bound(DIR, "100"), &message, &check), 0) << message;
    ASSERT_EQ(File_Text(serialPath), "100\n");
    struct Case {
        const char* what;
        std::string list;
    } cases[] = {
        {"a list without the image", DIGEST + "  android-4.2.2.xz\n"},
        {"a list with two lines for it that disagree",
         DIGEST + "  ubuntu-12.04.xz\n" + std::string(64, 'd') + "  ubuntu-12.04.xz\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        File_Put(work + "/SHA256SUMS", c.list);
        EXPECT_EQ(Check(Bound(DIR, "200"), &message, &check), -1);
        EXPECT_EQ(File_Text(serialPath), "100\n") << "a refused list raised the record";
    }
    File_Put(work + "/SHA256SUMS", DIGEST + "  ubuntu-12.04.xz\n");
    EXPECT_EQ(Check(Bound(DIR, "150"), &message, &check), 0) << message;
    EXPECT_EQ(File_Text(serialPath), "150\n");
}

}  // namespace

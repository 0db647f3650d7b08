// The digest-list check and the card verifier in a job, built with a key of
// the test's own (tests/app/tests.cmake; once more with REQUIRE_SIGNED_IMAGES)
// and run in the simulator against the real wget, xzcat, swallow, dd and
// minisign: the server's SHA256SUMS decides before anything is written, and
// a stream that does not match its line is written, found out and wiped.
// Lists in each form publishers write (sha256sum *.xz, the decoded images'
// names, the form older installers read), and lists bound to a directory
// and a serial, against one board's kept serial.
#include <sys/stat.h>

#include "build_config.h"
#include "job/values.h"
#include "tests/app/job_fixture.h"
#include "tests/support/plain_words.h"

namespace {

const std::string SECRET = DEVKIT_TEST_UPDATE_SECRET;
constexpr size_t CARD_BYTES = 64u << 20;
const char* const UBUNTU = "ubuntu-12.04.xz";

std::string Images() { return getenv("SIM_IMAGES"); }

std::string Digest_Of(const std::string& raw) {
    File_Put("/dev/shm/raw", raw);
    FILE* p = popen("sha256sum /dev/shm/raw", "r");
    char hex[65] = {};
    if (!p || fread(hex, 1, 64, p) != 64) ADD_FAILURE() << "sha256sum";
    if (p) pclose(p);
    remove("/dev/shm/raw");
    return hex;
}

// The list every image is checked against, in the form older installers
// read: the decoded image's digest under the archive's name.
[[maybe_unused]] std::string Good_List() {
    std::string list;
    for (const char* name : {"android-4.2.2.xz", "rescue.xz", UBUNTU})
        list += Digest_Of(Image_Raw(name)) + "  " + name + "\n";
    return list;
}

// As `sha256sum *.xz` writes it: the archives as served.
std::string Archive_List() {
    std::string list;
    for (const char* name : {"android-4.2.2.xz", "rescue.xz", UBUNTU})
        list += Digest_Of(File_Text((Images() + "/" + name).c_str())) + "  " + name + "\n";
    return list;
}

// Under the decoded images' names (`sha256sum *` among the raw images).
[[maybe_unused]] std::string Image_List() {
    std::string list;
    for (std::string name : {"android-4.2.2.xz", "rescue.xz", UBUNTU})
        list += Digest_Of(Image_Raw(name.c_str())) + "  " + name.substr(0, name.size() - 3) + "\n";
    return list;
}

// The list with the image's digest that of an empty file, as sha256sum gives
// it for an archive not yet in place.
[[maybe_unused]] std::string Line_Empty(std::string list) {
    return list.replace(list.find(UBUNTU) - 66, 64, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

const std::string UNBOUND = "file:SHA256SUMS";

// The trusted comment tools/publish-images writes: this board's directory
// (or another one) and a serial.
std::string Bound(const std::string& serial, const std::string& dir = getenv("SIM_SERVER_PATH")) {
    return "file:SHA256SUMS dir:" + dir + " serial:" + serial;
}

enum class Sign { Good, OtherKey, Spoiled, None };

// SHA256SUMS with the given text, and its signature: by the build's key, by
// another one, over the text before a byte of it changed, or none at all.
void List_Publish(const std::string& text, Sign how, const std::string& comment = UNBOUND) {
    std::string list = Images() + "/SHA256SUMS";
    std::string quiet = " >/dev/null 2>&1 </dev/null";
    remove((list + ".minisig").c_str());
    File_Put(list.c_str(), text);
    std::string key = SECRET;
    if (how == Sign::OtherKey) {
        ASSERT_EQ(Sim("cd /tmp && rm -f other.pub other.sec && minisign -G -W -p other.pub -s other.sec" + quiet), 0);
        key = "/tmp/other.sec";
    }
    if (how != Sign::None) {
        ASSERT_EQ(Sim("minisign -S -s " + key + " -m " + list + " -t '" + comment + "'" + quiet), 0);
    }
    if (how == Sign::Spoiled) {
        std::string spoiled = text;
        spoiled[0] = spoiled[0] == '0' ? '1' : '0';
        File_Put(list.c_str(), spoiled);
    }
}

void List_Remove() {
    remove((Images() + "/SHA256SUMS").c_str());
    remove((Images() + "/SHA256SUMS.minisig").c_str());
}

// A card whose first 8 MiB and whole written range hold a pattern, so that a
// refused image is seen to leave it as it was.
std::string Card_Patterned() {
    if (Sim("simctl card new " + std::to_string(CARD_BYTES)) != 0) ADD_FAILURE() << "cannot size the card";
    if (!Card_Fill(0, CARD_BYTES)) ADD_FAILURE() << "cannot fill the card";
    return Card_Pattern(0, CARD_BYTES);
}

bool Job_DirsLeft() { return Sim("ls -d ${JOB_DIR_TEMPLATE%XXXXXX}* >/dev/null 2>&1") == 0; }

struct VerifyKeyedTest : JobTest {
    void SetUp() override {
        JobTest::SetUp();
        ASSERT_NE(UPDATE_PUBLIC_KEY[0], 0) << "built without the test's key";
        List_Remove();
        // each test a board that has accepted no list yet
        remove(LIST_SERIAL_FILE);
    }
    void TearDown() override {
        List_Remove();
        JobTest::TearDown();
    }
    std::vector<std::string> answered;  // the last job's dialogs
    // Runs ubuntu's job, answering its dialogs (a job that fails where it
    // should not must end, not wait on the user); true in *verifying when a
    // pass saw the read-back.
    JobRun Ubuntu(bool* verifying) {
        *verifying = false;
        DialogAnswerer answerer(&installer);
        JobRun run = Job(0, 120, [&](JobRun&) { *verifying = *verifying || installer.verifying; });
        answered = answerer.Answered();
        return run;
    }
    // The job's end as the user meets it: the dialog answered, the menu.
    void Refused(const JobRun& run, const std::string& text) {
        EXPECT_EQ(installer.state, STATE_START);
        EXPECT_EQ(installer.selectedIndex, -1);
        EXPECT_EQ(installer.jobError, text);
        EXPECT_TRUE(Plain_Words(text) && Dialog_Fits(text)) << text;
        EXPECT_EQ(answered, std::vector<std::string>{text});
        EXPECT_EQ(run.out.find("Verifying the card"), std::string::npos) << run.out;
        EXPECT_FALSE(Job_DirsLeft());
    }
    void Installed(const JobRun& run, bool verifying, const std::string& out) {
        EXPECT_EQ(run.endState, STATE_REBOOT_OFFER) << installer.jobError;
        EXPECT_EQ(answered, std::vector<std::string>{}) << "the job failed";
        EXPECT_TRUE(verifying) << "no pass of the read-back";
        EXPECT_NE(run.out.find(out), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(" ++++ Card verified ++++"), std::string::npos) << run.out;
        std::string raw = Image_Raw(UBUNTU);
        EXPECT_EQ(File_Text(CARD_DEVICE).substr(CARD_OFFSET, raw.size()), raw);
        EXPECT_FALSE(Job_DirsLeft());
    }
};

#if !REQUIRE_SIGNED_IMAGES

// Lists that are not to be trusted, or that do not list the image: each is
// refused before the pipeline starts, and the card keeps what it held.
TEST_F(VerifyKeyedTest, ListsThatCannotBeTrustedRefuseBeforeAnyWrite) {
    std::string good = Good_List();
    std::string binary = good;
    binary[100] = 0;
    std::string huge;
    while (huge.size() <= (64u << 10)) huge += good;
    const std::string notSigned =
        "The image's checksum list is not signed for this build. Ask its publisher. ";
    const std::string unreadable =
        "The image's checksum list could not be read. Ask its publisher to check it. (SHA256SUMS is malformed)";
    struct Case {
        const char* what;
        std::string text;
        Sign how;
        std::string message;
    } cases[] = {
        {"signed by another key", good, Sign::OtherKey, notSigned + "(SHA256SUMS.minisig does not verify)"},
        {"a byte changed after signing", good, Sign::Spoiled, notSigned + "(SHA256SUMS.minisig does not verify)"},
        {"no signature beside it", good, Sign::None, notSigned + "(no SHA256SUMS.minisig)"},
        {"no line for the archive", good.substr(0, good.find(UBUNTU) - 66), Sign::Good,
         std::string("The checksum list does not name this image. Ask its publisher to add it. (no line for ") +
             UBUNTU + ")"},
        {"two lines for it that disagree", good + std::string(64, 'f') + "  " + UBUNTU + "\n", Sign::Good,
         unreadable},
        {"a NUL byte in it", binary, Sign::Good, unreadable},
        {"made while the archive was still empty", Line_Empty(good), Sign::Good,
         "The checksum list can never match this image. Ask its publisher to make it again once the image is in "
         "place. (an empty file's checksum for ubuntu-12.04.xz)"},
        {"larger than 64 KiB", huge, Sign::Good,
         "The image's checksum list could not be fetched. Try again later. (SHA256SUMS broken off or too large)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        List_Publish(c.text, c.how);
        std::string card = Card_Patterned();
        bool verifying;
        JobRun run = Ubuntu(&verifying);
        EXPECT_EQ(run.started, -1);
        EXPECT_EQ(installer.job, nullptr);
        Refused(run, c.message);
        EXPECT_TRUE(File_Text(CARD_DEVICE) == card) << "the card was written";
    }
}

// Lists a hostile or careless server may publish that still list the image
// rightly, signed: the image installs and is verified.
TEST_F(VerifyKeyedTest, SignedListsThatListTheImageInstallIt) {
    std::string good = Good_List();
    std::string ubuntuLine = good.substr(good.find(UBUNTU) - 66, 66 + strlen(UBUNTU) + 1);
    std::string crlf;
    for (size_t at = 0, end; (end = good.find('\n', at)) != std::string::npos; at = end + 1)
        crlf += good.substr(at, end - at) + "\r\n";
    std::string many;
    for (int i = 0; i < 700; i++) many += std::string(64, 'e') + "  image-" + std::to_string(i) + ".xz\n";
    std::string longLine = std::string(60000, 'x') + "\n";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"every image's line", good},
        {"CRLF line ends", crlf},
        {"700 other lines before it", many + ubuntuLine},
        {"a 60000-byte line before it", longLine + ubuntuLine},
        {"its line only, no line feed", ubuntuLine.substr(0, ubuntuLine.size() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.text.size(), 64u << 10);
        List_Publish(c.text, Sign::Good);
        Card_Prepare();
        bool verifying;
        JobRun run = Ubuntu(&verifying);
        Installed(run, verifying, std::string(" ++++ Signed checksum of ") + UBUNTU + ": " + ubuntuLine.substr(0, 64));
    }
}

// Each form of list, signed, installs the image verified; another archive
// served under its name is written, found out by the digest the list gives
// (the archive's as it came, else the image's as it was written) and its
// start wiped.
TEST_F(VerifyKeyedTest, EachFormOfListInstallsAndFindsATamperedArchive) {
    const std::string served = std::string(" ++++ Signed checksum of ") + UBUNTU + " as served: " +
                               Digest_Of(File_Text((Images() + "/" + UBUNTU).c_str()));
    const std::string decoded = std::string(" ++++ Signed checksum of ") + UBUNTU + ": " + Digest_Of(Image_Raw(UBUNTU));
    const std::string altered = "The image was altered: it does not match its signed checksum. Try again later. ";
    struct Case {
        const char* what;
        std::string list, comment;
        std::string out;      // the console's line for it
        std::string refusal;  // with the other archive
    } cases[] = {
        {"sha256sum *.xz, bound", Archive_List(), Bound("1"), served, altered + "(ubuntu-12.04.xz as served)"},
        {"the decoded images' names, bound", Image_List(), Bound("2"), decoded, altered + "(ubuntu-12.04 as written)"},
        {"both, bound", Archive_List() + Image_List(), Bound("3"), served + " ++++\n" + decoded,
         altered + "(ubuntu-12.04.xz as served)"},
        {"the decoded image under the archive's name, unbound", Good_List(), UNBOUND, decoded,
         altered + "(ubuntu-12.04.xz either way)"},
        // as a publisher makes it by hand: sha256sum *.xz, minisign's default comment
        {"sha256sum *.xz, unbound", Archive_List(), UNBOUND, served, altered + "(ubuntu-12.04.xz either way)"},
    };
    std::string ubuntu = Images() + "/" + UBUNTU;
    std::string raw = Image_Raw(UBUNTU);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove(LIST_SERIAL_FILE);
        List_Publish(c.list, Sign::Good, c.comment);
        Card_Prepare();
        {
            bool verifying;
            JobRun run = Ubuntu(&verifying);
            Installed(run, verifying, c.out + " ++++\n");
        }
        ASSERT_EQ(Sim("mv " + ubuntu + " /dev/shm/ubuntu.keep && cp " + Images() + "/android-4.2.2.xz " + ubuntu), 0);
        Card_Prepare();
        bool verifying;
        JobRun run = Ubuntu(&verifying);
        EXPECT_EQ(run.started, 0);
        Refused(run, c.refusal);
        std::string card = File_Text(CARD_DEVICE);
        std::string other = Image_Raw(UBUNTU);
        EXPECT_EQ(card.substr(CARD_OFFSET, 1u << 20), std::string(1u << 20, 0)) << "the image's start is not wiped";
        EXPECT_TRUE(card.substr(CARD_OFFSET + (1u << 20), other.size() - (1u << 20)) == other.substr(1u << 20))
            << "the archive was not written past its first MiB";
        ASSERT_EQ(Sim("mv /dev/shm/ubuntu.keep " + ubuntu), 0);
    }
}

// A download that breaks halfway, under a list that vouches for the archive
// as served: with the decoded image's line too it resumes midway (that line
// checks what is written); with the archive's line alone it starts over, the
// whole archive digested again. Either way the card ends verified.
TEST_F(VerifyKeyedTest, ABrokenDownloadEndsVerifiedUnderEachArchiveForm) {
    const std::string half = std::to_string(File_Text((Images() + "/" + UBUNTU).c_str()).size() / 2);
    struct Case {
        const char* what;
        std::string list;
        const char* said;
    } cases[] = {
        {"the archive's line alone", Archive_List(),
         " ++++ The signed list vouches for the archive as served only: the download starts over ++++"},
        {"the archive's and the image's", Archive_List() + Image_List(),
         " ++++ Resumed: the archive's own digest cannot be taken; the image's is checked ++++"},
    };
    int serial = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        List_Publish(c.list, Sign::Good, Bound(std::to_string(serial++)));
        Card_Prepare();
        ASSERT_EQ(Sim("simctl fault drop:" + half + " >/dev/null"), 0);
        bool verifying;
        JobRun run = Ubuntu(&verifying);
        Sim("simctl fault none >/dev/null");
        EXPECT_NE(run.out.find(" ++++ The download broke after "), std::string::npos) << "no drop: " << run.out;
        Installed(run, verifying, c.said);
    }
}

// One board through a run of lists bound to directories and serials: only
// its own directory's, at or above the highest serial it took, are taken;
// the others are refused before anything is written.
TEST_F(VerifyKeyedTest, OnlyThisBoardsNewestListIsTaken) {
    const std::string list = Archive_List();
    const std::string older = "The checksum list is older than the last one. Ask for the newest list. (serial ";
    struct Case {
        const char* what;
        std::string comment;
        std::string refusal;  // "" installs
    } cases[] = {
        {"a list of serial 200", Bound("200"), ""},
        {"an older one, replayed", Bound("100"), older + "100, the board's 200)"},
        {"one bound to no serial", UNBOUND, older + "0, the board's 200)"},
        {"another board's, newer", Bound("300", "/software/other_board/orvel-070/"),
         "The checksum list is for another board. Ask for this board's list. (dir:/software/other_board/orvel-070/)"},
        {"the same list again", Bound("200"), ""},
        {"a newer one", Bound("201"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        List_Publish(list, Sign::Good, c.comment);
        bool verifying;
        if (c.refusal.empty()) {
            Card_Prepare();
            JobRun run = Ubuntu(&verifying);
            Installed(run, verifying, " ++++ Checksum list serial " + c.comment.substr(c.comment.rfind(':') + 1));
            continue;
        }
        std::string card = Card_Patterned();
        JobRun run = Ubuntu(&verifying);
        EXPECT_EQ(run.started, -1);
        Refused(run, c.refusal);
        EXPECT_TRUE(File_Text(CARD_DEVICE) == card) << "the card was written";
    }
    EXPECT_EQ(File_Text(LIST_SERIAL_FILE), "201\n");
}

TEST_F(VerifyKeyedTest, NoListOnTheServerInstallsWithTheReadBack) {
    Card_Prepare();
    bool verifying;
    JobRun run = Ubuntu(&verifying);
    Installed(run, verifying, " ++++ Verifying the card ++++");
    EXPECT_EQ(run.out.find("Signed checksum"), std::string::npos) << run.out;
}

#else

// A build that requires signed images refuses one without a list before the
// write, installs one with a good list, and refuses again once the list is
// removed from the server.
TEST_F(VerifyKeyedTest, RequiredListMissingRefusesBeforeAnyWrite) {
    auto refused = [&](const char* what) {
        SCOPED_TRACE(what);
        std::string card = Card_Patterned();
        bool verifying;
        JobRun run = Ubuntu(&verifying);
        EXPECT_EQ(run.started, -1);
        Refused(run, "This image has no signed checksum list. Ask its publisher for one. (no SHA256SUMS beside it)");
        EXPECT_TRUE(File_Text(CARD_DEVICE) == card) << "the card was written";
    };
    refused("no list yet");

    List_Publish(Archive_List(), Sign::Good, Bound("20270104000000"));
    Card_Prepare();
    {
        bool verifying;
        JobRun run = Ubuntu(&verifying);
        Installed(run, verifying, " ++++ Signed checksum of ubuntu-12.04.xz as served: ");
    }
    List_Remove();
    refused("the list removed from the server");
}

#endif

}  // namespace

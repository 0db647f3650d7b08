// wget's log as the monitor reads it: lines assembled from pieces, only whole
// lines parsed, hostile input bounded; the first lines' verdicts; the estimate.
#include "job/job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/installer.h"
#include "job/wgetlog.h"

namespace {

// The push_back copies the line into a std::string, so the collected lines stay valid whatever the
// feeder does with its buffer afterwards.
void Collect(const char* line, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(line); }

// The cuts are offsets into the text, not lengths, and must ascend and stay within the text: a
// smaller one would make the unsigned cut - from wrap. Cuts {100, 4000} feed bytes 0-99, then
// 100-3999, then the rest; no cuts feed everything in one call.
std::vector<std::string> Feed_Pieces(const std::string& text, const std::vector<size_t>& cuts) {
    // One zeroed log serves all the pieces, since a line begun in one call has to be finished by a
    // later one.
    WgetLog log{};
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t cut : cuts) {
        WgetLog_Feed(&log, text.data() + from, cut - from, Collect, &lines);
        from = cut;
    }
    WgetLog_Feed(&log, text.data() + from, text.size() - from, Collect, &lines);
    return lines;
}

// Eight lines, of which the first ends in "\r\n" and the sixth is empty, so the tests see both a
// carriage return dropped and an empty line kept.
const std::string SAMPLE_LOG =
    "--2024-05-02 10:00:00--  http://127.0.0.1/software/x/orvel-070/rescue.xz\r\n"
    "Connecting to 127.0.0.1:80... connected.\n"
    "HTTP request sent, awaiting response... 200 OK\n"
    "Length: 1048576 (1.0M) [application/x-xz]\n"
    "Saving to: 'STDOUT'\n"
    "\n"
    "     0K .......... .......... .......... .......... ..........  4% 10.1M 0s\n"
    "    50K .......... .......... .......... .......... ..........  9% 11.0M 0s\n";

TEST(WgetLogFeed, PiecesGiveTheSameLinesWhereverTheyAreCut) {
    std::vector<std::string> whole = Feed_Pieces(SAMPLE_LOG, {});
    ASSERT_EQ(whole.size(), 8u);
    EXPECT_EQ(whole[0], "--2024-05-02 10:00:00--  http://127.0.0.1/software/x/orvel-070/rescue.xz");
    EXPECT_EQ(whole[5], "");
    // Both ends are included: a cut at 0 or at the full size makes one feed of no bytes, and one
    // cut falls between the "\r" and the "\n" of the first line.
    for (size_t cut = 0; cut <= SAMPLE_LOG.size(); cut++) EXPECT_EQ(Feed_Pieces(SAMPLE_LOG, {cut}), whole) << cut;
    std::vector<size_t> everyByte;
    // Starting at 1 avoids an empty first piece; the last byte goes in with the final feed of
    // Feed_Pieces, so each call gets exactly one byte.
    for (size_t i = 1; i < SAMPLE_LOG.size(); i++) everyByte.push_back(i);
    EXPECT_EQ(Feed_Pieces(SAMPLE_LOG, everyByte), whole);
}

TEST(WgetLogFeed, AnUnfinishedLineWaitsForItsEnd) {
    // wget writes its log in small pieces: the tail of a dot line must never
    // be read as a line of its own ("1%" would become a count of 1 KiB).
    std::string text = "  1000K .......... .......... .......... ..";
    // The eight dots complete the group of ten that the first piece left at two, so the joined
    // text is one ordinary dot line.
    std::string rest = "........ ..........  1% 1011K 3s\n";
    WgetLog log{};
    std::vector<std::string> lines;
    WgetLog_Feed(&log, text.data(), text.size(), Collect, &lines);
    EXPECT_TRUE(lines.empty());
    WgetLog_Feed(&log, rest.data(), rest.size(), Collect, &lines);
    ASSERT_EQ(lines.size(), 1u);
    // The count comes from the start of the line, 1000K or 1024000 bytes; the 1011K further on is
    // a speed and must not be taken.
    EXPECT_EQ(WgetLog_Progress(lines[0].c_str()), 1000 * 1024);
}

TEST(WgetLogFeed, OverlongLinesAreDroppedWholeAndTheNextLineIsRead) {
    struct Case {
        size_t length;
        bool kept;
    };
    // The limit leaves out the newline: WGET_LINE_SIZE - 1 characters are the longest line kept,
    // and one more loses the line.
    for (Case c : {Case{WGET_LINE_SIZE - 1, true}, Case{WGET_LINE_SIZE, false}, Case{1 << 20, false}}) {
        std::string text = std::string(c.length, '7') + "K\n";
        // With a length of 4, "7777K" loses the digit at index 3 and becomes "777K", four
        // characters before the newline.
        text.erase(c.length - 1, 1);  // the line is c.length bytes: digits then K
        text += "   8K ..........\n";
        // The cut falls inside the long line, so the state of an overlong line has to survive from
        // one feed to the next.
        std::vector<std::string> lines = Feed_Pieces(text, {c.length / 2});
        // A dropped line must leave neither a shortened start nor a tail behind: a tail of digits
        // and K would read as a huge count. Only the short line after it remains.
        ASSERT_EQ(lines.size(), c.kept ? 2u : 1u) << c.length;
        if (c.kept) {
            EXPECT_EQ(lines[0].size(), c.length);
        }
        EXPECT_EQ(lines.back(), "   8K ..........");
    }
}

TEST(WgetLogFeed, BinaryGarbageNeverBecomesALine) {
    std::string junk;
    for (int i = 0; i < 5000; i++) {
        // As 131 is odd, the low byte runs through all 256 values in every 256 steps, zero bytes
        // included. Newlines are replaced below, so the 5000 bytes form a single line.
        char c = char((i * 131 + 7) & 0xff);
        junk += c == '\n' ? 'x' : c;
    }
    junk += "\nLength: 12 (\n";
    std::vector<std::string> lines = Feed_Pieces(junk, {100, 4000});
    ASSERT_EQ(lines.size(), 1u);
    int64_t length = -1;
    EXPECT_EQ(WgetLog_Length(lines[0].c_str(), &length), 1);
    EXPECT_EQ(length, 12);
}

TEST(WgetLogParse, ProgressLines) {
    struct Case {
        const char* line;
        // Zero is a real count, that of the first dot line, so a line without a usable count gives
        // -1 instead.
        int64_t bytes;
    };
    // The number before K is multiplied by 1024: 8192K is 8388608. The largest that fits is 2^53 -
    // 1, giving 2^63 - 1024; one more would give 2^63, which a signed 64-bit integer cannot hold,
    // so it is refused.
    const Case cases[] = {
        {"  8192K .......... .......... .......... .......... .......... 12% 3.1M 2s", 8388608},
        {"     0K .......... .......... .......... .......... ..........  0% 1.2M 10s", 0},
        {"  8150K .......... ....                                      100%  283M=0.6s", 8150 * 1024},
        // past 4 GiB the dot lines go on counting: no cut to 31 or 32 bits
        {"4194303K ..........", 4194303LL * 1024},
        {"4194304K .......... .......... 93% 41.2M 1s", 1LL << 32},
        {"4194305K ..........", (1LL << 32) + 1024},
        {"67108864K ..........", 64LL << 30},
        {"12345678901K ..........", 12345678901LL * 1024},
        {"9007199254740991K ..........", 9007199254740991LL * 1024},  // the largest that fits in 63 bits
        {"9007199254740992K ..........", -1},
        {"99999999999999999999999K ..........", -1},
        {"2024-05-02 10:00:03 (9.80 MB/s) - Connection closed at byte 5242880. Giving up.", -1},
        {"2024-05-02 10:00:03 (9.80 MB/s) - written to stdout [1048576/1048576]", -1},
        {"..  1% 1011K 3s", -1},
        {"200 OK", -1},
        {"Length: 1048576 (1.0M) [application/x-xz]", -1},
        {"", -1},
        {"K", -1},
        {"   ", -1},
        {"\xff\xfe 12K", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(WgetLog_Progress(c.line), c.bytes) << c.line;
}

TEST(WgetLogParse, EndOfDownload) {
    struct Case {
        const char* line;
        int done;
    };
    // Either a dot line at 100% or the "written to stdout" line ends a download. A closed
    // connection also prints a time and a speed, but does not count as the end.
    const Case cases[] = {
        {"  1000K .......... ....                                      100%  283M=0.6s", 1},
        {"2024-05-02 10:00:03 (9.80 MB/s) - written to stdout [1048576/1048576]", 1},
        {"    50K .......... .......... .......... .......... ..........  9% 11.0M 0s", 0},
        {"2024-05-02 10:00:03 (9.80 MB/s) - Connection closed at byte 5242880. Giving up.", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(WgetLog_IsDone(c.line), c.done) << c.line;
}

TEST(WgetLogParse, LengthLines) {
    struct Case {
        const char* line;
        int found;
        int64_t length;
    };
    // Found tells only whether the line is a length line; an unusable number still counts as found
    // and gives INT64_MAX. A line that does not begin with "Length:" leaves the caller's value
    // alone, which the -1 set before each call shows.
    const Case cases[] = {
        {"Length: 1073741824 (1.0G) [application/x-xz]", 1, 1073741824},
        {"Length: 5 [text/plain]", 1, 5},
        {"Length: 3000000000 (2.8G) [application/x-xz]", 1, 3000000000LL},
        {"Length: 4294967295 (4.0G) [application/x-xz]", 1, 4294967295LL},
        {"Length: 4294967296 (4.0G) [application/x-xz]", 1, 4294967296LL},
        {"Length: 4294967297 (4.0G) [application/x-xz]", 1, 4294967297LL},
        {"Length: 68719476736 (64G) [application/x-xz]", 1, 68719476736LL},
        {"Length: 4823449600", 1, 4823449600LL},
        {"Length: unspecified [application/x-xz]", 1, INT64_MAX},
        // a length that is no number of 63 bits is as good as unspecified
        {"Length: 9223372036854775808 (8.0E)", 1, INT64_MAX},
        {"Length: 99999999999999999999999 (", 1, INT64_MAX},
        {"Length: -5 (", 1, INT64_MAX},
        {"Length: none (", 1, INT64_MAX},
        {"Length: 12x (", 1, INT64_MAX},
        {" Length: 12 (", 0, -1},
        {"HTTP request sent, awaiting response... 200 OK", 0, -1},
    };
    for (const Case& c : cases) {
        int64_t length = -1;
        EXPECT_EQ(WgetLog_Length(c.line, &length), c.found) << c.line;
        EXPECT_EQ(length, c.length) << c.line;
    }
}

TEST(WgetLogParse, FirstLines) {
    struct Case {
        const char* line;
        WgetHeader verdict;
        const char* message;
    };
    // Only a failure fills the message, without its line ending and with "Connecting to" turned
    // into "Connection to". A 404 counts as the response's status, not as part of a host name such
    // as host404.
    const Case cases[] = {
        {"Connecting to 127.0.0.1:80... connected.\n", WGET_HEADER_CONNECTED, ""},
        {"Connecting to 127.0.0.1:80... failed: Connection refused.\n", WGET_HEADER_FAILED,
         "Connection to 127.0.0.1:80... failed: Connection refused."},
        {"Resolving images.example (images.example)... 127.0.0.1\n", WGET_HEADER_RESOLVED, ""},
        // a DNS failure says so as it stands: no letters of it rewritten
        {"Resolving nowhere.invalid (nowhere.invalid)... failed: Name or service not known.\n", WGET_HEADER_FAILED,
         "Resolving nowhere.invalid (nowhere.invalid)... failed: Name or service not known."},
        {"Connecting to host404 (host404)|10.0.0.1|:80... connected.\n", WGET_HEADER_CONNECTED, ""},
        {"HTTP request sent, awaiting response... 404 Not Found\n", WGET_HEADER_NOT_FOUND, ""},
        {"HTTP request sent, awaiting response... 200 OK\n", WGET_HEADER_OTHER, ""},
        {"HTTP request sent, awaiting response... ", WGET_HEADER_OTHER, ""},
        {"Something failed\r\n", WGET_HEADER_FAILED, "Something failed"},
        {"", WGET_HEADER_OTHER, ""},
    };
    for (const Case& c : cases) {
        char message[128] = "";
        EXPECT_EQ(WgetLog_Header(c.line, message, sizeof message), c.verdict) << c.line;
        EXPECT_STREQ(message, c.message) << c.line;
    }
}

TEST(WgetLogParse, FailureTextFitsASmallBuffer) {
    char message[12];
    memset(message, '#', sizeof message);
    // The size given is one less than the array, so the last byte stands guard. Eleven bytes hold
    // the ten letters of "Connection" and the terminator, and the '#' after them must survive.
    EXPECT_EQ(WgetLog_Header("Connecting to 127.0.0.1:80... failed: Connection refused.", message, 11),
              WGET_HEADER_FAILED);
    EXPECT_STREQ(message, "Connection");
    EXPECT_EQ(message[11], '#');
}

// A recorded log read as the monitor reads it: in pieces of 8 to 30 bytes,
// the first lines judged, then the length, the progress and the end.
struct Replay {
    int lines = 0;
    bool judging = true;  // still among the first lines
    WgetHeader verdict = WGET_HEADER_OTHER;
    std::string message;
    // Replay_Line also uses this as its state: below zero means the length line is still awaited.
    int64_t length = -1;
    std::vector<int64_t> progress;
    bool done = false;
};

// As the monitor goes: after the URL line the resolver's, connect and
// response lines are judged until one fails or the response comes.
void Replay_Line(const char* line, void* context) {
    Replay* r = static_cast<Replay*>(context);
    if (++r->lines == 1) return;
    if (r->judging) {
        char message[128] = "";
        r->verdict = WgetLog_Header(line, message, sizeof message);
        r->message = message;
        // A resolved or connected line keeps the judging going; any other verdict ends it for
        // good, and that verdict and its message are the ones kept.
        r->judging = r->verdict == WGET_HEADER_RESOLVED || r->verdict == WGET_HEADER_CONNECTED;
        // A plain response such as 200 OK goes on to the length check below, which finds nothing
        // in it and leaves the length at -1.
        if (r->verdict != WGET_HEADER_OTHER) return;
    }
    // After a failure or a 404 the later lines are ignored, so length, progress and end keep their
    // starting values.
    if (r->verdict == WGET_HEADER_FAILED || r->verdict == WGET_HEADER_NOT_FOUND) return;
    // Progress is not read until a length is known. An unspecified length ends the wait too, since
    // INT64_MAX is not negative.
    if (r->length < 0) {
        WgetLog_Length(line, &r->length);
        return;
    }
    int64_t bytes = WgetLog_Progress(line);
    if (bytes >= 0) r->progress.push_back(bytes);
    // This is asked even of a line that just gave a count, because the dot line at 100% is both
    // progress and end.
    if (WgetLog_IsDone(line)) r->done = true;
}

Replay Replay_File(const std::string& name) {
    std::ifstream in(std::string(DEVKIT_SOURCE_DIR) + "/tests/fixtures/wget-logs/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string log = text.str();
    EXPECT_FALSE(log.empty()) << name;
    Replay r;
    WgetLog w{};
    // The fixed seed cuts a log at the same places on each run, so a failure can be repeated.
    unsigned seed = 12345;
    for (size_t at = 0; at < log.size();) {
        seed = seed * 1103515245u + 12345u;
        // The remainder is 0 to 22, which gives 8 to 30 bytes, and min trims the last piece to
        // what is left. The shift takes the higher bits because the low bits of such a generator
        // repeat quickly.
        size_t n = std::min(log.size() - at, size_t(8 + (seed >> 16) % 23));
        WgetLog_Feed(&w, log.data() + at, n, Replay_Line, &r);
        at += n;
    }
    return r;
}

TEST(WgetLogFixtures, RecordedLogsOfEveryFaultMode) {
    struct Case {
        const char* file;
        WgetHeader verdict;
        const char* message;
        int64_t length;
        int64_t lastProgress;  // bytes of the last progress line, -1: none
        bool done;
    };
    // The full length, 1130368 bytes, is 1103.875 KiB. Dot lines start every 50K, so the last one
    // of a whole download starts at 1100K, short of the length; only the done flag tells that it
    // all came.
    const Case cases[] = {
        {"good.log", WGET_HEADER_OTHER, "", 1130368, 1100 * 1024, true},
        {"slow.log", WGET_HEADER_OTHER, "", 1130368, 1100 * 1024, true},
        {"refuse.log", WGET_HEADER_FAILED, "Connection to 127.0.0.1:80... failed: Connection refused.", -1, -1, false},
        {"404.log", WGET_HEADER_NOT_FOUND, "", -1, -1, false},
        // cut: the "Connection closed" line starts with the year, not a count
        {"cut.log", WGET_HEADER_OTHER, "", 1130368, 250 * 1024, false},
        {"corrupt.log", WGET_HEADER_OTHER, "", 1130368, 50 * 1024, false},
        // stall: the last line never ends, so its count is never taken
        {"stall.log", WGET_HEADER_OTHER, "", 1130368, 100 * 1024, false},
    };
    for (const Case& c : cases) {
        Replay r = Replay_File(c.file);
        EXPECT_EQ(r.verdict, c.verdict) << c.file;
        EXPECT_EQ(r.message, c.message) << c.file;
        EXPECT_EQ(r.length, c.length) << c.file;
        EXPECT_EQ(r.progress.empty() ? -1 : r.progress.back(), c.lastProgress) << c.file;
        // A speed or a date mistaken for a count would probably break the ascending order. An
        // empty list passes, as for the refused and 404 logs.
        EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end())) << c.file;
        EXPECT_EQ(r.done, c.done) << c.file;
    }
}

}  // namespace

// What ties a resumed try to the archive the stream began with: the
// validator taken from the server's headers, the status of a try's answer,
// and the choices made from them.
#include <gtest/gtest.h>

#include <string>

#include "job/validator.h"

namespace {

// The value keeps the ETag's own quotation marks, while a Last-Modified is taken as bare text. The
// row with only a Last-Modified also has its name in lower case and its lines ending in CR LF, and
// neither may change the result: the date must come out without the CR.
TEST(ValidatorParse, AStrongETagElseTheLastModifiedAndTheSize) {
    struct Case {
        const char* what;
        const char* headers;
        const char* value;
        // Told apart from the validator, so it is expected even where the value is empty.
        // 4294967297 is 2^32 + 1: cut to 32 bits it would come out as 1. 0 stands for no
        // Content-Length.
        uint64_t size;
    } cases[] = {
        {"lighttpd's answer",
         "  HTTP/1.1 200 OK\n  ETag: \"3970729844\"\n  Last-Modified: Mon, 04 Jan 2027 21:48:28 GMT\n"
         "  Content-Length: 1130368\n",
         "\"3970729844\"", 1130368},
        {"a weak ETag: the Last-Modified",
         "  HTTP/1.1 200 OK\n  ETag: W/\"abc\"\n  Last-Modified: Mon, 04 Jan 2027 21:48:28 GMT\n  Content-Length: 9\n",
         "Mon, 04 Jan 2027 21:48:28 GMT", 9},
        {"only the Last-Modified", "  HTTP/1.1 200 OK\r\n  last-modified: Tue, 05 Jan 2027 01:02:03 GMT\r\n",
         "Tue, 05 Jan 2027 01:02:03 GMT", 0},
        {"neither", "  HTTP/1.1 200 OK\n  Content-Length: 4294967297\n", "", 4294967297ull},
        {"a quote in the ETag is never passed on", "  ETag: \"a'b\"\n", "", 0},
        {"a backslash neither", "  ETag: \"a\\\\b\"\n", "", 0},
        {"after a redirect, the last answer's",
         "  HTTP/1.1 302 Found\n  ETag: \"old\"\n  Content-Length: 5\n  HTTP/1.1 200 OK\n  ETag: \"new\"\n"
         "  Content-Length: 77\n",
         "\"new\"", 77},
        {"a name that only begins like one", "  ETagged: \"x\"\n  Content-Lengthy: 5\n", "", 0},
        {"nothing", "", "", 0},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so a value or size from the row before cannot pass for this one's.
        Validator v{};
        Validator_Parse(c.headers, &v);
        EXPECT_STREQ(v.value, c.value) << c.what;
        EXPECT_EQ(v.size, c.size) << c.what;
    }
}

// 0 means the line holds no status. The connecting line has numbers too, but 127 or 80 must not be
// taken for one.
TEST(ResponseStatus, TheNumberAfterTheWait) {
    struct Case {
        const char* line;
        int status;
    } cases[] = {
        {"HTTP request sent, awaiting response... 206 Partial Content", 206},
        {"HTTP request sent, awaiting response... 200 OK", 200},
        {"HTTP request sent, awaiting response... ", 0},
        {"Connecting to 127.0.0.1:80... connected.", 0},
        {"HTTP request sent, awaiting response... 416 Requested Range Not Satisfiable", 416},
    };
    for (const Case& c : cases) EXPECT_EQ(Response_Status(c.line), c.status) << c.line;
}

// A try that asked for the rest is good only as more of the same archive:
// 206 of the known size, with a validator to have asked it by.
TEST(TryJudge, OnlyAPartialAnswerOfTheSameSizeGoesOn) {
    // Both validators carry the same size, so the row using none differs from the second row only
    // in its empty value, and that alone turns the answer to starting over.
    Validator kept{};
    snprintf(kept.value, sizeof kept.value, "\"etag\"");
    kept.size = 16000000;
    Validator none{};
    none.size = 16000000;
    struct Case {
        const char* what;
        const Validator* kept;
        // False for a try that fetches from the beginning: then 17000000 against the kept 16000000
        // does not count against it.
        bool range;
        // 0 when no answer was seen, the same 0 Response_Status gives for a line without one.
        int status;
        // 0 is a size not seen yet and is not compared; once known, a single byte's difference,
        // 16000001 against 16000000, is enough to start over.
        uint64_t total;
        TryAnswer answer;
    } cases[] = {
        {"206, size not seen yet", &kept, true, 206, 0, TRY_ANSWER_GOOD},
        {"206 of the same size", &kept, true, 206, 16000000, TRY_ANSWER_GOOD},
        {"200: another archive, or no range", &kept, true, 200, 0, TRY_ANSWER_START_OVER},
        {"206 of another size", &kept, true, 206, 16000001, TRY_ANSWER_START_OVER},
        {"no validator to tie it to", &none, true, 206, 16000000, TRY_ANSWER_START_OVER},
        {"a whole fetch is a fresh stream", &kept, false, 200, 17000000, TRY_ANSWER_GOOD},
        {"cut before its answer: no news", &kept, true, 0, 0, TRY_ANSWER_GOOD},
    };
    for (const Case& c : cases) EXPECT_EQ(Try_Judge(c.kept, c.range, c.status, c.total), c.answer) << c.what;
}

// The first row is the one that allows it. Each later row flips a single input of that row, so a
// failing row points to the condition that was dropped.
TEST(TryFromBlock, EveryConditionIsNeeded) {
    struct Case {
        // The first four are the arguments in the call's order, the last is the expected result;
        // being all bool, a swapped pair would still compile.
        bool validator, startOver, blocks, wholeArchive, fromBlock;
    } cases[] = {
        {true, false, true, false, true},   {false, false, true, false, false}, {true, true, true, false, false},
        {true, false, false, false, false}, {true, false, true, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Try_FromBlock(c.validator, c.startOver, c.blocks, c.wholeArchive), c.fromBlock)
            << c.validator << c.startOver << c.blocks << c.wholeArchive;
}

}  // namespace

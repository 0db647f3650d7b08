/*
 * Checks the stream helpers: parsing by pattern, reading a line within a time limit, closing after
 * writing out, and reading a whole file. Parsing runs on temporary files, where all input is
 * present from the start. The timed reads also use non-blocking pipes, some with a thread that
 * writes late, because only there can a reader find nothing yet and have to try again. Several
 * tests then read the stream to its end, which shows exactly how much the call consumed as well as
 * what it returned and stored.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>

#include "base/darray.h"

namespace {

// unique_ptr does not call its deleter for null, so fclose is not handed a null stream when an
// open has failed.
struct StreamCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

Stream Text(const std::string& text) {
    FILE* f = tmpfile();
    fwrite(text.data(), 1, text.size(), f);
    // Besides going back to the start, this is the repositioning that C requires between writing a
    // stream and reading it.
    rewind(f);
    return Stream(f);
}

std::string Rest(FILE* f) {
    // The call under test may have left the end-of-file or error flag set, for instance after an
    // empty non-blocking pipe. With the flag cleared, bytes that have arrived since can be read.
    clearerr(f);
    std::string rest;
    // c is an int so that a byte of 0xff stays distinct from EOF.
    for (int c; (c = fgetc(f)) != EOF;) rest += char(c);
    return rest;
}

TEST(FileParse, IntegerPatterns) {
    struct Case {
        // Plain characters are searched for, not matched in place: "ab" on "xxaxxbyy" skips to the
        // a, then to the b, and leaves "yy". A failed conversion does not end the pattern: after
        // "none" the search for "(" and the line feed goes on, leaving "text".
        const char* pattern;
        const char* input;
        // The number of values stored. %d on empty input gives -1, but running out of input while
        // searching for the L of "Length" gives 0.
        int result;
        int value;  // 77: left alone
        const char* rest;
        // An unknown conversion is reported and consumes no input, and the pattern carries on
        // after it: "%q%i" on "8" still stores 8.
        const char* message;
    } cases[] = {
        {"Length: %i (\n", "Length: 1234 (1.2K) [x]\nnext\n", 1, 1234, "next\n", ""},
        {"Length: %i (\n", "Saving to: x\nno length\n", 0, 77, "", ""},
        {"Length: %i (\n", "Length: none (more\ntext", 0, 77, "text", ""},
        {"ab", "xxaxxbyy", 0, 77, "yy", ""},
        {"%d", "", -1, 77, "", ""},
        {"%d", "  -15x", 1, -15, "x", ""},
        {"%q", "abc", 0, 77, "abc", "Unknown format %q to File_Parse\n"},
        {"%%", "abc", 0, 77, "abc", "Unknown format %% to File_Parse\n"},
        // A lone % ends the pattern.
        {"a%", "xaxbyy", 0, 77, "xbyy", ""},
        {"%q%i", "8", 1, 8, "", "Unknown format %q to File_Parse\n"},
    };
    for (const Case& c : cases) {
        Stream f = Text(c.input);
        int value = 77;
        testing::internal::CaptureStderr();
        int result = File_Parse(f.get(), c.pattern, &value);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.pattern << " on " << c.input;
        EXPECT_EQ(result, c.result) << c.pattern << " on " << c.input;
        EXPECT_EQ(value, c.value) << c.pattern << " on " << c.input;
        // This drains the stream, so it has to follow the parse.
        EXPECT_EQ(Rest(f.get()), c.rest) << c.pattern << " on " << c.input;
    }
}

TEST(FileParse, EachConversionStoresItsType) {
    Stream f = Text("ff 7 1.5 2.25 Z 12 -3 AB");
    unsigned hex = 0, u = 0, hexUpper = 0;
    float fl = 0;
    double db = 0;
    char ch = 0;
    int i = 0, l = 0;
    // %g goes with a double and %l with an int here, unlike in scanf, so the argument types cannot
    // be carried over from a scanf call. No blank stands between %c and %d, so %d must skip the
    // one after Z itself.
    int result = File_Parse(f.get(), "%x %u %f %g %c%d %l %X", &hex, &u, &fl, &db, &ch, &i, &l, &hexUpper);
    EXPECT_EQ(result, 8);
    EXPECT_EQ(hex, 0xffu);
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(fl, 1.5f);
    EXPECT_EQ(db, 2.25);
    EXPECT_EQ(ch, 'Z');
    EXPECT_EQ(i, 12);
    EXPECT_EQ(l, -3);
    EXPECT_EQ(hexUpper, 0xabu);
}

TEST(FileParse, TextFieldsStopAtTheDelimiterAndTheBuffer) {
    struct Case {
        const char* pattern;
        const char* input;
        // The size counts the terminator: 4 keeps "abc" of the ten letters, and 1 leaves room for
        // an empty string only. Both still count as one stored field, and reading resumes after
        // the comma.
        size_t size;
        int result;
        // A field ends at the character that follows %s in the pattern, not at a blank or line
        // feed, so "bc\nd" is one field. An empty field before the comma also counts as stored.
        const char* field;
        const char* rest;
    } cases[] = {
        {"%s,", "abc,def", 8, 1, "abc", "def"},
        {"%s,", "abc", 8, 1, "abc", ""},
        {"%s,", ",x", 8, 1, "", "x"},
        // Longer than the buffer: cut, the rest of the field skipped.
        {"%s,", "abcdefghij,zz", 4, 1, "abc", "zz"},
        {"%s,", "abcdefghij,zz", 1, 1, "", "zz"},
        // No delimiter: the rest of the stream.
        {"x%s", "axbc\nd", 8, 1, "bc\nd", ""},
    };
    for (const Case& c : cases) {
        Stream f = Text(c.input);
        char buffer[8];
        // The filler makes a write past the stated size visible even though the real array is
        // larger.
        memset(buffer, '#', sizeof buffer);
        int result = File_Parse(f.get(), c.pattern, c.size, buffer);
        EXPECT_EQ(result, c.result) << c.input << " size " << c.size;
        EXPECT_STREQ(buffer, c.field) << c.input << " size " << c.size;
        for (size_t i = c.size; i < sizeof buffer; i++) EXPECT_EQ(buffer[i], '#') << "overrun at " << i;
        EXPECT_EQ(Rest(f.get()), c.rest) << c.input;
    }
}

TEST(FileReadLineTimed, ReadsWhatIsThere) {
    struct Case {
        std::string input;
        double limit;
        // 0 means that the line's end was reached, even if the line was cut; 1 means that the time
        // ran out first, with whatever had come kept in the line.
        int result;
        // The line feed is stored only if it falls within the 120 bytes: 119 letters keep theirs,
        // 130 letters lose it along with the last ten.
        std::string line;
        std::string rest;
    } cases[] = {
        {"ok\nnext", 5, 0, "ok\n", "next"},
        // Only 120 bytes are kept; the rest of the line is consumed and dropped.
        {std::string(130, 'a') + "\nnext", 5, 0, std::string(120, 'a'), "next"},
        {std::string(119, 'b') + "\n", 5, 0, std::string(119, 'b') + "\n", ""},
        // Dropped bytes cost no pause: a long HTTP reason or "Resolving" line
        // ends well within the limit.
        {std::string(1200, 'c') + "\nnext", 5, 0, std::string(120, 'c'), "next"},
        // At least one byte is read even with no time at all.
        {"abc", 0, 1, "a", "bc"},
        {"", 0.05, 1, "", ""},
        {"partial", 0.05, 1, "partial", ""},
    };
    for (const Case& c : cases) {
        Stream f = Text(c.input);
        // 120 bytes of line and the terminator; a smaller buffer would be overrun.
        char line[121];
        EXPECT_EQ(File_ReadLineTimed(f.get(), line, c.limit), c.result) << c.input;
        EXPECT_EQ(std::string(line), c.line) << c.input;
        EXPECT_EQ(Rest(f.get()), c.rest) << c.input;
    }
}

TEST(FileReadLineTimed, WaitsForALateWriterOnANonBlockingPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Adds the flag to those already set. Reading the empty pipe now fails at once instead of
    // blocking, and that is the state the call has to wait through.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    Stream reader(fdopen(fds[0], "r"));
    ASSERT_TRUE(reader);
    // Half the line now, the rest after the reader has met the empty pipe.
    ASSERT_EQ(write(fds[1], "Len", 3), 3);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)!write(fds[1], "gth: 5\nmore", 11);
    });
    char line[121];
    int result = File_ReadLineTimed(reader.get(), line, 10);
    // The join comes before the checks and the close: the writer still uses fds[1], and destroying
    // a thread that was not joined ends the program.
    writer.join();
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(line, "Length: 5\n");
    // Only the write end is closed by hand; the read end belongs to the stream, which closes it.
    close(fds[1]);
    EXPECT_EQ(Rest(reader.get()), "more");
}

// A pipe that is not non-blocking would make fgetc wait for the writer.
struct Pipe {
    // -1 marks an end that is not open, which CloseWriter relies on.
    int fds[2] = {-1, -1};
    Stream reader;
    Pipe() {
        EXPECT_EQ(pipe(fds), 0);
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        reader.reset(fdopen(fds[0], "r"));
    }
    ~Pipe() { CloseWriter(); }
    // The texts used here are far smaller than a pipe's buffer, so one write takes them whole and
    // does not block.
    void Write(const std::string& text) { EXPECT_EQ(write(fds[1], text.data(), text.size()), ssize_t(text.size())); }
    void CloseWriter() {
        if (fds[1] >= 0) close(fds[1]);
        // Without this the destructor would close the number again after an explicit CloseWriter,
        // by which time it might belong to another file.
        fds[1] = -1;
    }
};

TEST(FileReadLineTimed, DropsTheRestOfAnOverlongLineAndReadsTheNext) {
    struct Case {
        const char* what;
        // Of the 1200 bytes, 120 are kept and 1080 dropped. In the second case the first call must
        // wait for the late bytes and drop those too; in the third it can return at once, and the
        // second call does the waiting.
        std::string now, later;  // later: written 300 ms after the first call began
    } cases[] = {
        {"all there", std::string(1200, 'x') + "\nsecond line\n", ""},
        {"its end comes late", std::string(1200, 'x'), std::string(500, 'y') + "\nsecond line\n"},
        {"the next line comes late", std::string(1200, 'x') + "\n", "second line\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pipe p;
        ASSERT_TRUE(p.reader);
        p.Write(c.now);
        // The thread is started in every case, and returns at once if nothing is to come later, so
        // that the join below holds for all of them.
        std::thread writer([&] {
            if (c.later.empty()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            p.Write(c.later);
        });
        char line[121];
        memset(line, '#', sizeof line);
        // The old per-byte pause of 10 ms turned 1080 dropped bytes into 10.8 s.
        int first = File_ReadLineTimed(p.reader.get(), line, 5);
        // Copied because the second call writes into the same buffer.
        std::string firstLine = line;
        int second = File_ReadLineTimed(p.reader.get(), line, 5);
        writer.join();
        EXPECT_EQ(first, 0);
        EXPECT_EQ(firstLine, std::string(120, 'x'));
        EXPECT_EQ(second, 0);
        EXPECT_STREQ(line, "second line\n");
    }
}

// Poll says "readable" on a pipe whose writer has gone, without a byte to
// read: the call must still wait out its limit and keep what came.
TEST(FileReadLineTimed, EndsAtTheLimitWhenTheWriterHasGone) {
    Pipe p;
    ASSERT_TRUE(p.reader);
    p.Write("partial");
    p.CloseWriter();
    char line[121];
    double before = Time_Now();
    EXPECT_EQ(File_ReadLineTimed(p.reader.get(), line, 0.2), 1);
    // Only a lower bound is checked, so a busy machine that takes longer does not fail the test.
    EXPECT_GE(Time_Now() - before, 0.2);
    EXPECT_STREQ(line, "partial");
}

TEST(FileCloseSynced, ClosesAfterWritingOut) {
    EXPECT_EQ(File_CloseSynced(nullptr), -1);
    char path[] = "/tmp/closesyncedXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // A plain pointer and not a Stream, because File_CloseSynced closes it and the Stream would
    // close it again.
    FILE* f = fdopen(fd, "w");
    fputs("synced", f);
    EXPECT_EQ(File_CloseSynced(f), 0);
    // The file is opened afresh, so the text must have left the first stream's buffer to be found.
    Stream back(fopen(path, "r"));
    EXPECT_EQ(Rest(back.get()), "synced");
    remove(path);
}

}  // namespace

// A whole file up to its limit (the block grows past its first 4 KiB), and
// nothing for a file over the limit, a link or a missing name.
TEST(FileReadAll, TakesWholeFilesUpToTheLimitOnly) {
    char dir[] = "/dev/shm/readall.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/f", link = std::string(dir) + "/l";
    struct Case {
        // The limit is inclusive, and a file one byte over it gives null, not its first part. An
        // empty file with a limit of 0 still gives a block, holding just the terminator.
        size_t size, limit;
        bool read;
    } cases[] = {{0, 0, true}, {1, 1, true}, {2, 1, false}, {4096, 4096, true}, {100000, 100000, true},
                 {100001, 100000, false}};
    for (const Case& c : cases) {
        std::string text(c.size, 'x');
        // 26 does not divide 4096, so a piece lost or repeated at a 4 KiB boundary would shift the
        // letters and show up in the comparison.
        for (size_t i = 0; i < c.size; i++) text[i] = char('a' + i % 26);
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        size_t length = 12345;
        char* data = File_ReadAll(path.c_str(), c.limit, &length);
        EXPECT_EQ(data != nullptr, c.read) << c.size << " of " << c.limit;
        if (data) {
            EXPECT_EQ(length, c.size);
            EXPECT_EQ(std::string(data, length), text);
            // The terminator lies beyond length, so the block needs one byte more than the file:
            // 4097 for the 4096-byte case.
            EXPECT_EQ(data[length], 0);
        }
        Memory_Free(data);
    }
    // The link leads to the 100001-byte file of the last case. That is below the 1 MiB limit used
    // next, so its size cannot be the reason for the refusal.
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    size_t length = 0;
    EXPECT_EQ(File_ReadAll(link.c_str(), 1 << 20, &length), nullptr) << "read through a link";
    EXPECT_EQ(File_ReadAll((std::string(dir) + "/missing").c_str(), 1 << 20, &length), nullptr);
    // rmdir removes only an empty directory, so the link and the file go first.
    unlink(link.c_str());
    unlink(path.c_str());
    rmdir(dir);
}

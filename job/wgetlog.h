// Reading wget's log line by line: its header lines, its progress and its
// end (wgetlog.cpp). A parser of outside input, linked by the fuzzers too.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int WGET_LINE_SIZE = 256;

struct WgetLog {
    char line[WGET_LINE_SIZE];  // the line being assembled, not terminated
    int32_t length;
    int32_t overlong;
};

typedef void (*WgetLineFn)(const char* line, void* context);

void WgetLog_Reset(WgetLog* log);
// Appends bytes and hands every line they complete to take, without its
// line feed (or carriage return).
void WgetLog_Feed(WgetLog* log, const char* bytes, size_t count, WgetLineFn take, void* context);

// Bytes received according to a progress line ("  8192K .......... 12% ..."):
// the kibibyte count times 1024; -1 for any other line, and for a count
// whose bytes do not fit in 63 bits.
int64_t WgetLog_Progress(const char* line);
// 1 for a line saying the last data arrived ("100%") or wget finished
// ("written to stdout").
int WgetLog_IsDone(const char* line);
// 1 for a "Length: N ..." line, with N in *length; a length wget calls
// unspecified, or one that is no number of 63 bits, gives INT64_MAX: the end
// then comes from the log's last lines. 0 for any other line.
int WgetLog_Length(const char* line, int64_t* length);

enum WgetHeader {
    WGET_HEADER_OTHER,      // the response line, or anything else
    WGET_HEADER_RESOLVED,   // host name resolved, the connect line follows
    WGET_HEADER_CONNECTED,  // connected, the response line follows
    WGET_HEADER_FAILED,     // message holds the text to show
    WGET_HEADER_NOT_FOUND,  // the server has no such file
};
// Classifies one of the log's first lines (the ones after the URL line).
WgetHeader WgetLog_Header(const char* line, char* message, size_t size);

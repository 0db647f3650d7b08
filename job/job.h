// The download-and-write job: everything that fetches the image, writes it
// onto the card and checks it, with no window and no X. Links base only.
//
// wget's dot-style log as the progress monitor reads it: in pieces from a
// non-blocking pipe. Lines are assembled across reads and only complete lines
// are looked at. The log is outside input: a line is kept in a fixed buffer,
// and one that outgrows it is dropped whole when its end comes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int WGET_LINE_SIZE = 256;

// Rate estimate of the progress monitor.
constexpr uint64_t ETA_PRIOR_BYTES = 40000000u;
constexpr double ETA_PRIOR_SECONDS = 10.0;
constexpr uint32_t ETA_FALLBACK = 1500u;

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

// A byte count at the start of text (a count file, the size probe's output):
// leading blanks, decimal digits, then a line end, blank or the end of text.
// 1 with the value in *bytes; 0 for no digits, a sign, garbage behind the
// digits, or a number past 64 bits: such a count is unknown, never a size.
int Bytes_Parse(const char* text, uint64_t* bytes);

enum WgetHeader {
    WGET_HEADER_OTHER,      // the response line, or anything else
    WGET_HEADER_RESOLVED,   // host name resolved, the connect line follows
    WGET_HEADER_CONNECTED,  // connected, the response line follows
    WGET_HEADER_FAILED,     // message holds the text to show
    WGET_HEADER_NOT_FOUND,  // the server has no such file
};
// Classifies one of the log's first lines (the ones after the URL line).
WgetHeader WgetLog_Header(const char* line, char* message, size_t size);

// Seconds left for the rest of totalBytes after writtenBytes in elapsed
// seconds (whole seconds; a negative one counts as 0), starting from a prior
// rate of 4 MB/s. At most UINT32_MAX.
uint32_t Eta_Estimate(uint64_t totalBytes, uint64_t writtenBytes, double elapsedSeconds);

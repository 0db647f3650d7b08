// Assembling and reading wget's log. Every parser here works on one complete,
// terminated line of at most WGET_LINE_SIZE - 1 bytes and reads no further
// than its terminator, whatever the line holds.
#include "app/wgetlog.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/installer.h"

void WgetLog_Reset(WgetLog* log) {
    log->length = 0;
    log->overlong = 0;
}

void WgetLog_Feed(WgetLog* log, const char* bytes, size_t count, WgetLineFn take, void* context) {
    for (size_t i = 0; i < count; i++) {
        char c = bytes[i];
        if (c != '\n') {
            if (log->length < WGET_LINE_SIZE - 1)
                log->line[log->length++] = c;
            else
                log->overlong = 1;
            continue;
        }
        int n = log->length;
        if (n > 0 && log->line[n - 1] == '\r') n--;
        log->line[n] = 0;
        if (!log->overlong) take(log->line, context);
        WgetLog_Reset(log);
    }
}

// Reads up to 10 decimal digits; returns the position behind them, or null
// when there are none or more.
static const char* Digits_Read(const char* p, int64_t* value) {
    int64_t v = 0;
    int n = 0;
    for (; *p >= '0' && *p <= '9'; p++, n++) {
        if (n == 10) return nullptr;
        v = v * 10 + (*p - '0');
    }
    if (n == 0) return nullptr;
    *value = v;
    return p;
}

static int32_t Clamp_Int32(int64_t v) { return v > INT32_MAX ? INT32_MAX : int32_t(v); }

// A dot line starts, after its padding, with the count and a K. Requiring the
// K keeps out the line wget writes after a cut transfer, which starts with the
// year, and the rest of a response line that arrived in pieces.
int32_t WgetLog_Progress(const char* line) {
    const char* p = line;
    while (*p == ' ') p++;
    int64_t kib;
    p = Digits_Read(p, &kib);
    if (!p || *p != 'K') return -1;
    return Clamp_Int32(kib * 1024);
}

int WgetLog_IsDone(const char* line) {
    return strstr(line, "100%") != nullptr || strstr(line, "written to stdout") != nullptr;
}

int WgetLog_Length(const char* line, int32_t* length) {
    static const char PREFIX[] = "Length: ";
    if (strncmp(line, PREFIX, sizeof PREFIX - 1) != 0) return 0;
    const char* p = line + sizeof PREFIX - 1;
    if (strncmp(p, "unspecified", 11) == 0) {
        *length = INT32_MAX;
        return 1;
    }
    int64_t v;
    p = Digits_Read(p, &v);
    if (!p || (*p != ' ' && *p != 0)) return 0;
    *length = Clamp_Int32(v);
    return 1;
}

static bool Starts_With(const char* line, const char* word) { return strncmp(line, word, strlen(word)) == 0; }

WgetHeader WgetLog_Header(const char* line, char* message, size_t size) {
    bool failed = strstr(line, "fail") != nullptr;
    if (Starts_With(line, "Resolving")) {
        if (!failed) return WGET_HEADER_RESOLVED;
    } else if (Starts_With(line, "Connecting")) {
        if (!failed) return WGET_HEADER_CONNECTED;
    } else if (strstr(line, "404")) {
        return WGET_HEADER_NOT_FOUND;
    } else if (!failed) {
        return WGET_HEADER_OTHER;
    }
    snprintf(message, size, "%s", line);
    size_t n = strlen(message);
    while (n > 0 && (message[n - 1] == '\n' || message[n - 1] == '\r')) message[--n] = 0;
    // "Connecting to host... failed" reads better as "Connection to ...".
    if (Starts_With(line, "Connecting") && n >= 10) {
        message[8] = 'o';
        message[9] = 'n';
    }
    return WGET_HEADER_FAILED;
}

uint32_t Eta_Estimate(uint32_t totalBytes, uint32_t writtenBytes, uint32_t elapsedSeconds) {
    uint32_t prior = writtenBytes + ETA_PRIOR_BYTES;  // wraps as a 32-bit count
    double seconds = double(elapsedSeconds) + ETA_PRIOR_SECONDS;
    uint32_t rate = uint32_t(double(prior) / seconds);
    if (rate == 0) return ETA_FALLBACK;
    if (writtenBytes >= totalBytes) return 0;
    return (totalBytes - writtenBytes) / rate;
}

// Assembling and reading wget's log. Every parser here works on one complete,
// terminated line of at most WGET_LINE_SIZE - 1 bytes and reads no further
// than its terminator, whatever the line holds.
#include "job/wgetlog.h"

#include "job/number.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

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

// Reads decimal digits; returns the position behind them, or null when there
// are none or their value does not fit in 63 bits.
static const char* Digits_Read(const char* p, int64_t* value) {
    uint64_t v = 0;
    p = Decimal_ReadText(p, &v);
    if (!p || v > uint64_t(INT64_MAX)) return nullptr;
    *value = int64_t(v);
    return p;
}

// A dot line starts, after its padding, with the count and a K. Requiring the
// K keeps out the line wget writes after a cut transfer, which starts with the
// year, and the rest of a response line that arrived in pieces.
int64_t WgetLog_Progress(const char* line) {
    const char* p = line;
    while (*p == ' ') p++;
    int64_t kib;
    p = Digits_Read(p, &kib);
    if (!p || *p != 'K' || kib > INT64_MAX / 1024) return -1;
    return kib * 1024;
}

int WgetLog_IsDone(const char* line) {
    return strstr(line, "100%") != nullptr || strstr(line, "written to stdout") != nullptr;
}

int WgetLog_Length(const char* line, int64_t* length) {
    static const char PREFIX[] = "Length: ";
    if (strncmp(line, PREFIX, sizeof PREFIX - 1) != 0) return 0;
    const char* p = line + sizeof PREFIX - 1;
    int64_t v;
    p = Digits_Read(p, &v);
    *length = p && (*p == ' ' || *p == 0) ? v : INT64_MAX;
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

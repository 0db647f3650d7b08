// Stream helpers for the progress monitor and the card and update checks.
//
// File_Parse walks a forgiving scanf-like pattern: a literal character is
// searched for (everything before it is skipped), a conversion reads one value.
// Conversions and their targets:
//   %x %X unsigned int*   %c char*    %d %i %l int* (decimal)   %f float*
//   %g double*            %u unsigned int*
//   %s two arguments, size_t size then char* buffer (as scanf_s does): the
//      text up to the next pattern character, its delimiter, which is consumed
//      and not kept. At most size - 1 bytes are stored and the rest of the field
//      is skipped, so the buffer is never overrun. A %s that ends the pattern
//      has no delimiter and takes the rest of the stream.
// The result sums the conversions' results (scanf's 1/0/-1, 1 for %s). A lone
// '%' at the end of the pattern ends it; the pattern is never read past its
// terminator.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "base/darray.h"

static constexpr int LINE_MAX_BYTES = 120;

static void File_SkipPast(FILE* stream, char wanted) {
    int c;
    do c = fgetc(stream);
    while (c != EOF && c != static_cast<unsigned char>(wanted));
}

// delimiter < 0: none, read to the end of the stream.
static void File_ReadField(FILE* stream, char* buffer, size_t size, int delimiter) {
    size_t stored = 0;
    int c;
    while ((c = fgetc(stream)) != EOF && c != delimiter)
        if (stored + 1 < size) buffer[stored++] = char(c);
    if (size > 0) buffer[stored] = 0;
}

int File_Parse(FILE* stream, const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    int result = 0;
    const char* p = pattern;
    while (*p && !feof(stream)) {
        if (*p != '%') {
            File_SkipPast(stream, *p++);
            continue;
        }
        char conversion = p[1];
        if (!conversion) break;
        p += 2;
        switch (conversion) {
            case 'x':
            case 'X': result += fscanf(stream, "%x", va_arg(args, unsigned*)); break;
            case 'c': result += fscanf(stream, "%c", va_arg(args, char*)); break;
            case 'd':
            case 'i':
            case 'l': result += fscanf(stream, "%d", va_arg(args, int*)); break;
            case 'f': result += fscanf(stream, "%f", va_arg(args, float*)); break;
            case 'g': result += fscanf(stream, "%lf", va_arg(args, double*)); break;
            case 'u': result += fscanf(stream, "%u", va_arg(args, unsigned*)); break;
            case 's': {
                size_t size = va_arg(args, size_t);
                char* buffer = va_arg(args, char*);
                if (size > 0) buffer[0] = 0;
                int delimiter = *p ? static_cast<unsigned char>(*p++) : -1;
                if (feof(stream)) goto done;
                File_ReadField(stream, buffer, size, delimiter);
                result += 1;
                break;
            }
            default:
                fprintf(stderr, "Unknown format %%%c to File_Parse\n", conversion);
                fflush(stdout);
        }
    }
done:
    va_end(args);
    return result;
}

int File_CloseSynced(FILE* stream) {
    if (!stream) return -1;
    fflush(stream);
    int fd = fileno(stream);
    fsync(fd);
    flock(fd, LOCK_UN);
    return fclose(stream);
}

// Waits up to `left` seconds for the descriptor to have something to read;
// true when poll says it has.
static bool File_WaitReadable(int fd, double left) {
    pollfd p{fd, POLLIN, 0};
    double ms = left * 1000.0 + 1;
    return poll(&p, 1, ms > 1000 ? 1000 : int(ms)) > 0;
}

// Reads every byte that is there without pausing; waits only when none is.
// Bytes past the 120th are consumed and dropped up to the line feed, so an
// overlong line costs no more than a short one. The wait is a poll on the
// descriptor, so a line is taken as soon as it comes; where poll says
// "readable" and yet there is nothing (a regular file at its end, a pipe whose
// writer has gone) it would return at once, so from then on the wait is a
// plain pause of 10 ms.
int File_ReadLineTimed(FILE* stream, char* line, double limit) {
    double start = Time_Now();
    int stored = 0;
    bool pollWorks = true;
    bool wasReadable = false;
    int result;
    for (;;) {
        int c = fgetc(stream);
        if (c != EOF) {
            wasReadable = false;
            if (stored < LINE_MAX_BYTES) line[stored++] = char(c);
            if (c == '\n') {
                result = 0;
                break;
            }
            if (Time_Now() - start >= limit) {
                result = 1;
                break;
            }
            continue;
        }
        // The writer may still be coming: forget the end (or EAGAIN on a
        // non-blocking pipe) so that the next fgetc really reads again.
        clearerr(stream);
        if (wasReadable) pollWorks = false;
        double left = limit - (Time_Now() - start);
        if (left <= 0) {
            result = 1;
            break;
        }
        if (pollWorks) {
            wasReadable = File_WaitReadable(fileno(stream), left);
        } else {
            Time_Sleep(left < 0.01 ? left : 0.01);
        }
    }
    line[stored] = 0;
    return result;
}

char* File_ReadAll(const char* path, size_t limit, size_t* length) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    size_t size = 0, room = 4096;
    char* data = static_cast<char*>(Memory_Alloc(room + 1));
    for (;;) {
        if (size == room) {
            if (room > limit) break;
            room *= 2;
            data = static_cast<char*>(Memory_Realloc(data, room + 1));
        }
        ssize_t n = read(fd, data + size, room - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) size = limit + 1;
        if (n <= 0) break;
        size += size_t(n);
    }
    close(fd);
    if (size > limit) {
        Memory_Free(data);
        return nullptr;
    }
    data[size] = 0;
    *length = size;
    return data;
}

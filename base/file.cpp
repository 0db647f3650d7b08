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
#include <sys/file.h>
#include <unistd.h>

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

int File_ReadLineTimed(FILE* stream, char* line, double limit) {
    double start = Time_Now();
    int stored = 0;
    int result;
    for (;;) {
        int c = fgetc(stream);
        if (c != EOF && stored < LINE_MAX_BYTES) {
            line[stored++] = char(c);
        } else {
            // The writer may still be coming: forget the end (or EAGAIN on a
            // non-blocking pipe) so that the next fgetc really reads again.
            if (c == EOF) clearerr(stream);
            Time_Sleep(0.01);
        }
        if (c == '\n') {
            result = 0;
            break;
        }
        if (Time_Now() - start >= limit) {
            result = 1;
            break;
        }
    }
    line[stored] = 0;
    return result;
}

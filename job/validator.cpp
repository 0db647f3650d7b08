// The archive's validator: asked before the stream, sent with every try
// (job/validator.h).
#include <fcntl.h>
#include <inttypes.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "job/number.h"
#include "job/record.h"
#include "job/validator.h"

namespace {

// Asks the server for the archive's ETag or Last-Modified and its size, then uses that answer to
// judge later tries. Validator_Begin starts a wget in job->fetch, and Validator_Step is called
// repeatedly until it returns true, when the headers file has been parsed into job->validator.
// Validator_IfRange and Validator_Matches then read that kept value, while Response_Status and
// Try_Judge work on plain arguments alone. An empty value runs through all of it as "no
// validator".
constexpr double VALIDATOR_SECONDS = 5.0;
constexpr double VALIDATOR_STOP_GRACE = 0.2;  // between TERM and KILL

// The value of the last header called name in headers (wget -S indents
// them), cut to size; false when there is none.
bool Header_Last(const char* headers, const char* name, char* value, size_t size) {
    size_t n = strlen(name);
    bool found = false;
    for (const char* line = headers; *line;) {
        const char* end = strchr(line, '\n');
        size_t length = end ? size_t(end - line) : strlen(line);
        const char* p = line;
        while (p < line + length && (*p == ' ' || *p == '\t')) p++;
        // The remaining length must exceed the name's, so p[n] still lies within this line; the
        // colon there keeps a longer header name with the same beginning from matching.
        if (size_t(line + length - p) > n && strncasecmp(p, name, n) == 0 && p[n] == ':') {
            p += n + 1;
            while (p < line + length && *p == ' ') p++;
            size_t v = size_t(line + length - p);
            while (v > 0 && (p[v - 1] == '\r' || p[v - 1] == ' ')) v--;
            snprintf(value, size, "%.*s", int(v), p);
            // A later match overwrites both value and found, so the last header decides even when
            // it is too long: with size 32, a value of 32 characters is cut and counts as not
            // found.
            found = v < size;
        }
        line += length + (end ? 1 : 0);
    }
    return found;
}

// Bytes above 0x7e fail whether char is signed or not: 0xe9 is either negative, so below 0x20, or
// 233.
bool Value_Safe(const char* value) {
    if (!value[0]) return false;
    for (const char* p = value; *p; p++)
        if (*p < 0x20 || *p > 0x7e || *p == '\'' || *p == '\\') return false;
    return true;
}

}  // namespace

void Validator_Parse(const char* headers, Validator* v) {
    v->value[0] = 0;
    v->size = 0;
    char etag[sizeof v->value], modified[sizeof v->value], length[32];
    // A weak, cut or unsafe ETag is passed over as if absent, and Last-Modified gets its turn.
    bool strong = Header_Last(headers, "ETag", etag, sizeof etag) && strncmp(etag, "W/", 2) != 0 && Value_Safe(etag);
    if (strong) snprintf(v->value, sizeof v->value, "%s", etag);
    else if (Header_Last(headers, "Last-Modified", modified, sizeof modified) && Value_Safe(modified))
        snprintf(v->value, sizeof v->value, "%s", modified);
    if (Header_Last(headers, "Content-Length", length, sizeof length) && !Bytes_Parse(length, &v->size)) v->size = 0;
}

int Response_Status(const char* line) {
    const char* p = strstr(line, "response... ");
    if (!p) return 0;
    int status = 0;
    // At most three digits are read, so "206 Partial Content" gives 206; a number below 100 gives
    // 0, the same as no status.
    return sscanf(p + strlen("response... "), "%3d", &status) == 1 && status >= 100 ? status : 0;
}

TryAnswer Try_Judge(const Validator* kept, bool rangeAsked, int status, uint64_t total) {
    // the whole archive from its start is a fresh stream anyway; no status
    // yet (a try cut before its answer) fails as any other
    if (!rangeAsked || status == 0) return TRY_ANSWER_GOOD;
    if (!kept->value[0] || status != 206) return TRY_ANSWER_START_OVER;
    // Sizes are compared only when both are known: kept 1000 against total 1200 starts over,
    // against 0 it does not.
    if (total != 0 && kept->size != 0 && total != kept->size) return TRY_ANSWER_START_OVER;
    return TRY_ANSWER_GOOD;
}

bool Try_FromBlock(bool validatorKnown, bool startOver, bool blocks, bool wholeArchiveOnly) {
    return validatorKnown && !startOver && blocks && !wholeArchiveOnly;
}

bool Validator_Begin(Job* job) {
    job->validator = Validator{};
    char* command = Std_Format("cd %s && wget -nv -S --spider " JOB_WGET_TRIES " -T %d 'http://%s%s%s' 2>%s", job->dir,
                               int(VALIDATOR_SECONDS), job->serverHost, job->serverPath, job->archiveName,
                               VALIDATOR_FILE);
    int started = Process_Start(&job->fetch, command, PROCESS_OUTPUT);
    Memory_Free(command);
    // A failed start counts as already asked, with the value left empty by the reset above.
    job->validator.state = started == 0 ? VALIDATOR_ASKING : VALIDATOR_ASKED;
    // Six seconds from now, one more than wget's own -T, so wget can give up by itself first.
    job->validator.deadline = job->now + VALIDATOR_SECONDS + 1.0;
    return started == 0;
}

bool Validator_Step(Job* job) {
    char scratch[256];
    while (Process_Read(&job->fetch, scratch, sizeof scratch) > 0) {
    }
    // The shell's exit is not enough: the whole process group must be gone before the headers file
    // is read.
    bool ended = Process_Poll(&job->fetch) && !Process_GroupAlive(&job->fetch);
    if (!ended && job->now < job->validator.deadline) return false;
    // a HEAD past its time is stopped beside the steps; the slot is free for the pipeline's fetches
    if (!ended) Job_Retire(job, &job->fetch, VALIDATOR_STOP_GRACE);
    else Process_Release(&job->fetch);
    static char headers[8192];
    char path[64];
    snprintf(path, sizeof path, "%s/%s", job->dir, VALIDATOR_FILE);
    // If the file does not open, the parse sees an empty string and finds nothing.
    headers[0] = 0;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read(fd, headers, sizeof headers - 1);
        headers[n > 0 ? n : 0] = 0;
        close(fd);
    }
    unlink(path);
    // only a whole answer of the file itself (the last response a 200)
    Validator_Parse(headers, &job->validator);
    // Only the value is dropped; a parsed size may stay, but Try_Judge looks at the value first.
    if (!strstr(headers, " 200 ")) job->validator.value[0] = 0;
    job->validator.state = VALIDATOR_ASKED;
    if (job->validator.value[0]) {
        printf(" ++++ The archive's validator: %s ++++\n", job->validator.value);
        fflush(stdout);
    }
    return true;
}

void Validator_IfRange(const Job* job, char* option, size_t size) {
    // The leading space lets the option be appended directly to a command; the single quotes hold
    // because Value_Safe refused any quote in the value.
    if (job->validator.value[0]) snprintf(option, size, " --header='If-Range: %s'", job->validator.value);
    else if (size) option[0] = 0;
}

bool Validator_Matches(const Job* job, const char* headers) {
    Validator seen{};
    Validator_Parse(headers, &seen);
    // Without the first test, an empty kept value would equal the empty one parsed from headers
    // that carry none.
    return job->validator.value[0] && strcmp(seen.value, job->validator.value) == 0;
}

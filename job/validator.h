// What ties every try of a download to the archive the stream began with.
// Before the pipeline starts the job asks the server for the archive's
// validator (its ETag, or else its Last-Modified) and size; the stream's
// request follows that answer, so the stream is of that version or a newer
// one. Every later request (the xz index, each resumed try) sends it as
// If-Range: a server that still has that version answers 206, any other
// answer (a 200, another total size) means the file is not the one the card
// holds the start of, and the image starts over from byte 0 with a fresh
// writer stream. Without a validator no try can be tied to the first one:
// every break then starts over.
#pragma once

#include <cstddef>
#include <cstdint>

struct Job;

enum ValidatorState {
    VALIDATOR_UNASKED,
    VALIDATOR_ASKING,  // the HEAD request runs in the job's fetch slot
    VALIDATOR_ASKED,   // value and size are what the server said ("" and 0: nothing usable)
};

struct Validator {
    ValidatorState state;
    char value[128];  // a strong ETag, else the Last-Modified; "" none
    uint64_t size;    // the archive's bytes (Content-Length); 0 unknown
    double deadline;
};

// From wget -S's response headers (the last response's, after redirects):
// the value and size into v. The value only when it is safe to pass on in a
// quoted shell word and as a header (printable, no quote or backslash) and
// strong (a weak ETag never matches an If-Range).
void Validator_Parse(const char* headers, Validator* v);

// wget's response line ("HTTP request sent, awaiting response... 206 Partial
// Content"): the status, 0 for a line without one.
int Response_Status(const char* line);

enum TryAnswer {
    TRY_ANSWER_GOOD,        // the same archive, more of it
    TRY_ANSWER_START_OVER,  // another archive, or one no try can be tied to
};
// A try's answer: rangeAsked when it asked from past the archive's start;
// status from its response line; total the archive's size as the answer
// gives it (wget's length line; 0 not seen yet). Status 0, no answer yet,
// is no news: such a try fails as any other.
TryAnswer Try_Judge(const Validator* kept, bool rangeAsked, int status, uint64_t total);

// Whether the next try may fetch from the xz block it broke in, rather than
// the image over from byte 0: only with a validator to tie it to, an index
// of several blocks, no answer that said the archive changed, and a list
// that does not vouch for the archive as served only.
bool Try_FromBlock(bool validatorKnown, bool startOver, bool blocks, bool wholeArchiveOnly);

// The HEAD request, in the job's fetch slot; false when it cannot start
// (then there is no validator).
bool Validator_Begin(Job* job);
// Once it has ended (or its time is up): true, with job->validator asked.
bool Validator_Step(Job* job);
// " --header='If-Range: VALUE'" for a wget command, "" with no validator.
void Validator_IfRange(const Job* job, char* option, size_t size);
// Whether response headers (wget -S's) carry the kept validator.
bool Validator_Matches(const Job* job, const char* headers);
// The file the HEAD request's headers go to, in the job's directory.
constexpr const char* VALIDATOR_FILE = "origin.head";

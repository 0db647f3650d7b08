// Small capped fetches with wget, stepped by the caller's loop (fetch.cpp).
#pragma once

#include <cstdint>

#include "base/darray.h"

// Small fetches with wget, stepped: the body into an open file, at most limit
// bytes, within seconds, stepped at now. Fetch_Step: 0 while running, FETCH_OK, FETCH_ABSENT
// (no byte and no success: no such file, or no answer), FETCH_BROKEN.
enum FetchResult { FETCH_RUNNING, FETCH_OK, FETCH_ABSENT, FETCH_BROKEN };
int Fetch_Start(Process* process, const char* url, double seconds);
FetchResult Fetch_Step(Process* process, int out, uint64_t limit, uint64_t* got, double deadline, double now);

// The same into a file of the fetch's own, for the job's small fetches and
// the update's. Fetch_StartInto makes path (new, never through a link) and
// starts wget on url: 0, or -1 (*file is -1 when path could not be made,
// else open for the caller to close). Fetch_StepInto steps it as Fetch_Step;
// once the fetch has ended *file is closed and -1, and a body that did not
// close whole is FETCH_BROKEN.
int Fetch_StartInto(Process* process, int* file, const char* path, const char* url, double seconds);
FetchResult Fetch_StepInto(Process* process, int* file, uint64_t limit, uint64_t* got, double deadline,
                           double now);

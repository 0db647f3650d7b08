// Small capped fetches with wget, stepped by the caller's loop (fetch.cpp).
#pragma once

#include <cstdint>

#include "base/darray.h"

// Small fetches with wget, stepped: the body into an open file, at most limit
// bytes, within seconds. Fetch_Step: 0 while running, FETCH_OK, FETCH_ABSENT
// (no byte and no success: no such file, or no answer), FETCH_BROKEN.
enum FetchResult { FETCH_RUNNING, FETCH_OK, FETCH_ABSENT, FETCH_BROKEN };
int Fetch_Start(Process* process, const char* url, double seconds);
FetchResult Fetch_Step(Process* process, int out, uint64_t limit, uint64_t* got, double deadline);

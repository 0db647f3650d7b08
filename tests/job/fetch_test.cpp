// The small fetches' steps never wait for wget: a fetch whose output has
// ended (or was cut) is running until its process has gone, and only then
// says how it ended. The processes here stand in for wget.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "job/fetch.h"

namespace {

TEST(FetchStep, TheVerdictWaitsForTheProcessAcrossSteps) {
    struct Case {
        const char* what;
        const char* command;  // stands in for wget
        uint64_t limit;
        double deadline;      // from the start; the steps are given the time
        FetchResult result;
        uint64_t got;
        bool lingers;         // it closes its output 0.3 s before it ends
    } cases[] = {
        {"whole, then a lingering exit", "printf abc; exec >&-; sleep 0.3", 100, 30, FETCH_OK, 3, true},
        {"whole, failed", "printf abc; exec >&-; sleep 0.3; exit 8", 100, 30, FETCH_BROKEN, 3, true},
        {"nothing, failed", "exec >&-; sleep 0.3; exit 8", 100, 30, FETCH_ABSENT, 0, true},
        {"past the limit", "printf abcdef; sleep 30", 4, 30, FETCH_BROKEN, 6, false},
        // killed at the deadline: what came is broken off, nothing is absent
        {"nothing by the deadline", "exec >&-; sleep 30", 100, 0.2, FETCH_ABSENT, 0, true},
        {"part by the deadline", "printf ab; sleep 30", 100, 0.2, FETCH_BROKEN, 2, false},
    };
    char dir[] = "/dev/shm/fetch.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/body";
    for (const Case& c : cases) {
        Process p{};
        p.out = -1;
        p.status = -1;
        ASSERT_EQ(Process_Start(&p, c.command, PROCESS_OUTPUT), 0) << c.what;
        FILE* body = fopen(path.c_str(), "w");
        ASSERT_NE(body, nullptr);
        double start = Time_Now();
        uint64_t got = 0;
        FetchResult r = FETCH_RUNNING;
        int endedSteps = 0;  // steps that found the output over and the process not
        while (r == FETCH_RUNNING && Time_Now() - start < 10) {
            r = Fetch_Step(&p, fileno(body), c.limit, &got, start + c.deadline, Time_Now());
            if (r == FETCH_RUNNING && p.out < 0) endedSteps++;
            Time_Sleep(0.01);
        }
        fclose(body);
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(got, c.got) << c.what;
        if (c.lingers) {
            EXPECT_GT(endedSteps, 1) << c.what << ": a step waited for the process";
        }
        EXPECT_EQ(p.pid, 0) << c.what << ": released";
    }
    EXPECT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
}

}  // namespace

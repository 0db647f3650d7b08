// latency_bench: how fast the installer's screen answers a pointer move in
// each phase of an install and of the self-update (tests/e2e/latency_run.h
// says how), one table row per phase. Runs inside the simulator's sandbox;
// bench/latency.sh builds what it needs and starts it there.
//
//   latency_bench [--interval SECONDS] [--image BYTES] [--menu SECONDS] [--runs N]
#include <cstdlib>
#include <cstring>

#include "tests/e2e/latency_run.h"

using namespace e2e;

int main(int argc, char** argv) {
    double interval = 0.1, menu = 4;
    uint64_t image = 2048 * MiB;
    int rounds = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--interval")) interval = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--image")) image = strtoull(argv[i + 1], nullptr, 10);
        else if (!strcmp(argv[i], "--menu")) menu = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--runs")) rounds = atoi(argv[i + 1]);
        else {
            fprintf(stderr, "usage: latency_bench [--interval S] [--image BYTES] [--menu S] [--runs N]\n");
            return 2;
        }
    }
    if (getenv("SIM_IMAGES") == nullptr) {
        fprintf(stderr, "latency_bench: run it in the simulator (bench/latency.sh)\n");
        return 2;
    }
    std::vector<LatencyResult> runs;
    int failed = 0;
    for (int round = 0; round < rounds; round++) {
        for (const LatencyPlan& plan : Latency_Plans(image)) {
            LatencyResult r = Latency_Run(plan, interval, menu);
            fprintf(stderr, "latency_bench: run '%s': %zu moves%s%s\n", plan.name, r.moves.size(),
                    r.failure.empty() ? "" : ", stopped: ", r.failure.c_str());
            double from = r.moves.empty() ? 0 : r.moves.front().moved;
            for (int phase = 0; phase < PHASE_COUNT; phase++) {
                if (!r.phaseEnd[phase]) continue;
                fprintf(stderr, "  %s until %.2f s\n", PhaseName(phase), r.phaseEnd[phase] - from);
            }
            failed += !r.failure.empty();
            runs.push_back(r);
        }
    }
    printf("pointer moves every %.0f ms on row %d, the screen read every 2 ms; image %" PRIu64 " MiB, %d round%s\n\n",
           interval * 1000, TRAIL_ROW, image / MiB, rounds, rounds == 1 ? "" : "s");
    printf("| phase | samples | median ms | p90 ms | max ms | unanswered | followed |\n");
    printf("|---|---|---|---|---|---|---|\n");
    for (int phase = 0; phase < PHASE_COUNT; phase++) {
        TrailFigures f = Latency_Figures(runs, phase);
        if (f.samples == 0) continue;  // a phase of the gap cases (the test's), none of these plans'
        int followed = 0;
        for (const LatencyResult& r : runs) followed = std::max(followed, Latency_Followed(r, phase));
        printf("| %s | %d | %s | %s | %s | %d | %d |\n", PhaseName(phase), f.samples,
               PointerTrail_Ms(f.median, f.medianOpen).c_str(), PointerTrail_Ms(f.p90, f.p90Open).c_str(),
               PointerTrail_Ms(f.max, f.maxOpen).c_str(), f.unanswered, followed);
    }
    return failed ? 1 : 0;
}

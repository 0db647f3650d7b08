#include <gtest/gtest.h>

#include <ctime>

#include "base/darray.h"

namespace {

TEST(Time, SleepSplitsIntoSecondsAndMicroseconds) {
    struct Case {
        double seconds;
        long whole, micros;
    } cases[] = {
        {1.5, 1, 500000}, {0.01, 0, 10000}, {2.0, 2, 0},  {0.0000019, 0, 1},
        {0, 0, 0},        {-0.5, 0, 0},     {-3, 0, 0},
    };
    for (const Case& c : cases) {
        long whole = -1, micros = -1;
        Time_Split(c.seconds, &whole, &micros);
        EXPECT_EQ(whole, c.whole) << c.seconds;
        EXPECT_EQ(micros, c.micros) << c.seconds;
    }
}

TEST(Time, NowCountsSecondsFromTheEpoch) {
    double now = Time_Now();
    EXPECT_NEAR(now, double(time(nullptr)), 2.0);
    EXPECT_GE(Time_Now(), now);
}

}  // namespace

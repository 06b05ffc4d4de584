// A test program of its own, which test_support_tests runs with
// KEYFETCH_TEST_TIME_FACTOR set: its one case prints the deadlines a case is
// given, or is stopped by a factor that is no valid one.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST(TimeFactorProbe, PrintsItsDeadlines) {
    using namespace std::chrono_literals;
    const long long step = testsupport::deadline(1s).count();
    std::printf("deadline %lld ms, alarm %u s\n", step, testsupport::alarmSeconds(1s));
}

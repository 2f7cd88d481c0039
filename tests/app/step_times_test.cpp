// The step times of a run's net summary.
#include "app/step_times.h"

#include <gtest/gtest.h>

namespace {

TEST(StepTimes, NoStepsReadAsNothing) {
    const app::StepTimes t;
    EXPECT_EQ(t.count(), 0u);
    EXPECT_EQ(t.mean(), 0.0);
    EXPECT_EQ(t.quantile(0.99), 0.0);
    EXPECT_EQ(t.longest(), 0.0);
}

TEST(StepTimes, TheQuantileIsTheBoundTheStepsStayedUnder) {
    app::StepTimes t;
    // The 98 short steps fall under the 1.25 bound, so the quantiles up to 0.98 give 1.25. The
    // 99th step, 3.0, lies on a bucket's lower edge and reads as that bucket's upper bound, 3.25.
    for (int i = 0; i < 98; ++i) t.add(1.1);
    t.add(3.0);
    t.add(40.0);
    EXPECT_EQ(t.count(), 100u);
    EXPECT_NEAR(t.mean(), (98 * 1.1 + 3.0 + 40.0) / 100, 1e-9);
    EXPECT_EQ(t.quantile(0.5), 1.25);
    EXPECT_EQ(t.quantile(0.98), 1.25);
    EXPECT_EQ(t.quantile(0.99), 3.25);
    EXPECT_EQ(t.quantile(1.0), 40.0) << "never more than the longest step";
    EXPECT_EQ(t.longest(), 40.0);
}

TEST(StepTimes, StepsPastTheBucketsAndClocksThatStepBack) {
    app::StepTimes t;
    t.add(-5.0);
    // This step lies past the last bucket, so the top quantile has to come from the longest step.
    t.add(2500.0);
    EXPECT_EQ(t.count(), 2u);
    EXPECT_EQ(t.quantile(0.5), app::StepTimes::kBucketMs) << "a step back counts as an instant step";
    EXPECT_EQ(t.quantile(1.0), 2500.0);
    EXPECT_EQ(t.longest(), 2500.0);
}

}  // namespace

// The stereo shedding policy under a synthetic budget and synthetic costs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framegen/stereo/stereo_pairs.h"

namespace {

StereoShedPolicy policy_with(double budget, double cost) {
    StereoShedPolicy p;
    stereo_shed_policy_init(&p);
    p.budget_ms = budget;
    stereo_shed_note_cost(&p, 0, 1, cost);
    return p;
}

TEST(ShedPolicy, OverBudgetSkipsUpToEightPairsThenProbes) {
    StereoShedPolicy p = policy_with(10, 20);
    int skipped = 0;
    uint64_t now = 100;
    while (stereo_shed_should_skip(&p, now)) {
        ++skipped;
        now += 1;  // pairs come fast: the streak limit ends the streak
    }
    EXPECT_EQ(skipped, 8);
    EXPECT_EQ(p.probe, 1u);
    // A probe that costs 8 ms ends the streak.
    stereo_shed_note_cost(&p, now, 1, 8);
    EXPECT_EQ(p.shedding, 0u);
    EXPECT_FALSE(stereo_shed_should_skip(&p, now + 1));
}

TEST(ShedPolicy, OverBudgetSkipsFor250MsWhenPairsAreSlow) {
    StereoShedPolicy p = policy_with(10, 20);
    int skipped = 0;
    uint64_t now = 1000;
    while (stereo_shed_should_skip(&p, now)) {
        ++skipped;
        now += 100;
    }
    EXPECT_EQ(skipped, 3);  // at 1000, 1100 and 1200 ms; 1300 is past 250 ms
    // A probe that still costs too much keeps the streak on.
    stereo_shed_note_cost(&p, now, 1, 30);
    EXPECT_EQ(p.shedding, 1u);
    EXPECT_TRUE(stereo_shed_should_skip(&p, now + 1));
}

TEST(ShedPolicy, HysteresisBand) {
    // Between 0.9 x budget and the budget no streak starts...
    StereoShedPolicy p = policy_with(10, 9.5);
    EXPECT_FALSE(stereo_shed_should_skip(&p, 0));
    EXPECT_EQ(p.shedding, 0u);
    // ...and a running one continues.
    p.shedding = 1;
    p.streak_start_ms = 0;
    EXPECT_TRUE(stereo_shed_should_skip(&p, 1));
    // Below the band the streak ends.
    p.cost_ms = 8.9;
    EXPECT_FALSE(stereo_shed_should_skip(&p, 2));
    EXPECT_EQ(p.shedding, 0u);
}

TEST(ShedPolicy, SettingsFromTheEnvironment) {
    const struct {
        const char* streak;
        uint32_t max_streak;
    } cases[] = {{"0", 1}, {"1", 1}, {"2", 2}, {"1000", 240}, {"0x10", 16}};
    for (const auto& c : cases) {
        setenv("PSX_STEREO_SHED_MAX_STREAK", c.streak, 1);
        StereoShedPolicy p;
        stereo_shed_config_from_env(&p);
        EXPECT_EQ(p.max_streak, c.max_streak) << c.streak;
    }
    unsetenv("PSX_STEREO_SHED_MAX_STREAK");
    setenv("PSX_STEREO_SHED_PROBE_MS", "x", 1);
    setenv("PSX_STEREO_SHED_HYSTERESIS", "3", 1);
    setenv("PSX_STEREO_SHED", "0", 1);
    StereoShedPolicy p;
    stereo_shed_config_from_env(&p);
    EXPECT_EQ(p.probe_ms, 10.0);
    EXPECT_EQ(p.hysteresis, 1.0);
    EXPECT_EQ(p.enabled, 0u);
    p.cost_ms = 100;
    EXPECT_FALSE(stereo_shed_should_skip(&p, 0));
    unsetenv("PSX_STEREO_SHED_PROBE_MS");
    unsetenv("PSX_STEREO_SHED_HYSTERESIS");
    unsetenv("PSX_STEREO_SHED");
}

}  // namespace

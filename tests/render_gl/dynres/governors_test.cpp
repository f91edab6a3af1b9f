// The dynamic-resolution governors over synthetic sample streams, and the
// scale computed from a resolution setting.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render_gl/dynres/dynres.h"
#include "render_gl/dynres/governors.h"

namespace govtest {

constexpr double kPeriod = 1.0 / 60.0;

// A clock and a load governor fed one frame at a time.
struct LoadRun {
    LoadGovernor g{};
    double now = 100.0;
    LoadRun(int floor, int ceiling, int start) { load_governor_init(&g, nullptr, floor, ceiling, start); }
    // One frame: busy share of the period, late when the interval overruns.
    int frame(double load, bool late = false) {
        const double interval = late ? kPeriod * 1.2 : kPeriod;
        now += interval;
        const LoadSample s{kPeriod, interval, load * kPeriod, 0};
        return load_governor_update(&g, &s, now);
    }
    // Frames until the window sum closes (one window).
    void window(double load, int late_frames = 0) {
        const uint64_t before = g.windows;
        for (int i = 0; g.windows == before; ++i) frame(load, i < late_frames);
    }
};

struct CostRun {
    CostGovernor g{};
    double now = 100.0;
    CostRun(int floor, int ceiling, int start) { cost_governor_init(&g, nullptr, floor, ceiling, start); }
    void window(double share, double wait_share = 0, double interval_factor = 1.0, int measure_every = 1) {
        const uint64_t before = g.windows;
        for (int i = 0; g.windows == before; ++i) {
            const double interval = kPeriod * interval_factor;
            now += interval;
            const bool measured = i % measure_every == 0;
            const CostSample s{kPeriod, interval, measured ? 1 : 0, measured ? share * kPeriod : 0,
                               wait_share * interval, 0, 0};
            render_cost_governor_update(&g, &s, now);
        }
    }
};

}  // namespace govtest

using namespace govtest;

TEST(LoadGovernor, BusyNeedsLateFramesOrTwoWindows) {
    LoadRun r(1, 4, 4);
    r.window(0.95, 1);  // one late frame: not busy
    EXPECT_EQ(r.g.level, 4);
    r.window(0.95, 0);  // the second window above 0.92
    EXPECT_EQ(r.g.level, 3);  // 0.95 x (9/16 x 0.6 + 0.4) = 0.70 at 3
    EXPECT_STREQ(r.g.last_reason, "busy for two windows");
}

TEST(LoadGovernor, OneStepDownGoesAsFarAsThePredictionAsks) {
    const struct {
        int floor;
        int expected;
    } cases[] = {{1, 1}, {3, 3}, {2, 2}};
    for (const auto& c : cases) {
        LoadRun r(c.floor, 4, 4);
        EXPECT_NEAR(load_governor_predict(&r.g, 4, 3, 1.5), 1.10625, 1e-9);
        EXPECT_NEAR(load_governor_predict(&r.g, 4, 2, 1.5), 0.825, 1e-9);
        EXPECT_NEAR(load_governor_predict(&r.g, 4, 1, 1.5), 0.65625, 1e-9);
        r.window(1.5, 2);
        EXPECT_EQ(r.g.level, c.expected) << "floor " << c.floor;
        EXPECT_STREQ(r.g.last_reason, "busy with late frames");
        EXPECT_EQ(r.g.downs, 1u);
    }
}

// A load the level does not change: each step down is undone and steps
// down are blocked for 30 s, then twice as long each time up to 480 s.
TEST(LoadGovernor, StepsThatDoNotHelpAreUndoneAndBlockedLonger) {
    LoadRun r(1, 4, 4);
    std::vector<long> blocks;
    double last = r.g.last_not_bound;
    double first_down = 0, first_undo = 0;
    while (blocks.size() < 6) {
        r.window(1.5, 2);
        if (first_down == 0 && r.g.downs == 1) first_down = r.now;
        if (first_undo == 0 && r.g.undos == 1) {
            first_undo = r.now;
            EXPECT_EQ(r.g.level, 4);
            EXPECT_STREQ(r.g.last_reason, "undo");
        }
        if (r.g.last_not_bound != last) {
            last = r.g.last_not_bound;
            blocks.push_back(std::lround(r.g.down_block_until - r.now));
            EXPECT_STREQ(r.g.last_reason, "down step did not lower the load (not resolution-bound)");
        }
    }
    // The block after the 480 s one comes more than 300 s after the last
    // undo: it starts at 30 s again.
    EXPECT_EQ(blocks, (std::vector<long>{30, 60, 120, 240, 480, 30}));
    // A settling window, the judging window, then 1 s: two more windows of
    // a little over 0.5 s (two late frames each).
    EXPECT_NEAR(first_undo - first_down, 4 * (0.5 + 2 * 0.2 * kPeriod), 0.01);
}

// Leaving a level soon after stepping up into it blocks it for 10 s, then
// 20, 40, 80 and 160 s.
TEST(LoadGovernor, RelapsesBlockALevelLongerEachTime) {
    LoadRun r(2, 3, 2);
    std::vector<long> blocks;
    while (blocks.size() < 6) {
        while (r.g.level == 2) r.window(0.3);
        while (r.g.level == 3) r.window(1.5, 2);
        blocks.push_back(std::lround(load_governor_up_blocked(&r.g, 3, r.now)));
        EXPECT_STREQ(r.g.last_reason, "busy with late frames");
    }
    EXPECT_EQ(blocks, (std::vector<long>{10, 20, 40, 80, 160, 160}));
    EXPECT_EQ(r.g.relapses, 6u);
    EXPECT_EQ(load_governor_up_blocked(&r.g, 33, r.now), 0.0);
}

TEST(LoadGovernor, AHitchHoldsAndNeverSteps) {
    LoadRun r(1, 4, 4);
    r.window(1.5, 0);
    for (int i = 0; i < 10; ++i) r.frame(1.5);
    r.now += 5 * kPeriod;
    const LoadSample hitch{kPeriod, 5 * kPeriod, kPeriod, 0};
    EXPECT_EQ(load_governor_update(&r.g, &hitch, r.now), 4);
    EXPECT_STREQ(r.g.last_reason, "gap");
    EXPECT_NEAR(r.g.hold_until - r.now, 1.0, 1e-9);
    // Held frames measure nothing: the busy window before the hitch is gone.
    for (int i = 0; i < 50; ++i) r.frame(1.5);
    EXPECT_EQ(r.g.level, 4);
    EXPECT_EQ(r.g.held_windows, 1u);
}

TEST(LoadGovernor, HeadroomStepsUpOneLevelOnAnIdleFrame) {
    LoadRun r(1, 4, 2);
    int windows = 0;
    while (r.g.level == 2 && windows < 100) {
        r.window(0.2);
        ++windows;
    }
    EXPECT_EQ(r.g.level, 3);
    EXPECT_STREQ(r.g.last_reason, "headroom");
    EXPECT_GE(windows, 6);  // 3 s of headroom first
}

TEST(Governors, ForcingClampsAndReleasing0KeepsTheLevel) {
    LoadRun r(1, 6, 6);
    EXPECT_EQ(pace_load_governor_force(&r.g, 9), 6);
    EXPECT_EQ(pace_load_governor_force(&r.g, 2), 2);
    EXPECT_STREQ(r.g.last_reason, "forced");
    for (int i = 0; i < 90; ++i) r.frame(1.5, true);
    EXPECT_EQ(r.g.level, 2);  // forced: no decision
    EXPECT_EQ(r.g.windows, 0u);
    EXPECT_EQ(pace_load_governor_force(&r.g, 0), 2);
    EXPECT_EQ(r.g.forced, 0);
    EXPECT_STREQ(r.g.last_reason, "force released");
    CostRun c(3, 6, 6);
    EXPECT_EQ(pace_cost_governor_force(&c.g, 9), 6);
    EXPECT_EQ(pace_cost_governor_force(&c.g, 2), 3);  // the floor
    EXPECT_EQ(pace_cost_governor_force(&c.g, 0), 3);
}

TEST(Governors, InitClampsTheRange) {
    LoadGovernor g{};
    load_governor_init(&g, nullptr, 0, 40, 50);
    EXPECT_EQ(g.floor, 1);
    EXPECT_EQ(g.ceiling, 32);
    EXPECT_EQ(g.level, 32);
    load_governor_init(&g, nullptr, 8, 4, 1);
    EXPECT_EQ(g.floor, 4);
    EXPECT_EQ(g.level, 4);
    EXPECT_STREQ(g.last_reason, "start");
    LoadGovernor h{};
    load_governor_step_cost(&h, 0);  // ignored
    load_governor_init(&h, nullptr, 1, 2, 2);
    load_governor_step_cost(&h, 0.014);
    EXPECT_NEAR(h.step_cost_s, 0.004 + 0.010 * 0.3, 1e-12);
}

TEST(CostGovernor, AFullRingStepsDownAfterOneWindowEvenBelowBudget) {
    CostRun r(1, 4, 4);
    r.window(0.5, 0.06);
    EXPECT_EQ(r.g.level, 3);
    EXPECT_STREQ(r.g.last_reason, "queue full (render thread behind)");
}

TEST(CostGovernor, OverBudgetWaitsForASecondWindow) {
    CostGovernorConfig cfg;
    cost_governor_defaults(&cfg);
    cfg.descent_window_s = 0;  // no fast descent
    CostGovernor g{};
    cost_governor_init(&g, &cfg, 1, 4, 4);
    CostRun r(1, 4, 4);
    r.g = g;
    r.window(0.9);
    EXPECT_EQ(r.g.level, 4);
    r.window(0.9);
    EXPECT_EQ(r.g.level, 3);
    EXPECT_STREQ(r.g.last_reason, "render cost over budget");
}

TEST(CostGovernor, GuestBoundAndThinWindowsNeverStepDown) {
    CostRun bound(1, 4, 4);
    for (int i = 0; i < 8; ++i) bound.window(0.95, 0, 1.2);
    EXPECT_EQ(bound.g.level, 4);
    EXPECT_GT(bound.g.guest_bound_windows, 0u);
    EXPECT_STREQ(bound.g.last_reason, "guest-bound (no step)");
    CostRun thin(1, 4, 4);
    for (int i = 0; i < 8; ++i) thin.window(3.0, 0, 1.0, 3);
    EXPECT_EQ(thin.g.level, 4);
    EXPECT_EQ(thin.g.thin_windows, thin.g.windows);
}

TEST(CostGovernor, FastDescentPicksTheLevelByArea) {
    CostRun r(1, 6, 6);
    EXPECT_EQ(cost_fast_descent_level(&r.g, 6, 1.6), 4);  // 1.6 x 16/36 = 0.71
    r.window(1.6);
    EXPECT_EQ(r.g.level, 4);
    EXPECT_EQ(r.g.fast_downs, 1u);
    EXPECT_STREQ(r.g.last_reason, "fast descent (predicted from area)");
}

TEST(CostGovernor, TwoStrikesUndoAndBlock) {
    CostGovernorConfig cfg;
    cost_governor_defaults(&cfg);
    cfg.descent_window_s = 0;
    CostRun r(1, 4, 4);
    cost_governor_init(&r.g, &cfg, 1, 4, 4);
    // A cost that stays where it is whatever the level.
    for (int i = 0; i < 40 && r.g.undos == 0; ++i) r.window(1.2);
    EXPECT_EQ(r.g.undos, 1u);
    EXPECT_EQ(r.g.level, 4);
    EXPECT_STREQ(r.g.last_reason, "two down steps did not lower the cost: undone, down steps blocked");
    EXPECT_NEAR(r.g.down_block_until - r.now, 20.0, 1e-9);
}

TEST(InternalScale, ForResolutionSettings) {
    const struct {
        int setting, reference, display, max_scale, supersample, cap, native, direct, expected;
    } cases[] = {
        {1080, 240, 0, 32, 1500, 0, 1, 0, 7},    // 1620 lines
        {-105, 240, 0, 32, 1500, 0, 1, 0, 5},    // explicit ignores supersampling
        {-105, 240, 0, 32, 1500, 0, 1, 1, 8},    // ... unless direct
        {-1, 240, 2160, 32, 1000, 720, 1, 0, 3}, // display-sized under a line cap
        {-2, 240, 2160, 32, 1000, 0, 1, 0, 9},
        {-1, 240, 200, 32, 1000, 0, 1, 0, 1},
        {0, 240, 0, 32, 1000, 0, 1, 0, 1},
        {0, 240, 0, 32, 1000, 0, 3, 1, 3},      // direct native follows the native scale
        {1, 240, 0, 32, 1000, 0, 3, 1, 1},
        {480, 240, 0, 32, 1000, 0, 1, 0, 2},
        {481, 0, 0, 32, 1000, 0, 1, 0, 3},      // reference 0 counts as 240
        {8192, 240, 0, 16, 1000, 0, 1, 0, 16},
        {30000, 240, 0, 32, 4000, 0, 1, 0, 32},  // lines capped at 34560
    };
    for (const auto& c : cases)
        EXPECT_EQ(internal_scale_for_resolution(c.setting, c.reference, c.display, c.max_scale, c.supersample, c.cap,
                                                c.native, c.direct),
                  c.expected)
            << "setting " << c.setting;
}

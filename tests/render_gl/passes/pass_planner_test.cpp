// The arithmetic of plain passes: the planner's phases under a budget, the
// present clock, the per-frame phase, the image pick and the cost record.
#include <gtest/gtest.h>

#include <cstdlib>

#include "render_gl/passes/gl_passes.h"

namespace {

// Guest 30 fps on a 120 Hz display, ticks in milliseconds.
PassPlanInput plan_30_on_120(double cost) {
    PassPlanInput in{};
    in.next_present = 1000.0 + 1000.0 / 120;  // first refresh after the interval starts
    in.period = 1000.0 / 120;
    in.next_interval_start = 1000;
    in.ticks_per_frame = 1000.0 / 30;
    in.span_frames = 1;
    in.lead_frames = 0;
    in.cost = cost;
    in.idle_ticks = 9.0 / 0.8;  // a budget of 9 ms at 80 %
    in.percentage = 80;
    in.count_limit = 16;
    return in;
}

TEST(PassPlanner, PhasesUnderABudget) {
    uint32_t alphas[16], wanted = 0;
    double budget = 0;
    // Presents at phases 0.25, 0.5 and 0.75; a 4 ms pass within 9 ms: two,
    // candidates 0 and 2.
    uint32_t n = pass_plan_compute(plan_30_on_120(4), alphas, 16, &wanted, &budget);
    EXPECT_EQ(wanted, 3u);
    EXPECT_NEAR(budget, 9.0, 1e-9);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(alphas[0], 16384u);
    EXPECT_EQ(alphas[1], 49152u);
    // Cheap passes: all three.
    n = pass_plan_compute(plan_30_on_120(1), alphas, 16, &wanted, &budget);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(alphas[1], 32768u);
    // No cost measured yet: one pass measures it.
    EXPECT_EQ(pass_plan_compute(plan_30_on_120(0), alphas, 16, &wanted, &budget), 1u);
    // No spare time: nothing.
    PassPlanInput none = plan_30_on_120(0);
    none.idle_ticks = 0;
    EXPECT_EQ(pass_plan_compute(none, alphas, 16, &wanted, &budget), 0u);
    EXPECT_EQ(wanted, 3u);
}

// Guest 60 fps on a 120 Hz display on a nanosecond clock eight hours in:
// summed periods land a hair before the next guest frame, which is that
// frame's own present, not a candidate. One candidate, halfway.
TEST(PassPlanner, PresentAtTheNextFrameIsNoCandidate) {
    PassPlanInput in{};
    const double start = 30506854458763.0;
    in.period = 1e9 / 120;
    in.ticks_per_frame = 1e9 / 60;
    in.next_present = start + in.period;
    in.next_interval_start = start + in.ticks_per_frame;
    in.span_frames = 1;
    in.idle_ticks = 10e6;
    in.percentage = 80;
    in.count_limit = 16;
    uint32_t alphas[16], wanted = 0;
    double budget = 0;
    ASSERT_EQ(pass_plan_compute(in, alphas, 16, &wanted, &budget), 1u);
    EXPECT_EQ(wanted, 1u);
    EXPECT_EQ(alphas[0], 32768u);
}

TEST(PassPlanner, PresentClock) {
    PresentClock c{};
    EXPECT_EQ(present_clock_start(&c, 0, 1000, 120, 60, 0, 1), 0) << "guest faster than the display";
    EXPECT_EQ(c.present_period, 0);
    ASSERT_EQ(present_clock_start_full(&c, 1000, 1000, 30, 120), 1);
    EXPECT_DOUBLE_EQ(c.interval_start, 1000);
    EXPECT_NEAR(c.interval_end, 1000 + 1000.0 / 30, 1e-9);
    double t = 0, alpha = 0;
    ASSERT_EQ(present_clock_phase(&c, 1000, &t, &alpha), 1);
    EXPECT_NEAR(alpha, 0.25, 1e-9);
    ASSERT_EQ(present_clock_phase(&c, 1000, &t, &alpha), 1);
    EXPECT_NEAR(alpha, 0.5, 1e-9);
    // Continuing: the next interval starts where this one ends.
    const double end = c.interval_end;
    ASSERT_EQ(present_clock_start_full(&c, end, 1000, 30, 120), 1);
    EXPECT_DOUBLE_EQ(c.interval_start, end);
    double due = 0;
    EXPECT_EQ(present_clock_due(&c, c.next_present - 1, &due, 1e9), 0);
    EXPECT_EQ(present_clock_due(&c, c.next_present + 100, &due, 1e9), 1);
}

TEST(PassPlanner, PresentPhaseAndImagePick) {
    PresentPhase p{};
    double a = 0, an = 0;
    present_phase_step(&p, 1, &a, &an);
    for (int i = 0; i < 3; ++i) present_phase_step(&p, 0, &a, &an);
    EXPECT_EQ(present_phase_step(&p, 1, &a, &an), 0u);
    EXPECT_EQ(p.per_frame, 4u);
    EXPECT_DOUBLE_EQ(an, 0.25);
    // A present at phase 1.5 with alphas 0 and 0.5 shows the last image.
    const uint32_t alphas[2] = {0, 32768};
    uint32_t lo = 9, hi = 9;
    double t = -1;
    ASSERT_EQ(frame_image_pick(alphas, 2, 0, &lo, &hi, &t, 1.5), 1);
    EXPECT_EQ(lo, 1u);
    EXPECT_EQ(hi, 1u);
    ASSERT_EQ(frame_image_pick(alphas, 2, 0, &lo, &hi, &t, 0.25), 1);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 1u);
    EXPECT_NEAR(t, 0.5, 1e-9);
    ASSERT_EQ(frame_image_pick(alphas, 2, 1, &lo, &hi, &t, 0.25), 1);
    EXPECT_EQ(hi, lo);
    EXPECT_EQ(frame_image_pick(alphas, 2, 0, &lo, &hi, &t, 4.01), 0);
    EXPECT_EQ(frame_image_capacity(2560, 1920), 4u);
}

TEST(PassPlanner, CostRecordAndHelpers) {
    PassCostRecord r{};
    pass_cost_note(&r, 5, false);
    pass_cost_note(&r, 1, false);
    EXPECT_EQ(pass_cost_average_of(&r), 0);
    pass_cost_note(&r, 3, false);
    EXPECT_EQ(pass_cost_average_of(&r), 3) << "the median of the first three";
    pass_cost_note(&r, 7, false);
    EXPECT_EQ(pass_cost_average_of(&r), 4);
    pass_cost_note(&r, -1, false);
    EXPECT_EQ(pass_cost_average_of(&r), 4);
    int due = 0;
    for (int i = 0; i < 30; ++i) due += pass_cost_remeasure_due_of(&r);
    EXPECT_EQ(due, 1);
    EXPECT_EQ(pass_cost_average_of(&r), 0) << "re-measuring";
    EXPECT_DOUBLE_EQ(pass_timing_average(0, 8), 8);
    EXPECT_DOUBLE_EQ(pass_timing_average(8, 4), 7);
    EXPECT_DOUBLE_EQ(pass_timing_average(8, -1), 8);
    const uint64_t keys[3] = {5, 2, 2};
    EXPECT_EQ(present_slot_pick(0b111, keys, 3), 1);
    EXPECT_EQ(present_slot_pick(0, keys, 3), -1);
}

}  // namespace

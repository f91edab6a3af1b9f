// Pacing of generated frames as tables: refresh slots, frames to generate,
// the breaker, the cost estimator, the flip cadence and the ceiling.
#include <gtest/gtest.h>

#include <cmath>

#include "framegen/pacing/pacing.h"

namespace {

TEST(FgPacing, RefreshArithmetic)
{
    struct Slots {
        double t, r;
        int32_t slots;
        double rate;
    };
    const Slots cases[] = {
        {1.0 / 60, 120, 2, 120},
        {1.0 / 60, 119, 2, 120},   // within the 1.5% tolerance
        {1.0 / 60, 60, 1, 60},
        {1.0 / 30, 144, 5, 150},
        {1.0 / 60, 6000, 64, 3840},  // a display 100 times faster
        {0, 60, 0, 60},
        {1.0 / 60, 0, 0, 0},
        {-1, 60, 0, 60},
    };
    for (const Slots& c : cases) {
        EXPECT_EQ(fg_refresh_slots(c.t, c.r), c.slots) << c.t << " " << c.r;
        EXPECT_NEAR(fg_effective_rate(c.t, c.r), c.rate, 1e-9) << c.t << " " << c.r;
    }

    struct Step {
        int32_t n;
        double t, r, step;
    };
    const Step steps[] = {{1, 1.0 / 30, 120, 1.0 / 120}, {2, 0.03, 0, 0.01}, {0, 0.03, 0, 0.03}, {0, -1, 0, 0}};
    for (const Step& s : steps) EXPECT_DOUBLE_EQ(fg_tick_step(s.n, s.t, s.r), s.step);

    struct Deadline {
        uint64_t previous, now, period, next;
    };
    const Deadline deadlines[] = {
        {1000, 1400, 1000, 2000},   // on schedule: keep the phase
        {1000, 1500, 1000, 2500},   // half a period late: start again from now
        {0, 700, 1000, 1700},       // none yet
        {2000, 1500, 1000, 2500},   // still ahead
    };
    for (const Deadline& d : deadlines) EXPECT_EQ(fg_next_deadline(d.previous, d.now, d.period), d.next);

    EXPECT_DOUBLE_EQ(fg_next_phase(250, 250, 1000), 0.5);
    EXPECT_DOUBLE_EQ(fg_next_phase(900, 90, 1000), 0.0);   // 0.99: the next real frame
    EXPECT_DOUBLE_EQ(fg_next_phase(5, 5, 0), 0.0);
}

TEST(FgPacing, FramesToGenerate)
{
    const double t = 1.0 / 60;
    const double budget = t * 0.85;
    struct Case {
        int32_t ceiling;
        double rate, real, generated;
        int32_t frames;
    };
    const Case cases[] = {
        {15, 120, 0, 0.0001, 1},            // two slots: never more than one
        {15, 240, 0, 0.0001, 3},            // four slots
        {2, 240, 0, 0.0001, 2},             // the ceiling
        {15, 240, 0, budget / 2.5, 2},      // what the cost allows
        {15, 240, budget * 0.7, 0, 0},      // unknown cost, little time: no probe
        {15, 240, budget * 0.6, 0, 1},      // unknown cost: one probe frame
        {15, 60, 0, 0.0001, 0},             // one slot
        {0, 240, 0, 0.0001, 0},
        {15, 240, budget, 0.0001, 0},       // the real frame takes it all
    };
    for (const Case& c : cases)
        EXPECT_EQ(fg_frames_to_generate(c.ceiling, t, c.rate, c.real, c.generated, 0.85), c.frames)
            << c.ceiling << " " << c.rate << " " << c.real << " " << c.generated;
}

TEST(FgPacing, BreakerHoldsDoubleWithinTheWindow)
{
    FgBreaker b;
    fg_breaker_init(&b, 0.5, 8, 2);   // redraw mode
    EXPECT_EQ(fg_breaker_closed(&b, 0), 1);
    struct Step {
        double at;
        double open_until;
        uint32_t trips;
    };
    const Step steps[] = {
        {0.0, 0.5, 1},
        {0.3, 0.5, 2},   // open: only counted
        {2.0, 3.0, 3},   // 1.5 s after the last open period: the hold doubles
        {6.0, 6.5, 4},   // more than 2 s later: back to the initial hold
    };
    for (const Step& s : steps) {
        fg_breaker_trip(&b, s.at, "guest late");
        EXPECT_DOUBLE_EQ(b.open_until, s.open_until) << s.at;
        EXPECT_EQ(b.trips, s.trips);
        EXPECT_EQ(fg_breaker_closed(&b, s.at), 0);
        EXPECT_EQ(fg_breaker_closed(&b, s.open_until), 1);
    }
    EXPECT_STREQ(b.last_reason, "guest late");
    for (int i = 0; i < 6; ++i) fg_breaker_trip(&b, b.open_until, "queue backed up");
    EXPECT_DOUBLE_EQ(b.hold, 8);   // capped
}

TEST(FgPacing, CostEstimatorAveragesClampsAndProbes)
{
    for (uint32_t clamp : {1u, 0u}) {
        FgCostEstimator e;
        fg_cost_init(&e, 2, 16);
        e.clamp_spikes = clamp;
        fg_cost_sample(&e, 0.001, 0);
        fg_cost_sample(&e, 0.010, 0);
        EXPECT_NEAR(e.estimate, clamp ? 0.0016 : 0.0028, 1e-12) << clamp;
    }

    FgCostEstimator e;
    fg_cost_init(&e, 2, 16);
    fg_cost_skip(&e, 2);
    fg_cost_skip(&e, 1);   // the larger request stands
    fg_cost_sample(&e, 0.5, 0.01);
    fg_cost_sample(&e, 0.5, 0.01);
    fg_cost_sample(&e, -1, 0.01);   // ignored
    EXPECT_EQ(e.cold, 2u);
    EXPECT_EQ(e.samples, 0u);
    EXPECT_EQ(fg_cost_estimate(&e, 0, 0.01), 0.0);   // nothing measured yet

    fg_cost_sample(&e, 0.02, 0.01);   // over budget
    struct Step {
        double now, estimate;
    };
    const Step over[] = {{10, 0.02}, {11, 0.02}, {12, 0}};   // over for the hold: a probe
    for (const Step& s : over) EXPECT_DOUBLE_EQ(fg_cost_estimate(&e, s.now, 0.01), s.estimate) << s.now;
    EXPECT_EQ(e.probes, 1u);
    EXPECT_EQ(e.probing, 1u);
    fg_cost_sample(&e, 0.03, 0.01);   // the probe is over budget again: the hold doubles
    EXPECT_DOUBLE_EQ(e.estimate, 0.03);
    EXPECT_DOUBLE_EQ(e.hold, 4);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&e, 13, 0.01), 0.03);
    // Over budget since the probe started at 12: the next probe after the new hold.
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&e, 15.9, 0.01), 0.03);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&e, 16, 0.01), 0);
    EXPECT_EQ(e.probes, 2u);
    fg_cost_sample(&e, 0.005, 0.01);   // within budget: the hold resets
    EXPECT_DOUBLE_EQ(e.hold, 2);
    EXPECT_DOUBLE_EQ(e.over_since, -1);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&e, 18, 0.01), 0.005);

    // A probe that never reports ends after the hold, and the wait starts over.
    FgCostEstimator p;
    fg_cost_init(&p, 2, 16);
    fg_cost_sample(&p, 0.02, 0.01);
    fg_cost_estimate(&p, 0, 0.01);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&p, 2, 0.01), 0);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&p, 3, 0.01), 0.02);   // still probing
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&p, 4, 0.01), 0.02);   // probe given up, over since 4
    EXPECT_EQ(p.probing, 0u);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&p, 6, 0.01), 0);
    EXPECT_EQ(p.probes, 2u);
}

TEST(FgPacing, CadenceKeepsPhaseUntilLate)
{
    const double period = 1.0 / 30, tolerance = 2.0 / 30;
    FgCadence c;
    EXPECT_EQ(fg_cadence_tick(&c, 1.0, 0, tolerance), 0);   // no period: nothing happens
    EXPECT_EQ(c.started, 0u);
    struct Tick {
        double at;
        int late;
        double next;
    };
    const Tick ticks[] = {
        {1.0, 0, 1.0 + period},
        {1.0 + 3 * period, 0, 1.0 + 2 * period},    // two periods after its time: on time
        {1.0 + 2.9 * period, 0, 1.0 + 3 * period},  // early within a period: snapped
        {1.0 + 6.5 * period, 1, 1.0 + 7.5 * period},  // 3.5 periods on: late, restart from it
    };
    for (const Tick& t : ticks) {
        EXPECT_EQ(fg_cadence_tick(&c, t.at, period, tolerance), t.late) << t.at;
        EXPECT_NEAR(c.next, t.next, 1e-12) << t.at;
    }
}

TEST(FgPacing, CeilingDropsAndClimbsBack)
{
    FgCeiling c;
    fg_ceiling_init(&c, 15, 2);
    EXPECT_EQ(fg_ceiling_current(&c, 0), 15);
    fg_ceiling_lower(&c, 0, 1);   // nothing seen
    EXPECT_EQ(fg_ceiling_current(&c, 1), 15);
    fg_ceiling_lower(&c, 5, 10);
    EXPECT_EQ(fg_ceiling_current(&c, 10), 4);
    EXPECT_EQ(fg_ceiling_current(&c, 11.9), 4);
    EXPECT_EQ(fg_ceiling_current(&c, 12), 5);
    EXPECT_EQ(fg_ceiling_current(&c, 31.9), 14);
    EXPECT_EQ(fg_ceiling_current(&c, 32), 15);   // 22 s without trouble
    fg_ceiling_lower(&c, 1, 40);
    EXPECT_EQ(fg_ceiling_current(&c, 40), 1);
    fg_ceiling_lower(&c, 9, 41);   // above the current ceiling: only the clock restarts
    EXPECT_EQ(fg_ceiling_current(&c, 42.5), 1);
    EXPECT_EQ(fg_ceiling_current(&c, 43), 2);
}

}  // namespace

// Pacing of generated frames: refresh-slot arithmetic, how many frames to
// generate per real frame, the circuit breaker that backs off after trouble,
// the estimator of a generated frame's cost, the guest flip schedule and the
// ceiling on generated frames. Plain functions on plain records; times in
// seconds (doubles) unless said, nanoseconds are monotonic-clock readings.
// T is the real-frame interval, R the display refresh rate.
#pragma once

#include <cstdint>

struct FgBreaker {
    double open_until = -1e30;
    double hold = 0;
    double last_open_until = -1e30;
    double initial_hold = 0;
    double max_hold = 0;
    double window = 0;
    uint32_t trips = 0;
    const char* last_reason = nullptr;
};

struct FgCostEstimator {
    double estimate = 0;
    uint32_t samples = 0;
    uint32_t cold = 0;
    uint32_t probes = 0;
    uint32_t skip = 0;
    uint32_t probing = 0;
    double over_since = -1;
    double probe_started = 0;
    double hold = 0;
    double initial_hold = 0;
    double max_hold = 0;
    uint32_t clamp_spikes = 0;
};

struct FgCadence {
    double next = 0;
    uint32_t started = 0;
};

struct FgCeiling {
    int32_t current = 0;
    int32_t max = 0;
    double last_step = -1e30;
    double interval = 0;
};

// Display refreshes one real frame occupies (1.5% tolerance), 0 for bad
// input, 64 at most.
int32_t fg_refresh_slots(double t, double r);
// The display rate rounded to whole refreshes per real frame.
double fg_effective_rate(double t, double r);
// Time between two shown frames with n generated frames per real frame.
double fg_tick_step(int32_t n, double t, double r);
// The next presentation deadline, keeping phase unless it slipped by half a period.
uint64_t fg_next_deadline(uint64_t previous_ns, uint64_t now_ns, uint64_t period_ns);
// Phase of the next generated frame within the real-frame interval.
double fg_next_phase(uint64_t since, uint64_t ahead, uint64_t interval);
// Frames that fit into share of the real-frame interval; 1 probe frame when
// the generated cost is not known.
int32_t fg_frames_to_generate(int32_t ceiling, double t, double effective_rate, double real_cost,
                              double generated_cost, double share);

void fg_breaker_init(FgBreaker* b, double initial_hold, double max_hold, double window);
void fg_breaker_trip(FgBreaker* b, double now, const char* reason);
int fg_breaker_closed(const FgBreaker* b, double now);

void fg_cost_init(FgCostEstimator* e, double hold, double max_hold);
void fg_cost_skip(FgCostEstimator* e, uint32_t n);
void fg_cost_sample(FgCostEstimator* e, double seconds, double budget);
// 0 asks for a probe frame to measure the cost again.
double fg_cost_estimate(FgCostEstimator* e, double now, double budget);

// 1 when the guest flip at now came later than the schedule allows.
int fg_cadence_tick(FgCadence* c, double now, double period, double tolerance);

void fg_ceiling_init(FgCeiling* c, int32_t max, double interval);
void fg_ceiling_lower(FgCeiling* c, int32_t n, double now);
int32_t fg_ceiling_current(FgCeiling* c, double now);

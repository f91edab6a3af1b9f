// The two governors of dynamic resolution. They choose the internal scale
// level (1..32) from timing samples and never touch OpenGL: the level they
// return is applied by the dynamic-resolution step.
//
// The load governor runs while the render thread is off and measures the
// main thread's busy time per frame against the frame period plus late
// frames. The render-cost governor runs while the render thread is on and
// measures the render thread's cost per frame, the guest's waits on a full
// render ring (back-pressure) and whether the guest itself is the bottleneck.
//
// Both gather samples into windows of frame time; an over-budget window steps
// down, sustained headroom steps up one level, every step is judged one
// window later against its prediction, a step down that did not help is
// undone and further steps down are blocked for a growing time, a level left
// soon after it was entered is blocked for a growing time (a relapse), and
// the share of the load that scales with the pixel area is learnt.
//
// Main thread only; nothing is locked.
#pragma once

#include <cstdint>

constexpr int kGovernorLevels = 33;  // index 0..32

struct LoadGovernorConfig {
    double window_s;
    double late_factor;
    double gap_factor;
    double gap_hold_s;
    double busy_load;
    int32_t busy_late_frames;
    double busy_load_two_windows;
    double down_target_load;
    double down_spacing_s;
    int32_t down_spacing_late_frames;
    double not_bound_ratio;
    double undo_delay_s;
    double down_block_s;
    double down_block_max_s;
    double down_block_reset_s;
    double up_load;
    double up_headroom_s;
    double up_spacing_s;
    double up_spacing_after_down_s;
    double relapse_window_s;
    double up_block_s;
    double up_block_max_s;
    double stable_reset_s;
    double area_fraction;
    double area_learn_rate;
    double step_cost_s;
};

struct LoadSample {
    double period_s;
    double interval_s;
    double busy_s;
    int32_t skip;
};

struct LoadGovernor {
    LoadGovernorConfig cfg;
    int32_t floor, ceiling, level, forced;
    double f;
    double period_sum, busy_sum, interval_sum;
    int32_t count, late;
    double load, fps;
    int32_t last_late, have_window;
    double prev_load, hold_until, headroom_s;
    int32_t up_armed;
    double last_change, last_down;
    int32_t changed_up;
    double entered_at[kGovernorLevels], up_block_until[kGovernorLevels], up_block_s[kGovernorLevels];
    double down_block_until, down_block_s, last_not_bound;
    int32_t pending, from, to, windows_since, was_down;
    double load_before, load_predicted;
    int32_t undo_target;
    double undo_at;
    double step_cost_s;
    uint64_t downs, ups, undos, relapses, windows, held_windows;
    const char* last_reason;
    double last_reason_at;
};

void load_governor_defaults(LoadGovernorConfig* config);
void load_governor_init(LoadGovernor* gov, const LoadGovernorConfig* config, int32_t floor, int32_t ceiling,
                        int32_t start);
int32_t load_governor_update(LoadGovernor* gov, const LoadSample* sample, double now);
void load_governor_hold(LoadGovernor* gov, double now, double seconds);
int32_t pace_load_governor_force(LoadGovernor* gov, int32_t level);
void load_governor_step_cost(LoadGovernor* gov, double seconds);
double load_governor_up_blocked(const LoadGovernor* gov, int32_t level, double now);
double load_governor_predict(const LoadGovernor* gov, int32_t from, int32_t to, double load);

struct CostGovernorConfig {
    double window_s;
    double budget_margin;
    int32_t over_windows;
    double severe_share;
    double queue_share;
    double guest_bound_queue;
    double slow_interval;
    double guest_bound_ratio;
    double up_share;
    double up_headroom_s;
    double up_spacing_s;
    double not_lowered_ratio;
    double down_block_s;
    double down_block_max_s;
    double down_block_reset_s;
    double strike_expiry_s;
    double relapse_window_s;
    double up_block_s;
    double up_block_max_s;
    double stable_reset_s;
    double area_fraction;
    double area_learn_rate;
    double gap_factor;
    double gap_hold_s;
    double thin_ratio;
    double descent_window_s;
    double descent_share;
};

struct CostSample {
    double period_s;
    double interval_s;
    int32_t frames;
    double cost_s;
    double wait_s;
    int32_t skip;
    double unscaled_s;
};

struct CostGovernor {
    CostGovernorConfig cfg;
    int32_t floor, ceiling, level, forced;
    double f;
    double period_sum, interval_sum, cost_sum, wait_sum, unscaled_sum;
    int32_t count, measured;
    double share, wait_share, fps, scaled_share;
    int32_t have_window, guest_bound, over, over_count;
    double hold_until, headroom_s, last_change, last_down;
    double entered_at[kGovernorLevels], up_block_until[kGovernorLevels], up_block_s[kGovernorLevels];
    double down_block_until, down_block_s, last_undo;
    int32_t pending, from, to, windows_since, was_down;
    double share_before, share_predicted, wait_before;
    int32_t strike, strike_from;
    double strike_at;
    int32_t descent_armed, descended;
    double descent_until;
    uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
    const char* last_reason;
    double last_reason_at;
};

void cost_governor_defaults(CostGovernorConfig* config);
void cost_governor_init(CostGovernor* gov, const CostGovernorConfig* config, int32_t floor, int32_t ceiling,
                        int32_t start);
int32_t render_cost_governor_update(CostGovernor* gov, const CostSample* sample, double now);
void cost_governor_hold(CostGovernor* gov, double now, double seconds);
int32_t pace_cost_governor_force(CostGovernor* gov, int32_t level);
void cost_governor_arm_descent(CostGovernor* gov);
double cost_governor_up_blocked(const CostGovernor* gov, int32_t level, double now);
double cost_governor_predict(const CostGovernor* gov, int32_t from, int32_t to, double share);
int32_t cost_fast_descent_level(const CostGovernor* gov, int32_t level, double share);

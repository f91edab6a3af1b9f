// Stereo pairs (two eye passes of one guest frame state, published
// together), local pairs, pair readback, the pass view controls and the
// shedding policy that skips pairs while they cost more than their budget.
#pragma once

#include <cstdint>

#include "framegen/passes/pass_types.h"

// Keeps the state of a shedding policy in a plain struct that the stereo_shed_ functions take by
// pointer, so a caller can run a policy of its own beside the session's. Functions that depend on
// time take `now_ms` from the caller. The pair functions share one argument shape: CPU state, pass
// arguments, a callback and its user pointer.
struct StereoShedPolicy {
    uint32_t enabled = 1;
    double budget_ms = 0;
    double probe_ms = 250.0;
    uint32_t max_streak = 8;
    double hysteresis = 0.9;
    double cost_ms = 0;
    uint32_t shedding = 0;
    uint32_t probe = 0;
    uint32_t streak = 0;
    uint64_t streak_start_ms = 0;
    uint64_t last_ok_ms = 0;
    uint32_t have_ok = 0;
    uint64_t samples = 0;
    uint64_t total_shed = 0;
};

void stereo_shed_policy_init(StereoShedPolicy* p);
void stereo_shed_config_from_env(StereoShedPolicy* p);
void stereo_shed_policy_reset(StereoShedPolicy* p);
// The policy comes in non-const here, unlike in the plain readers below, so asking may change its
// state.
int stereo_shed_should_skip(StereoShedPolicy* p, uint64_t now_ms);
void stereo_shed_note_cost(StereoShedPolicy* p, uint64_t now_ms, int published, double cost_ms);
uint32_t stereo_shed_streak(const StereoShedPolicy* p);
uint32_t stereo_shed_streak_ms(const StereoShedPolicy* p, uint64_t now_ms);
double stereo_shed_cost(const StereoShedPolicy* p);
uint64_t stereo_shed_pair_age_ms(const StereoShedPolicy* p, uint64_t now_ms);
StereoShedPolicy* stereo_shed_policy();  // the session's policy

double stereo_shed_budget(uint32_t frames);
void stereo_shed_budget_set(double ms);
void stereo_shed_reset();

int stereo_pair_step(CpuState* cpu, const RenderPassArgs* args, RenderPassCallback callback, void* user, int local);
int stereo_pair(CpuState* cpu, const RenderPassArgs* args, RenderPassCallback callback, void* user);
int local_pair(CpuState* cpu, const RenderPassArgs* args, RenderPassCallback callback, void* user);
// Takes a user pointer for each eye, where the other pair functions take one, and the length of
// `out` along with the buffer.
int stereo_pair_readback(CpuState* cpu, const RenderPassArgs* args, RenderPassCallback callback, void* user_left,
                         void* user_right, uint8_t* out, uint32_t out_len);

int stereo_baseline_enabled();
void stereo_baseline_disable();
int pass_set_eye_offset(int32_t x, int32_t y, int32_t z);
// A forward declaration is enough for passing a pointer; code that builds a record needs the full
// type.
struct GteViewOverride;
int pass_set_view_override(const GteViewOverride* record);
void stereo_trace_note(const char* text);
void stereo_shed_stats_copy(StereoPairStats* out);
void stereo_pairs_reset();

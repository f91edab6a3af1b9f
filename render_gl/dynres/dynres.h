// Dynamic resolution: the internal scale level (1..32; the VRAM surface is
// 1024·level x 512·level) computed from a resolution setting, and moved while
// the game runs between a floor and a ceiling by the governors. The GL side
// keeps the ceiling, a pending level and the step statistics; the host side
// (main thread) keeps the governors, the hold label, the trace file and the
// last step, and answers the debug server's "dynres" status.
#pragma once

#include <cstdint>
#include <cstdio>

#include "render_gl/dynres/governors.h"

// Resolution settings: -132..-101 an explicit scale (level -100 - value),
// -2 and -1 display-sized, 0 and 1 native, 2 and above a height in lines.
int32_t internal_scale_for_resolution(int32_t setting, int32_t reference_lines, int32_t display_px, int32_t max_scale,
                                      int32_t supersample, int32_t display_line_cap, int32_t native_scale,
                                      int32_t direct);

// ---- GL side ----
struct DynresSnapshot {
    int32_t level, ceiling, pending;
    uint64_t steps, deferred, refused;
    int32_t last_from, last_to;
    double last_ms, prep_ms, seed_ms, rects_ms, wide_ms;
    int32_t rects;
    uint64_t hr_reallocs, wide_reallocs;
};

void set_dynamic_resolution(int32_t on);
int32_t gl_dynres_ceiling();
// Queues or applies a level now (clamped to 1..ceiling); 1 when done.
int32_t gl_dynres_apply_level(int32_t level);
int32_t gl_dynres_request(int32_t level);
// While the render thread runs: queues the level for it (1), or borrows the
// context and returns 0 so that the caller applies the level itself.
int32_t gl_dynres_step(int32_t level);
// The level change itself, on whichever thread holds the context; 1 when the
// surfaces are at `level` afterwards.
int32_t gl_dynres_apply(int32_t level);
// A level left pending applied by a caller that may touch OpenGL.
void gl_dynres_apply_pending();
void gl_dynres_snapshot(DynresSnapshot* out);
// The render thread's three pairs of counters for the host's cost sample:
// frames measured and combined ns, CPU and GPU ns, GPU-timed frames and
// frames whose timing broke.
void gl_render_cost_counters(uint64_t out[6]);
// The present path's cost as the load governor's feed subtracts it, in
// pace-clock ticks or counts: [0] present-path sleeps, [1] render passes,
// [2] present drawing, [3] buffer swaps, [4] presents, [5] swaps. Only the
// main thread's own presents count (the render thread's cost has its own
// counters). Any thread.
void present_cost_counters(uint64_t out[6]);
void present_cost_add(int index, uint64_t amount);
// The ceiling set when the surfaces are rebuilt at a new scale.
void gl_dynres_set_ceiling(int32_t ceiling);
int32_t gl_dynres_ceiling_raw();
// After a live scale change to n: nothing pending, the guest side at n.
void gl_dynres_settle_at(int32_t n);
// Forgets the GL-side state (context teardown, tests).
void gl_dynres_reset();

// ---- host side (main thread) ----
// What set-up reads from the host's settings.
struct DynresSettings {
    int32_t requested;        // the dynamic-resolution setting is on
    int32_t floor_setting;    // a resolution setting; -1 takes the resolution code
    int32_t resolution_code;  // the resolution in force when the floor is -1
    int32_t display_px;       // the display's pixel height
    int32_t display_line_cap; // 0 none
    int32_t reference_lines;
    int32_t gl_active;        // the OpenGL backend presents
};

struct DynresHost {
    int32_t active;
    LoadGovernor load;
    CostGovernor cost;
    const char* hold;
    std::FILE* trace;
    double epoch;
    int32_t cost_mode;
    int32_t requested;
    int32_t reference_lines;
    // The last step of pace_dynres_step.
    int32_t step_from, step_to, step_logged;
    double step_ms, step_interval_ms;
    uint64_t step_ticks;
    double cpu_ms, gpu_ms;  // the host's per-window render-thread times
};
DynresHost& dynres_host();

void setup_dynamic_resolution(const DynresSettings& settings);
// Forces both governors to a level (0 releases) and moves there: the level
// in effect, or -1 when dynamic resolution is not on.
int32_t dynres_force(int32_t level);
// Moves to a governor's level; the step's time feeds the load governor.
void pace_dynres_step(int32_t level);
// The "dynres" status reply body (pairs without braces); the length.
int32_t format_dynres_status_json(char* buf, int32_t size);
// Seconds on the performance counter (the governors' clock).
double dynres_now();

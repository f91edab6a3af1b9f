// The frame pacer: a fixed cadence anchored to its own deadlines, on the
// performance counter of render_gl/present_cadence.h. The per-VBlank hook and
// the host frame share one pacer; writing 0 into its deadline makes the next
// wait re-anchor to the present moment.
#pragma once

#include <cstdint>

struct FramePacer {
    uint64_t deadline = 0;  // next frame deadline in counter ticks; 0 = none yet
};
extern FramePacer session_pacer;

// Waits until the next deadline, then sets the one after it. Lateness below
// 12 periods is caught up by running frames back to back; beyond that the
// pacer re-anchors to now.
void pacer_wait(FramePacer& pacer, double period_ms);
// 0 when the present thread owns the cadence (frame interpolation running on
// the OpenGL present), else 1 while the pacer period is positive.
int pacer_wait_enabled();

// Re-reads the guest's video standard into the guest and pacer periods.
void apply_guest_video_pacing();

struct TimingScope {
    uint64_t start = 0;
    uint64_t* accumulator = nullptr;
};
void timing_scope_close(TimingScope& scope);

// Runtime perf diagnostics (PSX_RUNTIME_PERF_DIAG) and the counters they read.
extern bool perf_diagnostics_on;
extern uint64_t pacer_wait_ticks_total;
// Ticks the host frame spent in its own pacer waits (the frame report's
// pacer total), counted whether or not perf diagnostics are on.
extern uint64_t frame_pacer_total_ticks;
extern uint64_t host_work_end_stamp;
void host_work_mark_end();

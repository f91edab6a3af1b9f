// What the render thread's executor measures and decides around the replay
// of ring records: the cost of each emulated frame on the CPU and the GPU
// (between VBlank marker records), and whether a present record may be
// dropped because the render thread has fallen behind.
#pragma once

#include <cstdint>

// Whether the render thread runs, as the host's VBlank step keeps it;
// returns the previous value. Any thread.
int32_t gl_set_render_thread_running(int32_t running);
int32_t gl_render_thread_running_flag();
// Six counters: frames measured, combined ns (the larger of CPU and GPU per
// frame), CPU ns, GPU ns, frames with a GPU result, frames whose timing
// broke. Any thread.
void gl_render_counters_snapshot(uint64_t out[6]);
// Exponential averages (0.9 old + 0.1 new) of a frame's cost, in seconds.
double gl_render_cpu_frame_avg();
double gl_render_gpu_frame_avg();
uint64_t gl_render_stale_presents();

// ---- render thread ----
// Before a record other than the VBlank marker: opens the frame's timing
// when none is open.
void executor_note_record();
// Frame generation's work between records is not the frame's: the pause
// stops its CPU clock and ends its GPU query, the resume starts both again.
void executor_timing_pause();
void executor_timing_resume();
// The VBlank marker: closes the frame's timing.
void executor_vblank_marker();
// The render thread gives its context up in the middle of a frame: that
// frame measures nothing.
void executor_note_context_release();
// At a present record: true when it is to be dropped (two or more frames
// queued behind it, never two drops in a row).
bool executor_present_skip();
// Time spent swapping on the render thread (ns), which the CPU cost of a
// frame leaves out.
void executor_add_swap_ns(uint64_t ns);
// Forgets every measurement (the render thread starts afresh).
void executor_reset();

// The OpenGL side of smooth-motion frame generation: the switches, the
// generated-frame and hold targets, the replay of recorded frame command
// lists, the recorder's hooks inside the ring executor and the planner that
// the render thread calls at display-refresh times.
#pragma once

#include <cstdint>
#include <vector>

#include "framegen/record/frame_lists.h"

struct RenderRingRecordHeader;
struct CameraSolveConfig;

// ---- emulation thread ----
void frame_generation(int on);
void frame_generation_method(int method);
// The GPU core's view sample of the next polygon (ring record 38, 84 bytes).
void framegen_push_view_sample(const uint32_t ids[3], const int32_t positions[9], const int32_t scales[3],
                               const int32_t sx[3], const int32_t sy[3]);
// The host's VBlank step while frame generation is on: the guest flip
// schedule; a late tick raises the guest-late signal.
void framegen_vblank_tick();

// ---- render thread (or a holder of the context) ----
void framegen_release_resources();
// Every GL object of frame generation (the context is going away).
void framegen_gl_release();
void framegen_reset_lists();
// Before the executor replays a record: records it while frame generation
// is on (record 38 is consumed here).
void framegen_exec_record(const RenderRingRecordHeader* header, const uint8_t* payload);
// A present record (31 or 32): the per-flip step. True when the present was
// handled here (shown into the hold target, or consumed as a repeat).
bool framegen_exec_present(const RenderRingRecordHeader* header, const uint8_t* payload, bool skip);
// The render thread gives its context up: a running plan ends (its held
// real frame shown) and the recorded history is forgotten at the next present.
void framegen_context_release();
// The camera solve's settings for a flip: 64 hypotheses, an inlier
// tolerance of 1 screen unit, half the pairs as inliers, 24 pairs at least,
// turns up to 0.35 rad, shifts up to half the median depth, an object
// radius of 0.25; both mode words clear (the executor sets them).
void framegen_solve_config_init(CameraSolveConfig* config);
// The render thread's periodic callback.
uint64_t framegen_plan(void* user, uint64_t now_ns);
// Ends a running plan, showing the held real frame.
void gl_framegen_end_plan(uint64_t now_ns);

// Generated-frame targets and presentation.
int framegen_ensure_targets(int wide_wanted);
void framegen_clear_target(uint32_t framebuffer);
void framegen_blit(uint32_t source, uint32_t destination, int sx, int sy, int dx, int dy, int w, int h);
// wide_framebuffer: the wide generated target for a list shown from a wide
// surface (0 otherwise); present: the payload of the real frame's present
// record (31), whose picture placement the generated frame takes; null or
// empty: fitted.
void framegen_present_target(const FrameCommandList& list, uint32_t wide_framebuffer, uint32_t texture, int smoothing,
                             const std::vector<uint8_t>* present = nullptr);

// Replay of a recorded list into the bound generated-frame target at phase
// t (1 = the list's own pose). other may be null.
void framegen_replay(const FrameCommandList* other, const FrameCommandList& source, uint32_t wide_target, double t);
void framegen_restore_draw_state(const uint32_t state[kFgStateWords], int wide);
// A present record (31: the surface present, 32: the widescreen present)
// carried out on the render thread: the record's present state loaded,
// the present made, the state cleared. The executor shows real frames so.
void framegen_replay_present(int type, const uint8_t* payload, uint32_t payload_bytes);
// The renderer's drawing state as a list starts it.
void framegen_capture_draw_state(uint32_t state[kFgStateWords]);

// The present step's hook: while the executor presents a real frame with
// the hold flag, the finished window picture goes into the hold target
// instead of the window; returns true when it did (no swap then).
bool framegen_present_hold(int width, int height);
// Set while a generated frame is drawn: draws leave the CPU copy of VRAM,
// its change tracking and the word texture alone.
extern bool gl_generating;

// The generated-frame target's texture and framebuffer (tests read it).
uint32_t framegen_target_fbo();
uint32_t framegen_target_texture();
uint32_t framegen_wide_target_fbo();
// Test hook: draws a generated frame of the last two recorded lists at
// phase t into the generated target (the camera solved when use_solve, the
// real picture blitted first when blit). 1 when drawn.
int framegen_debug_render(double t, int use_solve, int blit);
// The display row of the list that was the picture's source.
int framegen_debug_source_y();

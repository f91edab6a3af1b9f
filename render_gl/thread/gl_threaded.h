// Threaded mode of the OpenGL backend: the enqueuing table, the set-up and
// teardown, eligibility, the per-VBlank hand-over and the borrow wrapper
// that every OpenGL entry point callable from the emulation thread runs
// first. Emulation thread, unless noted.
#pragma once

#include <cstdint>

struct GpuBackendOps;
struct RenderRingRecordHeader;

// Starts threaded mode (once; 1 when it is on). frames_in_flight 1..8.
int32_t gl_threading_setup(int32_t frames_in_flight);
// Stops the render thread and hands everything back to the caller.
void gl_threading_teardown();
int32_t gl_threading_eligible();
int32_t gl_threading_active();
// A dynamic-resolution level for the render thread (record 36): 1 when it is
// queued or already the guest side's scale; 0 when the caller now holds the
// context (24-bit display, a full ring, or no render thread) and applies it.
int32_t gl_threading_queue_dynres(int32_t level);
// Whether the calling operation must be queued (borrows in 24-bit mode).
int32_t gl_should_enqueue();
// The per-VBlank hand-over: returns a borrowed context when threading is
// eligible again, borrows when it is not, and ends the ring's frame.
void ineligible();
// The host's VBlank step: starts threading at the first VBlank that wants
// it, then the hand-over.
void gl_threading_vblank(bool wanted, int32_t frames_in_flight);
// Whether the emulation thread's copy of the render side knows a native-wide
// surface with this key (threaded mode only).
bool gl_threading_wide_key_known(int key);
// Whether the emulation thread's copy of the render side has a native-wide
// surface selected (threaded mode only).
bool gl_threading_wide_selected();
// The wide surface width that queue-time decisions use: the emulation
// side's copy while the render thread owns the context, else the
// backend's own.
int32_t gl_threading_wide_width();
// The borrow wrapper: while the render thread owns the context and the
// caller is not it, borrows the context under `label` and makes the
// guest-side CPU copy of VRAM current. Nothing otherwise.
void gl_borrow_for_caller(const char* label);
// The render thread's make-current callback and the executor.
void gl_context_make_current(void* user, int32_t acquire);
void render_command_execute(void* user, const RenderRingRecordHeader* header, const uint8_t* payload,
                            uint64_t ring_offset);
// Replays one ring record of the drawing and state types through the
// direct table (the executor's per-type unpacking).
void gl_execute_record(int type, const uint8_t* payload, uint32_t payload_bytes);
// Oversize primitives counted (record 29 or direct).
uint64_t wide_triangle_recovery_count();
// The queued form of the word-framebuffer peek: while the render thread
// owns the context the read travels through the ring, which is drained
// before this returns, so `out` holds the words without a borrow. Otherwise
// the direct peek. 1 when read, 0 for a rectangle outside VRAM.
int fbo_peek_queued(int x, int y, int w, int h, uint16_t* out);
// The enqueuing table (name "opengl").
extern const GpuBackendOps gl_enqueue_ops;
// Whether the active backend table is one of this renderer's two.
bool gl_table_active();
// The render thread's readback note: rows the render-side copy now holds
// newer than the guest-side one (copied over at the next borrow).
void gl_threading_note_readback(int x0, int y0, int x1, int y1);

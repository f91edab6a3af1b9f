// Temporal blending: when the display refreshes faster than the guest draws,
// the surface and wide presents hand their picture to a two-frame history
// and the window shows blends of the last two guest frames at display
// refresh times instead. The switches, the eligibility the host asks every
// frame, the capture, the cadence and the blended present (kind 4). Runs on
// the thread that holds the GL context; the setters borrow it.
#pragma once

#include <cstdint>

// Blend modes: 0 hold (in-between images come from render passes), 1 linear
// blend, 2 change-adaptive blend.
void set_interpolation(int enable, int blend_mode, double host_hz, double present_rate_override, double guest_fps);
void set_interpolation_blend(int mode);
// The blend mode in force (as set_interpolation takes it).
int interpolation_blend_mode();
// 0 every guest VBlank, 1 guest frame flips (flip-aware).
void set_interpolation_source(int source);
// With the render ring in use the flag travels as ring record 30, in order
// with the frames around it.
void gl_interp_suppress(int on);
// Whether blending may run now: enabled, no VR surface live, not suppressed.
bool gl_interp_eligible();
// Whether blending is switched on (the rates allowed it), eligible now or
// not; the render thread may not own the context while it is. No borrow.
bool gl_interp_enabled();
void interpolation_diag(int* enabled, int* suppressed, int* history, double* host_hz, double* target_rate,
                        uint64_t* swaps);
void interpolation_source_diag(int* flip_aware, uint32_t* flip_period, uint64_t* captures, uint64_t* skipped);
// Forgets the held frames and the cadence's bookkeeping.
void temporal_history_reset();
// Releases the history textures (context teardown).
void temporal_release();

// 0: not taken (present directly); 1: a repeat of the current guest frame,
// not captured; 2: captured. The rectangle is in VRAM pixels of `fbo`,
// which holds them at `scale` texels per pixel.
int temporal_capture_scaled(uint32_t fbo, int scale, int x, int y, int w, int h, bool smooth, uint32_t aspect_code,
                            int source_kind, int key_x, int key_y, bool dirty);
int temporal_capture(uint32_t fbo, int x, int y, int w, int h, bool smooth, uint32_t aspect_code, int source_kind,
                     int key_x, int key_y, bool dirty);
// The held frame after an offer that was taken.
void held_frame_store(int result, uint32_t fbo, int scale, int x, int y, int w, int h, uint32_t aspect_code,
                      bool smooth);
// Draws the stored held frame (held kind 2) fitted into a w x h window;
// false when there is none. Gives the viewport and the source size.
bool held_frame_draw(int w, int h, int* vx, int* vy, int* vw, int* vh, int* src_w, int* src_h);
// Where the display ranges put the frame just taken: its picture at
// (x, y) and width x height in a frame_w x frame_h screen (VRAM pixels);
// a capture takes the whole screen until told otherwise.
void temporal_picture_place(int x, int y, int width, int height, int frame_w, int frame_h);
// The surface the frame just taken was captured from (as the
// post-processing chain takes a source: framebuffer, colour texture, the
// rectangle and the texture's size in VRAM pixels): its blends run the
// effects with it. The surface still holds that frame while they are shown.
void temporal_post_source(uint32_t fbo, uint32_t texture, float x, float y, float w, float h, float tex_w,
                          float tex_h);
// Presents the blends that are due until the guest frame's interval ends.
void temporal_present_cadence();
// One blend of two history textures presented (kind 4); 1 when presented.
int present_blended(uint32_t prev_texture, uint32_t curr_texture, int blend_mode, float alpha);

// Whether plain render passes may draw in-between images now: 1 not
// (blending off, suppressed, not following guest frame flips, no guest
// rate), 6 not yet (the history holds no frame), 0 yes.
int gl_interp_pass_status();

// In-between samples: the images plain render passes drew for the frame
// that follows, as the history matches them against the frames it takes.
struct InbetweenSample {
    bool valid, published;
    uint64_t time;  // guest cycle of the sample's base image
    uint32_t span;  // guest frames its images cover
    int width, height;
    uint32_t views;
    int source_kind;
    int start_x, start_y;  // the display start it was drawn for
    bool other_frame;      // drawn for another frame: the start need not match
    uint64_t sequence;
};
// The newest of the candidates whose bit is set in mask; -1 when none.
int sample_choose(uint32_t mask, const InbetweenSample* candidates, int count);
// Offers a present time (performance-counter ticks) to the published
// sample: 1 when two of its images were presented blended for that time.
int inbetween_present(uint64_t time);
void inbetween_diag(uint64_t* published, uint64_t* dropped);

// The flip tracker: calls per guest frame. A new frame takes the count so
// far (1..4) as the frame's length; offset and factor are the phase range of
// this call within its guest frame.
struct CaptureState {
    uint32_t estimate, count;
};
void capture_state_init(CaptureState* state);
void capture_state_update(CaptureState* state, bool new_frame, double* offset, double* factor);

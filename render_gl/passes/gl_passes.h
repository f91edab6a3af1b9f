// The OpenGL backend's side of render passes: whether a pass of each class
// can run, the open and close of a pass with its surface backups and write
// journal, the stereo stage (eye images, publication, readback, dumps), the
// planner arithmetic of plain passes and the VR eye compositor.
#pragma once

#include <cstdint>

#include "framegen/passes/pass_types.h"

// Installs the renderer's pass operations (at pipeline start) and lets
// them go (at shutdown).
void gl_passes_install();
void gl_passes_release();

// Availability: 0 possible, 1 not ready, 2 refused, 6 not yet.
int pass_unavailable();
int local_view_unavailable();
int local_pair_unavailable();
int stereo_unavailable();
int pass_ready();
void pass_force_refuse(int on);
int pass_force_refuse_get();

int pass_begin(int x, int y, int w, int h, int capture, int span_frames, int reuse);
int local_view_begin(int x, int y, int w, int h);
int local_pair_begin(int x, int y, int w, int h, int reuse);
int stereo_begin(int x, int y, int w, int h, int reuse);
int pass_end(uint32_t alpha, int keep);
int local_view_end(int keep);
int stereo_end(int eye, int keep);
void pass_begin_diag(RenderPassGlDiag* out);
uint64_t pass_leaks();
uint64_t pass_journaled();
uint64_t pass_backups_reused();
int pass_verify_vram();
int pass_gl_open();
void pass_dump_arm(const char* path, int count);
int pass_dump_remaining();
// The folder of the frame-image dump; a dump written counts it down.
const char* pass_dump_dir();
void pass_dump_count_down();
void pass_set_flip_shown(int on);
int pass_set_flip_shown_checked(uint32_t v);

// Stereo stage.
struct StereoCaptureRecord {
    uint64_t pair_id;
    uint64_t guest_cycle;
    uint32_t width, height;
    int32_t view_offset[2][3];
};
struct StereoStageDiag {
    uint64_t pair_id, guest_cycle, presents;
    int32_t valid;
    uint32_t staged_mask, mode, width, height;
};
void stereo_stage_reset();
int stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t eye_view[2][3]);
int capture_readback_pair(int w, int h, uint8_t* out);
void stereo_reset();
int stereo_set_presentation(uint32_t mode);
// The local pair's presentation: 2 while it is shown side by side, else 0.
void local_pair_set_presentation(int on);
int32_t local_pair_presentation_mode();
void stereo_diag(StereoStageDiag* out);
void stereo_dump_arm(const char* path, int count);
uint32_t stereo_capture_records(StereoCaptureRecord* out, uint32_t max);
int pair_is_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint64_t cycles_per_frame);
uint64_t stereo_published_pair_id();
// The front stage's eye framebuffer and its size (0 when none): what the VR
// compositor draws surfaces into and copies to the headset.
uint32_t stereo_front_eye_fbo(int eye, int* width, int* height);
uint32_t stereo_front_eye_texture(int eye);
// The presenter's side: while a fresh published pair of the displayed
// area's size is to be shown (presentation mode 1 or 2), draws its eyes
// side by side into the window and gives their place; false otherwise.
bool stereo_present_front(int area_w, int area_h, int* x, int* y, int* width, int* height);

// Planner arithmetic of plain passes and their presents.
struct PresentClock {
    double next_interval_start, next_present, interval_start, interval_end, present_period, alpha_lo, alpha_hi;
};
struct PresentPhase {
    uint32_t count, per_frame, frames;
};
void present_clock_reset(PresentClock* clock);
int present_clock_start(PresentClock* clock, double now, double ticks_per_second, double guest_fps, double display_hz,
                        double alpha_lo, double alpha_hi);
int present_clock_start_full(PresentClock* clock, double now, double ticks_per_second, double guest_fps,
                             double display_hz);
int present_clock_phase(PresentClock* clock, double now, double* present_time, double* alpha);
int present_clock_due(PresentClock* clock, double now, double* due, double limit);
void present_phase_reset(PresentPhase* phase);
uint32_t present_phase_step(PresentPhase* phase, int new_frame, double* alpha, double* alpha_next);
int frame_image_pick(const uint32_t* alphas, uint32_t count, int nearest, uint32_t* lo, uint32_t* hi, double* t,
                     double phase);
int present_slot_pick(uint32_t mask, const uint64_t* keys, int count);
int present_state_changed(int a, int b, int c, int d, int e, int f, int g);
double pass_timing_average(double avg, double sample);
uint32_t frame_image_capacity(int w, int h);

// Plan of one interval from its inputs (the pure part of pass_plan): the
// phases (Q16) of up to `capacity` images, ascending; `wanted` gets the
// number of candidate presents.
struct PassPlanInput {
    double next_present, period, next_interval_start, ticks_per_frame;
    uint32_t span_frames, lead_frames;
    double cost;               // 0: not measured
    double present_ticks, idle_ticks, prior_pass_ticks, present_reserve;
    uint32_t percentage;       // budget share 5..100
    uint32_t count_limit;
};
uint32_t pass_plan_compute(const PassPlanInput& in, uint32_t* alphas, uint32_t capacity, uint32_t* wanted,
                           double* budget_out);
uint32_t pass_budget_percentage();

// The cost record of plain passes.
struct PassCostRecord {
    double average;
    double samples[3];
    uint32_t count;
    uint32_t skipped;
    uint32_t remeasure_count, remeasure_period;
    double average_at_remeasure;
    bool remeasuring;
};
void pass_cost_note(PassCostRecord* r, double ticks, bool rewarm);
double pass_cost_average_of(const PassCostRecord* r);
int pass_cost_remeasure_due_of(PassCostRecord* r);

// Frame-image slots of plain passes, shared with the present path: a
// guest frame (image 0) and the in-between images drawn at phases after it
// (alphas in Q16, ascending).
constexpr int kFrameSlots = 3;
constexpr uint32_t kFrameImages = 17;
struct FrameImageSlot {
    int32_t valid, promoted;
    uint64_t sequence, guest_cycle;
    int32_t rect[4];          // the pass rectangle
    int32_t capture_rect[4];  // what the images show
    int32_t width, height;    // image size (at the internal scale)
    int32_t wide;
    uint32_t count;
    uint32_t alphas[kFrameImages];
    uint32_t span;  // guest frames the images cover
    int32_t flip_shown;
    int32_t source_path;
    double start, duration;  // when the slot is shown, in pass-clock ticks
};
const FrameImageSlot* pass_frame_slot(int index);
uint32_t pass_frame_slot_texture(int index, uint32_t image);
// Frame-image textures over the slots; bytes gets their size.
int pass_image_textures(uint64_t* bytes);

// The present path's side of plain passes. It tells the size it captures,
// its source and blend mode; at each guest frame flip it calls
// pass_present_flip (the present clock restarts and the filled slot becomes
// the one shown); it reports its sleeps and presents; and it installs the
// presenter that shows two images blended by t.
using PassImagePresenter = int (*)(uint32_t texture_lo, uint32_t texture_hi, double t, int width, int height);
void pass_present_set_capture(int width, int height, int source_path, int blend_mode);
// The present crop: the part of the display that a 4:3 present captures
// when its picture is not the whole display (display ranges narrower or
// shorter than the mode), as an offset from the display start and a size
// in VRAM pixels. A plain pass over the display takes its images of that
// part. A width or height of 0 clears it.
void pass_present_set_crop(int x, int y, int width, int height);
void pass_present_install(PassImagePresenter presenter);
PresentClock* pass_present_clock();
int pass_present_flip(double now, double guest_fps, double display_hz);
// The flip with the present path's choice of slot (-1: none): the clock
// restarts and a filled slot chosen becomes the one shown. Returns it, or -1.
int pass_present_publish(double now, double guest_fps, double display_hz, int slot);
// A slot that no frame will show any more.
void pass_present_drop(int slot);
// Every slot forgotten and the clock stopped (the blending history restarts).
void pass_present_reset();
// The pass clock (nanoseconds, as the runner reports costs).
double pass_clock_now();
int pass_present_shown();
void pass_present_note(double idle_ticks, double present_ticks);
void pass_present_unmatched_flip();
void present_clock_advance(PresentClock* clock);

// Planning of plain passes, their cost and their presents.
struct PassPlanDiag {
    uint64_t plans, frame, zero_credit_refusals;
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    uint32_t wanted, planned;
};
struct PassPresentDiag {
    uint64_t promotions, pass_presents, blended_presents, expired, unmatched_flips, early_presents, cost_us,
        frame_images, late_presents, cost_rewarms;
};
uint32_t pass_plan(uint32_t span_frames, uint32_t lead_frames, uint32_t* alphas, uint32_t capacity,
                   uint32_t* wanted);
void pass_note_cost(double ticks);
double pass_cost_average();
int pass_cost_remeasure_due();
void pass_plan_diag(PassPlanDiag* out);
void pass_diag(PassPresentDiag* out);
void pass_service_presents();
int present_frame_image(double now);

// The VR eye compositor (installed into the VR front end).
int gl_xr_compose_eye(int eye, uint32_t swapchain_texture, int width, int height);

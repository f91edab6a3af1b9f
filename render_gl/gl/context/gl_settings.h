// The OpenGL renderer's settings and diagnostic entry points, for the host
// session, the in-game menu and the debug server: free functions on the
// renderer's process-wide state. Settings stored while no context exists
// take effect when the programs are built.
#pragma once

#include <cstdint>

// ---- settings ----
void texture_lod(int lod_on, int anisotropy);  // anisotropy clamped to 1..16
bool texture_lod_on();
int texture_anisotropy();
void accurate_blending(int on);
bool accurate_blending_on();
void dithering(int mode);  // 1 by VRAM position, 2 by output pixel, anything else 0
int dithering_mode();
void set_display_aspect(int numerator, int denominator);  // both positive, else 4:3
void set_scanlines(int on, float strength);               // strength clamped to 0..1
bool scanlines_on(float* strength);
void set_post_gamma(float gamma);  // 0.5..3; within 0.005 of 1 is exactly 1
float post_gamma();
void set_fmv_filter(int mode);  // values above 3 are ignored
int fmv_filter();
void fmv_chroma(int on);
bool fmv_chroma_on();
uint64_t fmv_chroma_stats();  // movie frames presented with their chroma smoothed
void present_d24(int on);
bool present_d24_on();
void set_wide_fast(int on);
bool wide_fast_on();
void set_texture_window_batching(int on);
bool texture_window_batching_on();
void set_ws_ablate(int mode);  // 0..3, others 0
int ws_ablate_mode();

// ---- VRAM coherence ----
void set_hd_texture_mode(int on);
void set_cpu_auth_dual(int on);
bool cpu_auth_dual_on();
void sync_cpu();
void flush_cpu_uploads();
// Lists the whole CPU copy for upload after a state load; returns the two
// CPU-authoritative mode flags or'ed.
int restage_vram_after_savestate();
void invalidate_present();
// Present counters since the last reset: skipped unchanged presents,
// presents that reached the window, dirty-tile marks; and the forced-present
// countdown. Taking them resets the three counts.
void present_probe_reset();
void present_probe_take(uint64_t* skipped, uint64_t* presents, uint64_t* marks, int* settle);

// ---- diagnostics ----
uint64_t coh_total();
int coh_get(uint64_t index, uint8_t out[16]);
// The present log: one 36-byte record per OpenGL present, the newest 4096
// kept. With PSX_GL_PRESENT_PROBE beginning with "1" (read once) each
// record also holds the GL error and one pixel of the window (and, for a
// surface present, of the surface) at the picture's centre.
struct GlPresentRecord {
    uint32_t frame;     // host frame
    uint32_t ticks_ms;  // SDL ticks
    uint8_t kind;       // 0 surface, 1 wide surface, 2 CPU picture, 3 blank, 5 stereo pair
    uint8_t window_rgb[3];
    int16_t gl_error;
    int16_t src[4];       // x, y, width, height in VRAM (wide) pixels
    int16_t viewport[4];  // x, y, width, height in the window
    uint8_t surface_rgb[3];
    uint8_t surface_probed;
};
static_assert(sizeof(GlPresentRecord) == 36, "present log record");
uint64_t pres_total();
// Appends one record to the present log (the thread that presents).
void pres_append(const GlPresentRecord& record);
// 1 and the record of `index` while it is among the newest 4096, else 0.
int pres_get(uint64_t index, uint8_t out[36]);
// 1 and the words of the rectangle as the GPU holds them; 0 for a rectangle
// outside VRAM, without a context or the OpenGL backend.
int fbo_peek(int x, int y, int w, int h, uint16_t* out);
struct VramDiffSample {
    int x, y;
    uint16_t gpu, cpu;
};
// Compares the GPU's VRAM with the CPU copy: samples + 1, or 0.
int vram_diff(int* count, int box[4], VramDiffSample samples[8]);
struct GlSyncDiag {
    int gpu_dirty;
    int pending_uploads;
    int pending_box[4];
    int stale_words;
    int stale_box[4];
};
void diag(GlSyncDiag* out);
int present_rect_dirty(int x, int y, int w, int h);
// A VRAM rectangle at the render scale as BGRA with alpha 255; the pixel
// count, 0 when it cannot be read.
int read_display_hires(int x, int y, int w, int h, uint32_t* out, int capacity, int* out_w, int* out_h);
// The same into rows of `stride` bytes (at least width x scale x 4); 0 when
// the surface cannot be read (24-bit display, no pipeline).
int capture_display_hires(uint32_t* out, int stride, int x, int y, int w, int h);
// GPU timer queries (armed by PSX_FRAME_TRACE unless PSX_GL_PERF is "0"):
// the newest frame record's GPU time and timestamp-pair time in ms and its
// age in host frames; 0 when off or no frame has been read yet.
int perf_latest_gpu(double* gpu_ms, double* pass_gpu_ms, uint32_t* age);
struct GlPerfAggregate {
    double frame_ms_mean, frame_ms_max, gpu_ms_mean, gpu_ms_max, pass_gpu_ms_mean, pass_gpu_ms_max;
    double present_ms_mean, batches_mean;
    double primitives_mean, passes_mean;  // primitives drawn; timestamp pairs (wide draws) timed
};
// Over the newest 256 frame records whose wide flag equals filter (all when
// filter < 0): the records used, 0 when the queries are off.
int perf_aggregate(int filter, GlPerfAggregate* out);
struct GlScaleInfo {
    int requested, effective, largest, gpu_max_dim, clamp_reasons, retries;
    uint64_t budget_mib;
    int surface_w, surface_h, window_w, window_h, vram_scale;
    // High-resolution windows: the mode, the window holding columns
    // [display_x0, display_x0 + display_w) (texture display_tex_w x
    // display_tex_h; zeros when none), windows made so far, held now and
    // their memory.
    int hires_window;
    int display_x0, display_w, display_tex_w, display_tex_h;
    uint64_t windows_created;
    int window_count;
    uint64_t window_mib;
};
// display_x and display_w name the displayed columns the window report
// looks for (the current display when the caller passes the display area).
bool scale_info(GlScaleInfo* out, int display_x = 0, int display_w = 0);
// The textured flush count, then the eight flush-reason counts (0 source,
// 1 blend, 2 set-mask, 3 filter, 4 wide class, 5 texture window, 6 full,
// 7 depth); the textured batch holds every page, palette and blend mode
// but subtraction, so only 1, 2 and 6 occur.
void batch_diag(uint64_t out[9]);
// Up to capacity flush sites of the textured (table 0) or untextured (1)
// batch, in slot order: each site's id and flush count. Returns the number
// copied; an unknown table copies nothing.
int batch_sites(int table, int* ids, uint64_t* counts, int capacity);
// Textured primitives and all primitives drawn so far.
void scene_prim_counts(uint64_t* all, uint64_t* textured);
// Textured primitives over all primitives; 0 when none.
void perf_prim_split(double* out);
// For an aspect wider than 4:3 on a display `display_w` wide: when the wide
// surface it asks for would pass the GPU's dimension limit at the current
// scale, lowers the aspect to the widest that fits (4:3 when none does) and
// returns 1; otherwise 0 and the aspect as it was.
int gl_clamp_wide_aspect(int display_w, int* numerator, int* denominator);
// The platform's high-resolution counter and its frequency, and the counter
// in nanoseconds.
uint64_t gl_perf_counter();
uint64_t gl_perf_frequency();
uint64_t perf_now_ns();

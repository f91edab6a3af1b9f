// GPU probes for the debug server, the correction switches, the transfer
// logs, the quad capture and the primitive census.
#pragma once

#include <cstdint>
#include <cstdio>

// ---- correction switches ----
void pgxp_set_texture_correction(int on);
int pgxp_texture_correction_value();
void ws_set_projection_correction(int on);
int ws_projection_correction(uint64_t* count);
// One more vertex placed from its precise x after the GTE saturated it.
void ws_count_projection_vertex();
void render_pass_pgxp_set(int on);
int render_pass_pgxp_arm();
void render_pass_pgxp_disarm();
bool gpu_pgxp_active();

// ---- probes ----
struct GpuDrawEnv {
    int32_t left, top, right, bottom, offset_x, offset_y;
};
int gpu_interlace_field();
void gpu_display_ranges(int* h_x1, int* h_x2, int* v_y1, int* v_y2, int* hres1, int* hres2);
void gpu_draw_env(GpuDrawEnv* env);
void gpu_packet_class_counts(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
uint32_t gpu_opcode_count(int opcode);
int gp0_word_count_query(int opcode);
void gpu_texcorr_counters(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction, uint64_t* no_source,
                          uint64_t* no_depth);
uint32_t gpu_perspective_triangle_count();
uint16_t gpu_vram_peek(int x, int y);
void gpu_draw_offset_stats_read(int* min_y, int* max_y, int* count);
bool gpu_retained_banks_available();

// ---- quad capture (shaded quads, filled by the packet decoder) ----
struct GpuQuadCapture {
    int32_t x[4];
    int32_t y[4];
    uint32_t colour[4];
};
static_assert(sizeof(GpuQuadCapture) == 48);
void quad_capture_start();
int quad_capture_take(const GpuQuadCapture** out);
void quad_capture_offer(const int* xs, const int* ys, const uint32_t* colours);

// ---- transfer logs ----
int upload_log_count();
int upload_log_entry(int i, int* x, int* y, int* w, int* h, uint32_t* word0, uint32_t* word1, uint32_t* count);
int upload_log_context(int i, uint32_t* function, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t* stack);
int upload_log_registers(int i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame);
uint64_t readback_log_total();
int readback_log_count();
int readback_log_entry(int i, int* x, int* y, int* w, int* h, uint32_t* function, uint32_t* sp, uint32_t* s1,
                       uint32_t* word0, uint32_t* word1, uint32_t* count);
uint32_t readback_log_frame(int i);
// Called by the GP0 side: a CPU-to-VRAM / VRAM-to-CPU command opened, a data word passed.
void upload_log_open(int x, int y, int w, int h);
void upload_log_word(uint32_t word);
void readback_log_open(int x, int y, int w, int h);
void readback_log_word(uint32_t word, bool last);

// ---- primitive census ----
struct WsCensusRow {
    uint32_t frame;
    uint32_t src_addr;
    int16_t cam_x, cam_y, x, y, xmin, xmax, base_x;
    uint8_t opcode;
    uint8_t tagged;
};
static_assert(sizeof(WsCensusRow) == 24);
// Switching on starts an empty census; switching off keeps its rows for a dump.
void ws_census_enable(int on);
int ws_census_enabled();
uint64_t ws_census_rows();
// Appends one row (the widescreen pre-pass records primitives while the census is on).
void ws_census_append(const WsCensusRow& row);
// Writes the rows of frames start..end as CSV to f (left open): rows
// written, 0 when no census was taken (no header then), -1 on a write error.
int ws_capture_csv(uint32_t start_frame, uint32_t end_frame, std::FILE* f);

// ---- GP0 frame ring (not part of this system: neutral answers) ----
uint32_t gpu_frame_ring_total();
uint32_t gpu_frame_ring_capacity();
uint32_t gpu_frame_ring_max_words();
int gpu_frame_ring_entry(uint32_t index, void* record);
void gpu_ring_stats_empty(uint32_t* oldest_frame, uint32_t* newest_frame);
void gpu_capture_mark(uint32_t value);

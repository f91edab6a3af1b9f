// The console GPU's register side: GP0/GP1 ports, GPUSTAT/GPUREAD, the
// 1024x512 16-bit VRAM, reset, VBlank and display read-out. Drawing always
// goes through the renderer backend table (gpu/backend/backend.h).
#pragma once

#include <cstdint>

#include "gpu/neighbours.h"

inline constexpr int kVramWidth = 1024;
inline constexpr int kVramHeight = 512;

// 1024 x 512 pixels of 16 bits, row-major (y * 1024 + x). Bit 15 is the mask bit.
struct alignas(64) GpuVram {
    uint16_t pixels[kVramWidth * kVramHeight];
};

// Packet assembly states (gp0_state).
enum : int32_t {
    kGp0Idle = 0,
    kGp0Collecting = 1,
    kGp0Upload = 2,
    kGp0FlatPolyline = 3,
    kGp0ShadedPolyline = 4,
};

// Console-visible GPU registers and the GP0 assembler; the field names are
// also the keys of the GPU text dump.
struct GpuState {
    int32_t texpage_x;
    int32_t texpage_y;
    int32_t semi_transparency;
    int32_t texpage_colors;
    int32_t dither_enabled;
    int32_t draw_to_display;
    int32_t texture_disable;
    int32_t texture_window_value;
    int32_t set_mask_bit;
    int32_t check_mask_bit;
    int32_t interlace_field;
    int32_t reverse_flag;
    int32_t draw_area_left;
    int32_t draw_area_top;
    int32_t draw_area_right;
    int32_t draw_area_bottom;
    int32_t draw_offset_x;
    int32_t draw_offset_y;
    int32_t hres1;
    int32_t hres2;
    int32_t vres;
    int32_t video_mode;
    int32_t display_depth;
    int32_t vertical_interlace;
    int32_t display_disabled;
    int32_t irq1_flag;
    int32_t dma_direction;
    int32_t lcf;
    int32_t display_area_x;
    int32_t display_area_y;
    int32_t h_display_x1;
    int32_t h_display_x2;
    int32_t v_display_y1;
    int32_t v_display_y2;
    uint32_t gpuread_latch;
    int32_t gp0_state;
    uint32_t gp0_cmd_buf[16];
    int32_t gp0_words_collected;
    int32_t gp0_words_needed;
    uint32_t gp0_next_source_addr;
    uint32_t gp0_cmd_source_addr;
    uint16_t polyline_color;
    int32_t polyline_prev_x;
    int32_t polyline_prev_y;
    uint16_t polyline_prev_c;
    int32_t polyline_semi_trans;
    int32_t polyline_has_prev;
    uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
    int32_t vram_write_remaining;
    int32_t vram_read_active;
    uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
    // Outside the save record and the text dump: textured-rectangle flips
    // (GP0 E1 bits 12 and 13) and whether E1 bit 11 may disable textures (GP1 09h).
    int32_t rect_flip_x, rect_flip_y;
    int32_t texture_disable_allowed;
    // Full 24-bit colours of the shaded polyline (the record keeps 15 bits).
    uint32_t polyline_color24, polyline_prev_c24;
};

// Counters of the ports, read by the debug probes.
struct GpuPortCounters {
    uint64_t gp0_writes;
    uint32_t opcodes[256];
    uint64_t gp0_nop, gp0_fill, gp0_draw, gp0_env, gp0_copy;
    uint32_t status_poll_count;
    uint64_t pollhack_raise;
};

extern GpuState gpu_state;
extern GpuPortCounters gpu_counters;

// ---- ports ----
// One 32-bit word into GP0 (the two extra operands are unused, 0).
void gpu_gp0_write(uint32_t word, uint32_t unused_a = 0, uint32_t unused_b = 0);
// One 32-bit control word into GP1.
void gpu_gp1_write(uint32_t word);
uint32_t gpu_read_status();
uint32_t gpu_read_data();
// Guest cycle at which the GPU finishes the drawing it has been given (the
// cycle counter's value; in the past when it is idle). GPUSTAT bit 26 is
// clear until then.
uint64_t gpu_busy_until_cycle();
// Guest cycle at which the last command given starts to be drawn, its
// place in the command FIFO free again: until then GPUSTAT bit 28 (the DMA
// request in direction 2) is clear and DMA channel 2 waits.
uint64_t gpu_fifo_free_cycle();
void gpu_set_next_source_addr(uint32_t address);
// Packet length in words, with the command word; -1 for a polyline (open length).
int gp0_command_word_count(int opcode);
// Ends the open CPU-to-VRAM transfer.
void gpu_upload_finished();
uint64_t gpu_gp0_write_count();
// The DMA side's packet index (kept with the GPU record; the GPU never reads it).
void ws_dma_packet_index_reset();
void ws_dma_packet_index_clear();
void ws_dma_packet_index_advance(uint32_t packet, int skipped);
void ws_dma_packet_index_set(uint16_t value);

// ---- packet execution ----
void gpu_execute_packet();
void gpu_draw_command(int opcode);
void gpu_set_texpage(uint32_t word);
void gpu_set_draw_area_top_left(uint32_t word);
void gpu_set_draw_area_bottom_right(uint32_t word);
void gpu_set_draw_offset(uint32_t word);
void gpu_fill_rect();
// Primitive checks shared by every polygon: the oversize check looks at the
// triangle of vertices i, 1 and j of the packet in gp0_cmd_buf (1 = reject,
// 0 = draw); native-wide projection correction may rescue an oversize one.
int gpu_prim_oversize_check(const int* xs, const int* ys, int i, int j);
bool gpu_prim_outside_draw_area(const int* xs, const int* ys, int n);

// ---- reset, VBlank and display read-out ----
void gpu_init();
void gpu_set_video_standard_default(int pal);
void gpu_reset(int hard);
void gpu_vblank();
void gpu_vblank_deferred_run();
// The same deferred run under the name the guest core calls at interrupt polls.
void gpu_run_deferred_vblank_hook();
void gpu_vblank_deferred_clear();
void gpu_vblank_defer();
int gpu_vblank_deferred_pending();
void gpu_vblank_deferred_unlock();
void gpu_set_vblank_hook(void (*hook)());
uint16_t* gpu_vram();
int gpu_display_is_24bit();
bool gpu_vertical_split_active();
void gpu_vertical_split_status(int* active, int* left_age, int* right_age);
void gpu_split_note_draw_area();
void gpu_set_split_state_filter(uint32_t address, const uint32_t* values, int count);
int gpu_depth24_visible_width(int x, int width);
void gpu_depth24_reset_width();
int gpu_depth24_settling();
void gpu_depth24_clear_settling();
void gpu_set_screen_filter(int mode);
void gpu_display_pixel(const uint16_t* vram, const DisplayGeometry* g, int x, int y, uint8_t* r, uint8_t* g8,
                       uint8_t* b);
void gpu_display_pixel_rgb(const DisplayGeometry* g, int x, int y, uint8_t* r, uint8_t* g8, uint8_t* b);
uint32_t gpu_display_pixel_argb(const DisplayGeometry* g, int x, int y);
void gpu_display_line_24bit(const DisplayGeometry* g, int line, uint32_t* out, int count);
int gpu_display_rect_convert(const DisplayGeometry* g, uint32_t* out, int width, int right_blank);
// The same of a given VRAM image (a copy kept of an earlier frame): the
// screen as the console's video output shows it, width x frame height, the
// picture placed by the display ranges and black around it.
int gpu_display_screen_convert(const uint16_t* vram, const DisplayGeometry* g, uint32_t* out, int width,
                               int right_blank);
// Where the picture of a geometry sits on a screen `width` columns wide and
// frame height lines high: the display area's pixels from (src_x, src_y) on
// land at screen column dst_x, line dst_y, width x height of them. False
// (all zero) when nothing of the picture is on the screen. Screenshots, the
// display ring and both window presents place the picture by it.
struct DisplayPicture {
    int src_x, src_y;
    int dst_x, dst_y;
    int width, height;
};
bool gpu_display_picture(const DisplayGeometry* g, int width, DisplayPicture* out);
// Fills the screen and picture fields of a geometry (width, frame and
// visible height, top line and padding, left column and padding, visible
// width) from the display mode and the display range registers, as the
// console places the picture on the screen.
void gpu_display_place(DisplayGeometry* g);

// Trackers of the display registers (GP1) and the per-frame work (VBlank).
struct GpuDisplayTrackers {
    uint32_t display_start_history[4];
    int32_t display_start_count;
    int32_t display_range_height;
    int32_t depth24_upload_right;
    int32_t depth24_range_countdown;
    int32_t depth24_range_settling;
};
extern GpuDisplayTrackers gpu_display_trackers;

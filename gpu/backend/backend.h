// Renderer backend table: the GPU core reaches a renderer only through these
// wrappers, which call the active GpuBackendOps. Coordinates are absolute
// VRAM pixels (the drawing offset is already added); colours of flat
// primitives are 15-bit BGR555, the vertex colours of gouraud lines and of
// gouraud and shaded textured triangles 24-bit 0xBBGGRR (the renderer
// interpolates and dithers them at full precision).
#pragma once

#include <cstdint>

struct GpuBackendOps {
    const char* name;
    void (*init)(uint16_t* vram);                                                       // 1
    void (*set_scale)(int factor);                                                       // 2
    int (*get_scale)();                                                                  // 3
    int (*texture_filter)(int on);                                                       // 4
    int (*get_texture_filter)();                                                         // 5
    void (*set_blend)(int semi_transparent, int mode);                                   // 6
    void (*set_mask)(int set, int check);                                                // 7
    void (*set_texture_window)(uint32_t word);                                           // 8
    void (*set_color)(int r, int g, int b, int raw);                                     // 9
    void (*set_precise_xy)(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                           int32_t y2);                                                  // 10 optional
    void (*set_precise_w)(int enable, float w0, float w1, float w2);                     // 11 optional
    int (*set_dither)(int on);                                                           // 12 optional
    void (*fill)(int x, int y, int w, int h, uint16_t colour);                           // 13
    void (*copy)(int sx, int sy, int dx, int dy, int w, int h);                          // 14
    void (*flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);  // 15
    void (*gouraud_triangle)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                             uint32_t c2);                                               // 16
    void (*textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                              int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);  // 17
    void (*shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                     uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                     uint16_t clut_y, uint16_t texpage, int raw);        // 18
    void (*flat_rect)(int x, int y, int w, int h, uint16_t colour);                      // 19
    void (*textured_rect)(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                          uint16_t texpage);                                             // 20
    void (*textured_rect_ex)(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                             uint16_t clut_y, uint16_t texpage);                         // 21
    void (*flat_line)(int x0, int y0, int x1, int y1, uint16_t colour);                  // 22
    void (*gouraud_line)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);      // 23
    int (*render_display)(uint32_t* out, int stride, int x, int y, int w, int h);        // 24
    int (*render_display_hires)(uint32_t* out, int stride, int x, int y, int w, int h);  // 25
    void (*poke)(int x, int y, uint16_t pixel);                                          // 26
    uint16_t (*vram_read)(int x, int y);                                                 // 27
    void (*upload)(int x, int y, int w, int h, const uint16_t* pixels);                  // 28
    void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* out);                // 29
    void (*set_draw_area)(int left, int top, int right, int bottom);                     // 30
    void (*get_draw_area)(int* left, int* top, int* right, int* bottom);                 // 31
    void (*set_draw_offset)(int x, int y);                                               // 32
    void (*wide_configure)(int width, int margin);                                       // 33 optional
    void (*wide_params)(int enable, int shift, int clip_left, int clip_right);           // 34 optional
    int (*wide_select)(int key);                                                         // 35 optional
    void (*wide_deselect)();                                                             // 36 optional
    void (*wide_clear_rows)(int key, int y, int h, uint16_t colour);                     // 37 optional
    void (*wide_clear_margins)(int key, int y, int h, uint16_t colour, int sides);       // 38 optional
    int (*render_wide_display)(uint32_t* out, int stride, int key, int y, int h);        // 39 optional
    int (*wide_dump_full)(uint32_t* out, int len, int* width, int* height, int key);     // 40 optional
    void (*set_precise_z)(int enable, float z0, float z1, float z2);                     // 41 optional
    void (*hd_track)(int kind, int x, int y, int w, int h, int a, int b);                // 42 optional
    void (*hd_upload)(int active);                                                       // 43 optional
    void (*wide_local_copy)(int src_key, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r,
                            int g, int b, int raw, int mode);                            // 44 optional
    void (*set_interlace_skip)(int parity);                                              // 45 optional
};

// The software renderer's table ("software").
extern const GpuBackendOps swr_backend_ops;

// ---- selection ----
void gpu_backend_select(int kind);  // 0 software, 1 opengl, 2 vulkan
int gpu_backend_kind();
void gpu_backend_reselect_gl();
const GpuBackendOps* gpu_backend_active();
// The Vulkan renderer does not exist in this system: always none.
const GpuBackendOps* vulkan_ops_table();

// ---- wrappers ----
void gpu_backend_init(uint16_t* vram);
// GP0(01h) and state loads: the CLUT cache is emptied (the software
// renderer's at once; the OpenGL renderer's at its next textured draw, when
// it sees the count of emptyings move).
void gpu_backend_clear_cache();
uint32_t gpu_backend_cache_clears();

// The CLUT cache's tag, as the console keeps it: the CLUT's address (x / 16,
// y) and whether the cache holds a whole 8-bit CLUT. The texel depth is not
// part of it: a 4-bit primitive finds its CLUT cached whenever the address
// is the cached one's, also when an 8-bit primitive loaded it; an 8-bit one
// only when an 8-bit load filled all 256 entries (a 4-bit load fills 16).
struct GpuClutTag {
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    uint32_t address = kNone;
    bool full = false;

    // Whether a 4-bit (depth 0) or 8-bit (1) primitive naming this CLUT
    // finds it cached; if not, the tag takes it and the caller loads it.
    bool hit_or_take(int clut_x, int clut_y, int depth)
    {
        const uint32_t a = uint32_t((clut_x >> 4) & 0x3F) | uint32_t(clut_y & 0x1FF) << 6;
        if (a == address && (depth == 0 || full)) return true;
        address = a;
        full = depth != 0;
        return false;
    }
    void clear() { *this = GpuClutTag{}; }
};
void gpu_backend_set_scale(int factor);
int gpu_backend_get_scale();
int gpu_backend_texture_filter(int on);
int gpu_backend_get_texture_filter();
void gpu_backend_set_blend(int semi_transparent, int mode);
void gpu_backend_set_mask(int set, int check);
void gpu_backend_set_texture_window(uint32_t word);
void gpu_backend_set_color(int r, int g, int b, int raw);
void gpu_backend_set_precise_xy(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                int32_t y2);
void gpu_backend_set_precise_w(int enable, float w0, float w1, float w2);
int gpu_backend_set_dither(int on);
// The interlace draw rule: primitives leave the VRAM rows of this parity (0 or
// 1) alone; -1 draws every row.
void gpu_backend_set_interlace_skip(int parity);
void gpu_backend_fill(int x, int y, int w, int h, uint16_t colour);
void gpu_backend_copy(int sx, int sy, int dx, int dy, int w, int h);
void gpu_backend_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void gpu_backend_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                                  uint32_t c2);
void gpu_backend_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                   int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void gpu_backend_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                          int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                          uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw);
void gpu_backend_flat_rect(int x, int y, int w, int h, uint16_t colour);
void gpu_backend_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage);
void gpu_backend_textured_rect_ex(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage);
void gpu_backend_flat_line(int x0, int y0, int x1, int y1, uint16_t colour);
void gpu_backend_gouraud_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
int gpu_backend_render_display(uint32_t* out, int stride, int x, int y, int w, int h);
int gpu_backend_render_display_hires(uint32_t* out, int stride, int x, int y, int w, int h);
void gpu_backend_upload_begin(int x, int y, int w, int h);
void gpu_backend_upload(int x, int y, int w, int h, const uint16_t* pixels);
void gpu_backend_upload_plain(int x, int y, int w, int h, const uint16_t* pixels);
void gpu_backend_hd_upload(int flag);
void gpu_backend_poke(int x, int y, uint16_t pixel);
uint16_t gpu_backend_vram_read(int x, int y);
void gpu_backend_vram_transfer_out(int x, int y, int w, int h, uint16_t* out);
void gpu_backend_set_draw_area(int left, int top, int right, int bottom);
void gpu_backend_get_draw_area(int* left, int* top, int* right, int* bottom);
void gpu_backend_set_draw_offset(int x, int y);
bool gpu_backend_has_wide_display();
void gpu_backend_wide_configure(int width, int margin);
void gpu_backend_wide_deselect();
void gpu_backend_wide_params(int enable, int shift, int clip_left, int clip_right);
int gpu_backend_wide_select(int key);
void gpu_backend_wide_clear_rows(int key, int y, int h, uint32_t colour);
void gpu_backend_wide_clear_margins(int key, int y, int h, uint32_t colour, int sides);
int gpu_backend_render_wide_display(uint32_t* out, int stride, int key, int y, int h);
int gpu_backend_wide_dump_full(uint32_t* out, int len, int* width, int* height, int key);
void gpu_backend_set_precise_z(int enable, float z0, float z1, float z2);
void gpu_backend_wide_local_copy(int src_key, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r,
                                 int g, int b, int raw, int mode);

// Shadow state of the wrappers (read by tests and the probes).
bool gpu_backend_precise_w_active();

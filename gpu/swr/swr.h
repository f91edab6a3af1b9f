// The software renderer: the CPU implementation of GpuBackendOps. It draws
// into a 1024x512 buffer of 16-bit pixels (normally the GPU's VRAM) and can
// keep a scaled shadow of it and up to four wide surfaces in step.
// Pixels: red bits 0-4, green 5-9, blue 10-14, bit 15 mask / semi-transparency.
// A texel of exactly 0x0000 is transparent. No depth. Shaded and
// texture-blended triangles are dithered while dithering is on (GP0 E1 bit 9).
#pragma once

#include <cstddef>
#include <cstdint>

struct SwrState {
    uint16_t* vram;
    int32_t draw_left, draw_top, draw_right, draw_bottom;
    int32_t blend_enabled;
    uint32_t blend_mode;
    int32_t mask_set;
    int32_t mask_check;
    uint8_t tw_mask_x, tw_mask_y, tw_offset_x, tw_offset_y;
    uint8_t mod_r, mod_g, mod_b;  // texture modulation colour, 8 bits each (128 = unchanged)
    int32_t raw_texture;
    int32_t filter_requested;
    int32_t filter_effective;
    int32_t exact_mode;
    int32_t precise_xy_active;
    int32_t precise_x[3], precise_y[3];
    int32_t precise_w_active;
    float precise_w[3];
    uint32_t perspective_triangles;
    int32_t scale;
    int32_t shadow_width, shadow_height;
    uint16_t* shadow;
    int32_t wide_width, wide_margin;
    uint16_t* wide_surfaces[4];
    int32_t wide_keys[4];
    uint16_t* wide_current;
    int32_t wide_key;
    int32_t wide_params_enabled, wide_shift, wide_clip_left, wide_clip_right;
    int32_t uv_clamp_u_min, uv_clamp_u_max, uv_clamp_v_min, uv_clamp_v_max;
    int32_t dither;  // dithering of shaded and texture-blended triangles
    int32_t interlace_skip;  // -1: every row is drawn; 0 or 1: primitives leave the native rows of that parity
};

extern SwrState swr;

// One drawing target of a primitive: native VRAM, the scaled shadow or the
// selected wide surface.
struct SwrTarget {
    uint16_t* pixels;
    int32_t width;
    int32_t height;
    int32_t scale;
    int32_t clip_left, clip_top, clip_right, clip_bottom;
};

// ---- setup and settings ----
void swr_init(uint16_t* vram);
void swr_set_vram(uint16_t* buffer);
void swr_set_scale(int n);
int swr_get_scale();
int swr_set_exact_mode(int on);
int swr_exact_mode();
int swr_texture_filter(int on);
int swr_set_dither(int on);
// Rows of parity `parity` (0 or 1) are left alone by primitives; -1 draws every row.
void swr_set_interlace_skip(int parity);
int swr_get_texture_filter();
void swr_set_blend(int enabled, int mode);
void swr_set_mask(int set, int check);
void swr_set_texture_window(uint32_t word);
void swr_set_color(int r, int g, int b, int raw);
void swr_set_precise_xy(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void swr_set_precise_w(int enable, float w0, float w1, float w2);
uint32_t swr_perspective_triangles();
void swr_set_draw_area(int left, int top, int right, int bottom);
void swr_get_draw_area(int* left, int* top, int* right, int* bottom);
void swr_set_draw_offset(int x, int y);
// The span loops use 256-bit vectors where the CPU has AVX2 (the default,
// on = 1), the triangle row loops with the AVX-512 register file where the
// CPU has that too; on = 2 keeps them on AVX2's registers alone and 0 on
// 128-bit vectors. Pictures are the same every way. Returns whether 256-bit
// loops are now in use.
int swr_set_wide_vectors(int on);
// Shaded triangles (gouraud, and shaded textured ones with nearest texels
// and affine coordinates) whose three corners share a colour are drawn as
// flat ones, without stepping the colour planes: on by default; off steps
// the planes, for tests to compare the pictures, which are the same.
void swr_set_uniform_shading(int on);

// ---- wide-surface store ----
void swr_wide_configure(int width, int margin);
void swr_wide_params(int enable, int shift, int clip_left, int clip_right);
uint16_t* swr_wide_select(int key);
void swr_wide_deselect();
uint16_t* swr_wide_surface(int key);
int swr_wide_width();

// ---- VRAM access ----
void swr_fill(int x, int y, int w, int h, uint16_t colour);
void swr_copy(int sx, int sy, int dx, int dy, int w, int h);
void swr_upload(int x, int y, int w, int h, const uint16_t* pixels);
void swr_vram_transfer_out(int x, int y, int w, int h, uint16_t* out);
void swr_poke(int x, int y, uint16_t value);
uint16_t swr_vram_read(int x, int y);

// ---- rectangles and lines ----
void swr_flat_rect(int x, int y, int w, int h, uint16_t colour);
void swr_textured_rect(int x, int y, int w, int h, int u0, int v0, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage);
void swr_textured_rect_ex(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                          uint16_t clut_y, uint16_t texpage);
void swr_flat_line(int x0, int y0, int x1, int y1, uint16_t colour);
void swr_gouraud_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
void swr_wide_sprite16(int band_top, int x, int y, int u0, int v0, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, uint32_t colour24, int blend_on, int blend_mode, int raw);

// ---- triangles ----
void swr_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
// Vertex colours 24-bit 0xBBGGRR.
void swr_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2);
void swr_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                           int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void swr_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                  uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage, int raw);
// Texture-coordinate clamp box of a filtered triangle, from its integer vertices.
void swr_uv_clamp_box_triangle(const int* xs, const int* ys, const int* us, const int* vs);

// ---- display output and wide-surface operations ----
int swr_render_display(uint32_t* out, int stride, int x, int y, int w, int h);
int swr_render_display_hires(uint32_t* out, int stride, int x, int y, int w, int h);
void swr_wide_clear_rows(int key, int y, int h, uint16_t colour);
void swr_wide_clear_margins(int key, int y, int h, uint16_t colour, int sides);
void swr_wide_local_copy(int src_key, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                         int b, int raw, int mode);
int swr_render_wide_display(uint32_t* out, int stride, int key, int y, int h);
int swr_wide_dump_full(uint32_t* out, int len, int* width, int* height, int key);

// ---- pixel pipeline (shared by rectangles, lines and triangles) ----
uint16_t swr_sample_bilinear(int texpage, int clut_x, int clut_y, float u, float v);

// The CLUT cache. The console reads a 4- or 8-bit page's CLUT (16 or 256
// entries) into a cache when a textured primitive names a CLUT the cache
// does not hold (GpuClutTag: another address, or an 8-bit page after a
// 4-bit load), and takes its colours from there: rewriting the CLUT in
// VRAM changes nothing until the CLUT is loaded anew (another CLUT named in
// between) or GP0(01h) clears the cache. The entries sit
// at their VRAM columns in swr_clut_row; one spare entry past the last
// lets a 32-bit read of entry 1023 stay inside the array.
extern uint16_t swr_clut_row[1024 + 1];
// Before a textured primitive: reloads the cache unless it holds this CLUT
// for this depth (15-bit pages leave it alone).
void swr_clut_cache_load(int clut_x, int clut_y, int texpage);
// GP0(01h), reset and state loads: the next CLUT named is read from VRAM.
void swr_clut_cache_invalidate();

// Texel (u, v in 0..255) of a texture page, through the texture window and,
// for 4- and 8-bit pages, the cached CLUT (swr_clut_cache_load); always
// read from the native VRAM.
// The texel depth a texture page names: 0 4-bit, 1 8-bit, 2 15-bit.
inline int swr_texpage_depth(int texpage) { return (texpage & 0x100) ? 2 : ((texpage >> 7) & 3) == 1 ? 1 : 0; }

// The same for a page whose depth (swr_texpage_depth) the caller decided
// once, for a whole primitive.
template <int Depth>
inline uint16_t swr_fetch_texel_of_depth(int u, int v, int texpage, int clut_x)
{
    if (swr.tw_mask_x | swr.tw_mask_y) {
        u = (u & ~(swr.tw_mask_x * 8)) | ((swr.tw_offset_x & swr.tw_mask_x) * 8);
        v = (v & ~(swr.tw_mask_y * 8)) | ((swr.tw_offset_y & swr.tw_mask_y) * 8);
    }
    const uint16_t* row = swr.vram + size_t((((texpage & 0x10) ? 256 : 0) + v) & 0x1FF) * 1024;
    const int base_x = (texpage & 0xF) * 64;
    if constexpr (Depth == 2) {
        return row[(base_x + u) & 0x3FF];
    } else {
        const int index = Depth == 1 ? (row[(base_x + u / 2) & 0x3FF] >> ((u & 1) * 8)) & 0xFF
                                     : (row[(base_x + u / 4) & 0x3FF] >> ((u & 3) * 4)) & 0xF;
        return swr_clut_row[(clut_x + index) & 0x3FF];
    }
}

inline uint16_t swr_fetch_texel(int u, int v, int texpage, int clut_x, int /*clut_y*/)
{
    switch (swr_texpage_depth(texpage)) {
    case 2:
        return swr_fetch_texel_of_depth<2>(u, v, texpage, clut_x);
    case 1:
        return swr_fetch_texel_of_depth<1>(u, v, texpage, clut_x);
    default:
        return swr_fetch_texel_of_depth<0>(u, v, texpage, clut_x);
    }
}

// Expands a 15-bit pixel to 0xFFRRGGBB.
inline uint32_t swr_expand_pixel(uint16_t p)
{
    const uint32_t r = p & 0x1F, g = (p >> 5) & 0x1F, b = (p >> 10) & 0x1F;
    return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
}

inline uint16_t swr_blend(uint16_t back, uint16_t front, uint32_t mode)
{
    const int br = back & 0x1F, bg = (back >> 5) & 0x1F, bb = (back >> 10) & 0x1F;
    const int fr = front & 0x1F, fg = (front >> 5) & 0x1F, fb = (front >> 10) & 0x1F;
    int r, g, b;
    switch (mode) {
    case 0:
        r = (br + fr) >> 1;
        g = (bg + fg) >> 1;
        b = (bb + fb) >> 1;
        break;
    case 1:
        r = br + fr > 31 ? 31 : br + fr;
        g = bg + fg > 31 ? 31 : bg + fg;
        b = bb + fb > 31 ? 31 : bb + fb;
        break;
    case 2:
        r = fr >= br ? 0 : br - fr;
        g = fg >= bg ? 0 : bg - fg;
        b = fb >= bb ? 0 : bb - fb;
        break;
    case 3:
        r = br + (fr >> 2) > 31 ? 31 : br + (fr >> 2);
        g = bg + (fg >> 2) > 31 ? 31 : bg + (fg >> 2);
        b = bb + (fb >> 2) > 31 ? 31 : bb + (fb >> 2);
        break;
    default:
        return front & 0x7FFF;
    }
    return uint16_t(r | g << 5 | b << 10);
}

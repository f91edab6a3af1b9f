// Software renderer: state, settings, the wide-surface store and VRAM access
// (fill, copy, upload, poke, read, read-out), plus its backend table.
#include "gpu/swr/swr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/backend/backend.h"
#include "gpu/swr/swr_raster.h"
#include "gpu/backend/vram_dirty.h"

// Holds the renderer's one shared state, swr, and the functions that change it; the drawing code
// takes its settings from there. Native VRAM belongs to the caller and is only pointed to, while
// the scaled shadow and the wide surfaces are allocated and freed here. Writes to VRAM change the
// native pixels, mark them dirty and are repeated as scale x scale blocks in the shadow if there
// is one; the wide surfaces are not touched by them. swr_init or swr_set_vram has to supply the
// buffer before pixels are accessed.
SwrState swr = [] {
    SwrState s{};
    s.scale = 1;
    s.shadow_width = 1024;
    s.shadow_height = 512;
    s.uv_clamp_u_max = 255;
    s.uv_clamp_v_max = 255;
    return s;
}();

namespace {

// Lookups test the pointer before the key, so a caller's key of -1 cannot match an emptied slot.
// wide_current points at one of these blocks and would dangle if it were not cleared with them.
void free_wide_surfaces()
{
    for (int i = 0; i < 4; ++i) {
        std::free(swr.wide_surfaces[i]);
        swr.wide_surfaces[i] = nullptr;
        swr.wide_keys[i] = -1;
    }
    swr.wide_current = nullptr;
}

// Rows wrap modulo 512, negative ones too: row -1 gives -1 & 0x1FF = 511.
inline uint16_t* vram_row(int y) { return swr.vram + size_t(y & 0x1FF) * 1024; }

// Sets the s x s shadow block of native pixel (x, y).
inline void shadow_block(int x, int y, uint16_t value)
{
    // At scale 2 native pixel (3, 5) covers shadow columns 6-7 of rows 10-11.
    const int s = swr.scale;
    for (int i = 0; i < s; ++i) {
        uint16_t* row = swr.shadow + size_t(((y & 0x1FF) * s + i) % swr.shadow_height) * swr.shadow_width;
        for (int j = 0; j < s; ++j) row[((x & 0x3FF) * s + j) % swr.shadow_width] = value;
    }
}

}  // namespace

// ---- setup and settings ----

void swr_init(uint16_t* vram)
{
    // The scale, the shadow, the wide surfaces, exact mode and the precise coordinates are not
    // reset here and outlive a new init.
    swr.vram = vram;
    swr.draw_left = 0;
    swr.draw_top = 0;
    swr.draw_right = 1023;
    swr.draw_bottom = 511;
    swr.blend_enabled = 0;
    swr.blend_mode = 0;
    swr.mask_set = 0;
    swr.mask_check = 0;
    swr.tw_mask_x = swr.tw_mask_y = swr.tw_offset_x = swr.tw_offset_y = 0;
    swr.mod_r = swr.mod_g = swr.mod_b = 128;
    swr.dither = 0;
    swr.interlace_skip = -1;
    swr.raw_texture = 0;
    swr.filter_requested = 0;
    swr.filter_effective = 0;
    swr_clut_cache_invalidate();
}

void swr_set_vram(uint16_t* buffer)
{
    swr.vram = buffer;
    // The cache holds colours copied from the old buffer, which a primitive naming the same CLUT
    // would otherwise keep using.
    swr_clut_cache_invalidate();
}

// The shadow and the wide surfaces are sized by the scale, so all are freed before it changes, and
// pointers got from swr_wide_select are invalid afterwards. Scale 1 keeps no shadow; n = 2 gives a
// zeroed one of 2048 x 1024, and n = 9 is cut to 4.
void swr_set_scale(int n)
{
    std::free(swr.shadow);
    swr.shadow = nullptr;
    free_wide_surfaces();
    swr.scale = std::clamp(n, 1, 4);
    if (n > 1) {
        swr.shadow_width = 1024 * swr.scale;
        swr.shadow_height = 512 * swr.scale;
        swr.shadow = static_cast<uint16_t*>(std::calloc(size_t(swr.shadow_width) * swr.shadow_height, 2));
        // Without memory for the shadow the renderer drops to native size; swr_get_scale tells the
        // caller which scale it got.
        if (!swr.shadow) swr.scale = 1;
    }
    if (!swr.shadow) {
        swr.shadow_width = 1024;
        swr.shadow_height = 512;
    }
}

int swr_get_scale() { return swr.scale; }

// Overrides the filter without forgetting the request: with filter_requested at 1, turning exact
// mode on returns 0 and turning it off returns 1. The precise coordinates have no such memory and
// stay off until they are set again after exact mode ends.
int swr_set_exact_mode(int on)
{
    swr.exact_mode = on != 0;
    swr.filter_effective = on ? 0 : swr.filter_requested;
    if (on) {
        swr.precise_xy_active = 0;
        swr.precise_w_active = 0;
    }
    return swr.filter_effective;
}

int swr_exact_mode() { return swr.exact_mode; }

bool swr_uniform_shading = true;

void swr_set_uniform_shading(int on) { swr_uniform_shading = on != 0; }

#ifdef __SSE2__
namespace {
bool cpu_has_avx2()
{
    // Static initialisers may run before the runtime has read the CPU's features.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

// What KX_SWR_EVEX asks of the CPU beyond AVX2.
bool cpu_has_evex()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
}
}  // namespace

bool swr_avx2 = cpu_has_avx2();
// Relies on swr_avx2 being defined above it: globals of one source file are initialised in the
// order of their definitions.
bool swr_evex = swr_avx2 && cpu_has_evex();

int swr_set_wide_vectors(int on)
{
    swr_avx2 = on && cpu_has_avx2();
    // A value of 2 passes the test above like any other nonzero one and is told apart only here.
    swr_evex = swr_avx2 && on != 2 && cpu_has_evex();
    return swr_avx2;
}
#else
bool swr_avx2 = false;
bool swr_evex = false;

int swr_set_wide_vectors(int) { return 0; }
#endif

int swr_set_dither(int on)
{
    swr.dither = on ? 1 : 0;
    return 1;
}

void swr_set_interlace_skip(int parity) { swr.interlace_skip = parity == 0 || parity == 1 ? parity : -1; }

// Returns the request, not the outcome: in exact mode a request of 1 returns 1 while
// swr_get_texture_filter still gives 0.
int swr_texture_filter(int on)
{
    swr.filter_requested = on != 0;
    swr.filter_effective = on && !swr.exact_mode;
    return on != 0;
}

int swr_get_texture_filter() { return swr.filter_effective; }

void swr_set_blend(int enabled, int mode)
{
    swr.blend_enabled = enabled;
    swr.blend_mode = uint32_t(mode) & 3;
}

void swr_set_mask(int set, int check)
{
    swr.mask_set = set;
    swr.mask_check = check;
}

// Four 5-bit fields from bit 0 up: mask x, mask y, offset x, offset y, in units of 8 texels. Word
// 0x401 has mask x 1 and offset x 1, so a fetch at u = 5 reads (5 & ~8) | 8 = 13.
void swr_set_texture_window(uint32_t word)
{
    swr.tw_mask_x = word & 0x1F;
    swr.tw_mask_y = (word >> 5) & 0x1F;
    swr.tw_offset_x = (word >> 10) & 0x1F;
    swr.tw_offset_y = (word >> 15) & 0x1F;
}

void swr_set_color(int r, int g, int b, int raw)
{
    swr.mod_r = uint8_t(r & 0xFF);
    swr.mod_g = uint8_t(g & 0xFF);
    swr.mod_b = uint8_t(b & 0xFF);
    swr.raw_texture = raw;
}

void swr_set_precise_xy(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    swr.precise_x[0] = x0;
    swr.precise_y[0] = y0;
    swr.precise_x[1] = x1;
    swr.precise_y[1] = y1;
    swr.precise_x[2] = x2;
    swr.precise_y[2] = y2;
    swr.precise_xy_active = enable && !swr.exact_mode;
}

void swr_set_precise_w(int enable, float w0, float w1, float w2)
{
    swr.precise_w[0] = w0;
    swr.precise_w[1] = w1;
    swr.precise_w[2] = w2;
    // All three weights must be above zero; a zero, a negative or a NaN in one of them switches
    // perspective off for the triangle.
    const bool valid = enable && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f;
    swr.precise_w_active = valid && !swr.exact_mode;
    // Counts usable weights in exact mode too, where they are not made active.
    if (valid) swr.perspective_triangles++;
}

uint32_t swr_perspective_triangles() { return swr.perspective_triangles; }

// Edges are inclusive, and each is clamped on its own, so left may end up past right; rectangles
// then draw nothing.
void swr_set_draw_area(int left, int top, int right, int bottom)
{
    swr.draw_left = std::clamp(left, 0, 1023);
    swr.draw_right = std::clamp(right, 0, 1023);
    swr.draw_top = std::clamp(top, 0, 511);
    swr.draw_bottom = std::clamp(bottom, 0, 511);
}

void swr_get_draw_area(int* left, int* top, int* right, int* bottom)
{
    if (left) *left = swr.draw_left;
    if (top) *top = swr.draw_top;
    if (right) *right = swr.draw_right;
    if (bottom) *bottom = swr.draw_bottom;
}

// The GPU core adds the drawing offset to every vertex itself.
void swr_set_draw_offset(int, int) {}

// ---- wide-surface store ----

void swr_wide_configure(int width, int margin)
{
    if (width <= 0) {
        free_wide_surfaces();
        swr.wide_width = 0;
        swr.wide_margin = 0;
        return;
    }
    // The margin is not part of a surface's size, so the pictures survive a change of margin
    // alone. A new width changes the row length, so the surfaces are freed and come back on demand
    // through swr_wide_surface.
    if (width == swr.wide_width) {
        swr.wide_margin = margin;
        return;
    }
    free_wide_surfaces();
    swr.wide_width = width;
    swr.wide_margin = margin;
}

void swr_wide_params(int enable, int shift, int clip_left, int clip_right)
{
    swr.wide_params_enabled = enable;
    swr.wide_shift = enable ? shift : 0;
    swr.wide_clip_left = enable ? clip_left : 0;
    swr.wide_clip_right = enable ? clip_right : 0;
}

// Finds the surface of this key or allocates a zeroed one in the first free slot. Nothing is
// evicted: while four other keys are held a fifth gets null, until swr_wide_configure or
// swr_set_scale frees them. The store keeps ownership of the block.
uint16_t* swr_wide_surface(int key)
{
    if (swr.wide_width <= 0) return nullptr;
    for (int i = 0; i < 4; ++i)
        if (swr.wide_surfaces[i] && swr.wide_keys[i] == key) return swr.wide_surfaces[i];
    for (int i = 0; i < 4; ++i) {
        if (swr.wide_surfaces[i]) continue;
        // Width 400 at scale 2 takes 800 columns by 1024 rows, 819200 pixels of two bytes.
        const size_t n = size_t(swr.wide_width) * swr.scale * 512 * swr.scale;
        auto* p = static_cast<uint16_t*>(std::calloc(n, 2));
        if (!p) return nullptr;
        swr.wide_surfaces[i] = p;
        swr.wide_keys[i] = key;
        return p;
    }
    return nullptr;
}

uint16_t* swr_wide_select(int key)
{
    swr.wide_current = swr_wide_surface(key);
    // Stored even when no surface could be had; wide_current is null then, so no wide target is
    // built.
    swr.wide_key = key;
    return swr.wide_current;
}

void swr_wide_deselect() { swr.wide_current = nullptr; }

int swr_wide_width() { return swr.wide_width; }

// ---- VRAM access ----

void swr_fill(int x, int y, int w, int h, uint16_t colour)
{
    if (w <= 0 || h <= 0) return;
    const int x0 = x & 0x3FF;
    for (int i = 0; i < h; ++i) {
        uint16_t* row = vram_row(y + i);
        // A span crossing column 1023 wraps within its row: x = 1020 and w = 8 reach 1028, so
        // columns 1020-1023 and 0-3 are written one by one.
        if (x0 + w <= 1024) {
            swr_fill_pixels(row + x0, w, colour);
        } else {
            for (int j = 0; j < w; ++j) row[(x + j) & 0x3FF] = colour;
        }
    }
    vram_dirty_rect(x & 0x3FF, y & 0x1FF, w, h);
    if (swr.shadow) {
        const int s = swr.scale;
        for (int i = 0; i < h * s; ++i) {
            uint16_t* row = swr.shadow + size_t(((y & 0x1FF) * s + i) % swr.shadow_height) * swr.shadow_width;
            // Wraps where the native row does: x = 1020, w = 8 at scale 2 covers shadow columns
            // 2040-2047 and 0-7.
            for (int j = 0; j < w * s; ++j) row[((x & 0x3FF) * s + j) % swr.shadow_width] = colour;
        }
    }
}

void swr_copy(int sx, int sy, int dx, int dy, int w, int h)
{
    if (w <= 0 || h <= 0 || !swr.vram) return;
    // A row is buffered in line, which has room for 1024 pixels.
    w = std::min(w, 1024);
    const int s = swr.scale;
    std::vector<uint16_t> band;
    if (swr.shadow) band.resize(size_t(s) * w * s);
    uint16_t line[1024];
    const uint16_t set_bit = swr.mask_set ? 0x8000 : 0;
    for (int i = 0; i < h; ++i) {
        const uint16_t* src = vram_row(sy + i);
        // The whole source row is read before any of it is written, so an overlap within the row
        // copies the old pixels. Rows go from top to bottom, so a source row that an earlier step
        // wrote is read with its new contents.
        for (int j = 0; j < w; ++j) line[j] = src[(sx + j) & 0x3FF];
        // The shadow's s rows behind this native row are buffered for the same reason, keeping
        // their scaled detail instead of being rebuilt from native pixels.
        if (!band.empty()) {
            for (int m = 0; m < s; ++m) {
                const uint16_t* srow =
                    swr.shadow + size_t(((sy + i) & 0x1FF) * s + m) * swr.shadow_width;
                uint16_t* brow = band.data() + size_t(m) * w * s;
                for (int j = 0; j < w; ++j)
                    for (int k = 0; k < s; ++k)
                        brow[j * s + k] = srow[(((sx + j) & 0x3FF) * s + k) % swr.shadow_width];
            }
        }
        const int Y = (dy + i) & 0x1FF;
        uint16_t* dst = vram_row(Y);
        for (int j = 0; j < w; ++j) {
            const int X = (dx + j) & 0x3FF;
            // Bit 15 of the native pixel decides for its whole shadow block too, so both pictures
            // keep or take the same pixels.
            if (swr.mask_check && (dst[X] & 0x8000)) continue;
            dst[X] = line[j] | set_bit;
            if (!band.empty()) {
                for (int m = 0; m < s; ++m) {
                    uint16_t* drow = swr.shadow + size_t(Y * s + m) * swr.shadow_width;
                    const uint16_t* brow = band.data() + size_t(m) * w * s;
                    for (int k = 0; k < s; ++k) drow[X * s + k] = brow[j * s + k] | set_bit;
                }
            }
        }
        if (vram_dirty_tracking()) vram_dirty_row(Y);
    }
}

void swr_upload(int x, int y, int w, int h, const uint16_t* pixels)
{
    if (w <= 0 || h <= 0 || !pixels || !swr.vram) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(swr.vram, pixels, size_t(1024) * 512 * 2);
        vram_dirty_mark_all();
        if (swr.shadow) {
            const int s = swr.scale;
            // Each native row is widened once and then copied to its s shadow rows.
            std::vector<uint16_t> row(size_t(1024) * s);
            for (int yy = 0; yy < 512; ++yy) {
                const uint16_t* src = swr.vram + size_t(yy) * 1024;
                for (int xx = 0; xx < 1024; ++xx)
                    for (int k = 0; k < s; ++k) row[size_t(xx) * s + k] = src[xx];
                for (int m = 0; m < s; ++m)
                    std::memcpy(swr.shadow + size_t(yy * s + m) * swr.shadow_width, row.data(), row.size() * 2);
            }
        }
        return;
    }
    // Whole rows can be copied only if the rectangle wraps in neither direction and no shadow has
    // to follow; other uploads go pixel by pixel below.
    if ((y & 0x1FF) + h <= 512 && (x & 0x3FF) + w <= 1024 && !swr.shadow) {
        for (int j = 0; j < h; ++j)
            std::memcpy(vram_row(y + j) + (x & 0x3FF), pixels + size_t(j) * w, size_t(w) * 2);
        vram_dirty_rect(x & 0x3FF, y & 0x1FF, w, h);
        return;
    }
    for (int j = 0; j < h; ++j) {
        uint16_t* row = vram_row(y + j);
        for (int k = 0; k < w; ++k) {
            const uint16_t p = pixels[size_t(j) * w + k];
            row[(x + k) & 0x3FF] = p;
            if (swr.shadow) shadow_block(x + k, y + j, p);
        }
        if (vram_dirty_tracking()) vram_dirty_row(y + j);
    }
}

// Reads native pixels even when a shadow exists, and packs them in out with w pixels to a row.
void swr_vram_transfer_out(int x, int y, int w, int h, uint16_t* out)
{
    if (w <= 0 || h <= 0 || !out || !swr.vram) return;
    if ((x == 0 && y == 0 && w == 1024 && h == 512) || ((y & 0x1FF) + h <= 512 && (x & 0x3FF) + w <= 1024)) {
        for (int j = 0; j < h; ++j)
            std::memcpy(out + size_t(j) * w, vram_row(y + j) + (x & 0x3FF), size_t(w) * 2);
        return;
    }
    for (int j = 0; j < h; ++j) {
        const uint16_t* row = vram_row(y + j);
        for (int k = 0; k < w; ++k) out[size_t(j) * w + k] = row[(x + k) & 0x3FF];
    }
}

void swr_poke(int x, int y, uint16_t value)
{
    vram_row(y)[x & 0x3FF] = value;
    if (vram_dirty_tracking()) vram_dirty_row(y);
    if (swr.shadow) shadow_block(x, y, value);
}

uint16_t swr_vram_read(int x, int y) { return vram_row(y)[x & 0x3FF]; }

// ---- the backend table ----

namespace {
// Turns the surface pointer into the 0 or 1 that the table's entry returns; 0 means no wide
// surface is selected.
int swr_wide_select_slot(int key) { return swr_wide_select(key) != nullptr; }
}  // namespace

// Entries are matched by position, so their order has to follow the fields of GpuBackendOps.
const GpuBackendOps swr_backend_ops = {
    "software",
    swr_init,
    swr_set_scale,
    swr_get_scale,
    swr_texture_filter,
    swr_get_texture_filter,
    swr_set_blend,
    swr_set_mask,
    swr_set_texture_window,
    swr_set_color,
    swr_set_precise_xy,
    swr_set_precise_w,
    swr_set_dither,
    swr_fill,
    swr_copy,
    swr_flat_triangle,
    swr_gouraud_triangle,
    swr_textured_triangle,
    swr_shaded_textured_triangle,
    swr_flat_rect,
    swr_textured_rect,
    swr_textured_rect_ex,
    swr_flat_line,
    swr_gouraud_line,
    swr_render_display,
    swr_render_display_hires,
    swr_poke,
    swr_vram_read,
    swr_upload,
    swr_vram_transfer_out,
    swr_set_draw_area,
    swr_get_draw_area,
    swr_set_draw_offset,
    swr_wide_configure,
    swr_wide_params,
    swr_wide_select_slot,
    swr_wide_deselect,
    swr_wide_clear_rows,
    swr_wide_clear_margins,
    swr_render_wide_display,
    swr_wide_dump_full,
    nullptr,  // set_precise_z
    nullptr,  // hd_track: the wrappers fall back to the CPU-side tracker
    nullptr,  // hd_upload
    swr_wide_local_copy,
    swr_set_interlace_skip,
};

// Software renderer read-out: the displayed part of VRAM, of the scaled
// shadow or of a wide surface as 0xAARRGGBB pixels, and the operations that
// prepare wide surfaces.
#include <algorithm>

#include "gpu/swr/swr_raster.h"

namespace {

// Expands 16-bit pixels from VRAM, the shadow or a wide surface into a buffer of the caller, and
// clears or copies parts of wide surfaces. The read-outs return the number of pixels written, 0 if
// there were none. They and the copy look a wide surface up without creating it, while the clears
// may allocate one through swr_wide_surface.
inline uint32_t* out_row(uint32_t* out, int stride, int i)
{
    // The stride counts bytes, not pixels: row 2 at stride 4096 starts 8192 bytes in.
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(i) * stride);
}

uint16_t* find_wide_surface(int key)
{
    for (int i = 0; i < 4; ++i)
        if (swr.wide_surfaces[i] && swr.wide_keys[i] == key) return swr.wide_surfaces[i];
    return nullptr;
}

}  // namespace

int swr_render_display(uint32_t* out, int stride, int x, int y, int w, int h)
{
    if (w < 1 || h < 1 || !out) return 0;
    for (int i = 0; i < h; ++i) {
        const uint16_t* src = swr.vram + size_t((y + i) & 0x1FF) * 1024;
        uint32_t* dst = out_row(out, stride, i);
        const int x0 = x & 0x3FF;
        if (x0 + w <= 1024) {
            for (int j = 0; j < w; ++j) dst[j] = swr_expand_pixel(src[x0 + j]);
        } else {
            for (int j = 0; j < w; ++j) dst[j] = swr_expand_pixel(src[(x + j) & 0x3FF]);
        }
    }
    return w * h;
}

// Without a shadow the native picture is written instead, so the return value, w * h or that times
// scale squared, tells the caller which size it got.
int swr_render_display_hires(uint32_t* out, int stride, int x, int y, int w, int h)
{
    if (!swr.shadow || swr.scale <= 1) return swr_render_display(out, stride, x, y, w, h);
    const int s = swr.scale;
    const int ow = w * s, oh = h * s;
    if (ow < 1 || oh < 1 || !out) return 0;
    for (int i = 0; i < oh; ++i) {
        // A remainder keeps the sign of its dividend, so x and y must not be negative here.
        const uint16_t* src = swr.shadow + size_t((y * s + i) % swr.shadow_height) * swr.shadow_width;
        uint32_t* dst = out_row(out, stride, i);
        for (int j = 0; j < ow; ++j) dst[j] = swr_expand_pixel(src[(x * s + j) % swr.shadow_width]);
    }
    return ow * oh;
}

void swr_wide_clear_rows(int key, int y, int h, uint16_t colour)
{
    uint16_t* surf = swr_wide_surface(key);
    if (!surf) return;
    const int s = swr.scale, W = s * swr.wide_width;
    // Rows outside the surface are cut off: y = -4, h = 10 at scale 2 clears rows 0 to 11.
    const int r0 = std::max(y * s, 0), r1 = std::min((y + h) * s, 512 * s);
    for (int r = r0; r < r1; ++r) std::fill_n(surf + size_t(r) * W, W, colour);
}

void swr_wide_clear_margins(int key, int y, int h, uint16_t colour, int sides)
{
    uint16_t* surf = swr_wide_surface(key);
    if (!surf) return;
    const int s = swr.scale, m = s * swr.wide_margin, W = s * swr.wide_width;
    // Margins that meet or overlap would leave no picture between them, so nothing is cleared.
    if (m <= 0 || 2 * m >= W) return;
    const int r0 = std::max(y * s, 0), r1 = std::min((y + h) * s, 512 * s);
    for (int r = r0; r < r1; ++r) {
        uint16_t* row = surf + size_t(r) * W;
        // Bit 0 of sides selects the left margin and bit 1 the right one.
        if (sides & 1) std::fill_n(row, m, colour);
        if (sides & 2) std::fill_n(row + W - m, m, colour);
    }
}

void swr_wide_local_copy(int src_key, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                         int b, int raw, int mode)
{
    if (swr.wide_width <= 0 || !swr.wide_current || h <= 0 || w <= 0) return;
    const uint16_t* src = find_wide_surface(src_key);
    // The copy runs pixel by pixel without a buffer, so source and destination must be different
    // surfaces.
    if (!src || src == swr.wide_current) return;
    SwrTargetSet set;
    swr_build_targets(set);
    const SwrTarget& t = set.t[set.count - 1];  // the wide target is built last
    const int saved_enabled = swr.blend_enabled;
    const uint32_t saved_mode = swr.blend_mode;
    // A negative mode turns blending off; the caller's settings are put back after the loop.
    swr.blend_enabled = mode >= 0;
    if (mode >= 0) swr.blend_mode = uint32_t(mode);
    const int s = swr.scale, W = s * swr.wide_width;
    // Converts a native x to a surface column: src_x 330, key 320, margin 53 and shift 0 at scale
    // 2 give 2 * 63 = 126.
    const int sx0 = s * (src_x + swr.wide_margin + swr.wide_shift - src_key);
    const int dx0 = s * (dst_x + swr.wide_shift + swr.wide_margin - swr.wide_key);
    for (int i = 0; i < h * s; ++i) {
        const int sr = src_y * s + i;
        if (sr < 0 || sr >= 512 * s) continue;
        const int dr = dst_y * s + i;
        for (int j = 0; j < w * s; ++j) {
            const int sc = sx0 + j;
            if (sc < 0 || sc >= W) continue;
            const uint16_t p = src[size_t(sr) * W + sc];
            // Pixels of 0 are transparent and skipped; bit 15 marks the others as
            // semi-transparent, whatever the source held.
            if (p) swr_plot(t, dx0 + j, dr, p | 0x8000, r, g, b, raw);
        }
    }
    swr.blend_enabled = saved_enabled;
    swr.blend_mode = saved_mode;
}

int swr_render_wide_display(uint32_t* out, int stride, int key, int y, int h)
{
    const uint16_t* surf = find_wide_surface(key);
    if (!surf || swr.wide_width < 1 || !out) return 0;
    const int s = swr.scale, W = s * swr.wide_width;
    for (int i = 0; i < h * s; ++i) {
        // Rows above or below the surface repeat its first or last row.
        const int row = std::clamp(y * s + i, 0, 512 * s - 1);
        const uint16_t* src = surf + size_t(row) * W;
        uint32_t* dst = out_row(out, stride, i);
        for (int j = 0; j < W; ++j) dst[j] = swr_expand_pixel(src[j]);
    }
    return h * s * W > 0 ? h * s * W : 0;
}

int swr_wide_dump_full(uint32_t* out, int len, int* width, int* height, int key)
{
    const uint16_t* surf = find_wide_surface(key);
    if (!surf || swr.wide_width <= 0 || !out) return 0;
    const int s = swr.scale, W = s * swr.wide_width, H = 512 * s;
    // len counts pixels and is checked before anything is written: width 400 at scale 2 needs 800
    // * 1024 = 819200.
    if (len < W * H) return 0;
    for (int i = 0; i < W * H; ++i) out[i] = swr_expand_pixel(surf[i]);
    if (width) *width = W;
    if (height) *height = H;
    return W * H;
}

// Internal to the software renderer: raster targets and the per-pixel
// pipeline shared by rectangles, lines and triangles.
#pragma once

#include <algorithm>
#include <cmath>

#include "gpu/swr/swr.h"
#include "gpu/vram_dirty.h"

enum SwrTargetKind { kSwrNative = 0, kSwrShadow = 1, kSwrWide = 2 };

struct SwrTargetSet {
    SwrTarget t[3];
    int kind[3];
    int count;
};

// Native, shadow (when present) and wide (when selected) targets, each with
// its clip rectangle already cut to the buffer's bounds.
void swr_build_targets(SwrTargetSet& set);

// True when the backdrop stretch applies to the packet being drawn.
bool swr_stretch_applies();
// x stretched about the centre of the native picture inside the wide surface.
int swr_stretch_x(int x);

// Native x -> wide-surface x (unscaled), with x already stretched when it applies.
inline int swr_wide_x(int x) { return x + swr.wide_shift + swr.wide_margin - swr.wide_key; }

inline bool swr_inside(const SwrTarget& t, int x, int y)
{
    return x >= t.clip_left && x <= t.clip_right && y >= t.clip_top && y <= t.clip_bottom;
}

inline void swr_note_row(const SwrTarget& t, int y)
{
    if (t.pixels == swr.vram && vram_dirty_tracking()) vram_dirty_row(y);
}

// Pixel write of an untextured primitive; (x, y) is known to be inside.
inline void swr_write_untextured_in(const SwrTarget& t, int x, int y, uint16_t c)
{
    uint16_t* p = t.pixels + size_t(y) * t.width + x;
    if (swr.mask_check && (*p & 0x8000)) return;
    if (swr.blend_enabled) c = swr_blend(*p, c, swr.blend_mode);
    *p = swr.mask_set ? uint16_t(c | 0x8000) : c;
}

// Pixels [x_begin, x_end) of row y in one untextured colour; without mask
// test and blending every pixel becomes the same value, written as a fill.
inline void swr_untextured_run(const SwrTarget& t, int y, int x_begin, int x_end, uint16_t c)
{
    if (!swr.mask_check && !swr.blend_enabled) {
        const uint16_t value = swr.mask_set ? uint16_t(c | 0x8000) : c;
        if (x_end > x_begin) std::fill_n(t.pixels + size_t(y) * t.width + x_begin, x_end - x_begin, value);
        return;
    }
    for (int x = x_begin; x < x_end; ++x) swr_write_untextured_in(t, x, y, c);
}

inline void swr_write_untextured(const SwrTarget& t, int x, int y, uint16_t c)
{
    if (!swr_inside(t, x, y)) return;
    swr_write_untextured_in(t, x, y, c);
    swr_note_row(t, y);
}

// The console's 4x4 dither matrix: added to each 8-bit component before it
// is cut to 5 bits, indexed by the pixel's y and x (low two bits each).
inline constexpr int8_t kSwrDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

// Dither offset of a pixel, or 0 when dithering is off for the primitive.
inline int swr_dither_at(bool dither, int x, int y) { return dither ? kSwrDither[y & 3][x & 3] : 0; }

// One 8-bit component (up to 511 after modulation) plus the dither offset,
// clamped and cut to 5 bits.
inline int swr_to5(int c8, int d)
{
    if (d == 0)  // c8 is never negative: the common, undithered case
        return c8 > 255 ? 31 : c8 >> 3;
    c8 += d;
    return c8 < 0 ? 0 : c8 > 255 ? 31 : c8 >> 3;
}

// Textured pixel write; (x, y) is known to be inside. r8, g8, b8: the 8-bit
// modulation colour (128 leaves the texel as it is); d: dither offset.
// Forced inline: the span loops call it per pixel.
__attribute__((always_inline)) inline void swr_plot_in(const SwrTarget& t, int x, int y, uint16_t texel, int r8,
                                                       int g8, int b8, int raw, int d = 0)
{
    if (texel == 0) return;
    uint16_t* p = t.pixels + size_t(y) * t.width + x;
    if (swr.mask_check && (*p & 0x8000)) return;
    uint16_t c;
    if (raw) {
        c = texel & 0x7FFF;
    } else {
        // texel (5 bits) x colour (8 bits) / 128 in 8-bit precision, as the console blends.
        const int r = swr_to5(((texel & 0x1F) * r8) >> 4, d), g = swr_to5((((texel >> 5) & 0x1F) * g8) >> 4, d),
                  b = swr_to5((((texel >> 10) & 0x1F) * b8) >> 4, d);
        c = uint16_t(r | g << 5 | b << 10);
    }
    if ((texel & 0x8000) && swr.blend_enabled) c = swr_blend(*p, c, swr.blend_mode);
    *p = swr.mask_set ? uint16_t(c | 0x8000) : uint16_t(c | (texel & 0x8000));
}

inline void swr_plot(const SwrTarget& t, int x, int y, uint16_t texel, int r5, int g5, int b5, int raw)
{
    if (!swr_inside(t, x, y)) return;
    swr_plot_in(t, x, y, texel, r5, g5, b5, raw);
    swr_note_row(t, y);
}

// Offset added to texture coordinates before bilinear sampling on a target of scale s.
inline float swr_filter_offset(int s) { return 0.5f / float(s) - 1.0f / 64.0f; }

// Rectangle loops on one target.
void swr_raster_flat_rect(const SwrTarget& t, int x, int y, int w, int h, uint16_t colour);
void swr_raster_textured_rect(const SwrTarget& t, int x, int y, int w, int h, int u0, int v0, int clut_x,
                              int clut_y, int texpage);
void swr_raster_textured_rect_ex(const SwrTarget& t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 int clut_x, int clut_y, int texpage);

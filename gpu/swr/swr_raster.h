// Internal to the software renderer: raster targets and the per-pixel
// pipeline shared by rectangles, lines and triangles.
#pragma once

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

inline void swr_write_untextured(const SwrTarget& t, int x, int y, uint16_t c)
{
    if (!swr_inside(t, x, y)) return;
    swr_write_untextured_in(t, x, y, c);
    swr_note_row(t, y);
}

// Textured pixel write; (x, y) is known to be inside.
inline void swr_plot_in(const SwrTarget& t, int x, int y, uint16_t texel, int r5, int g5, int b5, int raw)
{
    if (texel == 0) return;
    uint16_t* p = t.pixels + size_t(y) * t.width + x;
    if (swr.mask_check && (*p & 0x8000)) return;
    uint16_t c;
    if (raw) {
        c = texel & 0x7FFF;
    } else {
        int r = (r5 * (texel & 0x1F)) >> 4, g = (g5 * ((texel >> 5) & 0x1F)) >> 4,
            b = (b5 * ((texel >> 10) & 0x1F)) >> 4;
        if (r > 31) r = 31;
        if (g > 31) g = 31;
        if (b > 31) b = 31;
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

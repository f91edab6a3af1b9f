// Internal to the software renderer: raster targets and the per-pixel
// pipeline shared by rectangles, lines and triangles.
#pragma once

#include <algorithm>
#include <cmath>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "gpu/swr/swr.h"
#include "gpu/backend/vram_dirty.h"

enum SwrTargetKind { kSwrNative = 0, kSwrShadow = 1, kSwrWide = 2 };

struct SwrTargetSet {
    SwrTarget t[3];
    int kind[3];
    int count;
};

// VRAM as a target, its clip rectangle the drawing area cut to VRAM's
// bounds.
inline SwrTarget swr_native_target()
{
    return SwrTarget{swr.vram,
                     1024,
                     512,
                     1,
                     std::max(swr.draw_left, 0),
                     std::max(swr.draw_top, 0),
                     std::min(swr.draw_right, 1023),
                     std::min(swr.draw_bottom, 511)};
}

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

// Words of every VRAM buffer the rasteriser reads texels from (swr_init,
// swr_set_vram): 1024 columns by 512 rows.
constexpr int kSwrVramWords = 1024 * 512;

// True when the span loops may use AVX2 (swr_set_wide_vectors).
extern bool swr_avx2;
// True (with swr_avx2) when the triangle row loops are also compiled for
// the CPU's AVX-512 register file: the same 256-bit operations, with 32
// vector registers where AVX2 has 16, so the loops keep their constants
// and the planes' row values in registers instead of spilling them every
// row (swr_set_wide_vectors).
extern bool swr_evex;
// Whether shaded triangles with one colour at every corner are drawn as
// flat ones (swr_set_uniform_shading).
extern bool swr_uniform_shading;
// The target of those loops; 256-bit vectors are kept as the widest (where
// the compiler takes that in a target).
#ifdef __clang__
#define KX_SWR_EVEX "avx2,avx512f,avx512vl,avx512bw,avx512dq"
#else
#define KX_SWR_EVEX "avx2,avx512f,avx512vl,avx512bw,avx512dq,prefer-vector-width=256"
#endif

// True when row y of the target lies on a native row that the interlace
// rule keeps primitives off (fills, copies and uploads ignore the rule).
inline bool swr_row_skipped(const SwrTarget& t, int y)
{
    return swr.interlace_skip >= 0 && ((y / t.scale) & 1) == swr.interlace_skip;
}

// Whether rows drawn on the target are marked in the dirty map. Drawing
// changes neither, so a loop over rows may decide it once.
inline bool swr_rows_noted(const SwrTarget& t) { return t.pixels == swr.vram && vram_dirty_tracking(); }

inline void swr_note_row(const SwrTarget& t, int y)
{
    if (swr_rows_noted(t)) vram_dirty_row(y);
}

// Pixel write of an untextured primitive; (x, y) is known to be inside.
inline void swr_write_untextured_in(const SwrTarget& t, int x, int y, uint16_t c)
{
    uint16_t* p = t.pixels + size_t(y) * t.width + x;
    if (swr.mask_check && (*p & 0x8000)) return;
    if (swr.blend_enabled) c = swr_blend(*p, c, swr.blend_mode);
    *p = swr.mask_set ? uint16_t(c | 0x8000) : c;
}

// n pixels from p set to one value, eight to a vector store (the compiler
// leaves a fill of 16-bit values as a loop of single stores).
inline void swr_fill_pixels(uint16_t* p, int n, uint16_t value)
{
#ifdef __SSE2__
    if (n >= 8) {
        const __m128i v = _mm_set1_epi16(int16_t(value));
        int i = 0;
        for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
        // The last few again with the eight that end the run.
        if (i < n) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 8), v);
        return;
    }
#endif
    for (int i = 0; i < n; ++i) p[i] = value;
}

#ifdef __SSE2__
template <int Blend>
inline __m128i swr_blend8(__m128i back, __m128i front);

// Pixels [x, x_end) of a row from p, each merged with the pixel behind as
// swr_write_untextured_in merges c, eight at a time (Blend -1: none); the
// last few are left: returns where they start.
template <int Blend>
inline int swr_untextured_merge_run(uint16_t* p, int x, int x_end, uint16_t c, bool mask_check, bool mask_set)
{
    const __m128i front = _mm_set1_epi16(int16_t(c)), bit15 = _mm_set1_epi16(int16_t(0x8000));
    const __m128i set_bits = mask_set ? bit15 : _mm_setzero_si128();
    for (; x + 8 <= x_end; x += 8) {
        __m128i* const at = reinterpret_cast<__m128i*>(p + x);
        const __m128i back = _mm_loadu_si128(at);
        __m128i out = front;
        if constexpr (Blend >= 0) out = swr_blend8<Blend>(back, front);
        out = _mm_or_si128(out, set_bits);
        if (mask_check) {
            const __m128i keep = _mm_cmpeq_epi16(_mm_and_si128(back, bit15), bit15);
            out = _mm_or_si128(_mm_and_si128(keep, back), _mm_andnot_si128(keep, out));
        }
        _mm_storeu_si128(at, out);
    }
    return x;
}
#endif

// Pixels [x_begin, x_end) of row y in one untextured colour; without mask
// test and blending every pixel becomes the same value, written as a fill.
inline void swr_untextured_run(const SwrTarget& t, int y, int x_begin, int x_end, uint16_t c)
{
    if (!swr.mask_check && !swr.blend_enabled) {
        const uint16_t value = swr.mask_set ? uint16_t(c | 0x8000) : c;
        if (x_end > x_begin) swr_fill_pixels(t.pixels + size_t(y) * t.width + x_begin, x_end - x_begin, value);
        return;
    }
    int x = x_begin;
#ifdef __SSE2__
    // Eight at a time; blending in a mode past 3 gives the colour's low 15
    // bits, as swr_blend does.
    uint16_t* const p = t.pixels + size_t(y) * t.width;
    const bool mask_check = swr.mask_check != 0, mask_set = swr.mask_set != 0;
    const int blend = swr.blend_enabled ? (swr.blend_mode <= 3 ? int(swr.blend_mode) : 4) : -1;
    switch (blend) {
    case 0: x = swr_untextured_merge_run<0>(p, x, x_end, c, mask_check, mask_set); break;
    case 1: x = swr_untextured_merge_run<1>(p, x, x_end, c, mask_check, mask_set); break;
    case 2: x = swr_untextured_merge_run<2>(p, x, x_end, c, mask_check, mask_set); break;
    case 3: x = swr_untextured_merge_run<3>(p, x, x_end, c, mask_check, mask_set); break;
    case 4: x = swr_untextured_merge_run<-1>(p, x, x_end, uint16_t(c & 0x7FFF), mask_check, mask_set); break;
    default: x = swr_untextured_merge_run<-1>(p, x, x_end, c, mask_check, mask_set); break;
    }
#endif
    for (; x < x_end; ++x) swr_write_untextured_in(t, x, y, c);
}

inline void swr_write_untextured(const SwrTarget& t, int x, int y, uint16_t c)
{
    if (!swr_inside(t, x, y) || swr_row_skipped(t, y)) return;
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

#ifdef __SSE2__
// swr_blend of eight pixels at once, the three 5-bit components of each
// 16-bit lane worked together (bit 15 of either input is ignored). The
// average drops each component's low bit before halving, so nothing shifts
// across components; a component's sum passes 31 exactly when bit 4 of its
// average is set, so the sums take those carries back out before they reach
// the next component and the overflowed components become all ones; the
// subtraction keeps each component alone at its place in the lane, where
// the unsigned saturating subtract stops it at zero.
template <int Blend>
inline __m128i swr_blend8(__m128i back, __m128i front)
{
    const __m128i c15 = _mm_set1_epi16(0x7FFF);
    const __m128i b = _mm_and_si128(back, c15);
    __m128i f = _mm_and_si128(front, c15);
    if (Blend == 2) {
        auto part = [&](int16_t m) {
            const __m128i mask = _mm_set1_epi16(m);
            return _mm_subs_epu16(_mm_and_si128(b, mask), _mm_and_si128(f, mask));
        };
        return _mm_or_si128(part(0x1F), _mm_or_si128(part(0x3E0), part(0x7C00)));
    }
    if (Blend == 3) f = _mm_and_si128(_mm_srli_epi16(f, 2), _mm_set1_epi16(0x1CE7));
    const __m128i halves = _mm_srli_epi16(_mm_and_si128(_mm_xor_si128(b, f), _mm_set1_epi16(0x7BDE)), 1);
    const __m128i average = _mm_add_epi16(_mm_and_si128(b, f), halves);
    if (Blend == 0) return average;
    const __m128i over = _mm_and_si128(average, _mm_set1_epi16(0x4210));
    const __m128i carries = _mm_slli_epi16(over, 1);
    const __m128i full = _mm_sub_epi16(carries, _mm_srli_epi16(over, 4));
    return _mm_or_si128(_mm_sub_epi16(_mm_add_epi16(b, f), carries), full);
}

// The end of swr_plot_in for eight pixels: `back` the pixels behind, `t` the
// texels, `c` their 15-bit colours; Blend -1 for none. Transparent texels
// and, with the mask test on, pixels carrying the mask bit keep the pixel
// behind; semi-transparent texels blend; bit 15 comes from the texel or the
// mask setting.
template <int Blend>
inline __m128i swr_textured_merge8(__m128i back, __m128i t, __m128i c, bool mask_check, uint16_t set_bits)
{
    const __m128i bit15 = _mm_set1_epi16(int16_t(0x8000));
    const __m128i t15 = _mm_and_si128(t, bit15);
    if (Blend >= 0) {
        const __m128i semi = _mm_cmpeq_epi16(t15, bit15);
        c = _mm_or_si128(_mm_and_si128(semi, swr_blend8<Blend>(back, c)), _mm_andnot_si128(semi, c));
    }
    const __m128i out = _mm_or_si128(c, _mm_or_si128(_mm_set1_epi16(int16_t(set_bits)), t15));
    __m128i keep = _mm_cmpeq_epi16(t, _mm_setzero_si128());
    if (mask_check) keep = _mm_or_si128(keep, _mm_cmpeq_epi16(_mm_and_si128(back, bit15), bit15));
    return _mm_or_si128(_mm_and_si128(keep, back), _mm_andnot_si128(keep, out));
}

// The constants of swr_blend16 and swr_textured_merge16.
struct SwrLanes16 {
    __m256i c7fff, c7bde, c4210, c8000;
};

__attribute__((target("avx2"), always_inline)) inline SwrLanes16 swr_lanes16()
{
    return {_mm256_set1_epi16(0x7FFF), _mm256_set1_epi16(0x7BDE), _mm256_set1_epi16(0x4210),
            _mm256_set1_epi16(int16_t(0x8000))};
}

// The same, made once where a loop over rows starts and hidden from the
// compiler as constants: otherwise it sets them up again before each row's
// loop of pixels and, the loops using more vectors than there are
// registers, spills them there every row.
__attribute__((target("avx2"), always_inline)) inline SwrLanes16 swr_lanes16_once()
{
    SwrLanes16 k = swr_lanes16();
    asm("" : "+x"(k.c7fff), "+x"(k.c7bde), "+x"(k.c4210), "+x"(k.c8000));
    return k;
}

// swr_blend8 and swr_textured_merge8 on sixteen pixels, with AVX2. With
// FrontClear, bit 15 of `front` is known to be clear.
template <int Blend, bool FrontClear = false>
__attribute__((target("avx2"), always_inline)) inline __m256i swr_blend16(__m256i back, __m256i front,
                                                                         const SwrLanes16& k = swr_lanes16())
{
    const __m256i c15 = k.c7fff;
    const __m256i b = _mm256_and_si256(back, c15);
    __m256i f = FrontClear ? front : _mm256_and_si256(front, c15);
    if (Blend == 2) {
        const __m256i r = _mm256_set1_epi16(0x1F), g = _mm256_set1_epi16(0x3E0), bl = _mm256_set1_epi16(0x7C00);
        return _mm256_or_si256(
            _mm256_subs_epu16(_mm256_and_si256(b, r), _mm256_and_si256(f, r)),
            _mm256_or_si256(_mm256_subs_epu16(_mm256_and_si256(b, g), _mm256_and_si256(f, g)),
                            _mm256_subs_epu16(_mm256_and_si256(b, bl), _mm256_and_si256(f, bl))));
    }
    if (Blend == 3) f = _mm256_and_si256(_mm256_srli_epi16(f, 2), _mm256_set1_epi16(0x1CE7));
    const __m256i halves = _mm256_srli_epi16(_mm256_and_si256(_mm256_xor_si256(b, f), k.c7bde), 1);
    const __m256i average = _mm256_add_epi16(_mm256_and_si256(b, f), halves);
    if (Blend == 0) return average;
    const __m256i over = _mm256_and_si256(average, k.c4210);
    const __m256i carries = _mm256_slli_epi16(over, 1);
    const __m256i full = _mm256_sub_epi16(carries, _mm256_srli_epi16(over, 4));
    return _mm256_or_si256(_mm256_sub_epi16(_mm256_add_epi16(b, f), carries), full);
}

template <int Blend>
__attribute__((target("avx2"), always_inline)) inline __m256i swr_textured_merge16(__m256i back, __m256i t, __m256i c,
                                                                                  bool mask_check, uint16_t set_bits,
                                                                                  const SwrLanes16& k = swr_lanes16())
{
    const __m256i bit15 = k.c8000;
    const __m256i t15 = _mm256_and_si256(t, bit15);
    // c is a 15-bit colour.
    if (Blend >= 0) c = _mm256_blendv_epi8(c, swr_blend16<Blend, true>(back, c, k), _mm256_cmpeq_epi16(t15, bit15));
    const __m256i out = _mm256_or_si256(c, _mm256_or_si256(_mm256_set1_epi16(int16_t(set_bits)), t15));
    __m256i keep = _mm256_cmpeq_epi16(t, _mm256_setzero_si256());
    if (mask_check) keep = _mm256_or_si256(keep, _mm256_cmpeq_epi16(_mm256_and_si256(back, bit15), bit15));
    return _mm256_blendv_epi8(out, back, keep);
}

// The same with the blend mode chosen at run time (blend_on false or a mode
// past 3: no blending, as swr_blend). Inline in the loops that call it per
// group of pixels: their constants and the mode's test leave the loop.
[[gnu::always_inline]] inline __m128i swr_textured_merge8(__m128i back, __m128i t, __m128i c, bool blend_on, uint32_t mode, bool mask_check,
                                   uint16_t set_bits)
{
    if (!blend_on) return swr_textured_merge8<-1>(back, t, c, mask_check, set_bits);
    switch (mode) {
    case 0: return swr_textured_merge8<0>(back, t, c, mask_check, set_bits);
    case 1: return swr_textured_merge8<1>(back, t, c, mask_check, set_bits);
    case 2: return swr_textured_merge8<2>(back, t, c, mask_check, set_bits);
    case 3: return swr_textured_merge8<3>(back, t, c, mask_check, set_bits);
    default: return swr_textured_merge8<-1>(back, t, c, mask_check, set_bits);
    }
}
#endif

// Offset added to texture coordinates before bilinear sampling on a target of scale s.
inline float swr_filter_offset(int s) { return 0.5f / float(s) - 1.0f / 64.0f; }

// Rectangle loops on one target.
void swr_raster_flat_rect(const SwrTarget& t, int x, int y, int w, int h, uint16_t colour);
void swr_raster_textured_rect(const SwrTarget& t, int x, int y, int w, int h, int u0, int v0, int clut_x,
                              int clut_y, int texpage);
void swr_raster_textured_rect_ex(const SwrTarget& t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 int clut_x, int clut_y, int texpage);

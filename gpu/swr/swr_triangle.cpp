// Software rasteriser: flat and gouraud triangles, and the attribute
// planes and their tables that every kind of triangle steps along its rows
// (swr_triangle_planes.h; textured triangles in swr_textured_triangle.cpp).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "gpu/swr/swr_triangle_planes.h"

namespace swr_tri {

namespace {

// The floors of a plane's values at `count` pixels (at most kPlaneChunk) of
// row y from column x.
void plane_row_scalar(const PlaneSet& ps, const Plane& p, int x, int y, int count, int32_t* out)
{
    const int64_t d = p.den;
    int64_t q, r;
    plane_at(ps, p, x, y, q, r);
    q += p.a0;
    for (int k = 0; k < count; ++k) {
        out[k] = int32_t(q);
        r += p.rem1;
        const int64_t carry = r >= d;
        r -= carry * d;
        q += p.step1 + carry;
    }
}

#ifdef __SSE2__
// The planes' values at `n` pixels of row y from column x, in whole groups
// of eight (out[k] holds kPlaneChunk values, a multiple of eight, and the
// values past n are never read); the tables cover the columns.
__attribute__((target("avx2"))) void plane_rows_avx2(PlaneRows& pr, int x, int y, int n, int32_t (*out)[kPlaneChunk])
{
    plane_rows_at(pr, y);
    for (int k = 0; k < pr.count; ++k) {
        const RowPlane p = row_plane(pr, k, x);
        for (int i = 0; i < n; i += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[k] + i), row_plane_values(p, i));
    }
}
#endif

inline int64_t round_fixed(int64_t sp)
{
    return sp >= 0 ? (sp + 0x8000) >> 16 : -((0x8000 - sp) >> 16);
}

}  // namespace

PlaneSet make_planes(const int* xs, const int* ys, const int (*a)[3], int count, int top, int texture, int scale)
{
    PlaneSet ps;
    ps.x0 = xs[top];
    ps.y0 = ys[top];
    const int64_t dx1 = xs[1] - xs[0], dy1 = ys[1] - ys[0], dx2 = xs[2] - xs[0], dy2 = ys[2] - ys[0];
    const int64_t det = dx1 * dy2 - dx2 * dy1;
    const int64_t area = det == 0 ? 2 : 2 * (det < 0 ? -det : det);
    const int64_t sign = det < 0 ? -2 : 2;
    const int64_t fixed = int64_t(4096) * scale;
    const int textures = std::min(texture, count);
    // One reciprocal for each divisor the planes share (the texture planes'
    // 4096 s, the others' area), where each plane took its own. 4096 s is a
    // power of two at scales 1, 2 and 4: a texture plane's step then comes
    // from a shift, and its reciprocal is exact.
    const bool fixed_pow2 = (fixed & (fixed - 1)) == 0;
    const int fixed_shift = __builtin_ctzll(uint64_t(fixed));
    const double inv_fixed = textures > 0 ? 1.0 / double(fixed) : 0.0;
    const double inv_area = count > textures ? 1.0 / double(area) : 0.0;
    for (int k = 0; k < count; ++k) {
        Plane& p = ps.p[k];
        p.a0 = a[k][top];
        // The gradients are gx / det and gy / det; a degenerate triangle's
        // planes are flat.
        const int64_t da1 = a[k][1] - a[k][0], da2 = a[k][2] - a[k][0];
        const int64_t gx = det == 0 ? 0 : da1 * dy2 - da2 * dy1, gy = det == 0 ? 0 : da2 * dx1 - da1 * dx2;
        if (k < textures) {
            // The console's steps: 4096 times the gradient on its own grid,
            // truncated (on this target, a pixel is 1 / scale of it).
            p.den = fixed;
            p.nx = det == 0 ? 0 : fixed * gx / det;
            p.ny = det == 0 ? 0 : fixed * gy / det;
            p.half = fixed / 2;
            p.inv = inv_fixed;
            if (fixed_pow2) {
                p.step1 = p.nx >> fixed_shift;
                p.rem1 = p.nx & (fixed - 1);
                continue;
            }
        } else {
            p.den = area;
            p.nx = sign * gx;
            p.ny = sign * gy;
            p.half = area / 2;
            p.inv = inv_area;
        }
        floor_div(p, p.nx, p.step1, p.rem1);
    }
    if (count > textures) ps.max_den = std::max(area, textures > 0 ? fixed : int64_t(2));
    else if (textures > 0) ps.max_den = std::max(fixed, int64_t(2));
    return ps;
}

#ifdef __SSE2__
__attribute__((target("avx2"))) void make_plane_rows(PlaneRows& pr, const PlaneSet& ps, int count, int x_left,
                                                     int x_right)
{
    // Made at its full size once: the tables are written before they are read.
    static thread_local std::vector<int32_t> storage;
    if (storage.empty()) storage.resize(size_t(2) * kMaxPlanes * kPlaneTableStride);
    const __m256i zero = _mm256_setzero_si256();
    _mm256_store_si256(reinterpret_cast<__m256i*>(pr.vq), zero);
    _mm256_store_si256(reinterpret_cast<__m256i*>(pr.vr), zero);
    _mm256_store_si256(reinterpret_cast<__m256i*>(pr.yq), zero);
    _mm256_store_si256(reinterpret_cast<__m256i*>(pr.yr), zero);
    pr.y = 0;
    pr.started = false;
    pr.ps = &ps;
    pr.count = count;
    pr.x_left = x_left;
    pr.width = std::max(x_right - x_left, 0);
    // Written far enough for sixteen lanes read from any offset below width.
    const int columns = ((pr.width + 7) & ~7) + 16;
    pr.stride = kPlaneTableStride;
    int32_t* const tq = storage.data();
    int32_t* const tr = tq + size_t(kMaxPlanes) * kPlaneTableStride;
    // Lanes past `count` carry nothing: divisor 1, so no remainder carries.
    _mm256_store_si256(reinterpret_cast<__m256i*>(pr.den), _mm256_set1_epi32(1));
    _mm256_store_si256(reinterpret_cast<__m256i*>(pr.last), zero);
    for (int k = 0; k < count; ++k) {
        const Plane& p = ps.p[k];
        pr.den[k] = int32_t(p.den);
        pr.last[k] = int32_t(p.den - 1);
        const __m256i den = _mm256_set1_epi32(pr.den[k]), last = _mm256_set1_epi32(pr.last[k]);
        const __m256d d = _mm256_set1_pd(double(p.den)), inv = _mm256_set1_pd(p.inv);
        // Columns 0-7 as floor_div makes them, four at a time (i nx is an
        // exact integer in a double), then eight columns a step.
        const __m256d nx = _mm256_set1_pd(double(p.nx));
        __m128i q_lo, r_lo, q_hi, r_hi;
        floor_div4(_mm256_mul_pd(_mm256_setr_pd(0, 1, 2, 3), nx), d, inv, q_lo, r_lo);
        floor_div4(_mm256_mul_pd(_mm256_setr_pd(4, 5, 6, 7), nx), d, inv, q_hi, r_hi);
        int64_t step8, rem8, step16, rem16;
        floor_div(p, 8 * p.nx, step8, rem8);
        floor_div(p, 16 * p.nx, step16, rem16);
        // Two runs of lanes, columns 0-7 and 8-15, each stepped sixteen
        // columns at a time: one carry chain would hold the loop to its
        // latency, where two keep it at the stores' pace.
        PlaneLanes a{_mm256_set_m128i(q_hi, q_lo), _mm256_set_m128i(r_hi, r_lo), _mm256_set1_epi32(int32_t(step8)),
                     _mm256_set1_epi32(int32_t(rem8))};
        PlaneLanes b = a;
        plane_lanes_next(b, last, den);
        a.step = b.step = _mm256_set1_epi32(int32_t(step16));
        a.rem = b.rem = _mm256_set1_epi32(int32_t(rem16));
        int32_t* q = tq + size_t(k) * size_t(pr.stride);
        int32_t* r = tr + size_t(k) * size_t(pr.stride);
        int i = 0;
        for (; i + 16 <= columns; i += 16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + i), a.q);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + i), a.r);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + i + 8), b.q);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + i + 8), b.r);
            plane_lanes_next(a, last, den);
            plane_lanes_next(b, last, den);
        }
        if (i < columns) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + i), a.q);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + i), a.r);
        }
        int64_t yq, yr;
        floor_div(p, p.ny, yq, yr);
        pr.yq[k] = int32_t(yq);
        pr.yr[k] = int32_t(yr);
    }
    pr.tq = tq;
    pr.tr = tr;
}
#endif

void plane_rows(const PlaneSet& ps, PlaneRows* pr, int count, int x, int y, int n, int32_t (*out)[kPlaneChunk])
{
#ifdef __SSE2__
    if (pr && plane_rows_cover(*pr, x, x + n)) {
        plane_rows_avx2(*pr, x, y, n, out);
        return;
    }
#endif
    for (int k = 0; k < count; ++k) plane_row_scalar(ps, ps.p[k], x, y, n, out[k]);
}

void target_vertices(int kind, const int* xs, const int* ys, int* tx, int* ty, bool stretch)
{
    const int s = swr.scale;
    for (int i = 0; i < 3; ++i) {
        if (kind == kSwrNative) {
            tx[i] = xs[i];
            ty[i] = ys[i];
        } else if (swr.precise_xy_active) {
            tx[i] = int(round_fixed(int64_t(s) * swr.precise_x[i]));
            ty[i] = int(round_fixed(int64_t(s) * swr.precise_y[i]));
            if (kind == kSwrWide) tx[i] += s * (swr.wide_shift + swr.wide_margin - swr.wide_key);
        } else if (kind == kSwrShadow) {
            tx[i] = s * xs[i];
            ty[i] = s * ys[i];
        } else {
            tx[i] = s * swr_wide_x(stretch ? swr_stretch_x(xs[i]) : xs[i]);
            ty[i] = s * ys[i];
        }
    }
}

}  // namespace swr_tri

using namespace swr_tri;

namespace {

void raster_flat(const SwrTarget& t, const int* xs, const int* ys, uint16_t colour)
{
    int T, M, B;
    sort_by_y(ys, T, M, B);
    walk_triangle<false>(t, xs, ys, T, M, B,
                         [&](const Row& r) { swr_untextured_run(t, r.y, r.x_begin, r.x_end, colour); });
}

// Colours are planes of 8-bit components, cut to 5 bits per pixel after
// the dither offset when dithering is on.
#ifdef __SSE2__
// The first n (1 to 7) of eight 16-bit pixels: four, two and one from the
// low end.
__attribute__((target("avx2"), always_inline)) inline void store_head(uint16_t* p, __m128i v, int n)
{
    if (n & 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
        v = _mm_srli_si128(v, 8);
        p += 4;
    }
    if (n & 2) {
        const uint32_t pair = uint32_t(_mm_cvtsi128_si32(v));
        std::memcpy(p, &pair, 4);
        v = _mm_srli_si128(v, 4);
        p += 2;
    }
    if (n & 1) *p = uint16_t(_mm_cvtsi128_si32(v));
}

// The 15-bit colours of eight gouraud pixels from the row's i-th: each
// component clamped to 0..255, the dither offsets d added (in 16-bit lanes
// as the packs lay the components out), clamped again and cut to 5 bits,
// as swr_to5 does one by one.
template <bool Dither>
__attribute__((target("avx2"), always_inline)) inline __m128i gouraud_pixels8(const RowPlane* c, int i, __m256i d)
{
    const __m256i red = row_plane_values(c[0], i), green = row_plane_values(c[1], i),
                  blue = row_plane_values(c[2], i);
    // Per 128-bit lane (pixels 0-3, then 4-7): red and green, blue twice.
    __m256i rg = _mm256_packs_epi32(red, green), bb = _mm256_packs_epi32(blue, blue);
    if (Dither) {
        const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(255);
        rg = _mm256_add_epi16(_mm256_min_epi16(_mm256_max_epi16(rg, zero), top), d);
        bb = _mm256_add_epi16(_mm256_min_epi16(_mm256_max_epi16(bb, zero), top), d);
    }
    // The unsigned pack clamps to 0..255: bytes red 0-3, green 0-3, blue
    // 0-3 twice per lane, then cut to 5 bits.
    __m256i c5 = _mm256_packus_epi16(rg, bb);
    c5 = _mm256_and_si256(_mm256_srli_epi16(c5, 3), _mm256_set1_epi8(0x1F));
    // Words of red and green byte pairs, then of blue bytes: red + 32 green
    // and blue by a multiply-add, blue shifted up to bit 10 beside them.
    const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, -1, 9, -1, 10, -1, 11, -1, 0, 4, 1, 5, 2, 6, 3,
                                           7, 8, -1, 9, -1, 10, -1, 11, -1);
    const __m256i weights = _mm256_setr_epi8(1, 32, 1, 32, 1, 32, 1, 32, 1, 0, 1, 0, 1, 0, 1, 0, 1, 32, 1, 32, 1,
                                             32, 1, 32, 1, 0, 1, 0, 1, 0, 1, 0);
    const __m256i w = _mm256_maddubs_epi16(_mm256_shuffle_epi8(c5, pairs), weights);
    const __m256i colour = _mm256_or_si256(w, _mm256_slli_epi16(_mm256_bsrli_epi128(w, 8), 10));
    // Pixels 0-3 in the low half of the first lane, 4-7 of the second.
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(colour, 0x08));
}

// The same for sixteen pixels, each component of two eights packed into
// 16-bit lanes at once: pixels 0-3 and 8-11 in the first 128-bit lane,
// 4-7 and 12-15 in the second (so the dither offsets d, repeating every
// four, fit as they are), put in order at the end.
template <bool Dither>
__attribute__((target("avx2"), always_inline)) inline __m256i gouraud_pixels16(const RowPlane* c, int i, __m256i d)
{
    const __m256i top = _mm256_set1_epi16(255);
    auto component = [&](const RowPlane& p) __attribute__((target("avx2"), always_inline)) {
        // The unsigned pack takes a negative value to 0.
        __m256i v = _mm256_min_epu16(_mm256_packus_epi32(row_plane_values(p, i), row_plane_values(p, i + 8)), top);
        if (Dither) v = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(v, d), _mm256_setzero_si256()), top);
        return v;
    };
    // Each component 0..255 cut to its five bits in place.
    const __m256i red = _mm256_srli_epi16(component(c[0]), 3);
    const __m256i green = _mm256_and_si256(_mm256_slli_epi16(component(c[1]), 2), _mm256_set1_epi16(0x3E0));
    const __m256i blue = _mm256_and_si256(_mm256_slli_epi16(component(c[2]), 7), _mm256_set1_epi16(0x7C00));
    return _mm256_permute4x64_epi64(_mm256_or_si256(red, _mm256_or_si256(green, blue)), 0xD8);
}

// A gouraud row sixteen or eight pixels at a time from the planes' tables
// (c, from the row's first column), the pixels written as they come.
template <bool Dither>
__attribute__((target("avx2"), always_inline)) inline void gouraud_row_avx2(const SwrTarget& t, const Row& r,
                                                                           const RowPlane* c, bool plain)
{
    // The offsets repeat every four pixels, so every group of eight from
    // x_begin takes the same ones, four to a half lane.
    __m256i d = _mm256_setzero_si256();
    if (Dither) {
        const int8_t* m = kSwrDither[r.y & 3];
        const int x = r.x_begin;
        const int16_t d0 = m[x & 3], d1 = m[(x + 1) & 3], d2 = m[(x + 2) & 3], d3 = m[(x + 3) & 3];
        d = _mm256_setr_epi16(d0, d1, d2, d3, d0, d1, d2, d3, d0, d1, d2, d3, d0, d1, d2, d3);
    }
    const int n = r.x_end - r.x_begin;
    uint16_t* const out = t.pixels + size_t(r.y) * t.width + r.x_begin;
    if (plain) {
        // Where the target's row has room for the last group's sixteen (or
        // eight), one loop, the last group merged with the pixels behind by
        // a mask.
        if (r.x_begin + ((n + 15) & ~15) <= t.width) {
            const __m256i lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            for (int i = 0; i < n; i += 16) {
                __m256i* const at = reinterpret_cast<__m256i*>(out + i);
                const __m256i colours = gouraud_pixels16<Dither>(c, i, d);
                if (n - i >= 16) {
                    _mm256_storeu_si256(at, colours);
                } else {
                    const __m256i inside = _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(n - i)), lane);
                    _mm256_storeu_si256(at, _mm256_blendv_epi8(_mm256_loadu_si256(at), colours, inside));
                }
            }
            return;
        }
        if (r.x_begin + ((n + 7) & ~7) <= t.width) {
            const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
            for (int i = 0; i < n; i += 8) {
                __m128i* const at = reinterpret_cast<__m128i*>(out + i);
                const __m128i colours = gouraud_pixels8<Dither>(c, i, d);
                if (n - i >= 8) {
                    _mm_storeu_si128(at, colours);
                } else {
                    const __m128i inside = _mm_cmpgt_epi16(_mm_set1_epi16(int16_t(n - i)), lane);
                    _mm_storeu_si128(at, _mm_blendv_epi8(_mm_loadu_si128(at), colours, inside));
                }
            }
            return;
        }
        int i = 0;
        for (; i + 8 <= n; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), gouraud_pixels8<Dither>(c, i, d));
        if (i < n) store_head(out + i, gouraud_pixels8<Dither>(c, i, d), n - i);
        return;
    }
    // With the mask test, blending or the mask bit set: whole groups of
    // eight merged with the pixels behind as swr_write_untextured_in merges
    // one (a blend mode past 3 leaves the colours, which have bit 15 clear,
    // as they are), the last few one by one.
    const int blend = swr.blend_enabled && swr.blend_mode <= 3 ? int(swr.blend_mode) : -1;
    const bool mask_check = swr.mask_check != 0;
    const __m128i set_bits = _mm_set1_epi16(int16_t(swr.mask_set ? 0x8000 : 0));
    const __m128i bit15 = _mm_set1_epi16(int16_t(0x8000));
    for (int i = 0; i < n; i += 8) {
        if (n - i >= 8) {
            __m128i* const at = reinterpret_cast<__m128i*>(out + i);
            const __m128i back = _mm_loadu_si128(at);
            __m128i colours = gouraud_pixels8<Dither>(c, i, d);
            switch (blend) {
            case 0: colours = swr_blend8<0>(back, colours); break;
            case 1: colours = swr_blend8<1>(back, colours); break;
            case 2: colours = swr_blend8<2>(back, colours); break;
            case 3: colours = swr_blend8<3>(back, colours); break;
            default: break;
            }
            colours = _mm_or_si128(colours, set_bits);
            if (mask_check)
                colours = _mm_blendv_epi8(colours, back, _mm_cmpeq_epi16(_mm_and_si128(back, bit15), bit15));
            _mm_storeu_si128(at, colours);
            continue;
        }
        alignas(16) uint16_t colours[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(colours), gouraud_pixels8<Dither>(c, i, d));
        for (int k = 0; k < n - i; ++k) swr_write_untextured_in(t, r.x_begin + i + k, r.y, colours[k]);
    }
}
#endif

// A gouraud row from the planes directly, one pixel at a time.
template <bool Dither>
void gouraud_row(const SwrTarget& t, const Row& r, const PlaneSet& ps)
{
    const bool plain = !swr.mask_check && !swr.blend_enabled && !swr.mask_set;
    uint16_t* const row = t.pixels + size_t(r.y) * t.width;
    alignas(32) int32_t c[3][kPlaneChunk];
    for (int x = r.x_begin; x < r.x_end; x += kPlaneChunk) {
        const int n = std::min(kPlaneChunk, r.x_end - x);
        plane_rows(ps, nullptr, 3, x, r.y, n, c);
        for (int i = 0; i < n; ++i) {
            const int d = swr_dither_at(Dither, x + i, r.y);
            const int red = swr_to5(std::clamp(c[0][i], 0, 255), d), green = swr_to5(std::clamp(c[1][i], 0, 255), d),
                      blue = swr_to5(std::clamp(c[2][i], 0, 255), d);
            const uint16_t colour = uint16_t(red | green << 5 | blue << 10);
            if (plain)
                row[x + i] = colour;
            else
                swr_write_untextured_in(t, x + i, r.y, colour);
        }
    }
}

// gouraud_row out of line, for the rows the AVX2 loop leaves to it.
template <bool Dither>
[[gnu::noinline]] void gouraud_row_apart(const SwrTarget& t, const PlaneSet& ps, int y, int x_begin, int x_end)
{
    Row r;
    r.y = y;
    r.x_begin = x_begin;
    r.x_end = x_end;
    gouraud_row<Dither>(t, r, ps);
}

#ifdef __SSE2__
// What a triangle's rows do with their pixels, sixteen at a time: any of
// the modes, each row checked against the target's edge (kRowsAny); or,
// where every row's last group of sixteen fits the target's row, write them
// (kRowsPlain: no mask test, blending or mask bit) or merge them with the
// pixels behind in blend mode Kind (-1 none, 0 to 3).
constexpr int kRowsAny = -3, kRowsPlain = -2;

// The dither offsets of sixteen pixels from a column c on row r (both
// taken modulo 4), for every c and r: they repeat every four pixels, so
// every group of sixteen from c takes the same ones.
struct DitherLanes {
    alignas(32) int16_t d[4][4][16];
};

constexpr DitherLanes make_dither_lanes()
{
    DitherLanes t{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 16; ++i) t.d[r][c][i] = kSwrDither[r][(c + i) & 3];
    return t;
}

constexpr DitherLanes kDitherLanes = make_dither_lanes();

__attribute__((target("avx2"), always_inline)) inline __m256i dither_lanes16(int y, int x)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kDitherLanes.d[y & 3][x & 3]));
}

// Sixteen colours v (bit 15 clear) as they go to the target's row at `at`:
// unless Kind is kRowsPlain, merged with the pixels there (loaded into
// back) as swr_write_untextured_in merges one.
template <int Kind>
__attribute__((target("avx2"), always_inline)) inline __m256i merge16(const uint16_t* at, __m256i v, __m256i& back,
                                                                     const SwrLanes16& k, __m256i set_bits,
                                                                     bool mask_check)
{
    if constexpr (Kind != kRowsPlain) {
        back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        if constexpr (Kind >= 0) v = swr_blend16<Kind, true>(back, v, k);
        v = _mm256_or_si256(v, set_bits);
        if (mask_check) v = _mm256_blendv_epi8(v, back, _mm256_cmpeq_epi16(_mm256_and_si256(back, k.c8000), k.c8000));
    }
    return v;
}

// The first `count` (1 to 16) of a row's last group of sixteen pixels, the
// target's row having room for all sixteen: a word mask with the AVX-512
// register file, else the pixels past them put back as they were (back,
// the pixels there when merge16 loaded them; lane, 0 to 15).
template <int Kind, bool Evex>
__attribute__((target("avx2"), always_inline)) inline void store_last16(uint16_t* at, __m256i v, __m256i back,
                                                                        int count, __m256i lane)
{
    if constexpr (Evex) {
        const uint32_t words = (1u << count) - 1;
        asm("kmovd {%2, %%k1|k1, %2}\n\tvmovdqu16 {%1, %0%{%%k1%}|%0%{k1%}, %1}"
            : "=m"(*reinterpret_cast<uint16_t(*)[16]>(at))
            : "v"(v), "r"(words)
            : "k1");
    } else {
        if constexpr (Kind == kRowsPlain) back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i inside = _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(count)), lane);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_blendv_epi8(back, v, inside));
    }
}

// The rows of a gouraud triangle from the planes' tables, the walk and the
// rows in one AVX2 loop (raster_gouraud_avx2 and _evex).
template <bool Dither, int Kind, bool Evex>
__attribute__((target("avx2"), always_inline)) inline void gouraud_rows(const SwrTarget& target, const int* xs,
                                                                       const int* ys, int T, int M, int B,
                                                                       const PlaneSet& ps, PlaneRows& pr)
{
    // Copied, as the tables are (PlaneTables).
    const SwrTarget t = target;
    const bool plain = !swr.mask_check && !swr.blend_enabled && !swr.mask_set;
    const bool noted = swr_rows_noted(t);
    const PlaneTables tb = plane_tables(pr);
    const SwrLanes16 lanes16 = swr_lanes16_once();
    const bool mask_check = swr.mask_check != 0;
    const __m256i set_bits = _mm256_set1_epi16(int16_t(swr.mask_set ? 0x8000 : 0));
    const __m256i lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    walk_plane_rows(t, xs, ys, T, M, B, pr, [&](int y, int x_begin, int x_end, __m256i q, __m256i limits)
                                                   __attribute__((target("avx2"), always_inline)) {
        if (plane_tables_cover(tb, x_begin, x_end)) {
            const size_t at = size_t(x_begin - tb.x_left);
            const RowPlane c[3] = {row_plane_lanes<0>(tb, at, q, limits), row_plane_lanes<1>(tb, at, q, limits),
                                   row_plane_lanes<2>(tb, at, q, limits)};
            if constexpr (Kind != kRowsAny) {
                const int n = x_end - x_begin;
                const __m256i d = Dither ? dither_lanes16(y, x_begin) : _mm256_setzero_si256();
                uint16_t* const out = t.pixels + size_t(y) * t.width + x_begin;
                // Whole groups, then the last (1 to 16 pixels) cut by a mask.
                const int final = (n - 1) & ~15;
                __m256i back = _mm256_setzero_si256();
                for (int i = 0; i < final; i += 16)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                                        merge16<Kind>(out + i, gouraud_pixels16<Dither>(c, i, d), back, lanes16,
                                                      set_bits, mask_check));
                const __m256i colours =
                    merge16<Kind>(out + final, gouraud_pixels16<Dither>(c, final, d), back, lanes16, set_bits,
                                  mask_check);
                store_last16<Kind, Evex>(out + final, colours, back, n - final, lane);
            } else {
                Row r;
                r.y = y;
                r.x_begin = x_begin;
                r.x_end = x_end;
                gouraud_row_avx2<Dither>(t, r, c, plain);
            }
        } else {
            gouraud_row_apart<Dither>(t, ps, y, x_begin, x_end);
        }
        if (noted) vram_dirty_row(y);
    });
}

template <bool Dither, int Kind>
__attribute__((target("avx2"))) void raster_gouraud_avx2(const SwrTarget& t, const int* xs, const int* ys, int T,
                                                         int M, int B, const PlaneSet& ps, PlaneRows& pr)
{
    gouraud_rows<Dither, Kind, false>(t, xs, ys, T, M, B, ps, pr);
}

template <bool Dither, int Kind>
__attribute__((target(KX_SWR_EVEX))) void raster_gouraud_evex(const SwrTarget& t, const int* xs, const int* ys, int T,
                                                              int M, int B, const PlaneSet& ps, PlaneRows& pr)
{
    gouraud_rows<Dither, Kind, true>(t, xs, ys, T, M, B, ps, pr);
}

// The kind of rows (kRowsAny, kRowsPlain or a blend mode) of a triangle
// whose rows end at or before column right: with fifteen columns to spare
// past it, every row's last group of sixteen fits the target's row.
int rows_kind(const SwrTarget& t, int right)
{
    if (right + 15 > t.width) return kRowsAny;
    if (!swr.mask_check && !swr.blend_enabled && !swr.mask_set) return kRowsPlain;
    return swr.blend_enabled && swr.blend_mode <= 3 ? int(swr.blend_mode) : -1;
}
#endif

#ifdef __SSE2__
// Colour planes in 16-bit lanes. A pixel's colour is the plane's value at
// the row's left column plus its column's table entry, plus one where the
// remainders carry; sixteen pixels fill one register when every part of
// that sum fits 16 bits. It does, taken modulo 2^16, whenever the colour
// itself does, and the colour of a covered pixel is already 0..255: the
// walk's edges put a row's first pixel at most 2^-20 of a pixel left of
// the triangle's edge (half a unit short of the next column, with a step
// rounded away from zero by under 2^-32 a row) and its last inside the
// other edge, so the pixel's corner is inside the triangle give or take
// that, where the plane lies between the corners' colours (0..255) give or
// take the gradient along x times 2^-20; kept below 2^14 here, that is
// under 2^-6, and the half unit every value steps from rounds it away. The
// remainders lie below the divisor: up to 2^16 of them fit 16 bits,
// compared signed once 2^15 is taken off both sides (the remainder tables
// hold them so).
constexpr int64_t kNarrowMaxDen = int64_t(1) << 16;
constexpr int64_t kNarrowMaxGradient = int64_t(1) << 14;
constexpr int kNarrowPlanes = 3;

// Whether a gouraud triangle's colour planes fit 16-bit lanes (with
// plane_rows_apply for its columns).
bool narrow_planes_apply(const PlaneSet& ps)
{
    if (ps.max_den > kNarrowMaxDen) return false;
    for (int k = 0; k < kNarrowPlanes; ++k) {
        const int64_t nx = ps.p[k].nx;
        if ((nx < 0 ? -nx : nx) >= ps.p[k].den * kNarrowMaxGradient) return false;
    }
    return true;
}

// A gouraud triangle's 16-bit tables: column offset i's i nx / den for the
// three planes, floors (low 16 bits) at q + k * kPlaneTableStride and
// remainders less 2^15 at q + (kNarrowPlanes + k) * kPlaneTableStride; and
// in 32-bit lanes the steps a row down (ny / den) and the divisors, as
// walk_plane_rows steps the planes' values at the left column, plane k in
// lanes k and 4 + k (each 128-bit half alike, for narrow_spreads).
struct NarrowTables {
    const int16_t* q;
    int x_left, width;
    alignas(32) int32_t yq[8], yr[8];
    alignas(32) int32_t den[8], last[8];
};

// The tables over columns [x_left, x_right), at most kPlaneTableColumns of
// them. They live until the next call.
__attribute__((target("avx2"))) void make_narrow_tables(NarrowTables& nt, const PlaneSet& ps, int x_left,
                                                       int x_right)
{
    static thread_local std::vector<int16_t> storage;
    if (storage.empty()) storage.resize(size_t(2) * kNarrowPlanes * kPlaneTableStride);
    nt.q = storage.data();
    nt.x_left = x_left;
    nt.width = std::max(x_right - x_left, 0);
    const __m256i zero = _mm256_setzero_si256();
    _mm256_store_si256(reinterpret_cast<__m256i*>(nt.yq), zero);
    _mm256_store_si256(reinterpret_cast<__m256i*>(nt.yr), zero);
    _mm256_store_si256(reinterpret_cast<__m256i*>(nt.den), _mm256_set1_epi32(1));
    _mm256_store_si256(reinterpret_cast<__m256i*>(nt.last), zero);
    // A row reads sixteen entries from any offset below the width.
    const int columns = (nt.width + 15 + 15) & ~15;
    const __m256i bias = _mm256_set1_epi16(int16_t(0x8000));
    const __m256i lane16 = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256 lanes_lo = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7),
                 lanes_hi = _mm256_setr_ps(8, 9, 10, 11, 12, 13, 14, 15);
    // Each plane's first sixteen columns and its steps of sixteen.
    __m256i q[kNarrowPlanes], r[kNarrowPlanes], limit[kNarrowPlanes], den[kNarrowPlanes], rem[kNarrowPlanes],
        step[kNarrowPlanes];
    for (int k = 0; k < kNarrowPlanes; ++k) {
        const Plane& p = ps.p[k];
        int64_t yq, yr;
        floor_div(p, p.ny, yq, yr);
        for (int half : {0, 4}) {
            nt.den[half + k] = int32_t(p.den);
            nt.last[half + k] = int32_t(p.den - 1);
            nt.yq[half + k] = int32_t(yq);
            nt.yr[half + k] = int32_t(yr);
        }
        // Column i's i nx / den is i step1 and the floor and remainder of
        // i rem1 / den. i rem1 stays below 2^20, an exact float, and its
        // quotient below 16: by the float inverse, with 2^-18 added, it
        // lies within 2^-19 above the exact quotient, whose fraction is 0
        // or at least 1 / den (2^-16), so the truncation is the floor; the
        // remainder then comes out exact too.
        const float d = float(p.den);
        const __m256 rem1 = _mm256_set1_ps(float(p.rem1)), den1 = _mm256_set1_ps(d),
                     inv = _mm256_set1_ps(1.0f / d), above = _mm256_set1_ps(0x1p-18f);
        auto columns8 = [&](__m256 lanes, __m256i& quotient, __m256i& remainder)
                            __attribute__((target("avx2"), always_inline)) {
            const __m256 n = _mm256_mul_ps(lanes, rem1);
            quotient = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(n, inv), above));
            remainder = _mm256_cvtps_epi32(_mm256_sub_ps(n, _mm256_mul_ps(_mm256_cvtepi32_ps(quotient), den1)));
        };
        __m256i q_lo, q_hi, r_lo, r_hi;
        columns8(lanes_lo, q_lo, r_lo);
        columns8(lanes_hi, q_hi, r_hi);
        // Both under 2^16: the unsigned packs keep them, in order once
        // the 64-bit quarters are put back.
        q[k] = _mm256_add_epi16(_mm256_mullo_epi16(lane16, _mm256_set1_epi16(int16_t(p.step1))),
                                _mm256_permute4x64_epi64(_mm256_packus_epi32(q_lo, q_hi), 0xD8));
        r[k] = _mm256_xor_si256(_mm256_permute4x64_epi64(_mm256_packus_epi32(r_lo, r_hi), 0xD8), bias);
        // Sixteen columns on: 16 step1 and 16 rem1 / den.
        const uint32_t n16 = 16 * uint32_t(p.rem1), d16 = uint32_t(p.den);
        const int64_t step16 = 16 * p.step1 + n16 / d16, rem16 = n16 % d16;
        // A remainder carries past rem16's limit (den - 1 - rem16), both
        // less 2^15.
        limit[k] = _mm256_set1_epi16(int16_t(int32_t(p.den - 1 - rem16) - 0x8000));
        den[k] = _mm256_set1_epi16(int16_t(p.den));
        rem[k] = _mm256_set1_epi16(int16_t(rem16));
        step[k] = _mm256_set1_epi16(int16_t(step16));
    }
    int16_t* const out = storage.data();
    auto store = [&](int k, int i) __attribute__((target("avx2"), always_inline)) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(k) * kPlaneTableStride + i), q[k]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(kNarrowPlanes + k) * kPlaneTableStride + i),
                            r[k]);
        const __m256i carry = _mm256_cmpgt_epi16(r[k], limit[k]);  // all ones where r + rem16 >= den
        r[k] = _mm256_sub_epi16(_mm256_add_epi16(r[k], rem[k]), _mm256_and_si256(carry, den[k]));
        q[k] = _mm256_sub_epi16(_mm256_add_epi16(q[k], step[k]), carry);
    };
    for (int i = 0; i < columns; i += 16) {
        store(0, i);
        store(1, i);
        store(2, i);
    }
}

// A row's colour planes in 16-bit lanes: each plane's value at the tables'
// left column and its remainder's limit (less 2^15) in every lane, and the
// tables from the row's first column (plane k's floors at from + k *
// kPlaneTableStride, its remainders kNarrowPlanes strides on).
struct NarrowRow {
    __m256i q[kNarrowPlanes], limit[kNarrowPlanes];
    const int16_t* from;
};

// The constants of narrow_pixels16, made once for a triangle's rows.
struct NarrowConsts {
    __m256i zero, top, green, blue;
};

// Keeps a constant in a register across a loop, where the compiler would
// otherwise make it again on every row.
__attribute__((target("avx2"), always_inline)) inline void pin(__m256i& v) { asm("" : "+v"(v)); }

__attribute__((target("avx2"), always_inline)) inline NarrowConsts narrow_consts()
{
    NarrowConsts k{_mm256_setzero_si256(), _mm256_set1_epi16(255), _mm256_set1_epi16(0x3E0),
                   _mm256_set1_epi16(0x7C00)};
    pin(k.zero);
    pin(k.top);
    pin(k.green);
    pin(k.blue);
    return k;
}

// Shuffle controls that spread plane k's low 16 bits (bytes 4k and 4k + 1
// of each 128-bit half) to every 16-bit lane.
__attribute__((target("avx2"), always_inline)) inline void narrow_spreads(__m256i (&spread)[kNarrowPlanes])
{
    spread[0] = _mm256_set1_epi16(0x0100);
    spread[1] = _mm256_set1_epi16(0x0504);
    spread[2] = _mm256_set1_epi16(0x0908);
    pin(spread[0]);
    pin(spread[1]);
    pin(spread[2]);
}

// The 15-bit colours of sixteen gouraud pixels from the row's i-th, in
// order: each component (0..255) with the dither offsets d added, clamped
// and cut to 5 bits, as swr_to5 does one by one.
template <bool Dither>
__attribute__((target("avx2"), always_inline)) inline __m256i narrow_pixels16(const NarrowRow& c, int i, __m256i d,
                                                                             const NarrowConsts& k)
{
    auto component = [&](int p) __attribute__((target("avx2"), always_inline)) {
        const int16_t* const at = c.from + size_t(p) * kPlaneTableStride + i;
        const __m256i q = _mm256_add_epi16(c.q[p], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
        const __m256i carry = _mm256_cmpgt_epi16(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + kNarrowPlanes * kPlaneTableStride)),
            c.limit[p]);
        // Already 0..255 (narrow_planes_apply): only the dither offset can
        // take a component past either end.
        __m256i v = _mm256_sub_epi16(q, carry);
        if (Dither) v = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(v, d), k.zero), k.top);
        return v;
    };
    const __m256i red = _mm256_srli_epi16(component(0), 3);
    const __m256i green = _mm256_and_si256(_mm256_slli_epi16(component(1), 2), k.green);
    const __m256i blue = _mm256_and_si256(_mm256_slli_epi16(component(2), 7), k.blue);
    return _mm256_or_si256(red, _mm256_or_si256(green, blue));
}

// A gouraud row of n pixels from x_begin on row y, sixteen at a time from
// its narrow planes c. fits: the target's row has room for the last
// group's sixteen.
template <bool Dither>
__attribute__((target("avx2"), always_inline)) inline void narrow_row(const SwrTarget& t, int y, int x_begin, int n,
                                                                     const NarrowRow& c, const NarrowConsts& k,
                                                                     bool plain, bool fits)
{
    const __m256i d = Dither ? dither_lanes16(y, x_begin) : _mm256_setzero_si256();
    uint16_t* const out = t.pixels + size_t(y) * t.width + x_begin;
    if (plain) {
        if (fits) {
            // The last group merged with the pixels behind by a mask.
            const __m256i lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            for (int i = 0; i < n; i += 16) {
                __m256i* const at = reinterpret_cast<__m256i*>(out + i);
                const __m256i colours = narrow_pixels16<Dither>(c, i, d, k);
                if (n - i >= 16) {
                    _mm256_storeu_si256(at, colours);
                } else {
                    const __m256i inside = _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(n - i)), lane);
                    _mm256_storeu_si256(at, _mm256_blendv_epi8(_mm256_loadu_si256(at), colours, inside));
                }
            }
            return;
        }
        int i = 0;
        for (; i + 16 <= n; i += 16)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), narrow_pixels16<Dither>(c, i, d, k));
        if (i < n) {
            alignas(32) uint16_t colours[16];
            _mm256_store_si256(reinterpret_cast<__m256i*>(colours), narrow_pixels16<Dither>(c, i, d, k));
            std::memcpy(out + i, colours, size_t(n - i) * 2);
        }
        return;
    }
    // With the mask test, blending or the mask bit set: whole eights merged
    // with the pixels behind as swr_write_untextured_in merges one (a blend
    // mode past 3 leaves the colours, which have bit 15 clear, as they
    // are), the last few one by one.
    const int blend = swr.blend_enabled && swr.blend_mode <= 3 ? int(swr.blend_mode) : -1;
    const bool mask_check = swr.mask_check != 0;
    const __m128i set_bits = _mm_set1_epi16(int16_t(swr.mask_set ? 0x8000 : 0));
    const __m128i bit15 = _mm_set1_epi16(int16_t(0x8000));
    for (int i = 0; i < n; i += 16) {
        alignas(32) uint16_t colours[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(colours), narrow_pixels16<Dither>(c, i, d, k));
        for (int h = 0; h < 16 && i + h < n; h += 8) {
            const int j = i + h;
            if (n - j < 8) {
                for (int m = 0; m < n - j; ++m) swr_write_untextured_in(t, x_begin + j + m, y, colours[h + m]);
                break;
            }
            __m128i* const at = reinterpret_cast<__m128i*>(out + j);
            const __m128i back = _mm_loadu_si128(at);
            __m128i front = _mm_load_si128(reinterpret_cast<const __m128i*>(colours + h));
            switch (blend) {
            case 0: front = swr_blend8<0>(back, front); break;
            case 1: front = swr_blend8<1>(back, front); break;
            case 2: front = swr_blend8<2>(back, front); break;
            case 3: front = swr_blend8<3>(back, front); break;
            default: break;
            }
            front = _mm_or_si128(front, set_bits);
            if (mask_check)
                front = _mm_blendv_epi8(front, back, _mm_cmpeq_epi16(_mm_and_si128(back, bit15), bit15));
            _mm_storeu_si128(at, front);
        }
    }
}

// The rows of a gouraud triangle whose planes fit 16-bit lanes
// (narrow_planes_apply), from its narrow tables. The walk is
// walk_plane_rows's, every row's state kept in locals and stepped down a
// row at a time: the edges, the target's row and the planes' 32-bit values
// at the tables' left column, whose low halves the row's lanes take.
template <bool Dither, int Kind, bool Evex>
__attribute__((target("avx2"), always_inline)) inline void narrow_gouraud_rows(const SwrTarget& target,
                                                                              const int* xs, const int* ys, int T,
                                                                              int M, int B, const PlaneSet& ps,
                                                                              const NarrowTables& nt)
{
    const SwrTarget t = target;
    const int16_t* const tables = nt.q;
    const int x_left = nt.x_left, width = nt.width;
    const bool plain = !swr.mask_check && !swr.blend_enabled && !swr.mask_set;
    const bool noted = swr_rows_noted(t);
    TriangleEdges e;
    if (!triangle_edges(t, xs, ys, T, M, B, e)) return;
    int y = e.y_first;
    const int y_last = e.y_last, yM = e.y_middle;
    const Edge &long_edge = e.long_edge, &bottom_edge = e.bottom_edge, &first_short = e.first_short();
    int64_t x_long = long_edge.base + long_edge.k * (y - long_edge.y0);
    int64_t x_short = first_short.base + first_short.k * (y - first_short.y0);
    const int64_t k_long = long_edge.k;
    const int clip_left = t.clip_left, clip_end = t.clip_right + 1, skip = swr.interlace_skip, scale = t.scale;
    alignas(32) int32_t q0[8] = {}, r0[8] = {};
    for (int k = 0; k < kNarrowPlanes; ++k) {
        int64_t q, r;
        plane_at(ps, ps.p[k], x_left, y, q, r);
        q0[k] = q0[4 + k] = int32_t(q + ps.p[k].a0);
        r0[k] = r0[4 + k] = int32_t(r);
    }
    __m256i q = _mm256_load_si256(reinterpret_cast<const __m256i*>(q0));
    __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(r0));
    const __m256i yq = _mm256_load_si256(reinterpret_cast<const __m256i*>(nt.yq));
    const __m256i yr = _mm256_load_si256(reinterpret_cast<const __m256i*>(nt.yr));
    const __m256i den = _mm256_load_si256(reinterpret_cast<const __m256i*>(nt.den));
    const __m256i last = _mm256_load_si256(reinterpret_cast<const __m256i*>(nt.last));
    __m256i bias = _mm256_set1_epi32(0x8000),
            lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    pin(bias);
    pin(lane);
    __m256i spread[kNarrowPlanes];
    narrow_spreads(spread);
    const NarrowConsts consts = narrow_consts();
    const SwrLanes16 lanes16 = swr_lanes16_once();
    const bool mask_check = swr.mask_check != 0;
    __m256i set_bits = _mm256_set1_epi16(int16_t(swr.mask_set ? 0x8000 : 0));
    pin(set_bits);
    uint16_t* row = t.pixels + size_t(y) * size_t(t.width);
    auto step = [&]() __attribute__((target("avx2"), always_inline)) {
        ++y;
        row += t.width;
        x_long += k_long;
        r = _mm256_add_epi32(r, yr);
        const __m256i carry = _mm256_cmpgt_epi32(r, last);  // all ones where r >= den
        r = _mm256_sub_epi32(r, _mm256_and_si256(carry, den));
        q = _mm256_sub_epi32(_mm256_add_epi32(q, yq), carry);
    };
    // The rows down to y_end, the short edge stepped by k.
    auto rows_to = [&](int y_end, int64_t k) __attribute__((target("avx2"), always_inline)) {
        for (;;) {
            if (skip < 0 || ((y / scale) & 1) != skip) {
                const int a = int(x_long >> 32), b = int(x_short >> 32);
                const int x_begin = std::max(std::min(a, b), clip_left), x_end = std::min(std::max(a, b), clip_end);
                const int n = x_end - x_begin;
                if (n > 0) {
                    if (x_begin >= x_left && x_end - x_left <= width) [[likely]] {
                        NarrowRow c;
                        c.from = tables + (x_begin - x_left);
                        // The limits less 2^15: last - r, in [0, den).
                        const __m256i l = _mm256_xor_si256(_mm256_sub_epi32(last, r), bias);
                        c.q[0] = _mm256_shuffle_epi8(q, spread[0]);
                        c.q[1] = _mm256_shuffle_epi8(q, spread[1]);
                        c.q[2] = _mm256_shuffle_epi8(q, spread[2]);
                        c.limit[0] = _mm256_shuffle_epi8(l, spread[0]);
                        c.limit[1] = _mm256_shuffle_epi8(l, spread[1]);
                        c.limit[2] = _mm256_shuffle_epi8(l, spread[2]);
                        if constexpr (Kind != kRowsAny) {
                            const __m256i d = Dither ? dither_lanes16(y, x_begin) : _mm256_setzero_si256();
                            uint16_t* const out = row + x_begin;
                            // Whole groups, then the last (1 to 16 pixels) cut
                            // by a mask.
                            const int final = (n - 1) & ~15;
                            __m256i back = _mm256_setzero_si256();
                            for (int i = 0; i < final; i += 16)
                                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                                                    merge16<Kind>(out + i, narrow_pixels16<Dither>(c, i, d, consts),
                                                                  back, lanes16, set_bits, mask_check));
                            const __m256i colours =
                                merge16<Kind>(out + final, narrow_pixels16<Dither>(c, final, d, consts), back, lanes16,
                                              set_bits, mask_check);
                            store_last16<Kind, Evex>(out + final, colours, back, n - final, lane);
                        } else {
                            narrow_row<Dither>(t, y, x_begin, n, c, consts, plain,
                                               x_begin + ((n + 15) & ~15) <= t.width);
                        }
                    } else {
                        gouraud_row_apart<Dither>(t, ps, y, x_begin, x_end);
                    }
                    if (noted) vram_dirty_row(y);
                }
            }
            if (y == y_end) return;
            step();
            x_short += k;
        }
    };
    // Above the middle vertex the short edge is the top one, then the
    // bottom one from its start.
    if (y < yM) {
        rows_to(std::min(yM - 1, y_last), e.top_edge.k);
        if (y == y_last) return;
        step();
        x_short = bottom_edge.base;
    }
    rows_to(y_last, bottom_edge.k);
}

template <bool Dither, int Kind>
__attribute__((target("avx2"))) void raster_gouraud_narrow_avx2(const SwrTarget& t, const int* xs, const int* ys,
                                                                int T, int M, int B, const PlaneSet& ps,
                                                                const NarrowTables& nt)
{
    narrow_gouraud_rows<Dither, Kind, false>(t, xs, ys, T, M, B, ps, nt);
}

template <bool Dither, int Kind>
__attribute__((target(KX_SWR_EVEX))) void raster_gouraud_narrow_evex(const SwrTarget& t, const int* xs,
                                                                     const int* ys, int T, int M, int B,
                                                                     const PlaneSet& ps, const NarrowTables& nt)
{
    narrow_gouraud_rows<Dither, Kind, true>(t, xs, ys, T, M, B, ps, nt);
}

// The 16-bit row loop for a triangle whose tables cover columns [left,
// right): for its dithering and its kind of rows (rows_kind).
void raster_gouraud_narrow(const SwrTarget& t, const int* xs, const int* ys, int T, int M, int B,
                           const PlaneSet& ps, const NarrowTables& nt, int right)
{
    using Fn = void (*)(const SwrTarget&, const int*, const int*, int, int, int, const PlaneSet&,
                        const NarrowTables&);
#define KX_KINDS(F, D) {F<D, kRowsAny>, F<D, kRowsPlain>, F<D, -1>, F<D, 0>, F<D, 1>, F<D, 2>, F<D, 3>}
#define KX_NARROW(F) {KX_KINDS(F, false), KX_KINDS(F, true)}
    static constexpr Fn kRows[2][2][7] = {KX_NARROW(raster_gouraud_narrow_avx2),
                                          KX_NARROW(raster_gouraud_narrow_evex)};
#undef KX_NARROW
#undef KX_KINDS
    const int kind = rows_kind(t, right);
    kRows[swr_evex][swr.dither != 0][kind - kRowsAny](t, xs, ys, T, M, B, ps, nt);
}
#endif

// A gouraud triangle whose corners share the colour c: its colour planes
// are flat, so every pixel takes c, cut to five bits after the dither
// offset of its place; a row's pixels repeat every four.
void raster_gouraud_uniform(const SwrTarget& t, const int* xs, const int* ys, int T, int M, int B, uint32_t c)
{
    const int red = c & 0xFF, green = (c >> 8) & 0xFF, blue = (c >> 16) & 0xFF;
    if (!swr.dither) {
        const uint16_t colour = uint16_t(red >> 3 | (green >> 3) << 5 | (blue >> 3) << 10);
        walk_triangle<false>(t, xs, ys, T, M, B,
                             [&](const Row& r) { swr_untextured_run(t, r.y, r.x_begin, r.x_end, colour); });
        return;
    }
    const bool plain = !swr.mask_check && !swr.blend_enabled && !swr.mask_set;
    walk_triangle<false>(t, xs, ys, T, M, B, [&](const Row& r) {
        uint16_t four[4];
        for (int k = 0; k < 4; ++k) {
            const int d = kSwrDither[r.y & 3][k];
            four[k] = uint16_t(swr_to5(red, d) | swr_to5(green, d) << 5 | swr_to5(blue, d) << 10);
        }
        int x = r.x_begin;
        if (plain) {
            uint16_t* const row = t.pixels + size_t(r.y) * t.width;
#ifdef __SSE2__
            // Eight pixels a store, each eight from x_begin alike.
            const int b = r.x_begin;
            const __m128i eight = _mm_setr_epi16(int16_t(four[b & 3]), int16_t(four[(b + 1) & 3]),
                                                 int16_t(four[(b + 2) & 3]), int16_t(four[(b + 3) & 3]),
                                                 int16_t(four[b & 3]), int16_t(four[(b + 1) & 3]),
                                                 int16_t(four[(b + 2) & 3]), int16_t(four[(b + 3) & 3]));
            for (; x + 8 <= r.x_end; x += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), eight);
#endif
            for (; x < r.x_end; ++x) row[x] = four[x & 3];
            return;
        }
        for (; x < r.x_end; ++x) swr_write_untextured_in(t, x, r.y, four[x & 3]);
    });
}

void raster_gouraud(const SwrTarget& t, const int* xs, const int* ys, const uint32_t* cs)
{
    int T, M, B;
    sort_by_y(ys, T, M, B);
    if (swr_uniform_shading && ((cs[0] ^ cs[1]) & 0xFFFFFF) == 0 && ((cs[0] ^ cs[2]) & 0xFFFFFF) == 0) {
        raster_gouraud_uniform(t, xs, ys, T, M, B, cs[0]);
        return;
    }
    int comp[3][3];
    for (int i = 0; i < 3; ++i) {
        comp[0][i] = cs[i] & 0xFF;
        comp[1][i] = (cs[i] >> 8) & 0xFF;
        comp[2][i] = (cs[i] >> 16) & 0xFF;
    }
    const PlaneSet ps = make_planes(xs, ys, comp, 3, T, 0, t.scale);
#ifdef __SSE2__
    int left, right;
    triangle_columns(t, xs, left, right);
    if (plane_rows_apply(ps, left, right)) {
        if (narrow_planes_apply(ps)) {
            NarrowTables nt;
            make_narrow_tables(nt, ps, left, right);
            raster_gouraud_narrow(t, xs, ys, T, M, B, ps, nt, right);
            return;
        }
        PlaneRows pr;
        make_plane_rows(pr, ps, 3, left, right);
        using Fn = void (*)(const SwrTarget&, const int*, const int*, int, int, int, const PlaneSet&, PlaneRows&);
#define KX_KINDS(F, D) {F<D, kRowsAny>, F<D, kRowsPlain>, F<D, -1>, F<D, 0>, F<D, 1>, F<D, 2>, F<D, 3>}
        static constexpr Fn kRows[2][2][7] = {
            {KX_KINDS(raster_gouraud_avx2, false), KX_KINDS(raster_gouraud_avx2, true)},
            {KX_KINDS(raster_gouraud_evex, false), KX_KINDS(raster_gouraud_evex, true)}};
#undef KX_KINDS
        kRows[swr_evex][swr.dither != 0][rows_kind(t, right) - kRowsAny](t, xs, ys, T, M, B, ps, pr);
        return;
    }
#endif
    if (swr.dither != 0)
        walk_triangle<false>(t, xs, ys, T, M, B, [&](const Row& r) { gouraud_row<true>(t, r, ps); });
    else
        walk_triangle<false>(t, xs, ys, T, M, B, [&](const Row& r) { gouraud_row<false>(t, r, ps); });
}

}  // namespace

void swr_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour)
{
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    for_each_target(xs, ys, [&](const SwrTarget& t, const int* tx, const int* ty) { raster_flat(t, tx, ty, colour); });
    clear_precise();
}

void swr_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2)
{
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint32_t cs[3] = {c0, c1, c2};
    for_each_target(xs, ys, [&](const SwrTarget& t, const int* tx, const int* ty) { raster_gouraud(t, tx, ty, cs); });
    clear_precise();
}

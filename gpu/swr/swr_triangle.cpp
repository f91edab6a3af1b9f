// Software rasteriser: flat, gouraud, textured and shaded-textured triangles.
// Edges are walked in 32.32 fixed point, one multiply-add per edge and row,
// so nothing accumulates along tall triangles. The top-left rule: the left
// end of a span is inclusive, the right end and the bottom row exclusive.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "gpu/swr/swr_raster.h"

namespace {

constexpr int64_t kOne = int64_t(1) << 32;
constexpr int64_t kEdgeBias = 0xFFFFF800;  // 2^32 - 2048

struct Edge {
    int64_t base;
    int64_t k;
    int y0;
    int x_at(int y) const { return int((base + k * (y - y0)) >> 32); }
};

Edge make_edge(int xa, int ya, int xb, int yb)
{
    Edge e{int64_t(xa) * kOne + kEdgeBias, 0, ya};
    const int64_t dx = xb - xa, dy = yb - ya;
    if (dy != 0) {
        const int64_t bias = dx > 0 ? dy - 1 : dx < 0 ? -(dy - 1) : 0;
        e.k = (dx * kOne + bias) / dy;
    }
    return e;
}

// One row of a triangle, as handed to a kind's span routine.
struct Row {
    int y;
    int left, right;      // edge x values, left <= right
    int x_begin, x_end;   // covered pixels [x_begin, x_end), clipped
    float t_long, t_short;
    bool upper;           // y < y of the middle vertex
    bool left_is_long;    // the long edge gave `left`
};

// Sorted vertex order (top, middle, bottom) of three y values.
void sort_by_y(const int* ys, int& T, int& M, int& B)
{
    int o[3] = {0, 1, 2};
    if (ys[o[1]] < ys[o[0]]) std::swap(o[0], o[1]);
    if (ys[o[2]] < ys[o[1]]) std::swap(o[1], o[2]);
    if (ys[o[1]] < ys[o[0]]) std::swap(o[0], o[1]);
    T = o[0];
    M = o[1];
    B = o[2];
}

template <typename SpanFn>
void walk_triangle(const SwrTarget& t, const int* xs, const int* ys, int T, int M, int B, SpanFn span)
{
    const int yT = ys[T], yM = ys[M], yB = ys[B];
    if (yT == yB) return;
    const Edge long_edge = make_edge(xs[T], yT, xs[B], yB);
    const Edge top_edge = make_edge(xs[T], yT, xs[M], yM);
    const Edge bottom_edge = make_edge(xs[M], yM, xs[B], yB);
    const float d_long = float(yB - yT);
    const float d_tm = float(yM - yT == 0 ? 1 : yM - yT);
    const float d_mb = float(yB - yM == 0 ? 1 : yB - yM);
    const int y_first = std::max(yT, t.clip_top), y_last = std::min(yB - 1, t.clip_bottom);
    for (int y = y_first; y <= y_last; ++y) {
        Row r;
        r.y = y;
        r.upper = y < yM;
        const int xl = long_edge.x_at(y);
        const int xs_ = r.upper ? top_edge.x_at(y) : bottom_edge.x_at(y);
        r.left_is_long = xl <= xs_;
        r.left = r.left_is_long ? xl : xs_;
        r.right = r.left_is_long ? xs_ : xl;
        r.x_begin = std::max(r.left, t.clip_left);
        r.x_end = std::min(r.right, t.clip_right + 1);
        if (r.x_begin >= r.x_end) continue;
        r.t_long = float(y - yT) / d_long;
        r.t_short = r.upper ? float(y - yT) / d_tm : float(y - yM) / d_mb;
        span(r);
        swr_note_row(t, y);
    }
}

// Attribute value at a row on the long and on the short edge.
struct EdgePair {
    float on_long, on_short;
};

inline EdgePair edge_values(const float* a, int T, int M, int B, const Row& r)
{
    EdgePair p;
    p.on_long = a[T] + r.t_long * (a[B] - a[T]);
    p.on_short = r.upper ? a[T] + r.t_short * (a[M] - a[T]) : a[M] + r.t_short * (a[B] - a[M]);
    return p;
}

inline void left_right(const EdgePair& p, const Row& r, float& l, float& d)
{
    l = r.left_is_long ? p.on_long : p.on_short;
    const float rt = r.left_is_long ? p.on_short : p.on_long;
    d = rt - l;
}

inline int64_t round_fixed(int64_t sp)
{
    return sp >= 0 ? (sp + 0x8000) >> 16 : -((0x8000 - sp) >> 16);
}

// Vertex positions of the triangle on one target.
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

bool collinear(const int* xs, const int* ys)
{
    return int64_t(xs[1] - xs[0]) * (ys[2] - ys[0]) == int64_t(xs[2] - xs[0]) * (ys[1] - ys[0]);
}

void clear_precise()
{
    swr.precise_xy_active = 0;
    swr.precise_w_active = 0;
}

// Clamp box for filtered triangles: a coordinate that varies along one screen
// axis only loses the texel just outside the triangle's far edge.
void clamp_axis(const int* xs, const int* ys, const int* a, int32_t& out_lo, int32_t& out_hi)
{
    int hi = std::max({a[0], a[1], a[2]}), lo = std::min({a[0], a[1], a[2]});
    if (!swr.precise_w_active) {
        const int64_t area = int64_t(xs[1] - xs[0]) * (ys[2] - ys[0]) - int64_t(xs[2] - xs[0]) * (ys[1] - ys[0]);
        const int64_t nx = int64_t(a[0]) * (ys[1] - ys[2]) + int64_t(a[1]) * (ys[2] - ys[0]) + int64_t(a[2]) * (ys[0] - ys[1]);
        const int64_t ny = int64_t(a[0]) * (xs[2] - xs[1]) + int64_t(a[1]) * (xs[0] - xs[2]) + int64_t(a[2]) * (xs[1] - xs[0]);
        int64_t g = 0;
        if (area != 0) {
            if (nx == 0)
                g = ny;
            else if (ny == 0)
                g = nx;
            else
                g = 0;
            if (area < 0) g = -g;
        }
        if (g > 0 && hi > lo) hi -= 1;
        if (g < 0 && lo < hi) lo += 1;
    }
    if ((hi ^ lo) >= 256) {
        out_lo = 0;
        out_hi = 255;
    } else {
        out_lo = lo & 0xFF;
        out_hi = hi & 0xFF;
    }
}

}  // namespace

void swr_uv_clamp_box_triangle(const int* xs, const int* ys, const int* us, const int* vs)
{
    clamp_axis(xs, ys, us, swr.uv_clamp_u_min, swr.uv_clamp_u_max);
    clamp_axis(xs, ys, vs, swr.uv_clamp_v_min, swr.uv_clamp_v_max);
}

namespace {

void raster_flat(const SwrTarget& t, const int* xs, const int* ys, uint16_t colour)
{
    int T, M, B;
    sort_by_y(ys, T, M, B);
    walk_triangle(t, xs, ys, T, M, B, [&](const Row& r) { swr_untextured_run(t, r.y, r.x_begin, r.x_end, colour); });
}

// One row of a gouraud triangle: per pixel s = (x - left) / (right - left)
// and each component cl + int(s * dc), clamped to 0..255, plus the dither
// offset, clamped again and cut to 5 bits (with a zero offset the second
// clamp changes nothing, as in swr_to5). Eight pixels at a time, in two
// halves of four: the vector operations round exactly as their scalar
// forms, so the colours are the same as pixel by pixel.
#ifdef __SSE2__
// One component of eight gouraud pixels (see gouraud_span), with AVX2.
template <bool Dither>
__attribute__((target("avx2"), always_inline)) inline __m256i gouraud_component8(__m256 s, int cl, int dc,
                                                                                __m256i d)
{
    __m256i v = _mm256_add_epi32(_mm256_set1_epi32(cl), _mm256_cvttps_epi32(_mm256_mul_ps(s, _mm256_set1_ps(float(dc)))));
    if (Dither)
        v = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi32(v, d), _mm256_setzero_si256()), _mm256_set1_epi32(255));
    return _mm256_srli_epi32(v, 3);
}

// The plain pixels [x, x_end) of a gouraud row, eight at a time, as the
// 128-bit loop of gouraud_span draws them.
template <bool Dither>
__attribute__((target("avx2"))) void gouraud_plain_avx2(uint16_t* row, int x, int x_end, int left, float den,
                                                        const int* cl, const int* dc, const int* d4)
{
    const __m256 vden = _mm256_set1_ps(den);
    const __m256i d = _mm256_setr_epi32(d4[0], d4[1], d4[2], d4[3], d4[0], d4[1], d4[2], d4[3]);
    __m256i xi = _mm256_add_epi32(_mm256_set1_epi32(x - left), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    for (; x < x_end; x += 8, xi = _mm256_add_epi32(xi, _mm256_set1_epi32(8))) {
        const __m256 s = _mm256_div_ps(_mm256_cvtepi32_ps(xi), vden);
        const __m256i colour = _mm256_or_si256(
            gouraud_component8<Dither>(s, cl[0], dc[0], d),
            _mm256_or_si256(_mm256_slli_epi32(gouraud_component8<Dither>(s, cl[1], dc[1], d), 5),
                            _mm256_slli_epi32(gouraud_component8<Dither>(s, cl[2], dc[2], d), 10)));
        // 15-bit colours: the signed pack to 16 bits keeps them as they are.
        const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(colour), _mm256_extracti128_si256(colour, 1));
        if (x + 8 <= x_end) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), packed);
            continue;
        }
        // The last one to seven pixels: four, two and one from the low end.
        const int n = x_end - x;
        uint16_t* p = row + x;
        __m128i v = packed;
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
}

// cl and dc: the row's left colour and its change across the row, one
// component per 32-bit lane (red, green, blue).
template <bool Dither>
void gouraud_span(const SwrTarget& t, const Row& r, __m128i cl, __m128i dc)
{
    int x = r.x_begin;
    // Without mask test, blending or mask bit a pixel is just the colour.
    const bool plain = !swr.mask_check && !swr.blend_enabled && !swr.mask_set;
    uint16_t* const row = t.pixels + size_t(r.y) * t.width;
    const float den = float(r.right == r.left ? 1 : r.right - r.left);
    // The dither matrix repeats every four pixels: the same four offsets for every step.
    const int d4[4] = {swr_dither_at(Dither, x, r.y), swr_dither_at(Dither, x + 1, r.y),
                       swr_dither_at(Dither, x + 2, r.y), swr_dither_at(Dither, x + 3, r.y)};
    if (plain && swr_avx2) {
        alignas(16) int cls[4], dcs[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(cls), cl);
        _mm_store_si128(reinterpret_cast<__m128i*>(dcs), dc);
        gouraud_plain_avx2<Dither>(row, x, r.x_end, r.left, den, cls, dcs, d4);
        return;
    }
    const __m128 vden = _mm_set1_ps(den);
    const __m128 fdc = _mm_cvtepi32_ps(dc);
    const __m128 vdc[3] = {_mm_shuffle_ps(fdc, fdc, 0x00), _mm_shuffle_ps(fdc, fdc, 0x55),
                           _mm_shuffle_ps(fdc, fdc, 0xAA)};
    const __m128i vcl[3] = {_mm_shuffle_epi32(cl, 0x00), _mm_shuffle_epi32(cl, 0x55), _mm_shuffle_epi32(cl, 0xAA)};
    const __m128i vd = _mm_setr_epi32(d4[0], d4[1], d4[2], d4[3]);
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi32(255), four = _mm_set1_epi32(4);
    // Every value stays within 16 bits, so the 16-bit clamps work on the 32-bit lanes.
    auto clamp255 = [&](__m128i v) { return _mm_min_epi16(_mm_max_epi16(v, zero), top); };
    // The 15-bit colours of the four pixels from xi on.
    auto colours4 = [&](__m128i xi) {
        const __m128 s = _mm_div_ps(_mm_cvtepi32_ps(xi), vden);
        auto component = [&](int c) {
            // cl and cl + dc lie in 0..255 and s in 0..1 for every pixel
            // drawn, and the rounded s * dc never passes dc, so the first
            // clamp changes nothing here; only the dither offset needs one.
            __m128i v = _mm_add_epi32(vcl[c], _mm_cvttps_epi32(_mm_mul_ps(s, vdc[c])));
            if (Dither) v = clamp255(_mm_add_epi32(v, vd));
            return _mm_srli_epi32(v, 3);
        };
        return _mm_or_si128(component(0),
                            _mm_or_si128(_mm_slli_epi32(component(1), 5), _mm_slli_epi32(component(2), 10)));
    };
    __m128i xi = _mm_add_epi32(_mm_set1_epi32(x - r.left), _mm_setr_epi32(0, 1, 2, 3));
    if (plain) {
        for (; x + 8 <= r.x_end; x += 8) {
            const __m128i lo = colours4(xi);
            xi = _mm_add_epi32(xi, four);
            const __m128i hi = colours4(xi);
            xi = _mm_add_epi32(xi, four);
            // 15-bit colours: the signed pack to 16 bits keeps them as they are.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_packs_epi32(lo, hi));
        }
    }
    alignas(16) uint32_t out[4];
    for (; x < r.x_end; x += 4, xi = _mm_add_epi32(xi, four)) {
        const __m128i colour = colours4(xi);
        const int n = std::min(4, r.x_end - x);
        if (plain && n == 4) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x), _mm_packs_epi32(colour, colour));
            continue;
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(out), colour);
        if (plain)
            for (int k = 0; k < n; ++k) row[x + k] = uint16_t(out[k]);
        else
            for (int k = 0; k < n; ++k) swr_write_untextured_in(t, x + k, r.y, uint16_t(out[k]));
    }
}
#else
template <bool Dither>
void gouraud_span(const SwrTarget& t, const Row& r, const int* cl, const int* dc)
{
    const float den = float(r.right == r.left ? 1 : r.right - r.left);
    for (int x = r.x_begin; x < r.x_end; ++x) {
        const float s = float(x - r.left) / den;
        const int d = swr_dither_at(Dither, x, r.y);
        int v[3];
        for (int c = 0; c < 3; ++c) v[c] = swr_to5(std::clamp(cl[c] + int(s * float(dc[c])), 0, 255), d);
        swr_write_untextured_in(t, x, r.y, uint16_t(v[0] | v[1] << 5 | v[2] << 10));
    }
}
#endif

// Colours are interpolated in 8 bits per component and cut to 5 bits per
// pixel, after the dither offset when dithering is on.
void raster_gouraud(const SwrTarget& t, const int* xs, const int* ys, const uint32_t* cs)
{
    int T, M, B;
    sort_by_y(ys, T, M, B);
    int comp[3][3];
    for (int i = 0; i < 3; ++i) {
        comp[0][i] = cs[i] & 0xFF;
        comp[1][i] = (cs[i] >> 8) & 0xFF;
        comp[2][i] = (cs[i] >> 16) & 0xFF;
    }
    const bool dither = swr.dither != 0;
#ifdef __SSE2__
    // Each row's colours on the long and the short edge, the three
    // components side by side in the lanes of one vector: a lane's
    // multiply and truncation round as the scalar ones do.
    auto lanes = [&](int v) { return _mm_setr_epi32(comp[0][v], comp[1][v], comp[2][v], 0); };
    const __m128i at_t = lanes(T), at_m = lanes(M), at_b = lanes(B);
    const __m128 d_long = _mm_cvtepi32_ps(_mm_sub_epi32(at_b, at_t));
    const __m128 d_top = _mm_cvtepi32_ps(_mm_sub_epi32(at_m, at_t));
    const __m128 d_bottom = _mm_cvtepi32_ps(_mm_sub_epi32(at_b, at_m));
    walk_triangle(t, xs, ys, T, M, B, [&](const Row& r) {
        const __m128i on_long = _mm_add_epi32(at_t, _mm_cvttps_epi32(_mm_mul_ps(_mm_set1_ps(r.t_long), d_long)));
        const __m128 ts = _mm_set1_ps(r.t_short);
        const __m128i on_short = r.upper ? _mm_add_epi32(at_t, _mm_cvttps_epi32(_mm_mul_ps(ts, d_top)))
                                         : _mm_add_epi32(at_m, _mm_cvttps_epi32(_mm_mul_ps(ts, d_bottom)));
        const __m128i cl = r.left_is_long ? on_long : on_short;
        const __m128i dc = _mm_sub_epi32(r.left_is_long ? on_short : on_long, cl);
        if (dither)
            gouraud_span<true>(t, r, cl, dc);
        else
            gouraud_span<false>(t, r, cl, dc);
    });
#else
    walk_triangle(t, xs, ys, T, M, B, [&](const Row& r) {
        int cl[3], dc[3];
        for (int c = 0; c < 3; ++c) {
            const int* a = comp[c];
            const int on_long = a[T] + int(r.t_long * float(a[B] - a[T]));
            const int on_short =
                r.upper ? a[T] + int(r.t_short * float(a[M] - a[T])) : a[M] + int(r.t_short * float(a[B] - a[M]));
            cl[c] = r.left_is_long ? on_long : on_short;
            dc[c] = (r.left_is_long ? on_short : on_long) - cl[c];
        }
        if (dither)
            gouraud_span<true>(t, r, cl, dc);
        else
            gouraud_span<false>(t, r, cl, dc);
    });
#endif
}

// Whether the VRAM pixels [x_begin, x_end) of row y hold texels of the page
// or entries of its CLUT (columns wrap at 1024, rows at 512).
bool row_on_texture(const Row& r, int texpage, int clut_x, int clut_y)
{
    auto overlap = [&](int start, int width) {
        return ((r.x_begin - start) & 0x3FF) < width || ((start - r.x_begin) & 0x3FF) < r.x_end - r.x_begin;
    };
    const int depth = (texpage & 0x100) ? 2 : ((texpage >> 7) & 3) == 1 ? 1 : 0;
    const int page_rows = (texpage & 0x10) ? 256 : 0;
    if (((r.y - page_rows) & 0x1FF) < 256 && overlap((texpage & 0xF) * 64, 64 << depth)) return true;
    return depth != 2 && r.y == (clut_y & 0x1FF) && overlap(clut_x & 0x3FF, depth == 1 ? 256 : 16);
}

// Textured triangles, plain (Shaded = false: modulation colour of SwrState)
// or shaded (interpolated vertex colours, 8-bit components per vertex). The
// loop is instantiated per mode so the per-pixel path carries no mode tests.
template <bool Shaded, bool Persp, bool Filtered, bool Dither>
void raster_textured_mode(const SwrTarget& t, const int* xs, const int* ys, const int* us, const int* vs,
                          const float (*rgb)[3], int raw, int clut_x, int clut_y, int texpage)
{
    int T, M, B;
    sort_by_y(ys, T, M, B);
    float uf[3], vf[3], wf[3], wu[3], wv[3], cr[3] = {}, cg[3] = {}, cb[3] = {};
    for (int i = 0; i < 3; ++i) {
        uf[i] = float(us[i]);
        vf[i] = float(vs[i]);
        wf[i] = Persp ? swr.precise_w[i] : 1.0f;
        wu[i] = wf[i] * uf[i];
        wv[i] = wf[i] * vf[i];
        if (Shaded) {
            cr[i] = rgb[i][0];
            cg[i] = rgb[i][1];
            cb[i] = rgb[i][2];
        }
    }
    const float o = swr_filter_offset(t.scale);
    const int mr = swr.mod_r, mg = swr.mod_g, mb = swr.mod_b;
    const bool blend_on = swr.blend_enabled != 0, mask_check = swr.mask_check != 0;
    const uint32_t blend_mode = swr.blend_mode;
    // With the mask bit set on every write, the texel's own bit 15 adds nothing.
    const uint16_t set_bits = swr.mask_set ? 0x8000 : 0;
    walk_triangle(t, xs, ys, T, M, B, [&](const Row& r) {
        float lu, du, lv, dv, lw = 0, dw = 0, lwu = 0, dwu = 0, lwv = 0, dwv = 0;
        left_right(edge_values(uf, T, M, B, r), r, lu, du);
        left_right(edge_values(vf, T, M, B, r), r, lv, dv);
        if (Persp) {
            left_right(edge_values(wf, T, M, B, r), r, lw, dw);
            left_right(edge_values(wu, T, M, B, r), r, lwu, dwu);
            left_right(edge_values(wv, T, M, B, r), r, lwv, dwv);
        }
        float lr = 0, dr = 0, lg = 0, dg = 0, lb = 0, db = 0;
        if (Shaded) {
            left_right(edge_values(cr, T, M, B, r), r, lr, dr);
            left_right(edge_values(cg, T, M, B, r), r, lg, dg);
            left_right(edge_values(cb, T, M, B, r), r, lb, db);
        }
        const float den = float(r.right == r.left ? 1 : r.right - r.left);
        int x = r.x_begin;
#ifdef __SSE2__
        if constexpr (!Persp && !Filtered) {
            // Four pixels' s, u, v (and colour) at a time, each with the
            // rounding of the scalar steps below; then the four texels, and
            // their modulation, dither, blend and mask four at a time too.
            const __m128 vden = _mm_set1_ps(den), vlu = _mm_set1_ps(lu), vdu = _mm_set1_ps(du),
                         vlv = _mm_set1_ps(lv), vdv = _mm_set1_ps(dv);
            const __m128 vl[3] = {_mm_set1_ps(lr), _mm_set1_ps(lg), _mm_set1_ps(lb)};
            const __m128 vd[3] = {_mm_set1_ps(dr), _mm_set1_ps(dg), _mm_set1_ps(db)};
            const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi32(255), four = _mm_set1_epi32(4);
            __m128i xi = _mm_add_epi32(_mm_set1_epi32(x - r.left), _mm_setr_epi32(0, 1, 2, 3));
            alignas(16) int32_t u4[4], v4[4], c4[3][4];
            // Whole chunks of four read their texels before they write: not on
            // a VRAM row of the texture page or its CLUT, where a pixel drawn
            // could be a texel read after it.
            const bool whole_chunks = t.pixels != swr.vram || !row_on_texture(r, texpage, clut_x, clut_y);
            const __m128i c5 = _mm_set1_epi16(0x1F), top16 = _mm_set1_epi16(255);
            const __m128i mod[3] = {_mm_set1_epi16(int16_t(mr)), _mm_set1_epi16(int16_t(mg)),
                                    _mm_set1_epi16(int16_t(mb))};
            const __m128i dither4 = _mm_setr_epi16(int16_t(swr_dither_at(Dither, x, r.y)),
                                                   int16_t(swr_dither_at(Dither, x + 1, r.y)),
                                                   int16_t(swr_dither_at(Dither, x + 2, r.y)),
                                                   int16_t(swr_dither_at(Dither, x + 3, r.y)), 0, 0, 0, 0);
            for (; x < r.x_end; x += 4, xi = _mm_add_epi32(xi, four)) {
                const __m128 s = _mm_div_ps(_mm_cvtepi32_ps(xi), vden);
                const __m128i ui = _mm_cvttps_epi32(_mm_add_ps(vlu, _mm_mul_ps(s, vdu)));
                const __m128i vi = _mm_cvttps_epi32(_mm_add_ps(vlv, _mm_mul_ps(s, vdv)));
                _mm_store_si128(reinterpret_cast<__m128i*>(u4), ui);
                _mm_store_si128(reinterpret_cast<__m128i*>(v4), vi);
                if (Shaded) {
                    // The colours stay within 16 bits: 16-bit clamps on the 32-bit lanes.
                    for (int c = 0; c < 3; ++c) {
                        const __m128i v = _mm_cvttps_epi32(_mm_add_ps(vl[c], _mm_mul_ps(s, vd[c])));
                        _mm_store_si128(reinterpret_cast<__m128i*>(c4[c]), _mm_min_epi16(_mm_max_epi16(v, zero), top));
                    }
                }
                const int n = std::min(4, r.x_end - x);
                if (n == 4 && whole_chunks) {
                    auto texel_at = [&](int k) {
                        return int16_t(swr_fetch_texel(u4[k] & 0xFF, v4[k] & 0xFF, texpage, clut_x, clut_y));
                    };
                    const __m128i tex = _mm_setr_epi16(texel_at(0), texel_at(1), texel_at(2), texel_at(3), 0, 0, 0, 0);
                    __m128i colour;
                    if (raw) {
                        colour = _mm_andnot_si128(_mm_set1_epi16(int16_t(0x8000)), tex);
                    } else {
                        __m128i m8[3];
                        for (int c = 0; c < 3; ++c)
                            m8[c] = Shaded ? _mm_packs_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(c4[c])),
                                                             zero)
                                           : mod[c];
                        // swr_to5 of texel x colour / 16: with the offset (0
                        // undithered) added, clamped to 0..255, cut to 5 bits.
                        auto component = [&](int c) {
                            const __m128i t5 = _mm_and_si128(_mm_srli_epi16(tex, 5 * c), c5);
                            __m128i v = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(t5, m8[c]), 4), dither4);
                            v = _mm_min_epi16(_mm_max_epi16(v, zero), top16);
                            return _mm_srli_epi16(v, 3);
                        };
                        colour = _mm_or_si128(component(0), _mm_or_si128(_mm_slli_epi16(component(1), 5),
                                                                         _mm_slli_epi16(component(2), 10)));
                    }
                    uint16_t* p = t.pixels + size_t(r.y) * t.width + x;
                    const __m128i back = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
                    const __m128i out =
                        swr_textured_merge8(back, tex, colour, blend_on, blend_mode, mask_check, set_bits);
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), out);
                    continue;
                }
                for (int k = 0; k < n; ++k) {
                    const uint16_t texel = swr_fetch_texel(u4[k] & 0xFF, v4[k] & 0xFF, texpage, clut_x, clut_y);
                    if (texel == 0) continue;
                    const int d = swr_dither_at(Dither, x + k, r.y);
                    if (Shaded)
                        swr_plot_in(t, x + k, r.y, texel, c4[0][k], c4[1][k], c4[2][k], raw, d);
                    else
                        swr_plot_in(t, x + k, r.y, texel, mr, mg, mb, raw, d);
                }
            }
            return;
        }
#endif
        for (; x < r.x_end; ++x) {
            const float s = float(x - r.left) / den;
            float u = lu + s * du, v = lv + s * dv;
            if (Persp) {
                const float w = lw + s * dw;
                if (w > 1e-12f) {
                    u = (lwu + s * dwu) / w;
                    v = (lwv + s * dwv) / w;
                }
            }
            const uint16_t texel = Filtered ? swr_sample_bilinear(texpage, clut_x, clut_y, u + o, v + o)
                                            : swr_fetch_texel(int(u) & 0xFF, int(v) & 0xFF, texpage, clut_x, clut_y);
            if (texel == 0) continue;
            const int d = swr_dither_at(Dither, x, r.y);
            if (Shaded) {
                const int pr = std::clamp(int(lr + s * dr), 0, 255), pg = std::clamp(int(lg + s * dg), 0, 255),
                          pb = std::clamp(int(lb + s * db), 0, 255);
                swr_plot_in(t, x, r.y, texel, pr, pg, pb, raw, d);
            } else {
                swr_plot_in(t, x, r.y, texel, mr, mg, mb, raw, d);
            }
        }
    });
}

void raster_textured(const SwrTarget& t, const int* xs, const int* ys, const int* us, const int* vs,
                     const float (*rgb)[3], bool shaded, int raw, int clut_x, int clut_y, int texpage)
{
    const bool persp = swr.precise_w_active != 0, filtered = swr.filter_effective != 0;
    const bool dither = swr.dither != 0 && !raw;  // raw texels are never dithered
    using Fn = void (*)(const SwrTarget&, const int*, const int*, const int*, const int*, const float (*)[3], int,
                        int, int, int);
#define KX_MODES(D)                                                                                         \
    raster_textured_mode<false, false, false, D>, raster_textured_mode<false, false, true, D>,             \
        raster_textured_mode<false, true, false, D>, raster_textured_mode<false, true, true, D>,           \
        raster_textured_mode<true, false, false, D>, raster_textured_mode<true, false, true, D>,           \
        raster_textured_mode<true, true, false, D>, raster_textured_mode<true, true, true, D>
    static constexpr Fn kModes[16] = {KX_MODES(false), KX_MODES(true)};
#undef KX_MODES
    kModes[(dither ? 8 : 0) | (shaded ? 4 : 0) | (persp ? 2 : 0) | (filtered ? 1 : 0)](t, xs, ys, us, vs, rgb, raw,
                                                                                      clut_x, clut_y, texpage);
}

template <typename Draw>
void for_each_target(const int* xs, const int* ys, Draw draw)
{
    SwrTargetSet set;
    swr_build_targets(set);
    bool stretch = false;
    for (int k = 0; k < set.count; ++k)
        if (set.kind[k] == kSwrWide && !swr.precise_xy_active) stretch = swr_stretch_applies();
    for (int k = 0; k < set.count; ++k) {
        int tx[3], ty[3];
        target_vertices(set.kind[k], xs, ys, tx, ty, stretch);
        draw(set.t[k], tx, ty);
    }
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

void swr_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                           int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage)
{
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    if (!collinear(xs, ys)) {
        if (swr.filter_effective) swr_uv_clamp_box_triangle(xs, ys, us, vs);
        for_each_target(xs, ys, [&](const SwrTarget& t, const int* tx, const int* ty) {
            raster_textured(t, tx, ty, us, vs, nullptr, false, swr.raw_texture, clut_x, clut_y, texpage);
        });
    }
    clear_precise();
}

void swr_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                  uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage, int raw)
{
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    if (!collinear(xs, ys)) {
        const uint32_t cs[3] = {c0, c1, c2};
        float rgb[3][3];
        for (int i = 0; i < 3; ++i) {
            rgb[i][0] = float(cs[i] & 0xFF);
            rgb[i][1] = float((cs[i] >> 8) & 0xFF);
            rgb[i][2] = float((cs[i] >> 16) & 0xFF);
        }
        if (swr.filter_effective) swr_uv_clamp_box_triangle(xs, ys, us, vs);
        for_each_target(xs, ys, [&](const SwrTarget& t, const int* tx, const int* ty) {
            raster_textured(t, tx, ty, us, vs, rgb, true, raw, clut_x, clut_y, texpage);
        });
    }
    clear_precise();
}

// Internal to the software rasteriser's triangle files (swr_triangle.cpp:
// flat and gouraud triangles and the planes' tables; swr_textured_triangle.cpp:
// textured ones): edges and rows, the attribute planes, and the walks over a
// triangle's rows.
//
// Edges are walked in 32.32 fixed point, one multiply-add per edge and row,
// so nothing accumulates along tall triangles. The top-left rule: the left
// end of a span is inclusive, the right end and the bottom row exclusive.
// Colours and texture coordinates are planes over the whole triangle, as the
// console sets up their x and y gradients once from the three vertices and
// steps them from half a unit at the top vertex. Colours take the plane's
// exact value at each pixel rounded to the nearest integer (halves up), so
// both halves of a quad and every row agree on them. Texture coordinates
// step by the console's gradients, cut to 12 fraction bits (toward zero):
// a coordinate running from 0 to 1 across w pixels reaches 1 at the first
// x with (x floor(4096 / w) + 2048) >> 12 >= 1.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "gpu/swr/swr_raster.h"

namespace swr_tri {

constexpr int64_t kOne = int64_t(1) << 32;
constexpr int64_t kEdgeBias = 0xFFFFF800;  // 2^32 - 2048

struct Edge {
    int64_t base;
    int64_t k;
    int y0;
    int x_at(int y) const { return int((base + k * (y - y0)) >> 32); }
};

// Inline in the AVX2 loops that walk triangles, where a call would run
// legacy SSE code with the vector registers' upper halves in use.
[[gnu::always_inline]] inline Edge make_edge(int xa, int ya, int xb, int yb)
{
    Edge e{int64_t(xa) * kOne + kEdgeBias, 0, ya};
    const int64_t dx = xb - xa, dy = yb - ya;
    if (dy != 0) {
        const int64_t bias = dx > 0 ? dy - 1 : dx < 0 ? -(dy - 1) : 0;
        e.k = (dx * kOne + bias) / dy;
    }
    return e;
}

// The rows a triangle covers on a target and its three edges: the first and
// last row inside the clip, the long edge from the top corner to the bottom
// one, and the two short edges meeting at the middle corner. Every row walk
// starts here; false when the triangle covers no row of the target.
struct TriangleEdges {
    int y_first, y_last, y_middle;
    Edge long_edge, top_edge, bottom_edge;
    // The short edge the first row lies on.
    const Edge& first_short() const { return y_first < y_middle ? top_edge : bottom_edge; }
};

[[gnu::always_inline]] inline bool triangle_edges(const SwrTarget& t, const int* xs, const int* ys, int T, int M,
                                                  int B, TriangleEdges& e)
{
    const int yT = ys[T], yM = ys[M], yB = ys[B];
    e.y_first = std::max(yT, t.clip_top);
    e.y_last = std::min(yB - 1, t.clip_bottom);
    if (yT == yB || e.y_first > e.y_last) return false;
    e.y_middle = yM;
    e.long_edge = make_edge(xs[T], yT, xs[B], yB);
    e.top_edge = make_edge(xs[T], yT, xs[M], yM);
    e.bottom_edge = make_edge(xs[M], yM, xs[B], yB);
    return true;
}

// One row of a triangle, as handed to a kind's span routine.
struct Row {
    int y;
    int left, right;      // edge x values, left <= right
    int x_begin, x_end;   // covered pixels [x_begin, x_end), clipped
    float t_long = 0, t_short = 0;
    bool upper;           // y < y of the middle vertex
    bool left_is_long;    // the long edge gave `left`
};

// Sorted vertex order (top, middle, bottom) of three y values.
inline void sort_by_y(const int* ys, int& T, int& M, int& B)
{
    int o[3] = {0, 1, 2};
    if (ys[o[1]] < ys[o[0]]) std::swap(o[0], o[1]);
    if (ys[o[2]] < ys[o[1]]) std::swap(o[1], o[2]);
    if (ys[o[1]] < ys[o[0]]) std::swap(o[0], o[1]);
    T = o[0];
    M = o[1];
    B = o[2];
}

// The rows of a triangle with covered pixels, top to bottom; t_long and
// t_short are set when Weights (for the spans that interpolate down the
// edges).
class TriangleWalk {
public:
    [[gnu::always_inline]] TriangleWalk(const SwrTarget& t, const int* xs, const int* ys, int T, int M, int B)
        : t_(t), yT_(ys[T]), yM_(ys[M]), yB_(ys[B]),
          long_edge_(make_edge(xs[T], yT_, xs[B], yB_)), top_edge_(make_edge(xs[T], yT_, xs[M], yM_)),
          bottom_edge_(make_edge(xs[M], yM_, xs[B], yB_)), d_long_(float(yB_ - yT_)),
          d_tm_(float(yM_ - yT_ == 0 ? 1 : yM_ - yT_)), d_mb_(float(yB_ - yM_ == 0 ? 1 : yB_ - yM_)),
          y_(std::max(yT_, t.clip_top)), y_last_(yT_ == yB_ ? y_ - 1 : std::min(yB_ - 1, t.clip_bottom))
    {
    }

    template <bool Weights>
    __attribute__((always_inline)) bool next(Row& r)
    {
        for (; y_ <= y_last_; ++y_) {
            const int y = y_;
            if (swr_row_skipped(t_, y)) continue;
            r.y = y;
            r.upper = y < yM_;
            const int xl = long_edge_.x_at(y);
            const int xs = r.upper ? top_edge_.x_at(y) : bottom_edge_.x_at(y);
            r.left_is_long = xl <= xs;
            r.left = r.left_is_long ? xl : xs;
            r.right = r.left_is_long ? xs : xl;
            r.x_begin = std::max(r.left, t_.clip_left);
            r.x_end = std::min(r.right, t_.clip_right + 1);
            if (r.x_begin >= r.x_end) continue;
            if (Weights) {
                r.t_long = float(y - yT_) / d_long_;
                r.t_short = r.upper ? float(y - yT_) / d_tm_ : float(y - yM_) / d_mb_;
            }
            ++y_;
            return true;
        }
        return false;
    }

private:
    const SwrTarget& t_;
    int yT_, yM_, yB_;
    Edge long_edge_, top_edge_, bottom_edge_;
    float d_long_, d_tm_, d_mb_;
    int y_, y_last_;
};

template <bool Weights, typename SpanFn>
void walk_triangle(const SwrTarget& t, const int* xs, const int* ys, int T, int M, int B, SpanFn span)
{
    const bool noted = swr_rows_noted(t);
    TriangleWalk walk(t, xs, ys, T, M, B);
    Row r;
    while (walk.next<Weights>(r)) {
        span(r);
        if (noted) vram_dirty_row(r.y);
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

// One attribute as a plane over a triangle: a(x, y) = a0 + (nx (x - x0) +
// ny (y - y0) + half) / den, with (x0, y0) the top vertex, a0 its value and
// half half of den, so that every pixel steps from half a unit and the
// floor of a(x, y) is its value. An exact plane (colours) has den four
// times the triangle's area (positive) and nx, ny den times the gradients;
// a texture coordinate's has den 4096 s on a target scaled by s and the
// console's 12-bit gradients, truncated, in nx and ny. make_planes sets
// every member of the planes it makes.
struct Plane {
    int64_t nx, ny;
    int64_t a0;
    int64_t den, half;
    double inv;           // 1 / den
    int64_t step1, rem1;  // nx / den as a floor and a remainder
};

// Below this divisor the planes' remainders (and two of them added) fit
// 32-bit lanes.
constexpr int64_t kLanesMaxArea = int64_t(1) << 30;
constexpr int kMaxPlanes = 5;

struct PlaneSet {
    int64_t max_den = 2;  // the largest of the planes' divisors
    int x0 = 0, y0 = 0;
    Plane p[kMaxPlanes];  // the first `count` of make_planes
};

// The floor of n / den and its remainder, in doubles: n stays an integer
// under 2^53, so the quotient by the inverse divisor is off by far less
// than one (truncation within one of the floor) and one correction by the
// exact remainder settles it.
inline void floor_div(const Plane& p, int64_t n, int64_t& q, int64_t& r)
{
    const int64_t d = p.den;
    q = int64_t(double(n) * p.inv);
    r = n - q * d;
    const int64_t under = r < 0, over = r >= d;
    q += over - under;
    r += (under - over) * d;
}

// Planes of `count` attributes (a[k] the values at the three vertices) over
// a triangle's vertices on a target scaled by `scale`, from vertex `top`
// (the walk's first). The first `texture` of them are texture coordinates,
// stepped by the console's 12-bit gradients; the others are exact. On a
// scaled target the same planes come out, their gradients divided by the
// scale.
PlaneSet make_planes(const int* xs, const int* ys, const int (*a)[3], int count, int top, int texture, int scale);

// The floor of a plane's value at (x, y) less a0, and its remainder times
// the divisor.
inline void plane_at(const PlaneSet& ps, const Plane& p, int x, int y, int64_t& q, int64_t& r)
{
    floor_div(p, p.nx * (x - ps.x0) + p.ny * (y - ps.y0) + p.half, q, r);
}

// The pixels of a row whose plane values plane_rows works out at a time.
constexpr int kPlaneChunk = 64;

#ifdef __SSE2__
// Eight columns of a plane in 32-bit lanes: floors and remainders, stepped
// eight columns at a time by 8 nx / den as a whole part and a remainder
// (a divisor below kLanesMaxArea keeps both in 32 bits).
struct PlaneLanes {
    __m256i q, r, step, rem;
};

__attribute__((target("avx2"), always_inline)) inline void plane_lanes_next(PlaneLanes& l, __m256i last, __m256i den)
{
    l.r = _mm256_add_epi32(l.r, l.rem);
    const __m256i carry = _mm256_cmpgt_epi32(l.r, last);  // all ones where r >= den
    l.r = _mm256_sub_epi32(l.r, _mm256_and_si256(carry, den));
    l.q = _mm256_sub_epi32(_mm256_add_epi32(l.q, l.step), carry);
}

// floor_div of four values at once.
__attribute__((target("avx2"), always_inline)) inline void floor_div4(__m256d n, __m256d d, __m256d inv, __m128i& q32,
                                                                    __m128i& r32)
{
    const __m256d one = _mm256_set1_pd(1.0);
    __m256d q = _mm256_floor_pd(_mm256_mul_pd(n, inv));
    __m256d r = _mm256_sub_pd(n, _mm256_mul_pd(q, d));
    const __m256d over = _mm256_cmp_pd(r, d, _CMP_GE_OQ), under = _mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_LT_OQ);
    q = _mm256_sub_pd(_mm256_add_pd(q, _mm256_and_pd(over, one)), _mm256_and_pd(under, one));
    r = _mm256_add_pd(_mm256_sub_pd(r, _mm256_and_pd(over, d)), _mm256_and_pd(under, d));
    q32 = _mm256_cvtpd_epi32(q);
    r32 = _mm256_cvtpd_epi32(r);
}

// A triangle's planes row by row without a division: for each plane a
// table of k nx / den (floor and remainder) at every column offset k from
// the left column, and the planes' values at the left column of the
// current row, stepped down a row at a time by ny / den. A pixel's value
// is then the row's value plus its column's entry, carried once. The
// tables lie kPlaneTableStride entries apart, the floors' first and the
// remainders' kMaxPlanes strides on, so a row's loop reaches every table
// from one pointer at fixed offsets.
constexpr int kPlaneTableStride = 4096 + 64;
// The widest triangle the tables hold: a row's sixteen lanes may be read
// from any column offset below the width.
constexpr int kPlaneTableColumns = kPlaneTableStride - 24;

struct PlaneRows {
    const PlaneSet* ps = nullptr;
    int count = 0, x_left = 0, width = 0, stride = 0;
    const int32_t* tq = nullptr;  // [plane * stride + offset]
    const int32_t* tr = nullptr;
    int y = 0;
    bool started = false;
    // Set by make_plane_rows (lanes past `count` zero), not by the
    // constructor: a 128-byte clear per triangle, twice over, showed.
    alignas(32) int32_t vq[8], vr[8];  // at (x_left, y), a0 added
    alignas(32) int32_t yq[8], yr[8];  // ny / den
    alignas(32) int32_t den[8], last[8];  // each plane's divisor and divisor - 1
};

// The tables of the first `count` planes over columns [x_left, x_right),
// at most kPlaneTableColumns of them, made into pr. They live until the
// next call.
__attribute__((target("avx2"))) void make_plane_rows(PlaneRows& pr, const PlaneSet& ps, int count, int x_left,
                                                     int x_right);

// Whether the tables hold the columns [x_begin, x_end).
inline bool plane_rows_cover(const PlaneRows& pr, int x_begin, int x_end)
{
    return x_begin >= pr.x_left && x_end - pr.x_left <= pr.width;
}

// The row values at row y; rows come in increasing order.
__attribute__((target("avx2"), always_inline)) inline void plane_rows_at(PlaneRows& pr, int y)
{
    if (!pr.started || y < pr.y) {
        const PlaneSet& ps = *pr.ps;
        for (int k = 0; k < pr.count; ++k) {
            int64_t q, r;
            plane_at(ps, ps.p[k], pr.x_left, y, q, r);
            pr.vq[k] = int32_t(q + ps.p[k].a0);
            pr.vr[k] = int32_t(r);
        }
        pr.started = true;
        pr.y = y;
    }
    if (pr.y < y) {
        __m256i vq = _mm256_load_si256(reinterpret_cast<const __m256i*>(pr.vq));
        __m256i vr = _mm256_load_si256(reinterpret_cast<const __m256i*>(pr.vr));
        const __m256i yq = _mm256_load_si256(reinterpret_cast<const __m256i*>(pr.yq));
        const __m256i yr = _mm256_load_si256(reinterpret_cast<const __m256i*>(pr.yr));
        const __m256i den = _mm256_load_si256(reinterpret_cast<const __m256i*>(pr.den));
        const __m256i last = _mm256_load_si256(reinterpret_cast<const __m256i*>(pr.last));
        for (; pr.y < y; ++pr.y) {
            vr = _mm256_add_epi32(vr, yr);
            const __m256i carry = _mm256_cmpgt_epi32(vr, last);  // all ones where r >= den
            vr = _mm256_sub_epi32(vr, _mm256_and_si256(carry, den));
            vq = _mm256_sub_epi32(_mm256_add_epi32(vq, yq), carry);
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(pr.vq), vq);
        _mm256_store_si256(reinterpret_cast<__m256i*>(pr.vr), vr);
    }
}

// One plane of the current row: its value at the left column in every
// lane, the limit above which a table remainder carries one into it (den
// - 1 - the row's remainder) and its tables from the row's first column on.
struct RowPlane {
    __m256i q, limit;
    const int32_t *tq, *tr;
};

__attribute__((target("avx2"), always_inline)) inline RowPlane row_plane(const PlaneRows& pr, int k, int x)
{
    const size_t at = size_t(k) * size_t(pr.stride) + size_t(x - pr.x_left);
    return {_mm256_set1_epi32(pr.vq[k]), _mm256_set1_epi32(pr.last[k] - pr.vr[k]), pr.tq + at, pr.tr + at};
}

// The values of eight pixels from the row's i-th.
__attribute__((target("avx2"), always_inline)) inline __m256i row_plane_values(const RowPlane& p, int i)
{
    const __m256i q = _mm256_add_epi32(p.q, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.tq + i)));
    const __m256i carry = _mm256_cmpgt_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.tr + i)), p.limit);
    return _mm256_sub_epi32(q, carry);
}

// The rows of a triangle as the AVX2 loops walk them: TriangleWalk's rows,
// clip and interlace rule, with each edge's x stepped by one add a row (the
// sums Edge::x_at forms, so the same x) and the planes' values at the
// tables' left column stepped down every row in lanes as plane_rows_at
// steps them. All of it stays in locals across the loop, where a walk and
// tables reached by reference would be read back from memory every row.
// row(y, x_begin, x_end, q, limits) is called for each row with covered
// pixels, q holding the planes' values at (x_left, y) and limits their
// divisors less one less their remainders, lane by lane (row_plane_lanes).
template <typename RowFn>
__attribute__((target("avx2"), always_inline)) inline void walk_plane_rows(const SwrTarget& t, const int* xs,
                                                                          const int* ys, int T, int M, int B,
                                                                          const PlaneRows& pr, RowFn row)
{
    TriangleEdges e;
    if (!triangle_edges(t, xs, ys, T, M, B, e)) return;
    int y = e.y_first;
    const int y_last = e.y_last, yM = e.y_middle;
    const Edge &long_edge = e.long_edge, &bottom_edge = e.bottom_edge, &first_short = e.first_short();
    int64_t x_long = long_edge.base + long_edge.k * (y - long_edge.y0);
    int64_t x_short = first_short.base + first_short.k * (y - first_short.y0), k_short = first_short.k;
    const int clip_left = t.clip_left, clip_end = t.clip_right + 1, skip = swr.interlace_skip, scale = t.scale;
    const PlaneSet& ps = *pr.ps;
    alignas(32) int32_t q0[8] = {}, r0[8] = {};
    for (int k = 0; k < pr.count; ++k) {
        int64_t q, r;
        plane_at(ps, ps.p[k], pr.x_left, y, q, r);
        q0[k] = int32_t(q + ps.p[k].a0);
        r0[k] = int32_t(r);
    }
    __m256i q = _mm256_load_si256(reinterpret_cast<const __m256i*>(q0));
    __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(r0));
    const __m256i yq = _mm256_load_si256(reinterpret_cast<const __m256i*>(pr.yq));
    const __m256i yr = _mm256_load_si256(reinterpret_cast<const __m256i*>(pr.yr));
    const __m256i den = _mm256_load_si256(reinterpret_cast<const __m256i*>(pr.den));
    const __m256i last = _mm256_load_si256(reinterpret_cast<const __m256i*>(pr.last));
    for (;;) {
        if (skip < 0 || ((y / scale) & 1) != skip) {
            const int a = int(x_long >> 32), b = int(x_short >> 32);
            const int x_begin = std::max(std::min(a, b), clip_left), x_end = std::min(std::max(a, b), clip_end);
            if (x_begin < x_end) row(y, x_begin, x_end, q, _mm256_sub_epi32(last, r));
        }
        if (y == y_last) break;
        ++y;
        x_long += long_edge.k;
        if (y == yM) {
            x_short = bottom_edge.base;
            k_short = bottom_edge.k;
        } else {
            x_short += k_short;
        }
        r = _mm256_add_epi32(r, yr);
        const __m256i carry = _mm256_cmpgt_epi32(r, last);  // all ones where r >= den
        r = _mm256_sub_epi32(r, _mm256_and_si256(carry, den));
        q = _mm256_sub_epi32(_mm256_add_epi32(q, yq), carry);
    }
}

// The rows of a triangle as walk_plane_rows walks them, without planes:
// row(y, x_begin, x_end) for each row with covered pixels.
template <typename RowFn>
__attribute__((target("avx2"), always_inline)) inline void walk_edge_rows(const SwrTarget& t, const int* xs,
                                                                         const int* ys, int T, int M, int B,
                                                                         RowFn row)
{
    TriangleEdges e;
    if (!triangle_edges(t, xs, ys, T, M, B, e)) return;
    int y = e.y_first;
    const int y_last = e.y_last, yM = e.y_middle;
    const Edge &long_edge = e.long_edge, &bottom_edge = e.bottom_edge, &first_short = e.first_short();
    int64_t x_long = long_edge.base + long_edge.k * (y - long_edge.y0);
    int64_t x_short = first_short.base + first_short.k * (y - first_short.y0), k_short = first_short.k;
    const int clip_left = t.clip_left, clip_end = t.clip_right + 1, skip = swr.interlace_skip, scale = t.scale;
    for (;;) {
        if (skip < 0 || ((y / scale) & 1) != skip) {
            const int a = int(x_long >> 32), b = int(x_short >> 32);
            const int x_begin = std::max(std::min(a, b), clip_left), x_end = std::min(std::max(a, b), clip_end);
            if (x_begin < x_end) row(y, x_begin, x_end);
        }
        if (y == y_last) break;
        ++y;
        x_long += long_edge.k;
        if (y == yM) {
            x_short = bottom_edge.base;
            k_short = bottom_edge.k;
        } else {
            x_short += k_short;
        }
    }
}

// Where a triangle's tables lie, copied out of PlaneRows for the AVX2 loops:
// a local no call or store can change, so it is not read back every row.
struct PlaneTables {
    const int32_t* tq;
    int x_left, width;
};

inline PlaneTables plane_tables(const PlaneRows& pr) { return {pr.tq, pr.x_left, pr.width}; }

// Whether the tables hold the columns [x_begin, x_end).
inline bool plane_tables_cover(const PlaneTables& tb, int x_begin, int x_end)
{
    return x_begin >= tb.x_left && x_end - tb.x_left <= tb.width;
}

// Lane K of v in every lane.
template <int K>
__attribute__((target("avx2"), always_inline)) inline __m256i lane_broadcast(__m256i v)
{
    const __m128i half = K < 4 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
    return _mm256_broadcastd_epi32(K % 4 == 0 ? half : _mm_shuffle_epi32(half, (K % 4) * 0x55));
}

// Plane K of a row that walk_plane_rows hands over, from column x_left + at.
template <int K>
__attribute__((target("avx2"), always_inline)) inline RowPlane row_plane_lanes(const PlaneTables& tb, size_t at,
                                                                             __m256i q, __m256i limits)
{
    const int32_t* const from = tb.tq + at;
    return {lane_broadcast<K>(q), lane_broadcast<K>(limits), from + K * kPlaneTableStride,
            from + (kMaxPlanes + K) * kPlaneTableStride};
}

// Leaves a row's values from walk_plane_rows in the tables' record, as
// plane_rows_at would have left them at row y, for the rows drawn through
// textured_row.
__attribute__((target("avx2"), always_inline)) inline void plane_rows_hold(PlaneRows& pr, int y, __m256i q,
                                                                         __m256i limits)
{
    _mm256_store_si256(reinterpret_cast<__m256i*>(pr.vq), q);
    _mm256_store_si256(reinterpret_cast<__m256i*>(pr.vr),
                       _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(pr.last)), limits));
    pr.y = y;
    pr.started = true;
}

#endif

// Whether a triangle's rows go through PlaneRows, its columns [left, right)
// (triangle_columns).
inline bool plane_rows_apply(const PlaneSet& ps, int left, int right)
{
#ifdef __SSE2__
    return swr_avx2 && ps.max_den < kLanesMaxArea && right - left <= kPlaneTableColumns;
#else
    (void)ps;
    (void)left;
    (void)right;
    return false;
#endif
}

// The columns a triangle's rows can cover on a target, with a column to
// spare on each side for the edges' rounding.
inline void triangle_columns(const SwrTarget& t, const int* xs, int& left, int& right)
{
    left = std::max(std::min({xs[0], xs[1], xs[2]}) - 1, t.clip_left);
    right = std::min(std::max({xs[0], xs[1], xs[2]}) + 2, t.clip_right + 1);
}

// The first `count` planes' values at `n` (at most kPlaneChunk) pixels of
// row y from column x; pr is null unless plane_rows_apply.
void plane_rows(const PlaneSet& ps, PlaneRows* pr, int count, int x, int y, int n, int32_t (*out)[kPlaneChunk]);

// Vertex positions of the triangle on one target.
void target_vertices(int kind, const int* xs, const int* ys, int* tx, int* ty, bool stretch);

inline bool collinear(const int* xs, const int* ys)
{
    return int64_t(xs[1] - xs[0]) * (ys[2] - ys[0]) == int64_t(xs[2] - xs[0]) * (ys[1] - ys[0]);
}

inline void clear_precise()
{
    swr.precise_xy_active = 0;
    swr.precise_w_active = 0;
}

// Draws a triangle on each of the primitive's targets.
template <typename Draw>
void for_each_target(const int* xs, const int* ys, Draw draw)
{
    // VRAM alone (no scaled shadow, no wide surface): its vertices are the
    // primitive's, whatever precise positions came with them.
    if (!swr.shadow && !swr.wide_current) {
        draw(swr_native_target(), xs, ys);
        return;
    }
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

}  // namespace swr_tri

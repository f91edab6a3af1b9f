// Software rasteriser: flat, gouraud, textured and shaded-textured triangles.
// Edges are walked in 32.32 fixed point, one multiply-add per edge and row,
// so nothing accumulates along tall triangles. The top-left rule: the left
// end of a span is inclusive, the right end and the bottom row exclusive.
// Colours and texture coordinates are planes over the whole triangle, as the
// console sets up their x and y gradients once from the three vertices and
// steps them from half a unit: each pixel takes the plane's exact value at
// its position rounded to the nearest integer (halves up), so both halves of
// a quad and every row agree on them, and a coordinate running from one
// texel to the next reaches the second halfway across.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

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
// ny (y - y0) + half) / area, with (x0, y0) the first vertex, area four
// times the triangle's area (positive) and half half of it, so the floor of
// a(x, y) is the exact value rounded to nearest; nx and ny are the area
// times the gradients. make_planes sets every member of the planes it makes.
struct Plane {
    int64_t nx, ny;
    int64_t a0;
    int64_t step1, rem1;  // nx / area as a floor and a remainder
};

// Below this doubled area the planes' remainders (and two of them added)
// fit 32-bit lanes.
constexpr int64_t kLanesMaxArea = int64_t(1) << 30;
constexpr int kMaxPlanes = 5;

struct PlaneSet {
    int64_t area = 2;  // 2 for a degenerate triangle, whose planes are flat
    int64_t half = 1;  // area / 2: the half unit every value starts from
    double inv_area = 1.0;
    int x0 = 0, y0 = 0;
    Plane p[kMaxPlanes];  // the first `count` of make_planes
};

// The floor of n / area and its remainder, in doubles: n stays an integer
// under 2^53, so the quotient by the inverse area is off by far less than
// one (truncation within one of the floor) and one correction by the exact
// remainder settles it.
inline void floor_div(const PlaneSet& ps, int64_t n, int64_t& q, int64_t& r)
{
    const int64_t d = ps.area;
    q = int64_t(double(n) * ps.inv_area);
    r = n - q * d;
    const int64_t under = r < 0, over = r >= d;
    q += over - under;
    r += (under - over) * d;
}

// Planes of `count` attributes (a[k] the values at the three vertices) over
// a triangle's vertices on one target. On a target scaled by s the same
// planes come out, their gradients divided by s.
PlaneSet make_planes(const int* xs, const int* ys, const int (*a)[3], int count)
{
    PlaneSet ps;
    ps.x0 = xs[0];
    ps.y0 = ys[0];
    const int64_t dx1 = xs[1] - xs[0], dy1 = ys[1] - ys[0], dx2 = xs[2] - xs[0], dy2 = ys[2] - ys[0];
    const int64_t area = dx1 * dy2 - dx2 * dy1;
    if (area != 0) ps.area = 2 * (area < 0 ? -area : area);
    ps.half = ps.area / 2;
    ps.inv_area = 1.0 / double(ps.area);
    const int64_t sign = area < 0 ? -2 : 2;
    for (int k = 0; k < count; ++k) {
        Plane& p = ps.p[k];
        p.a0 = a[k][0];
        const int64_t da1 = a[k][1] - a[k][0], da2 = a[k][2] - a[k][0];
        // A degenerate triangle's planes are flat.
        p.nx = area == 0 ? 0 : sign * (da1 * dy2 - da2 * dy1);
        p.ny = area == 0 ? 0 : sign * (da2 * dx1 - da1 * dx2);
        floor_div(ps, p.nx, p.step1, p.rem1);
    }
    return ps;
}

// The floor of a plane's value at (x, y) less a0, and its remainder times
// the area.
inline void plane_at(const PlaneSet& ps, const Plane& p, int x, int y, int64_t& q, int64_t& r)
{
    floor_div(ps, p.nx * (x - ps.x0) + p.ny * (y - ps.y0) + ps.half, q, r);
}

// The floor of a plane's value at `count` pixels of row y from column x (at
// most kPlaneChunk).
constexpr int kPlaneChunk = 64;

void plane_row_scalar(const PlaneSet& ps, const Plane& p, int x, int y, int count, int32_t* out)
{
    const int64_t d = ps.area;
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
// Eight columns of a plane in 32-bit lanes: floors and remainders, stepped
// eight columns at a time by 8 nx / area as a whole part and a remainder
// (the area below kLanesMaxArea keeps both in 32 bits).
struct PlaneLanes {
    __m256i q, r, step, rem;
};

__attribute__((target("avx2"), always_inline)) inline void plane_lanes_next(PlaneLanes& l, __m256i last, __m256i den)
{
    l.r = _mm256_add_epi32(l.r, l.rem);
    const __m256i carry = _mm256_cmpgt_epi32(l.r, last);  // all ones where r >= area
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
// table of k nx / area (floor and remainder) at every column offset k from
// the left column, and the planes' values at the left column of the
// current row, stepped down a row at a time by ny / area. A pixel's value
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
    alignas(32) int32_t yq[8], yr[8];  // ny / area
};

// The tables of the first `count` planes over columns [x_left, x_right),
// at most kPlaneTableColumns of them, made into pr. They live until the
// next call.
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
    const __m256i den = _mm256_set1_epi32(int32_t(ps.area)), last = _mm256_set1_epi32(int32_t(ps.area - 1));
    const __m256d d = _mm256_set1_pd(double(ps.area)), inv = _mm256_set1_pd(ps.inv_area);
    for (int k = 0; k < count; ++k) {
        const Plane& p = ps.p[k];
        // Columns 0-7 as floor_div makes them, four at a time (i nx is an
        // exact integer in a double), then eight columns a step.
        const __m256d nx = _mm256_set1_pd(double(p.nx));
        __m128i q_lo, r_lo, q_hi, r_hi;
        floor_div4(_mm256_mul_pd(_mm256_setr_pd(0, 1, 2, 3), nx), d, inv, q_lo, r_lo);
        floor_div4(_mm256_mul_pd(_mm256_setr_pd(4, 5, 6, 7), nx), d, inv, q_hi, r_hi);
        int64_t step8, rem8;
        floor_div(ps, 8 * p.nx, step8, rem8);
        PlaneLanes l{_mm256_set_m128i(q_hi, q_lo), _mm256_set_m128i(r_hi, r_lo), _mm256_set1_epi32(int32_t(step8)),
                     _mm256_set1_epi32(int32_t(rem8))};
        int32_t* q = tq + size_t(k) * size_t(pr.stride);
        int32_t* r = tr + size_t(k) * size_t(pr.stride);
        for (int i = 0; i < columns; i += 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + i), l.q);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + i), l.r);
            plane_lanes_next(l, last, den);
        }
        int64_t yq, yr;
        floor_div(ps, p.ny, yq, yr);
        pr.yq[k] = int32_t(yq);
        pr.yr[k] = int32_t(yr);
    }
    pr.tq = tq;
    pr.tr = tr;
}

// Whether the tables hold the columns [x_begin, x_end).
inline bool plane_rows_cover(const PlaneRows& pr, int x_begin, int x_end)
{
    return x_begin >= pr.x_left && x_end - pr.x_left <= pr.width;
}

// The row values at row y; rows come in increasing order.
__attribute__((target("avx2"), always_inline)) inline void plane_rows_at(PlaneRows& pr, int y, __m256i last,
                                                                       __m256i den)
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
        for (; pr.y < y; ++pr.y) {
            vr = _mm256_add_epi32(vr, yr);
            const __m256i carry = _mm256_cmpgt_epi32(vr, last);  // all ones where r >= area
            vr = _mm256_sub_epi32(vr, _mm256_and_si256(carry, den));
            vq = _mm256_sub_epi32(_mm256_add_epi32(vq, yq), carry);
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(pr.vq), vq);
        _mm256_store_si256(reinterpret_cast<__m256i*>(pr.vr), vr);
    }
}

// One plane of the current row: its value at the left column in every
// lane, the limit above which a table remainder carries one into it (area
// - 1 - the row's remainder) and its tables from the row's first column on.
struct RowPlane {
    __m256i q, limit;
    const int32_t *tq, *tr;
};

__attribute__((target("avx2"), always_inline)) inline RowPlane row_plane(const PlaneRows& pr, int k, int x)
{
    const size_t at = size_t(k) * size_t(pr.stride) + size_t(x - pr.x_left);
    return {_mm256_set1_epi32(pr.vq[k]), _mm256_set1_epi32(int32_t(pr.ps->area - 1) - pr.vr[k]), pr.tq + at,
            pr.tr + at};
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
// pixels, q holding the planes' values at (x_left, y) and limits the area
// less one less their remainders, lane by lane (row_plane_lanes).
template <typename RowFn>
__attribute__((target("avx2"), always_inline)) inline void walk_plane_rows(const SwrTarget& t, const int* xs,
                                                                          const int* ys, int T, int M, int B,
                                                                          const PlaneRows& pr, RowFn row)
{
    const int yT = ys[T], yM = ys[M], yB = ys[B];
    int y = std::max(yT, t.clip_top);
    const int y_last = std::min(yB - 1, t.clip_bottom);
    if (yT == yB || y > y_last) return;
    const Edge long_edge = make_edge(xs[T], yT, xs[B], yB), top_edge = make_edge(xs[T], yT, xs[M], yM),
               bottom_edge = make_edge(xs[M], yM, xs[B], yB);
    const Edge& first_short = y < yM ? top_edge : bottom_edge;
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
    const __m256i den = _mm256_set1_epi32(int32_t(ps.area)), last = _mm256_set1_epi32(int32_t(ps.area - 1));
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
        const __m256i carry = _mm256_cmpgt_epi32(r, last);  // all ones where r >= area
        r = _mm256_sub_epi32(r, _mm256_and_si256(carry, den));
        q = _mm256_sub_epi32(_mm256_add_epi32(q, yq), carry);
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
                       _mm256_sub_epi32(_mm256_set1_epi32(int32_t(pr.ps->area - 1)), limits));
    pr.y = y;
    pr.started = true;
}

// The planes' values at `n` pixels of row y from column x, in whole groups
// of eight (out[k] holds kPlaneChunk values, a multiple of eight, and the
// values past n are never read); the tables cover the columns.
__attribute__((target("avx2"))) void plane_rows_avx2(PlaneRows& pr, int x, int y, int n, int32_t (*out)[kPlaneChunk])
{
    const __m256i den = _mm256_set1_epi32(int32_t(pr.ps->area)), last = _mm256_set1_epi32(int32_t(pr.ps->area - 1));
    plane_rows_at(pr, y, last, den);
    for (int k = 0; k < pr.count; ++k) {
        const RowPlane p = row_plane(pr, k, x);
        for (int i = 0; i < n; i += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[k] + i), row_plane_values(p, i));
    }
}
#endif

// Whether a triangle's rows go through PlaneRows, its columns [left, right)
// (triangle_columns).
bool plane_rows_apply(const PlaneSet& ps, int left, int right)
{
#ifdef __SSE2__
    return swr_avx2 && ps.area < kLanesMaxArea && right - left <= kPlaneTableColumns;
#else
    (void)ps;
    (void)left;
    (void)right;
    return false;
#endif
}

// The columns a triangle's rows can cover on a target, with a column to
// spare on each side for the edges' rounding.
void triangle_columns(const SwrTarget& t, const int* xs, int& left, int& right)
{
    left = std::max(std::min({xs[0], xs[1], xs[2]}) - 1, t.clip_left);
    right = std::min(std::max({xs[0], xs[1], xs[2]}) + 2, t.clip_right + 1);
}

// The first `count` planes' values at `n` (at most kPlaneChunk) pixels of
// row y from column x; pr is null unless plane_rows_apply.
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

// A gouraud row eight pixels at a time from the planes' tables (c, from
// the row's first column), the pixels written as they come.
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
        // Where the target's row has room for the last group's eight, one
        // loop, the last group merged with the pixels behind by a mask.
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
    for (int i = 0; i < n; i += 8) {
        alignas(16) uint16_t colours[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(colours), gouraud_pixels8<Dither>(c, i, d));
        for (int k = 0; k < std::min(n - i, 8); ++k) swr_write_untextured_in(t, r.x_begin + i + k, r.y, colours[k]);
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
// The rows of a gouraud triangle from the planes' tables, the walk and the
// rows in one AVX2 loop (raster_gouraud_avx2 and _evex).
template <bool Dither>
__attribute__((target("avx2"), always_inline)) inline void gouraud_rows(const SwrTarget& target, const int* xs,
                                                                       const int* ys, int T, int M, int B,
                                                                       const PlaneSet& ps, PlaneRows& pr)
{
    // Copied, as the tables are (PlaneTables).
    const SwrTarget t = target;
    const bool plain = !swr.mask_check && !swr.blend_enabled && !swr.mask_set;
    const bool noted = swr_rows_noted(t);
    const PlaneTables tb = plane_tables(pr);
    walk_plane_rows(t, xs, ys, T, M, B, pr, [&](int y, int x_begin, int x_end, __m256i q, __m256i limits)
                                                   __attribute__((target("avx2"), always_inline)) {
        if (plane_tables_cover(tb, x_begin, x_end)) {
            Row r;
            r.y = y;
            r.x_begin = x_begin;
            r.x_end = x_end;
            const size_t at = size_t(x_begin - tb.x_left);
            const RowPlane c[3] = {row_plane_lanes<0>(tb, at, q, limits), row_plane_lanes<1>(tb, at, q, limits),
                                   row_plane_lanes<2>(tb, at, q, limits)};
            gouraud_row_avx2<Dither>(t, r, c, plain);
        } else {
            gouraud_row_apart<Dither>(t, ps, y, x_begin, x_end);
        }
        if (noted) vram_dirty_row(y);
    });
}

template <bool Dither>
__attribute__((target("avx2"))) void raster_gouraud_avx2(const SwrTarget& t, const int* xs, const int* ys, int T,
                                                         int M, int B, const PlaneSet& ps, PlaneRows& pr)
{
    gouraud_rows<Dither>(t, xs, ys, T, M, B, ps, pr);
}

template <bool Dither>
__attribute__((target(KX_SWR_EVEX))) void raster_gouraud_evex(const SwrTarget& t, const int* xs, const int* ys, int T,
                                                              int M, int B, const PlaneSet& ps, PlaneRows& pr)
{
    gouraud_rows<Dither>(t, xs, ys, T, M, B, ps, pr);
}
#endif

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
    const PlaneSet ps = make_planes(xs, ys, comp, 3);
#ifdef __SSE2__
    int left, right;
    triangle_columns(t, xs, left, right);
    if (plane_rows_apply(ps, left, right)) {
        PlaneRows pr;
        make_plane_rows(pr, ps, 3, left, right);
        using Fn = void (*)(const SwrTarget&, const int*, const int*, int, int, int, const PlaneSet&, PlaneRows&);
        static constexpr Fn kRows[2][2] = {{raster_gouraud_avx2<false>, raster_gouraud_avx2<true>},
                                           {raster_gouraud_evex<false>, raster_gouraud_evex<true>}};
        kRows[swr_evex][swr.dither != 0](t, xs, ys, T, M, B, ps, pr);
        return;
    }
#endif
    if (swr.dither != 0)
        walk_triangle<false>(t, xs, ys, T, M, B, [&](const Row& r) { gouraud_row<true>(t, r, ps); });
    else
        walk_triangle<false>(t, xs, ys, T, M, B, [&](const Row& r) { gouraud_row<false>(t, r, ps); });
}

// Whether VRAM columns [x_begin, x_end) of rows y_top .. y_bottom hold
// texels of the page or entries of its CLUT (columns wrap at 1024, rows at
// 512).
bool box_on_texture(int x_begin, int x_end, int y_top, int y_bottom, int texpage, int clut_x, int clut_y)
{
    // Whether [a, a + len) meets [start, start + width) on a circle of m.
    auto overlap = [](int a, int len, int start, int width, int m) {
        return ((a - start) & (m - 1)) < width || ((start - a) & (m - 1)) < len;
    };
    const int depth = swr_texpage_depth(texpage);
    const int columns = x_end - x_begin, rows = y_bottom - y_top + 1;
    const int page_rows = (texpage & 0x10) ? 256 : 0;
    if (overlap(y_top, rows, page_rows, 256, 512) && overlap(x_begin, columns, (texpage & 0xF) * 64, 64 << depth, 1024))
        return true;
    return depth != 2 && overlap(y_top, rows, clut_y & 0x1FF, 1, 512) &&
           overlap(x_begin, columns, clut_x & 0x3FF, depth == 1 ? 256 : 16, 1024);
}

bool row_on_texture(const Row& r, int texpage, int clut_x, int clut_y)
{
    return box_on_texture(r.x_begin, r.x_end, r.y, r.y, texpage, clut_x, clut_y);
}

// What every row of a plane-stepped textured triangle shares.
struct TexturedTriangle {
    const PlaneSet* ps;
    PlaneRows* pr;  // null unless plane_rows_apply
    int raw, clut_x, clut_y, texpage;
    int mr, mg, mb;  // modulation colour when not shaded
};

// One row of a plane-stepped textured triangle, the planes taken kPlaneChunk
// pixels at a time (from the tables where they apply). Plain (Shaded =
// false) takes the modulation colour of SwrState. Depth is the page's texel
// depth (swr_texpage_depth of texpage).
template <bool Shaded, bool Dither, int Depth>
void textured_row(const SwrTarget& t, const Row& r, const TexturedTriangle& tt)
{
    const int texpage = tt.texpage, clut_x = tt.clut_x, raw = tt.raw;
    const int mr = tt.mr, mg = tt.mg, mb = tt.mb;
    alignas(32) int32_t vals[kMaxPlanes][kPlaneChunk];
#ifdef __SSE2__
    const bool blend_on = swr.blend_enabled != 0, mask_check = swr.mask_check != 0;
    const uint32_t blend_mode = swr.blend_mode;
    // With the mask bit set on every write, the texel's own bit 15 adds nothing.
    const uint16_t set_bits = swr.mask_set ? 0x8000 : 0;
    const __m128i zero = _mm_setzero_si128(), c5 = _mm_set1_epi16(0x1F), top16 = _mm_set1_epi16(255);
    const __m128i mod[3] = {_mm_set1_epi16(int16_t(mr)), _mm_set1_epi16(int16_t(mg)), _mm_set1_epi16(int16_t(mb))};
    // Whole groups of four read their texels before they write: not on
    // a VRAM row of the texture page or its CLUT, where a pixel drawn
    // could be a texel read after it.
    const bool whole_groups = t.pixels != swr.vram || !row_on_texture(r, texpage, clut_x, tt.clut_y);
#endif
    for (int x = r.x_begin; x < r.x_end; x += kPlaneChunk) {
        const int n = std::min(kPlaneChunk, r.x_end - x);
        plane_rows(*tt.ps, tt.pr, Shaded ? 5 : 2, x, r.y, n, vals);
        int i = 0;
#ifdef __SSE2__
        // Four pixels at a time: their texels, modulation, dither (the
        // chunk starts at x, so the offsets repeat from x & 3), blend and
        // mask, with the rounding of swr_plot_in.
        const __m128i dither4 = _mm_setr_epi16(int16_t(swr_dither_at(Dither, x, r.y)),
                                               int16_t(swr_dither_at(Dither, x + 1, r.y)),
                                               int16_t(swr_dither_at(Dither, x + 2, r.y)),
                                               int16_t(swr_dither_at(Dither, x + 3, r.y)), 0, 0, 0, 0);
        for (; whole_groups && i + 4 <= n; i += 4) {
            auto texel_at = [&](int k) {
                return int16_t(swr_fetch_texel_of_depth<Depth>(vals[0][i + k] & 0xFF, vals[1][i + k] & 0xFF,
                                                               texpage, clut_x));
            };
            const __m128i tex = _mm_setr_epi16(texel_at(0), texel_at(1), texel_at(2), texel_at(3), 0, 0, 0, 0);
            __m128i colour;
            if (raw) {
                colour = _mm_andnot_si128(_mm_set1_epi16(int16_t(0x8000)), tex);
            } else {
                __m128i m8[3];
                for (int c = 0; c < 3; ++c) {
                    if (Shaded) {
                        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vals[2 + c] + i));
                        // The saturating pack keeps what the clamp to 0..255 makes of any value.
                        m8[c] = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(v, zero), zero), top16);
                    } else {
                        m8[c] = mod[c];
                    }
                }
                // swr_to5 of texel x colour / 16: with the offset (0
                // undithered) added, clamped to 0..255, cut to 5 bits.
                auto component = [&](int c) {
                    const __m128i t5 = _mm_and_si128(_mm_srli_epi16(tex, 5 * c), c5);
                    __m128i v = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(t5, m8[c]), 4), dither4);
                    v = _mm_min_epi16(_mm_max_epi16(v, zero), top16);
                    return _mm_srli_epi16(v, 3);
                };
                colour = _mm_or_si128(component(0),
                                      _mm_or_si128(_mm_slli_epi16(component(1), 5), _mm_slli_epi16(component(2), 10)));
            }
            uint16_t* p = t.pixels + size_t(r.y) * t.width + x + i;
            const __m128i back = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p),
                             swr_textured_merge8(back, tex, colour, blend_on, blend_mode, mask_check, set_bits));
        }
#endif
        for (; i < n; ++i) {
            const uint16_t texel =
                swr_fetch_texel_of_depth<Depth>(vals[0][i] & 0xFF, vals[1][i] & 0xFF, texpage, clut_x);
            if (texel == 0) continue;
            const int d = swr_dither_at(Dither, x + i, r.y);
            if (Shaded)
                swr_plot_in(t, x + i, r.y, texel, std::clamp(vals[2][i], 0, 255), std::clamp(vals[3][i], 0, 255),
                            std::clamp(vals[4][i], 0, 255), raw, d);
            else
                swr_plot_in(t, x + i, r.y, texel, mr, mg, mb, raw, d);
        }
    }
}

#ifdef __SSE2__
// How the 256-bit rows colour their texels: the texel as it is (a raw
// texture, or a modulation colour of 128 undithered, which leaves each
// 5-bit component unchanged), modulated by one colour, or by the colour
// planes.
enum TexColour { kTexPlain, kTexFlat, kTexShaded };

// A textured triangle's page as the 256-bit rows read it, in 32-bit lanes:
// the texture window with the cut to 0..255 (u = (u & and) | or), the
// page's first column, for v its first row or'ed in (row 0 or 256: the
// window's v, below 256, never carries into it), and the CLUT (4-bit pages:
// its sixteen entries' low and high bytes, for byte shuffles).
struct PageLanes {
    __m256i and_u, or_u, and_v, or_v_row, base_x;
    __m256i low10, low16;  // 0x3FF and 0xFFFF
    __m256i clut_lo, clut_hi;
    const uint16_t* vram;
    int clut_x;
};

template <int Depth>
__attribute__((target("avx2"))) PageLanes page_lanes(int texpage, int clut_x)
{
    PageLanes pl;
    pl.and_u = _mm256_set1_epi32(0xFF & ~(swr.tw_mask_x * 8));
    pl.or_u = _mm256_set1_epi32((swr.tw_offset_x & swr.tw_mask_x) * 8);
    pl.and_v = _mm256_set1_epi32(0xFF & ~(swr.tw_mask_y * 8));
    pl.or_v_row = _mm256_set1_epi32((swr.tw_offset_y & swr.tw_mask_y) * 8 | ((texpage & 0x10) ? 256 : 0));
    pl.base_x = _mm256_set1_epi32((texpage & 0xF) * 64);
    pl.low10 = _mm256_set1_epi32(0x3FF);
    pl.low16 = _mm256_set1_epi32(0xFFFF);
    pl.vram = swr.vram;
    pl.clut_x = clut_x;
    // Only 4-bit pages shuffle their texels through the CLUT in lanes.
    if constexpr (Depth != 0) {
        pl.clut_lo = pl.clut_hi = _mm256_setzero_si256();
        return pl;
    }
    alignas(16) uint8_t lo[16], hi[16];
    for (int i = 0; i < 16; ++i) {
        const uint16_t e = swr_clut_row[(clut_x + i) & 0x3FF];
        lo[i] = uint8_t(e);
        hi[i] = uint8_t(e >> 8);
    }
    pl.clut_lo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lo)));
    pl.clut_hi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(hi)));
    return pl;
}

// Whether a texel read of the page can land on the last word of VRAM (the
// page starts at row 256 and its columns reach 1023). page_texels8 reads
// VRAM 32 bits at a time, and the upper half of that word would lie past
// the buffer.
bool page_reaches_last_word(int texpage)
{
    const int depth = swr_texpage_depth(texpage);
    return (texpage & 0x10) && (texpage & 0xF) * 64 + (255 >> (2 - depth)) >= 1023;
}

// The texels of eight pixels at texture coordinates u, v (any integers,
// cut to 0..255 here), as swr_fetch_texel_of_depth reads them, one to a
// 32-bit lane with the upper half clear; the page does not reach the last
// word of VRAM (page_reaches_last_word).
// The first word (row * 1024) of the VRAM rows holding texels at v.
__attribute__((target("avx2"), always_inline)) inline __m256i page_rows8(const PageLanes& pl, __m256i v)
{
    return _mm256_slli_epi32(_mm256_or_si256(_mm256_and_si256(v, pl.and_v), pl.or_v_row), 10);
}

// The VRAM word index (row * 1024 + column) holding each of eight texels
// at u and v (with FlatV, at u on the rows of page_rows8); u is left cut to
// the window.
template <int Depth, bool FlatV>
__attribute__((target("avx2"), always_inline)) inline __m256i page_words8(const PageLanes& pl, __m256i& u,
                                                                        __m256i v_or_rows)
{
    u = _mm256_or_si256(_mm256_and_si256(u, pl.and_u), pl.or_u);
    const __m256i row = FlatV ? v_or_rows : page_rows8(pl, v_or_rows);
    const __m256i column = _mm256_and_si256(_mm256_add_epi32(_mm256_srli_epi32(u, 2 - Depth), pl.base_x), pl.low10);
    return _mm256_or_si256(row, column);
}

template <int Depth, bool FlatV = false>
__attribute__((target("avx2"), always_inline)) inline __m256i page_texels8(const PageLanes& pl, __m256i u,
                                                                         __m256i v_or_rows)
{
    const __m256i low10 = pl.low10;
    const __m256i at = page_words8<Depth, FlatV>(pl, u, v_or_rows);
    const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(pl.vram), at, 2);
    const __m256i low16 = pl.low16;
    if constexpr (Depth == 2) {
        return _mm256_and_si256(words, low16);
    } else if constexpr (Depth == 1) {
        const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(u, _mm256_set1_epi32(1)), 3);
        const __m256i index = _mm256_and_si256(_mm256_srlv_epi32(words, shift), _mm256_set1_epi32(0xFF));
        // swr_clut_row has a spare entry past its last, so the 32-bit read
        // of entry 1023 stays inside it.
        const __m256i entry = _mm256_and_si256(_mm256_add_epi32(index, _mm256_set1_epi32(pl.clut_x)), low10);
        return _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(swr_clut_row), entry, 2), low16);
    } else {
        const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(u, _mm256_set1_epi32(3)), 2);
        // The index in the low byte of each lane, the other bytes' shuffle
        // selectors with bit 7 set (they give zero).
        const __m256i pick = _mm256_or_si256(_mm256_and_si256(_mm256_srlv_epi32(words, shift), _mm256_set1_epi32(0xF)),
                                             _mm256_set1_epi32(int32_t(0x80808000)));
        return _mm256_or_si256(_mm256_shuffle_epi8(pl.clut_lo, pick),
                               _mm256_slli_epi32(_mm256_shuffle_epi8(pl.clut_hi, pick), 8));
    }
}

// Two groups of eight 32-bit lanes as sixteen 16-bit ones, in order; the
// signed saturation keeps what a clamp to 0..255 makes of any value.
__attribute__((target("avx2"), always_inline)) inline __m256i pack16(__m256i lo, __m256i hi, bool is_signed)
{
    return _mm256_permute4x64_epi64(is_signed ? _mm256_packs_epi32(lo, hi) : _mm256_packus_epi32(lo, hi), 0xD8);
}

// swr_to5 of a texel component (bits `at` up) x colour m8 / 16 in sixteen
// lanes: with the offset d added, clamped to 0..255, cut to 5 bits.
template <bool Dither>
__attribute__((target("avx2"), always_inline)) inline __m256i modulated5(__m256i tex, int at, __m256i m8, __m256i d)
{
    const __m256i t5 = _mm256_and_si256(_mm256_srli_epi16(tex, at), _mm256_set1_epi16(0x1F));
    __m256i v = _mm256_srli_epi16(_mm256_mullo_epi16(t5, m8), 4);
    if constexpr (Dither) v = _mm256_max_epi16(_mm256_add_epi16(v, d), _mm256_setzero_si256());
    return _mm256_srli_epi16(_mm256_min_epi16(v, _mm256_set1_epi16(255)), 3);
}

// The texels of sixteen pixels of a 15-bit page from the i-th (without
// `second`, the first eight and eight left over), in order in 16-bit
// lanes. With Evex (the loops compiled for the AVX-512 register file),
// sixteen texels that lie within 32 words of VRAM from the first one's (a
// row where v stays put and u moves less than two texels a pixel) come from
// two loads and a word permute rather than two gathers. With FlatV, v is
// the same along the row and `rows` its page_rows8.
template <bool Evex, bool FlatV>
__attribute__((target("avx2"), always_inline)) inline __m256i page_texels16_direct(const PageLanes& pl,
                                                                                 const RowPlane* p, int i,
                                                                                 bool second, __m256i rows)
{
    __m256i u_lo = row_plane_values(p[0], i);
    const __m256i at_lo = page_words8<2, FlatV>(pl, u_lo, FlatV ? rows : row_plane_values(p[1], i));
    __m256i at_hi = at_lo;
    if (second) {
        __m256i u_hi = row_plane_values(p[0], i + 8);
        at_hi = page_words8<2, FlatV>(pl, u_hi, FlatV ? rows : row_plane_values(p[1], i + 8));
    }
    if constexpr (Evex) {
        const int first = _mm256_cvtsi256_si32(at_lo);
        const __m256i from = _mm256_broadcastd_epi32(_mm256_castsi256_si128(at_lo));
        const __m256i off_lo = _mm256_sub_epi32(at_lo, from), off_hi = _mm256_sub_epi32(at_hi, from);
        if (_mm256_testz_si256(_mm256_or_si256(off_lo, off_hi), _mm256_set1_epi32(~31)) &&
            first <= kSwrVramWords - 32) {
            // Word offsets 0..31 in order; the permute takes words 0-15 of
            // the first load and 16-31 (offsets 16 up) of the second.
            __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pl.vram + first));
            const __m256i more = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pl.vram + first + 16));
            const __m256i offsets = pack16(off_lo, off_hi, false);
            asm("vpermt2w {%2, %1, %0|%0, %1, %2}" : "+v"(words) : "v"(offsets), "v"(more));
            return words;
        }
    }
    const __m256i lo = _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(pl.vram), at_lo, 2),
                                        pl.low16);
    const __m256i hi =
        second ? _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(pl.vram), at_hi, 2), pl.low16)
               : lo;
    return pack16(lo, hi, false);
}

// Sixteen pixels of a textured row from its i-th, as swr_plot_in draws
// them: texels, modulation, dither offsets d, blend and mask; `back` the
// pixels behind. Without `second` only the first eight are worked out (the
// other eight lanes are left over): every step below is lane by lane, so
// those eight come out as the sixteen would have them. With FlatV, v is
// the same along the row and `rows` its page_rows8 (p[1] is not read).
template <int Depth, int Colour, bool Dither, int Blend, bool Evex, bool FlatV>
__attribute__((target("avx2"), always_inline)) inline __m256i textured_pixels16(const PageLanes& pl, const RowPlane* p,
                                                                              int i, bool second, __m256i back,
                                                                              const __m256i* mod, __m256i d,
                                                                              bool mask_check, uint16_t set_bits,
                                                                              const SwrLanes16& k, __m256i rows)
{
    __m256i tex;
    if constexpr (Depth == 2) {
        tex = page_texels16_direct<Evex, FlatV>(pl, p, i, second, rows);
    } else {
        const __m256i lo =
            page_texels8<Depth, FlatV>(pl, row_plane_values(p[0], i), FlatV ? rows : row_plane_values(p[1], i));
        const __m256i hi = second ? page_texels8<Depth, FlatV>(pl, row_plane_values(p[0], i + 8),
                                                               FlatV ? rows : row_plane_values(p[1], i + 8))
                                  : lo;
        tex = pack16(lo, hi, false);
    }
    __m256i colour;
    if constexpr (Colour == kTexPlain) {
        colour = _mm256_andnot_si256(k.c8000, tex);
    } else {
        __m256i m8[3] = {mod[0], mod[1], mod[2]};
        if constexpr (Colour == kTexShaded) {
            const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(255);
            for (int c = 0; c < 3; ++c) {
                const __m256i first = row_plane_values(p[2 + c], i);
                m8[c] = _mm256_min_epi16(
                    _mm256_max_epi16(pack16(first, second ? row_plane_values(p[2 + c], i + 8) : first, true), zero),
                    top);
            }
        }
        colour = _mm256_or_si256(modulated5<Dither>(tex, 0, m8[0], d),
                                 _mm256_or_si256(_mm256_slli_epi16(modulated5<Dither>(tex, 5, m8[1], d), 5),
                                                 _mm256_slli_epi16(modulated5<Dither>(tex, 10, m8[2], d), 10)));
    }
    return swr_textured_merge16<Blend>(back, tex, colour, mask_check, set_bits, k);
}

// textured_row out of line on columns [x_begin, x_end) of row y, for the
// rows and pixels the 256-bit loop leaves to it, with the tables' record
// given the row's values (walk_plane_rows).
template <bool Shaded, bool Dither, int Depth>
[[gnu::noinline]] __attribute__((target("avx2"))) void textured_row_held(const SwrTarget& t,
                                                                         const TexturedTriangle& tt, int y,
                                                                         int x_begin, int x_end, const __m256i& q,
                                                                         const __m256i& limits)
{
    plane_rows_hold(*tt.pr, y, q, limits);
    Row r;
    r.y = y;
    r.x_begin = x_begin;
    r.x_end = x_end;
    textured_row<Shaded, Dither, Depth>(t, r, tt);
}

// The rows of a plane-stepped textured triangle sixteen pixels at a time
// from the planes' tables, the walk and the rows in one AVX2 loop. Rows the
// tables do not cover, rows on the texture page or its CLUT in VRAM (where
// a pixel drawn could be a texel read after it) and the last pixels of a
// row whose sixteen would run past the target's row go through
// textured_row. A row's last group of fewer than sixteen is worked whole
// and its pixels past the row's end put back as they were
// (textured_rows_avx2 and _evex).
template <bool Shaded, bool Dither, int Depth, int Colour, int Blend, bool Evex>
__attribute__((target("avx2"), always_inline)) inline void textured_rows(const SwrTarget& target, const int* xs,
                                                                        const int* ys, int T, int M, int B,
                                                                        const TexturedTriangle& tt)
{
    // Copied, as the tables are (PlaneTables).
    const SwrTarget t = target;
    PlaneRows& pr = *tt.pr;
    const PlaneTables tb = plane_tables(pr);
    PageLanes pl = page_lanes<Depth>(tt.texpage, tt.clut_x);
    // Hidden from the compiler as the SwrLanes16 are (swr_lanes16_once), so
    // it keeps them from the start rather than copying them every row.
    asm("" : "+x"(pl.and_u), "+x"(pl.or_u), "+x"(pl.and_v), "+x"(pl.or_v_row), "+x"(pl.base_x), "+x"(pl.low10),
        "+x"(pl.low16));
    const bool mask_check = swr.mask_check != 0;
    const uint16_t set_bits = swr.mask_set ? 0x8000 : 0;
    const __m256i mod[3] = {_mm256_set1_epi16(int16_t(tt.mr)), _mm256_set1_epi16(int16_t(tt.mg)),
                            _mm256_set1_epi16(int16_t(tt.mb))};
    const __m256i lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const SwrLanes16 k = swr_lanes16_once();
    // Only a triangle whose box meets the page or its CLUT has rows to check.
    int left, right;
    triangle_columns(t, xs, left, right);
    const bool check_rows = t.pixels == swr.vram &&
                            box_on_texture(left, right, std::max(ys[T], t.clip_top), std::min(ys[B], t.clip_bottom),
                                           tt.texpage, tt.clut_x, tt.clut_y);
    const bool noted = swr_rows_noted(t);
    const bool flat_v = tt.ps->p[1].nx == 0;
    walk_plane_rows(t, xs, ys, T, M, B, pr, [&](int y, int x_begin, int x_end, __m256i q, __m256i limits)
                                                   __attribute__((target("avx2"), always_inline)) {
        const int n = x_end - x_begin;
        if (!plane_tables_cover(tb, x_begin, x_end) ||
            (check_rows && box_on_texture(x_begin, x_end, y, y, tt.texpage, tt.clut_x, tt.clut_y))) {
            textured_row_held<Shaded, Dither, Depth>(t, tt, y, x_begin, x_end, q, limits);
            if (noted) vram_dirty_row(y);
            return;
        }
        const size_t at = size_t(x_begin - tb.x_left);
        RowPlane p[kMaxPlanes];
        p[0] = row_plane_lanes<0>(tb, at, q, limits);
        p[1] = row_plane_lanes<1>(tb, at, q, limits);
        if constexpr (Colour == kTexShaded) {
            p[2] = row_plane_lanes<2>(tb, at, q, limits);
            p[3] = row_plane_lanes<3>(tb, at, q, limits);
            p[4] = row_plane_lanes<4>(tb, at, q, limits);
        }
        // The offsets repeat every four pixels, so every group of sixteen
        // from x_begin takes the same ones.
        __m256i d = _mm256_setzero_si256();
        if (Dither) {
            const int8_t* m = kSwrDither[y & 3];
            const int x = x_begin;
            const int16_t d0 = m[x & 3], d1 = m[(x + 1) & 3], d2 = m[(x + 2) & 3], d3 = m[(x + 3) & 3];
            d = _mm256_setr_epi16(d0, d1, d2, d3, d0, d1, d2, d3, d0, d1, d2, d3, d0, d1, d2, d3);
        }
        uint16_t* const out = t.pixels + size_t(y) * t.width + x_begin;
        // Whole groups of sixteen, then a last group cut by a mask and with
        // its second eight not gathered when it has eight pixels or fewer.
        // A last group that would run past the target's row is left to
        // textured_row.
        const int groups_end = x_begin + ((n + 15) & ~15) <= t.width ? n : n & ~15;
        auto groups = [&](auto flat, __m256i rows) __attribute__((target("avx2"), always_inline)) {
            constexpr bool kFlat = decltype(flat)::value;
            int i = 0;
            for (; i + 16 <= groups_end; i += 16) {
                __m256i* const at = reinterpret_cast<__m256i*>(out + i);
                _mm256_storeu_si256(at, textured_pixels16<Depth, Colour, Dither, Blend, Evex, kFlat>(
                                            pl, p, i, true, _mm256_loadu_si256(at), mod, d, mask_check, set_bits, k,
                                            rows));
            }
            if (i < groups_end) {
                const int rest = groups_end - i;
                __m256i* const at = reinterpret_cast<__m256i*>(out + i);
                const __m256i back = _mm256_loadu_si256(at);
                const __m256i drawn = textured_pixels16<Depth, Colour, Dither, Blend, Evex, kFlat>(
                    pl, p, i, rest > 8, back, mod, d, mask_check, set_bits, k, rows);
                const __m256i inside = _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(rest)), lane);
                _mm256_storeu_si256(at, _mm256_blendv_epi8(back, drawn, inside));
            }
        };
        // A triangle whose v does not change along x (nx 0: its column
        // tables are all zero, so every pixel of a row takes the row's v)
        // reads every texel of a row from one VRAM row. The loops with the
        // AVX-512 register file keep a copy of the groups for it.
        if constexpr (Evex) {
            if (flat_v) {
                groups(std::true_type{}, page_rows8(pl, lane_broadcast<1>(q)));
            } else {
                groups(std::false_type{}, _mm256_setzero_si256());
            }
        } else {
            groups(std::false_type{}, _mm256_setzero_si256());
        }
        if (groups_end < n) textured_row_held<Shaded, Dither, Depth>(t, tt, y, x_begin + groups_end, x_end, q, limits);
        if (noted) vram_dirty_row(y);
    });
}

template <bool Shaded, bool Dither, int Depth, int Colour, int Blend>
__attribute__((target("avx2"))) void textured_rows_avx2(const SwrTarget& t, const int* xs, const int* ys, int T,
                                                        int M, int B, const TexturedTriangle& tt)
{
    textured_rows<Shaded, Dither, Depth, Colour, Blend, false>(t, xs, ys, T, M, B, tt);
}

template <bool Shaded, bool Dither, int Depth, int Colour, int Blend>
__attribute__((target(KX_SWR_EVEX))) void textured_rows_evex(const SwrTarget& t, const int* xs, const int* ys, int T,
                                                             int M, int B, const TexturedTriangle& tt)
{
    textured_rows<Shaded, Dither, Depth, Colour, Blend, true>(t, xs, ys, T, M, B, tt);
}

using TexturedRowsFn = void (*)(const SwrTarget&, const int*, const int*, int, int, int, const TexturedTriangle&);

// The textured row loops for a blend mode chosen at run time (-1: none).
template <bool Shaded, bool Dither, int Depth, int Colour>
void textured_rows_by_blend(int blend, const SwrTarget& t, const int* xs, const int* ys, int T, int M, int B,
                            const TexturedTriangle& tt)
{
    static constexpr TexturedRowsFn kByBlend[2][5] = {
        {textured_rows_avx2<Shaded, Dither, Depth, Colour, -1>, textured_rows_avx2<Shaded, Dither, Depth, Colour, 0>,
         textured_rows_avx2<Shaded, Dither, Depth, Colour, 1>, textured_rows_avx2<Shaded, Dither, Depth, Colour, 2>,
         textured_rows_avx2<Shaded, Dither, Depth, Colour, 3>},
        {textured_rows_evex<Shaded, Dither, Depth, Colour, -1>, textured_rows_evex<Shaded, Dither, Depth, Colour, 0>,
         textured_rows_evex<Shaded, Dither, Depth, Colour, 1>, textured_rows_evex<Shaded, Dither, Depth, Colour, 2>,
         textured_rows_evex<Shaded, Dither, Depth, Colour, 3>}};
    kByBlend[swr_evex][blend + 1](t, xs, ys, T, M, B, tt);
}
#endif

// Textured triangles with nearest texels and affine coordinates: the
// texture coordinates (and, shaded, the colours) are planes stepped along
// each row. Plain (Shaded = false) takes the modulation colour of SwrState.
// Depth is the page's texel depth (swr_texpage_depth of texpage).
template <bool Shaded, bool Dither, int Depth>
void raster_textured_planes(const SwrTarget& t, const int* xs, const int* ys, const int* us, const int* vs,
                            const float (*rgb)[3], int raw, int clut_x, int clut_y, int texpage)
{
    int T, M, B;
    sort_by_y(ys, T, M, B);
    int a[5][3];
    for (int i = 0; i < 3; ++i) {
        a[0][i] = us[i];
        a[1][i] = vs[i];
        for (int c = 0; c < 3; ++c) a[2 + c][i] = Shaded ? int(rgb[i][c]) : 0;
    }
    const PlaneSet ps = make_planes(xs, ys, a, Shaded ? 5 : 2);
    TexturedTriangle tt{&ps, nullptr, raw, clut_x, clut_y, texpage, swr.mod_r, swr.mod_g, swr.mod_b};
#ifdef __SSE2__
    PlaneRows rows;
    int left, right;
    triangle_columns(t, xs, left, right);
    if (plane_rows_apply(ps, left, right)) {
        make_plane_rows(rows, ps, Shaded ? 5 : 2, left, right);
        tt.pr = &rows;
    }
    if (tt.pr && !page_reaches_last_word(texpage)) {
        const int blend = !swr.blend_enabled || swr.blend_mode > 3 ? -1 : int(swr.blend_mode);
        if constexpr (Shaded) {
            textured_rows_by_blend<Shaded, Dither, Depth, kTexShaded>(blend, t, xs, ys, T, M, B, tt);
        } else {
            // A colour of 128 leaves an undithered texel as it is.
            if (!Dither && (raw || (tt.mr == 128 && tt.mg == 128 && tt.mb == 128)))
                textured_rows_by_blend<Shaded, Dither, Depth, kTexPlain>(blend, t, xs, ys, T, M, B, tt);
            else
                textured_rows_by_blend<Shaded, Dither, Depth, kTexFlat>(blend, t, xs, ys, T, M, B, tt);
        }
        return;
    }
#endif
    walk_triangle<false>(t, xs, ys, T, M, B, [&](const Row& r) { textured_row<Shaded, Dither, Depth>(t, r, tt); });
}

// Filtered or perspective-correct textured triangles (enhancements): the
// coordinates are interpolated in floats down the edges and across each
// row. The loop is instantiated per mode so the per-pixel path carries no
// mode tests.
template <bool Shaded, bool Persp, bool Filtered, bool Dither>
void raster_textured_mode(const SwrTarget& t, const int* xs, const int* ys, const int* us, const int* vs,
                          const float (*rgb)[3], int raw, int clut_x, int clut_y, int texpage)
{
    if constexpr (!Persp && !Filtered) {
        // The texel depth decided once for the primitive.
        switch (swr_texpage_depth(texpage)) {
        case 2:
            raster_textured_planes<Shaded, Dither, 2>(t, xs, ys, us, vs, rgb, raw, clut_x, clut_y, texpage);
            break;
        case 1:
            raster_textured_planes<Shaded, Dither, 1>(t, xs, ys, us, vs, rgb, raw, clut_x, clut_y, texpage);
            break;
        default:
            raster_textured_planes<Shaded, Dither, 0>(t, xs, ys, us, vs, rgb, raw, clut_x, clut_y, texpage);
            break;
        }
        return;
    }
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
    walk_triangle<true>(t, xs, ys, T, M, B, [&](const Row& r) {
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
        for (int x = r.x_begin; x < r.x_end; ++x) {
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
                                            : swr_fetch_texel(int(std::floor(u + 0.5f)) & 0xFF,
                                                              int(std::floor(v + 0.5f)) & 0xFF, texpage, clut_x, clut_y);
            if (texel == 0) continue;
            const int d = swr_dither_at(Dither, x, r.y);
            if (Shaded) {
                // Rounded to nearest, as the plane-stepped triangles are.
                const int pr = std::clamp(int(lr + s * dr + 0.5f), 0, 255),
                          pg = std::clamp(int(lg + s * dg + 0.5f), 0, 255),
                          pb = std::clamp(int(lb + s * db + 0.5f), 0, 255);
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
    // Equal weights make the perspective division the identity: affine.
    const bool persp = swr.precise_w_active != 0 &&
                       !(swr.precise_w[0] == swr.precise_w[1] && swr.precise_w[1] == swr.precise_w[2]);
    const bool filtered = swr.filter_effective != 0;
    const bool dither = swr.dither != 0 && !raw;  // raw texels are never dithered
    if (raw) shaded = false;  // nor shaded: the colours are not used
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
    swr_clut_cache_load(clut_x, clut_y, texpage);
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
    swr_clut_cache_load(clut_x, clut_y, texpage);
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

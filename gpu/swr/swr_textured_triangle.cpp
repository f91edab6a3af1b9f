// Software rasteriser: textured and shaded-textured triangles, their
// coordinates (and colours) planes stepped along each row
// (swr_triangle_planes.h), and the filtered and perspective-correct ones
// interpolated in floats.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "gpu/swr/swr_triangle_planes.h"

using namespace swr_tri;

namespace {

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

// Sixteen of the 32 words of VRAM from w, at word offsets 0..31 in 16-bit
// lanes: with Evex (the loops compiled for the AVX-512 register file) by a
// word permute of two loads, with AVX2 alone by byte shuffles of each
// eight of them.
template <bool Evex>
__attribute__((target("avx2"), always_inline)) inline __m256i picked16(const uint16_t* w, __m256i offsets)
{
    if constexpr (Evex) {
        // Word offsets 0..31 in order; the permute takes words 0-15 of
        // the first load and 16-31 (offsets 16 up) of the second.
        __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
        const __m256i more = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16));
        asm("vpermt2w {%2, %1, %0|%0, %1, %2}" : "+v"(words) : "v"(offsets), "v"(more));
        return words;
    } else {
        // Each eight of the 32 words in both halves of a vector, a byte
        // shuffle of each by the offsets' low three bits (bytes 2o and
        // 2o + 1 of the eight), and bits 3 and 4 choosing among the four.
        const __m256i pick = _mm256_add_epi16(
            _mm256_mullo_epi16(_mm256_and_si256(offsets, _mm256_set1_epi16(7)), _mm256_set1_epi16(0x0202)),
            _mm256_set1_epi16(0x0100));
        auto eight = [&](int at) __attribute__((target("avx2"), always_inline)) {
            return _mm256_shuffle_epi8(
                _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + at))), pick);
        };
        const __m256i bit3 = _mm256_srai_epi16(_mm256_slli_epi16(offsets, 12), 15);
        const __m256i bit4 = _mm256_srai_epi16(_mm256_slli_epi16(offsets, 11), 15);
        return _mm256_blendv_epi8(_mm256_blendv_epi8(eight(0), eight(8), bit3),
                                  _mm256_blendv_epi8(eight(16), eight(24), bit3), bit4);
    }
}

// The texels of sixteen pixels of a 15-bit page from the i-th (without
// `second`, the first eight and eight left over), in order in 16-bit
// lanes. Sixteen texels that lie within 32 words of VRAM from the first
// one's (a row where v stays put and u moves less than two texels a pixel)
// are picked out of those 32 words (picked16) rather than gathered. With
// FlatV, v is the same along the row and `rows` its page_rows8.
template <bool Evex, bool FlatV, typename Planes>
__attribute__((target("avx2"), always_inline)) inline __m256i page_texels16_direct(const PageLanes& pl,
                                                                                 const Planes& p, int i,
                                                                                 bool second, __m256i rows)
{
    __m256i u_lo = p.template at<0>(i);
    const __m256i at_lo = page_words8<2, FlatV>(pl, u_lo, FlatV ? rows : p.template at<1>(i));
    __m256i at_hi = at_lo;
    if (second) {
        __m256i u_hi = p.template at<0>(i + 8);
        at_hi = page_words8<2, FlatV>(pl, u_hi, FlatV ? rows : p.template at<1>(i + 8));
    }
    const int first = _mm256_cvtsi256_si32(at_lo);
    const __m256i from = _mm256_broadcastd_epi32(_mm256_castsi256_si128(at_lo));
    const __m256i off_lo = _mm256_sub_epi32(at_lo, from), off_hi = _mm256_sub_epi32(at_hi, from);
    if (_mm256_testz_si256(_mm256_or_si256(off_lo, off_hi), _mm256_set1_epi32(~31)) &&
        first <= kSwrVramWords - 32)
        return picked16<Evex>(pl.vram + first, pack16(off_lo, off_hi, false));
    const __m256i lo = _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(pl.vram), at_lo, 2),
                                        pl.low16);
    const __m256i hi =
        second ? _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(pl.vram), at_hi, 2), pl.low16)
               : lo;
    return pack16(lo, hi, false);
}

// The texture coordinate u of a row of an unshaded triangle on a 15-bit
// page whose texels all lie in one run of VRAM, in order and less than two
// apart from pixel to pixel (v staying put along the row, no texture
// window, u neither wrapping at the page's 256th column nor at VRAM's
// 1024th), as ShiftPlanes works it out (textured_rows_shifted decides the
// run once for the row). Every group's sixteen texels are then the 32
// words of VRAM from its first one's, found from u alone, without the
// per-group test of page_texels16_direct.
struct ShiftRun {
    __m256i sum;      // n at the row's first eight pixels (ShiftPlanes::sum[0])
    uint32_t n0, nx;  // n at the row's first pixel, and its step
    __m128i shift;
    int shift_bits;
    uint32_t word_base;  // word_base + u is the VRAM word of u (32-bit arithmetic)
    template <int K>
    __attribute__((target("avx2"), always_inline)) __m256i at(int i) const
    {
        static_assert(K == 0, "a run has no v plane");
        return _mm256_srl_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(int32_t(nx * uint32_t(i)))), shift);
    }
};

template <bool Evex>
__attribute__((target("avx2"), always_inline)) inline __m256i run_texels16(const uint16_t* vram, const ShiftRun& p,
                                                                         int i, bool second)
{
    const __m256i u_lo = p.at<0>(i);
    const __m256i u_hi = second ? p.at<0>(i + 8) : u_lo;
    const uint32_t u = (p.n0 + p.nx * uint32_t(i)) >> p.shift_bits;
    const __m256i from = _mm256_set1_epi32(int32_t(u));
    return picked16<Evex>(vram + (p.word_base + u),
                          pack16(_mm256_sub_epi32(u_lo, from), _mm256_sub_epi32(u_hi, from), false));
}

// Where a group of sixteen pixels of a run lies (the rows of a triangle
// whose every row is a run, textured_rows_shifted): n at its first pixel,
// stepped sixteen pixels a group, and the VRAM words of the row's texels
// (texels + u the word of u). Its texels' offsets from the first one's
// word come from n's fraction f (scaled to 16 bits) alone: pixel j's is
// floor((f + j nx) / 2^16), with j nx = q_j 2^16 + r_j (nx scaled alike)
// q_j (`offsets`), plus one where f > 2^16 - 1 - r_j (`carry_above`). The
// fraction lanes and carry_above carry 0x8000 added, so a signed compare
// orders them as unsigned.
struct RunCursor {
    __m256i fraction, offsets, carry_above;
    uint32_t n;
    int shift_bits;
    const uint16_t* texels;
};

template <bool Evex>
__attribute__((target("avx2"), always_inline)) inline __m256i cursor_texels16(const RunCursor& c)
{
    const __m256i at = _mm256_sub_epi16(c.offsets, _mm256_cmpgt_epi16(c.fraction, c.carry_above));
    return picked16<Evex>(c.texels + (c.n >> c.shift_bits), at);
}

// Blend mode 1 (B + F) of sixteen pixels with each 5-bit component stopping
// at 31. The whole sum's carries into bits 5, 10 and 15 (its bits where
// the inputs' differ) mark the components whose sum, with the carry from
// the one below, passed 31: either its own sum did, or it was 31 with a
// carry in. Such a component is 31 either way, and becomes all ones. Every
// other component lost nothing to the next and took the carry from the
// one below, which is taken back out where it came in; a marked component
// keeps its carry in, so nothing borrows across components. Bit 15 of
// either input reaches no component; the result has it set, as a blended
// texel leaves it.
__attribute__((target("avx2"), always_inline)) inline __m256i add_saturated16(__m256i b, __m256i f, __m256i carry_bits,
                                                                             __m256i bit15)
{
    const __m256i sum = _mm256_add_epi16(b, f);
    const __m256i carries = _mm256_and_si256(_mm256_xor_si256(_mm256_xor_si256(sum, b), f), carry_bits);
    const __m256i below = _mm256_srli_epi16(carries, 5);
    const __m256i sums = _mm256_sub_epi16(sum, _mm256_andnot_si256(below, carries));
    return _mm256_or_si256(_mm256_or_si256(sums, _mm256_sub_epi16(carries, below)), bit15);
}

// Sixteen pixels of a textured row from its i-th, as swr_plot_in draws
// them: texels, modulation, dither offsets d, blend and mask; `back` the
// pixels behind. Without `second` only the first eight are worked out (the
// other eight lanes are left over): every step below is lane by lane, so
// those eight come out as the sixteen would have them. With FlatV, v is
// the same along the row and `rows` its page_rows8 (p[1] is not read).
template <int Depth, int Colour, bool Dither, int Blend, bool Evex, bool FlatV, typename Planes>
__attribute__((target("avx2"), always_inline)) inline __m256i textured_pixels16(const PageLanes& pl, const Planes& p,
                                                                              int i, bool second, __m256i back,
                                                                              const __m256i* mod, __m256i d,
                                                                              bool mask_check, uint16_t set_bits,
                                                                              const SwrLanes16& k, __m256i rows)
{
    __m256i tex;
    if constexpr (std::is_same_v<Planes, ShiftRun>) {
        tex = run_texels16<Evex>(pl.vram, p, i, second);
    } else if constexpr (std::is_same_v<Planes, RunCursor>) {
        tex = cursor_texels16<Evex>(p);
    } else if constexpr (Depth == 2) {
        tex = page_texels16_direct<Evex, FlatV>(pl, p, i, second, rows);
    } else {
        const __m256i lo =
            page_texels8<Depth, FlatV>(pl, p.template at<0>(i), FlatV ? rows : p.template at<1>(i));
        const __m256i hi = second ? page_texels8<Depth, FlatV>(pl, p.template at<0>(i + 8),
                                                               FlatV ? rows : p.template at<1>(i + 8))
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
                const __m256i first = p.at(2 + c, i);
                m8[c] = _mm256_min_epi16(
                    _mm256_max_epi16(pack16(first, second ? p.at(2 + c, i + 8) : first, true), zero),
                    top);
            }
        }
        colour = _mm256_or_si256(modulated5<Dither>(tex, 0, m8[0], d),
                                 _mm256_or_si256(_mm256_slli_epi16(modulated5<Dither>(tex, 5, m8[1], d), 5),
                                                 _mm256_slli_epi16(modulated5<Dither>(tex, 10, m8[2], d), 10)));
    }
    if constexpr (Blend == 1 && std::is_same_v<Planes, RunCursor>) {
        // The end of swr_textured_merge16 with its B+F in fewer steps.
        const __m256i blended = add_saturated16(back, colour, _mm256_set1_epi16(int16_t(0x8420)), k.c8000);
        const __m256i out = _mm256_or_si256(_mm256_blendv_epi8(colour, blended, _mm256_srai_epi16(tex, 15)),
                                            _mm256_set1_epi16(int16_t(set_bits)));
        __m256i keep = _mm256_cmpeq_epi16(tex, _mm256_setzero_si256());
        if (mask_check) keep = _mm256_or_si256(keep, _mm256_srai_epi16(back, 15));
        return _mm256_blendv_epi8(out, back, keep);
    }
    return swr_textured_merge16<Blend>(back, tex, colour, mask_check, set_bits, k);
}

// textured_row out of line on columns [x_begin, x_end) of row y, for the
// rows and pixels the 256-bit loops leave to it.
template <bool Shaded, bool Dither, int Depth>
[[gnu::noinline]] void textured_row_left(const SwrTarget& t, const TexturedTriangle& tt, int y, int x_begin,
                                         int x_end)
{
    Row r;
    r.y = y;
    r.x_begin = x_begin;
    r.x_end = x_end;
    textured_row<Shaded, Dither, Depth>(t, r, tt);
}

// The same with the tables' record given the row's values (walk_plane_rows).
template <bool Shaded, bool Dither, int Depth>
[[gnu::noinline]] __attribute__((target("avx2"))) void textured_row_held(const SwrTarget& t,
                                                                         const TexturedTriangle& tt, int y,
                                                                         int x_begin, int x_end, const __m256i& q,
                                                                         const __m256i& limits)
{
    plane_rows_hold(*tt.pr, y, q, limits);
    textured_row_left<Shaded, Dither, Depth>(t, tt, y, x_begin, x_end);
}

// A row's planes as the 256-bit loops read them: at<K>(i) and at(k, i) are
// plane K's (k's) values at eight pixels from the row's i-th, of which a
// texel read takes the low eight bits. From the tables (PlaneRows), any
// plane.
struct TablePlanes {
    RowPlane p[kMaxPlanes];
    template <int K>
    __attribute__((target("avx2"), always_inline)) __m256i at(int i) const
    {
        return row_plane_values(p[K], i);
    }
    __attribute__((target("avx2"), always_inline)) __m256i at(int k, int i) const
    {
        return row_plane_values(p[k], i);
    }
};

// The texture coordinates u and v of an unshaded triangle whose planes'
// divisor is a power of two, 2^shift (4096 on a target scaled by 1, 2 or
// 4). Their low eight bits are bits shift up of n = nx (x - x0) + ny (y - y0)
// + half + (a0 << shift), the floor of n / 2^shift being an arithmetic
// shift, so 32-bit sums that wrap keep them exactly. sum[K] holds n at the
// row's first eight pixels.
struct ShiftPlanes {
    __m256i sum[2];
    uint32_t nx[2];
    __m128i shift;
    template <int K>
    __attribute__((target("avx2"), always_inline)) __m256i at(int i) const
    {
        const __m256i n = _mm256_add_epi32(sum[K], _mm256_set1_epi32(int32_t(nx[K] * uint32_t(i))));
        return _mm256_srl_epi32(n, shift);
    }
};

// The dither offsets of sixteen pixels from column x on row y. They repeat
// every four pixels, so every group of sixteen from x takes the same ones.
__attribute__((target("avx2"), always_inline)) inline __m256i dither_lanes16(int y, int x)
{
    const int8_t* m = kSwrDither[y & 3];
    const int16_t d0 = m[x & 3], d1 = m[(x + 1) & 3], d2 = m[(x + 2) & 3], d3 = m[(x + 3) & 3];
    return _mm256_setr_epi16(d0, d1, d2, d3, d0, d1, d2, d3, d0, d1, d2, d3, d0, d1, d2, d3);
}

// One row of a textured triangle, n pixels from x_begin on row y, sixteen
// at a time from its planes p (rows: with FlatV, the page_rows8 of the
// row's v). A last group of fewer than sixteen is worked whole and its
// pixels past the row's end put back as they were; one that would run past
// the target's row is left: returns the pixels drawn.
template <int Depth, int Colour, bool Dither, int Blend, bool Evex, bool FlatV, typename Planes>
__attribute__((target("avx2"), always_inline)) inline int textured_groups(const SwrTarget& t, const PageLanes& pl,
                                                                        const Planes& p, int y, int x_begin, int n,
                                                                        const __m256i* mod, bool mask_check,
                                                                        uint16_t set_bits, const SwrLanes16& k,
                                                                        __m256i rows)
{
    const __m256i d = Dither ? dither_lanes16(y, x_begin) : _mm256_setzero_si256();
    uint16_t* const out = t.pixels + size_t(y) * t.width + x_begin;
    // Whole groups of sixteen, then a last group cut by a mask and with its
    // second eight not read when it has eight pixels or fewer.
    const int groups_end = x_begin + ((n + 15) & ~15) <= t.width ? n : n & ~15;
    int i = 0;
    for (; i + 16 <= groups_end; i += 16) {
        __m256i* const at = reinterpret_cast<__m256i*>(out + i);
        _mm256_storeu_si256(at, textured_pixels16<Depth, Colour, Dither, Blend, Evex, FlatV>(
                                    pl, p, i, true, _mm256_loadu_si256(at), mod, d, mask_check, set_bits, k, rows));
    }
    if (i < groups_end) {
        const int rest = groups_end - i;
        __m256i* const at = reinterpret_cast<__m256i*>(out + i);
        const __m256i back = _mm256_loadu_si256(at);
        const __m256i drawn = textured_pixels16<Depth, Colour, Dither, Blend, Evex, FlatV>(
            pl, p, i, rest > 8, back, mod, d, mask_check, set_bits, k, rows);
        const __m256i lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m256i inside = _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(rest)), lane);
        _mm256_storeu_si256(at, _mm256_blendv_epi8(back, drawn, inside));
    }
    return groups_end;
}

// What the 256-bit textured loops set up once per triangle.
struct TexturedSetup {
    PageLanes pl;
    __m256i mod[3];
    SwrLanes16 k;
    bool mask_check, check_rows, noted, flat_v;
    uint16_t set_bits;
};

template <int Depth>
__attribute__((target("avx2"), always_inline)) inline TexturedSetup textured_setup(const SwrTarget& t, const int* xs,
                                                                                 const int* ys, int T, int B,
                                                                                 const TexturedTriangle& tt)
{
    TexturedSetup s;
    s.pl = page_lanes<Depth>(tt.texpage, tt.clut_x);
    // Hidden from the compiler as the SwrLanes16 are (swr_lanes16_once), so
    // it keeps them from the start rather than copying them every row.
    asm("" : "+x"(s.pl.and_u), "+x"(s.pl.or_u), "+x"(s.pl.and_v), "+x"(s.pl.or_v_row), "+x"(s.pl.base_x),
        "+x"(s.pl.low10), "+x"(s.pl.low16));
    s.mask_check = swr.mask_check != 0;
    s.set_bits = swr.mask_set ? 0x8000 : 0;
    s.mod[0] = _mm256_set1_epi16(int16_t(tt.mr));
    s.mod[1] = _mm256_set1_epi16(int16_t(tt.mg));
    s.mod[2] = _mm256_set1_epi16(int16_t(tt.mb));
    s.k = swr_lanes16_once();
    // Only a triangle whose box meets the page or its CLUT has rows to check.
    int left, right;
    triangle_columns(t, xs, left, right);
    s.check_rows = t.pixels == swr.vram &&
                   box_on_texture(left, right, std::max(ys[T], t.clip_top), std::min(ys[B], t.clip_bottom),
                                  tt.texpage, tt.clut_x, tt.clut_y);
    s.noted = swr_rows_noted(t);
    // v does not change along x (nx 0): every pixel of a row takes the
    // row's v and reads its texels from one VRAM row, in a copy of the
    // groups kept for it.
    s.flat_v = tt.ps->p[1].nx == 0;
    return s;
}

// Lanes 0-15 all ones, 16-31 clear: from entry 16 - n, n lanes set.
alignas(64) constexpr int16_t kFirstLanes[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The n pixels (at least one) of a run's row from `out` on, the cursor at
// its first: whole groups of sixteen, then a last group of one to sixteen
// merged with the pixels behind by a mask (the caller has checked that the
// target's row holds its sixteen).
template <int Colour, bool Dither, int Blend, bool Evex>
__attribute__((target("avx2"), always_inline)) inline void run_row(const TexturedSetup& s, RunCursor& c,
                                                                  uint16_t* out, int n, int x_begin, int y,
                                                                  __m256i fraction16, uint32_t nx16)
{
    const __m256i d = Dither ? dither_lanes16(y, x_begin) : _mm256_setzero_si256();
    for (; n > 16; n -= 16, out += 16) {
        __m256i* const at = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(at, textured_pixels16<2, Colour, Dither, Blend, Evex, true>(
                                    s.pl, c, 0, true, _mm256_loadu_si256(at), s.mod, d, s.mask_check, s.set_bits,
                                    s.k, _mm256_setzero_si256()));
        c.fraction = _mm256_add_epi16(c.fraction, fraction16);
        c.n += nx16;
    }
    __m256i* const at = reinterpret_cast<__m256i*>(out);
    const __m256i back = _mm256_loadu_si256(at);
    const __m256i drawn = textured_pixels16<2, Colour, Dither, Blend, Evex, true>(
        s.pl, c, 0, n > 8, back, s.mod, d, s.mask_check, s.set_bits, s.k, _mm256_setzero_si256());
    const __m256i inside = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kFirstLanes + 16 - n));
    _mm256_storeu_si256(at, _mm256_blendv_epi8(back, drawn, inside));
}

// The rows of a plane-stepped textured triangle sixteen pixels at a time
// from the planes' tables, the walk and the rows in one AVX2 loop. Rows the
// tables do not cover, rows on the texture page or its CLUT in VRAM (where
// a pixel drawn could be a texel read after it) and the last pixels of a
// row whose sixteen would run past the target's row go through
// textured_row (textured_rows_avx2 and _evex).
template <bool Shaded, bool Dither, int Depth, int Colour, int Blend, bool Evex>
__attribute__((target("avx2"), always_inline)) inline void textured_rows(const SwrTarget& target, const int* xs,
                                                                        const int* ys, int T, int M, int B,
                                                                        const TexturedTriangle& tt)
{
    // Copied, as the tables are (PlaneTables).
    const SwrTarget t = target;
    PlaneRows& pr = *tt.pr;
    const PlaneTables tb = plane_tables(pr);
    const TexturedSetup s = textured_setup<Depth>(t, xs, ys, T, B, tt);
    walk_plane_rows(t, xs, ys, T, M, B, pr, [&](int y, int x_begin, int x_end, __m256i q, __m256i limits)
                                                   __attribute__((target("avx2"), always_inline)) {
        const int n = x_end - x_begin;
        if (!plane_tables_cover(tb, x_begin, x_end) ||
            (s.check_rows && box_on_texture(x_begin, x_end, y, y, tt.texpage, tt.clut_x, tt.clut_y))) {
            textured_row_held<Shaded, Dither, Depth>(t, tt, y, x_begin, x_end, q, limits);
            if (s.noted) vram_dirty_row(y);
            return;
        }
        const size_t at = size_t(x_begin - tb.x_left);
        TablePlanes p;
        p.p[0] = row_plane_lanes<0>(tb, at, q, limits);
        p.p[1] = row_plane_lanes<1>(tb, at, q, limits);
        if constexpr (Colour == kTexShaded) {
            p.p[2] = row_plane_lanes<2>(tb, at, q, limits);
            p.p[3] = row_plane_lanes<3>(tb, at, q, limits);
            p.p[4] = row_plane_lanes<4>(tb, at, q, limits);
        }
        const int done =
            s.flat_v ? textured_groups<Depth, Colour, Dither, Blend, Evex, true>(
                           t, s.pl, p, y, x_begin, n, s.mod, s.mask_check, s.set_bits, s.k,
                           page_rows8(s.pl, lane_broadcast<1>(q)))
                     : textured_groups<Depth, Colour, Dither, Blend, Evex, false>(
                           t, s.pl, p, y, x_begin, n, s.mod, s.mask_check, s.set_bits, s.k, _mm256_setzero_si256());
        if (done < n) textured_row_held<Shaded, Dither, Depth>(t, tt, y, x_begin + done, x_end, q, limits);
        if (s.noted) vram_dirty_row(y);
    });
}

// Whether the 256-bit loops take an unshaded triangle's texture
// coordinates from ShiftPlanes rather than from tables: their divisor is a
// power of two, with the eight bits above it inside 32.
bool shift_planes_apply(const PlaneSet& ps)
{
    const int64_t den = ps.p[0].den;
    return ps.p[1].den == den && den > 0 && (den & (den - 1)) == 0 && den <= (int64_t(1) << 24);
}

// Whether every row of a triangle on a 15-bit page is a run (ShiftRun: the
// conditions textured_rows_shifted checks row by row), from u's plane over
// the box of the pixels the rows can cover. An edge's x at a row lies
// between its two ends' x (walked from the top end at half a unit short of
// the next column, by a step rounded away from zero: what that step gains
// over a row of the edge stays below one of its 2^-32 units and the half
// unit's margin for edges under 2^15 rows), so no row covers a pixel left
// of the leftmost vertex, nor the rightmost vertex's column. With u moving
// forward along x (nx >= 0, the caller's test), n = nx (x - x0) + ny (y -
// y0) + half + (a0 << shift) over the box lies between its values at two
// corners; when those share one block of 256 texels (n over 2^(shift +
// 8)), every row's n does: it wraps neither at 2^32 nor u at 256 along a
// row. The last texel's column then stays within the page's columns, and
// its 32 words within VRAM on any row a v can pick.
inline bool runs_cover_triangle(const SwrTarget& t, const int* xs, const int* ys, int T, int B, const PlaneSet& ps,
                                int shift, int texpage)
{
    const int left = std::max(std::min({xs[0], xs[1], xs[2]}), t.clip_left);
    const int last = std::min(std::max({xs[0], xs[1], xs[2]}) - 1, t.clip_right);
    const int top = std::max(ys[T], t.clip_top), bottom = std::min(ys[B] - 1, t.clip_bottom);
    if (left > last || top > bottom || ys[B] - ys[T] >= (1 << 15)) return false;
    const Plane& p = ps.p[0];
    auto n_at = [&](int x, int y) {
        return p.half + p.a0 * (int64_t(1) << shift) + p.nx * (x - ps.x0) + p.ny * (y - ps.y0);
    };
    const int64_t lo = n_at(left, p.ny >= 0 ? top : bottom), hi = n_at(last, p.ny >= 0 ? bottom : top);
    if ((lo >> (shift + 8)) != (hi >> (shift + 8))) return false;
    const int64_t last_column = (texpage & 0xF) * 64 + ((hi >> shift) & 0xFF);
    // Rows below 256 leave room for 32 words past any column.
    return last_column <= 1023 && (!(texpage & 0x10) || 511 * 1024 + last_column <= kSwrVramWords - 32);
}

// The rows of an unshaded textured triangle on a 15-bit page whose every
// row is a run (runs_cover_triangle), as textured_rows_shifted draws them:
// a row's setup is its first n and the VRAM row of its v, its groups those
// of run_row. Out of line from the loops of other triangles
// (textured_run_rows_avx2), so the registers are this loop's; with the
// AVX-512 register file, textured_run_rows_evex draws these rows.
template <bool Dither, int Colour, int Blend, bool Evex>
__attribute__((target("avx2"), always_inline)) inline void textured_run_rows(const SwrTarget& target,
                                                                            const int* xs, const int* ys, int T,
                                                                            int M, int B, const TexturedTriangle& tt,
                                                                            const TexturedSetup& setup)
{
    const SwrTarget t = target;
    const TexturedSetup s = setup;
    const PlaneSet& ps = *tt.ps;
    const int shift = __builtin_ctzll(uint64_t(ps.p[0].den));
    uint32_t base[2], ny[2];
    for (int c = 0; c < 2; ++c) {
        base[c] = uint32_t(ps.p[c].half) + (uint32_t(ps.p[c].a0) << shift);
        ny[c] = uint32_t(ps.p[c].ny);
    }
    const uint32_t nx = uint32_t(ps.p[0].nx), nx16 = nx * 16;
    const __m256i columns =
        _mm256_mullo_epi32(_mm256_set1_epi32(int32_t(nx)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m128i count = _mm_cvtsi32_si128(shift);
    // The cursor's offsets from j nx scaled to a divisor of 2^16 (the
    // divisor 2^shift at most that, textured_rows_shifted): under 2^22.
    const int up = 16 - shift;
    const uint32_t nx_up = nx << up;
    const __m256i j = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i nx_low = _mm256_set1_epi16(int16_t(nx_up)), nx_high = _mm256_set1_epi16(int16_t(nx_up >> 16));
    RunCursor c;
    c.offsets = _mm256_add_epi16(_mm256_mulhi_epu16(j, nx_low), _mm256_mullo_epi16(j, nx_high));
    c.carry_above = _mm256_xor_si256(_mm256_mullo_epi16(j, nx_low), _mm256_set1_epi16(0x7FFF));
    c.shift_bits = shift;
    const __m256i fraction16 = _mm256_set1_epi16(int16_t(nx_up * 16));
    const uint32_t base_x = uint32_t(tt.texpage & 0xF) * 64;
    const uint32_t and_v = 0xFF & ~(swr.tw_mask_y * 8u);
    const uint32_t or_v = (swr.tw_offset_y & swr.tw_mask_y) * 8u | ((tt.texpage & 0x10) ? 256u : 0u);
    const uint32_t in_page = uint32_t((uint64_t(1) << (shift + 8)) - 1);
    // The rows as walk_edge_rows walks them, with n and v at each row's
    // column x0 and the row's first pixel stepped along.
    TriangleEdges e;
    if (!triangle_edges(t, xs, ys, T, M, B, e)) return;
    int y = e.y_first;
    const int y_last = e.y_last, yM = e.y_middle;
    const Edge &long_edge = e.long_edge, &bottom_edge = e.bottom_edge, &first_short = e.first_short();
    int64_t x_long = long_edge.base + long_edge.k * (y - long_edge.y0);
    int64_t x_short = first_short.base + first_short.k * (y - first_short.y0), k_short = first_short.k;
    const int64_t k_long = long_edge.k;
    const int clip_left = t.clip_left, clip_end = t.clip_right + 1, skip = swr.interlace_skip, scale = t.scale;
    const int x0 = ps.x0, width = t.width;
    uint32_t n_row = base[0] + ny[0] * uint32_t(y - ps.y0), v_row = base[1] + ny[1] * uint32_t(y - ps.y0);
    uint16_t* row = t.pixels + size_t(y) * size_t(width);
    for (;;) {
        if (skip < 0 || ((y / scale) & 1) != skip) {
            const int a = int(x_long >> 32), b = int(x_short >> 32);
            const int x_begin = std::max(std::min(a, b), clip_left), x_end = std::min(std::max(a, b), clip_end);
            if (x_begin < x_end) {
                const uint32_t n0 = n_row + nx * uint32_t(x_begin - x0);
                const uint32_t word_base =
                    (((v_row >> shift) & and_v) | or_v) * 1024u + base_x - ((n0 >> shift) & ~0xFFu);
                const int n = x_end - x_begin;
                if (x_begin + ((n + 15) & ~15) <= width) {
                    // n below the bits the row's every n shares, so the cursor's
                    // u is one of the page's 256 and texels + u a word of VRAM.
                    c.n = n0 & in_page;
                    c.fraction = _mm256_set1_epi16(int16_t((n0 << up) ^ 0x8000));
                    c.texels = s.pl.vram + (word_base + ((n0 >> shift) & ~0xFFu));
                    run_row<Colour, Dither, Blend, Evex>(s, c, row + x_begin, n, x_begin, y, fraction16, nx16);
                } else {
                    ShiftRun run;
                    run.sum = _mm256_add_epi32(_mm256_set1_epi32(int32_t(n0)), columns);
                    run.n0 = n0;
                    run.nx = nx;
                    run.shift = count;
                    run.shift_bits = shift;
                    run.word_base = word_base;
                    const int done = textured_groups<2, Colour, Dither, Blend, Evex, true>(
                        t, s.pl, run, y, x_begin, n, s.mod, s.mask_check, s.set_bits, s.k, _mm256_setzero_si256());
                    if (done < n) textured_row_left<false, Dither, 2>(t, tt, y, x_begin + done, x_end);
                }
                if (s.noted) vram_dirty_row(y);
            }
        }
        if (y == y_last) break;
        ++y;
        x_long += k_long;
        if (y == yM) {
            x_short = bottom_edge.base;
            k_short = bottom_edge.k;
        } else {
            x_short += k_short;
        }
        n_row += ny[0];
        v_row += ny[1];
        row += width;
    }
}

template <bool Dither, int Colour, int Blend>
[[gnu::noinline]] __attribute__((target("avx2"))) void textured_run_rows_avx2(const SwrTarget& t, const int* xs,
                                                                              const int* ys, int T, int M, int B,
                                                                              const TexturedTriangle& tt,
                                                                              const TexturedSetup& s)
{
    textured_run_rows<Dither, Colour, Blend, false>(t, xs, ys, T, M, B, tt, s);
}

// Lanes 0 .. n - 1 of sixteen, for n from 0 to 16.
constexpr uint16_t kLanesBelow[17] = {0x0,    0x1,    0x3,    0x7,    0xF,    0x1F,   0x3F,   0x7F,   0xFF,
                                      0x1FF,  0x3FF,  0x7FF,  0xFFF,  0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// The rows of textured_run_rows with the AVX-512 mask registers. Pixels are
// merged by a store mask rather than blends: it keeps the pixels behind
// (transparent texels, the mask test, past the row's end), so a row's last
// group is one more group, and the loads and stores of a group that passes
// the target's row are held back by the mask rather than left to
// textured_row. The planes' n is kept scaled to a divisor of 2^16 (the
// divisor 2^shift at most that, textured_rows_shifted), so u is its bits
// 16 up and the fraction its low 16 bits. A group's sixteen texel offsets
// from its first texel's word come from that fraction f alone: pixel j's
// offset is floor((f + j nx) / 2^16), which, with j nx = q_j 2^16 + r_j
// worked out once for the triangle, is q_j, plus one where f > 2^16 - 1 -
// r_j: one compare of sixteen 16-bit lanes and a masked add.
template <bool Dither, int Colour, int Blend>
[[gnu::noinline]] __attribute__((target(KX_SWR_EVEX))) void textured_run_rows_evex(const SwrTarget& target,
                                                                                   const int* xs, const int* ys,
                                                                                   int T, int M, int B,
                                                                                   const TexturedTriangle& tt,
                                                                                   const TexturedSetup& s)
{
    const SwrTarget t = target;
    const PlaneSet& ps = *tt.ps;
    const int shift = __builtin_ctzll(uint64_t(ps.p[0].den)), up = 16 - shift;
    // n and v scaled (wrapping at 2^32 as n does, their bits from shift up
    // kept to 16 + shift), at column 0 of the first row, and their steps.
    uint32_t base[2], ny[2];
    for (int c = 0; c < 2; ++c) {
        base[c] = (uint32_t(ps.p[c].half) + (uint32_t(ps.p[c].a0) << shift)) << up;
        ny[c] = uint32_t(ps.p[c].ny) << up;
    }
    const uint32_t nx = uint32_t(ps.p[0].nx) << up, nx16 = nx * 16;
    // j nx (under 2^22: nx is at most 2^17) in 16-bit lanes, its high half
    // the offsets and its low half's complement the fractions that carry.
    const __m256i j = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i nx_low = _mm256_set1_epi16(int16_t(nx)), nx_high = _mm256_set1_epi16(int16_t(nx >> 16));
    const __m256i offsets = _mm256_add_epi16(_mm256_mulhi_epu16(j, nx_low), _mm256_mullo_epi16(j, nx_high));
    const __m256i carry_above = _mm256_xor_si256(_mm256_mullo_epi16(j, nx_low), _mm256_set1_epi16(-1));
    const __m256i f_step = _mm256_set1_epi16(int16_t(nx16));
    const __m256i one = _mm256_set1_epi16(1);
    // A row's texels from v: the window's bits or'ed in lie outside and_v,
    // as the page's row 256 does, so they add to the page's first word.
    const uint32_t and_v = 0xFF & ~(swr.tw_mask_y * 8u);
    const uint32_t or_v = (swr.tw_offset_y & swr.tw_mask_y) * 8u | ((tt.texpage & 0x10) ? 256u : 0u);
    const uint16_t* const page = s.pl.vram + (tt.texpage & 0xF) * 64 + size_t(or_v) * 1024;
    const __m256i bit15 = s.k.c8000, carry_bits = _mm256_set1_epi16(int16_t(0x8420));
    const __m256i set = _mm256_set1_epi16(int16_t(s.set_bits));
    // Tested against the pixels behind: a clear lane passes every pixel.
    const __m256i check = s.mask_check ? bit15 : _mm256_setzero_si256();
    TriangleEdges e;
    if (!triangle_edges(t, xs, ys, T, M, B, e)) return;
    int y = e.y_first;
    const int y_last = e.y_last, yM = e.y_middle;
    const Edge &long_edge = e.long_edge, &bottom_edge = e.bottom_edge, &first_short = e.first_short();
    const int64_t k_long = long_edge.k;
    const int clip_left = t.clip_left, clip_end = t.clip_right + 1, skip = swr.interlace_skip, scale = t.scale;
    const int width = t.width;
    const bool noted = s.noted;
    // Without the mask bit set or tested, the pixels behind only blend.
    auto rows = [&](auto plain) __attribute__((target(KX_SWR_EVEX), always_inline)) {
        constexpr bool kPlain = decltype(plain)::value;
        int yy = y;
        int64_t x_long = long_edge.base + long_edge.k * (yy - long_edge.y0);
        int64_t x_short = first_short.base + first_short.k * (yy - first_short.y0), k_short = first_short.k;
        uint32_t n_row = base[0] + ny[0] * uint32_t(yy - ps.y0) - nx * uint32_t(ps.x0);
        uint32_t v_row = base[1] + ny[1] * uint32_t(yy - ps.y0);
        uint16_t* row = t.pixels + size_t(yy) * size_t(width);
        for (;;) {
            if (skip < 0 || ((yy / scale) & 1) != skip) {
                const int a = int(x_long >> 32), b = int(x_short >> 32);
                const int x_begin = std::max(std::min(a, b), clip_left), x_end = std::min(std::max(a, b), clip_end);
                if (x_begin < x_end) {
                    const uint16_t* const texels = page + size_t(((v_row >> 16) & and_v) << 10);
                    const __m256i d = Dither ? dither_lanes16(yy, x_begin) : _mm256_setzero_si256();
                    // n at the group's first pixel, its u on the page from bit 16.
                    uint32_t n = (n_row + nx * uint32_t(x_begin)) & 0xFFFFFF;
                    // Its fraction in every lane, stepped along as n is.
                    __m256i f = _mm256_set1_epi16(int16_t(n));
                    uint16_t* p = row + x_begin;
                    uint16_t* const end = row + x_end;
                    // Sixteen pixels from p, those of `inside` drawn.
                    auto group = [&](__mmask16 inside) __attribute__((target(KX_SWR_EVEX), always_inline)) {
                        const __m256i at =
                            _mm256_mask_add_epi16(offsets, _mm256_cmpgt_epu16_mask(f, carry_above), offsets, one);
                        const uint16_t* const w = texels + (n >> 16);
                        const __m256i tex = _mm256_permutex2var_epi16(
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)), at,
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16)));
                        const __m256i back = _mm256_maskz_loadu_epi16(inside, p);
                        // The texel's colour: with Plain the texel itself, its
                        // bit 15 left for the blend to pass over.
                        __m256i colour = tex;
                        if constexpr (Colour != kTexPlain)
                            colour = _mm256_or_si256(
                                modulated5<Dither>(tex, 0, s.mod[0], d),
                                _mm256_or_si256(_mm256_slli_epi16(modulated5<Dither>(tex, 5, s.mod[1], d), 5),
                                                _mm256_slli_epi16(modulated5<Dither>(tex, 10, s.mod[2], d), 10)));
                        // Opaque texels leave bit 15 clear; semi-transparent ones blend.
                        __m256i out = colour;
                        if constexpr (Blend >= 0) {
                            __m256i blended;
                            if constexpr (Blend == 1) {
                                blended = add_saturated16(back, colour, carry_bits, bit15);
                            } else {
                                const __m256i front =
                                    Colour == kTexPlain ? _mm256_andnot_si256(bit15, tex) : colour;
                                blended = _mm256_or_si256(swr_blend16<Blend, true>(back, front, s.k), bit15);
                            }
                            out = _mm256_mask_mov_epi16(colour, _mm256_movepi16_mask(tex), blended);
                        } else if constexpr (Colour != kTexPlain) {
                            out = _mm256_ternarylogic_epi32(colour, tex, bit15, 0xF8);  // colour | (tex & bit15)
                        }
                        __mmask16 write = _mm256_mask_test_epi16_mask(inside, tex, tex);
                        if constexpr (!kPlain) {
                            out = _mm256_or_si256(out, set);
                            write = _mm256_mask_testn_epi16_mask(write, back, check);
                        }
                        _mm256_mask_storeu_epi16(p, write, out);
                    };
                    for (; end - p > 16; p += 16, n += nx16, f = _mm256_add_epi16(f, f_step)) group(0xFFFF);
                    group(kLanesBelow[end - p]);
                    if (noted) vram_dirty_row(yy);
                }
            }
            if (yy == y_last) break;
            ++yy;
            x_long += k_long;
            if (yy == yM) {
                x_short = bottom_edge.base;
                k_short = bottom_edge.k;
            } else {
                x_short += k_short;
            }
            n_row += ny[0];
            v_row += ny[1];
            row += width;
        }
    };
    if (s.set_bits == 0 && !s.mask_check)
        rows(std::true_type{});
    else
        rows(std::false_type{});
}

// The rows of an unshaded textured triangle whose planes shift_planes_apply
// fits, as textured_rows draws them, the planes' values at each row's first
// pixel worked out from the row and column without tables.
template <bool Dither, int Depth, int Colour, int Blend, bool Evex>
__attribute__((target("avx2"), always_inline)) inline void textured_rows_shifted(const SwrTarget& target,
                                                                                const int* xs, const int* ys,
                                                                                int T, int M, int B,
                                                                                const TexturedTriangle& tt)
{
    const SwrTarget t = target;
    const TexturedSetup s = textured_setup<Depth>(t, xs, ys, T, B, tt);
    const PlaneSet& ps = *tt.ps;
    const int shift = __builtin_ctzll(uint64_t(ps.p[0].den));
    // n at (x0, y0) and its steps, for u and v.
    uint32_t base[2], nx[2], ny[2];
    __m256i columns[2];
    const __m256i eight = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int c = 0; c < 2; ++c) {
        const Plane& p = ps.p[c];
        base[c] = uint32_t(p.half) + (uint32_t(p.a0) << shift);
        nx[c] = uint32_t(p.nx);
        ny[c] = uint32_t(p.ny);
        columns[c] = _mm256_mullo_epi32(_mm256_set1_epi32(int32_t(nx[c])), eight);
    }
    const __m128i count = _mm_cvtsi32_si128(shift);
    // Whether a row's texels may lie in one run of VRAM (ShiftRun): a
    // 15-bit page without a texture window, u moving forward by at most
    // two texels a pixel.
    const int64_t step = ps.p[0].nx;
    const bool runs = Depth == 2 && swr.tw_mask_x == 0 && step >= 0 && step <= (int64_t(2) << shift);
    const uint32_t base_x = uint32_t(tt.texpage & 0xF) * 64;
    if constexpr (Depth == 2) {
        // Every row a run: the rows then go without the tests of each, in a
        // loop of their own.
        if (runs && s.flat_v && !s.check_rows && runs_cover_triangle(t, xs, ys, T, B, ps, shift, tt.texpage)) {
            // Both loops keep n scaled to a divisor of 2^16.
            if (shift <= 16) {
                if constexpr (Evex)
                    textured_run_rows_evex<Dither, Colour, Blend>(t, xs, ys, T, M, B, tt, s);
                else
                    textured_run_rows_avx2<Dither, Colour, Blend>(t, xs, ys, T, M, B, tt, s);
                return;
            }
        }
    }
    // The walk for a v that does or does not change along x (s.flat_v).
    auto walk = [&](auto flat) __attribute__((target("avx2"), always_inline)) {
        constexpr bool kFlat = decltype(flat)::value;
        walk_edge_rows(t, xs, ys, T, M, B, [&](int y, int x_begin, int x_end)
                                               __attribute__((target("avx2"), always_inline)) {
            const int n = x_end - x_begin;
            if (s.check_rows && box_on_texture(x_begin, x_end, y, y, tt.texpage, tt.clut_x, tt.clut_y)) {
                textured_row_left<false, Dither, Depth>(t, tt, y, x_begin, x_end);
                if (s.noted) vram_dirty_row(y);
                return;
            }
            const uint32_t dy = uint32_t(y - ps.y0), dx = uint32_t(x_begin - ps.x0);
            ShiftPlanes p;
            p.shift = count;
            p.nx[0] = nx[0];
            p.sum[0] = _mm256_add_epi32(_mm256_set1_epi32(int32_t(base[0] + ny[0] * dy + nx[0] * dx)), columns[0]);
            __m256i rows = _mm256_setzero_si256();
            if constexpr (kFlat) {
                rows = page_rows8(s.pl, _mm256_set1_epi32(int32_t((base[1] + ny[1] * dy) >> shift)));
                if constexpr (Depth == 2) {
                    const uint32_t n0 = base[0] + ny[0] * dy + nx[0] * dx;
                    const uint64_t n_last = uint64_t(n0) + uint64_t(nx[0]) * uint64_t(n - 1);
                    const uint32_t u0 = n0 >> shift, u_last = uint32_t(n_last) >> shift;
                    const uint32_t row_word = uint32_t(_mm256_cvtsi256_si32(rows));
                    // No wrap of n, of u at 256 or of the column at 1024,
                    // and the last group's 32 words inside VRAM.
                    if (runs && (n_last >> 32) == 0 && (u0 >> 8) == (u_last >> 8) &&
                        base_x + (u_last & 0xFF) <= 1023 &&
                        row_word + base_x + (u_last & 0xFF) <= uint32_t(kSwrVramWords - 32)) {
                        ShiftRun run;
                        run.sum = p.sum[0];
                        run.n0 = n0;
                        run.nx = nx[0];
                        run.shift = count;
                        run.shift_bits = shift;
                        run.word_base = row_word + base_x - (u0 & ~0xFFu);
                        const int done = textured_groups<Depth, Colour, Dither, Blend, Evex, true>(
                            t, s.pl, run, y, x_begin, n, s.mod, s.mask_check, s.set_bits, s.k, rows);
                        if (done < n) textured_row_left<false, Dither, Depth>(t, tt, y, x_begin + done, x_end);
                        if (s.noted) vram_dirty_row(y);
                        return;
                    }
                }
            } else {
                p.nx[1] = nx[1];
                p.sum[1] =
                    _mm256_add_epi32(_mm256_set1_epi32(int32_t(base[1] + ny[1] * dy + nx[1] * dx)), columns[1]);
            }
            const int done = textured_groups<Depth, Colour, Dither, Blend, Evex, kFlat>(
                t, s.pl, p, y, x_begin, n, s.mod, s.mask_check, s.set_bits, s.k, rows);
            if (done < n) textured_row_left<false, Dither, Depth>(t, tt, y, x_begin + done, x_end);
            if (s.noted) vram_dirty_row(y);
        });
    };
    if (s.flat_v)
        walk(std::true_type{});
    else
        walk(std::false_type{});
}

// Shifted: the texture coordinates from ShiftPlanes (unshaded triangles
// only), else from the tables.
template <bool Shaded, bool Dither, int Depth, int Colour, int Blend, bool Shifted>
__attribute__((target("avx2"))) void textured_rows_avx2(const SwrTarget& t, const int* xs, const int* ys, int T,
                                                        int M, int B, const TexturedTriangle& tt)
{
    if constexpr (Shifted)
        textured_rows_shifted<Dither, Depth, Colour, Blend, false>(t, xs, ys, T, M, B, tt);
    else
        textured_rows<Shaded, Dither, Depth, Colour, Blend, false>(t, xs, ys, T, M, B, tt);
}

template <bool Shaded, bool Dither, int Depth, int Colour, int Blend, bool Shifted>
__attribute__((target(KX_SWR_EVEX))) void textured_rows_evex(const SwrTarget& t, const int* xs, const int* ys, int T,
                                                             int M, int B, const TexturedTriangle& tt)
{
    if constexpr (Shifted)
        textured_rows_shifted<Dither, Depth, Colour, Blend, true>(t, xs, ys, T, M, B, tt);
    else
        textured_rows<Shaded, Dither, Depth, Colour, Blend, true>(t, xs, ys, T, M, B, tt);
}

using TexturedRowsFn = void (*)(const SwrTarget&, const int*, const int*, int, int, int, const TexturedTriangle&);

// The textured row loops for a blend mode chosen at run time (-1: none).
template <bool Shaded, bool Dither, int Depth, int Colour, bool Shifted>
void textured_rows_by_blend(int blend, const SwrTarget& t, const int* xs, const int* ys, int T, int M, int B,
                            const TexturedTriangle& tt)
{
#define KX_BLENDS(F)                                                                                              \
    {F<Shaded, Dither, Depth, Colour, -1, Shifted>, F<Shaded, Dither, Depth, Colour, 0, Shifted>,                  \
     F<Shaded, Dither, Depth, Colour, 1, Shifted>, F<Shaded, Dither, Depth, Colour, 2, Shifted>,                   \
     F<Shaded, Dither, Depth, Colour, 3, Shifted>}
    static constexpr TexturedRowsFn kByBlend[2][5] = {KX_BLENDS(textured_rows_avx2), KX_BLENDS(textured_rows_evex)};
#undef KX_BLENDS
    kByBlend[swr_evex][blend + 1](t, xs, ys, T, M, B, tt);
}

// The 256-bit loops of a triangle, their colouring chosen from tt.
template <bool Shaded, bool Dither, int Depth, bool Shifted>
void textured_rows_by_colour(const SwrTarget& t, const int* xs, const int* ys, int T, int M, int B,
                             const TexturedTriangle& tt)
{
    const int blend = !swr.blend_enabled || swr.blend_mode > 3 ? -1 : int(swr.blend_mode);
    if constexpr (Shaded) {
        textured_rows_by_blend<Shaded, Dither, Depth, kTexShaded, Shifted>(blend, t, xs, ys, T, M, B, tt);
    } else {
        // A colour of 128 leaves an undithered texel as it is.
        if constexpr (!Dither) {
            if (tt.raw || (tt.mr == 128 && tt.mg == 128 && tt.mb == 128)) {
                textured_rows_by_blend<Shaded, Dither, Depth, kTexPlain, Shifted>(blend, t, xs, ys, T, M, B, tt);
                return;
            }
        }
        textured_rows_by_blend<Shaded, Dither, Depth, kTexFlat, Shifted>(blend, t, xs, ys, T, M, B, tt);
    }
}
#endif

// Textured triangles with nearest texels and affine coordinates: the
// texture coordinates (and, shaded, the colours) are planes stepped along
// each row. Plain (Shaded = false) takes the modulation colour `mod`.
// Depth is the page's texel depth (swr_texpage_depth of texpage).
template <bool Shaded, bool Dither, int Depth>
void raster_textured_planes(const SwrTarget& t, const int* xs, const int* ys, const int* us, const int* vs,
                            const float (*rgb)[3], const int* mod, int raw, int clut_x, int clut_y, int texpage)
{
    int T, M, B;
    sort_by_y(ys, T, M, B);
    int a[5][3];
    for (int i = 0; i < 3; ++i) {
        a[0][i] = us[i];
        a[1][i] = vs[i];
        for (int c = 0; c < 3; ++c) a[2 + c][i] = Shaded ? int(rgb[i][c]) : 0;
    }
    const PlaneSet ps = make_planes(xs, ys, a, Shaded ? 5 : 2, T, 2, t.scale);
    TexturedTriangle tt{&ps, nullptr, raw, clut_x, clut_y, texpage, mod[0], mod[1], mod[2]};
#ifdef __SSE2__
    if constexpr (!Shaded) {
        if (swr_avx2 && shift_planes_apply(ps) && !page_reaches_last_word(texpage)) {
            textured_rows_by_colour<Shaded, Dither, Depth, true>(t, xs, ys, T, M, B, tt);
            return;
        }
    }
    PlaneRows rows;
    int left, right;
    triangle_columns(t, xs, left, right);
    if (plane_rows_apply(ps, left, right)) {
        make_plane_rows(rows, ps, Shaded ? 5 : 2, left, right);
        tt.pr = &rows;
    }
    if (tt.pr && !page_reaches_last_word(texpage)) {
        textured_rows_by_colour<Shaded, Dither, Depth, false>(t, xs, ys, T, M, B, tt);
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
                          const float (*rgb)[3], const int* mod, int raw, int clut_x, int clut_y, int texpage)
{
    if constexpr (!Persp && !Filtered) {
        // The texel depth decided once for the primitive.
        switch (swr_texpage_depth(texpage)) {
        case 2:
            raster_textured_planes<Shaded, Dither, 2>(t, xs, ys, us, vs, rgb, mod, raw, clut_x, clut_y, texpage);
            break;
        case 1:
            raster_textured_planes<Shaded, Dither, 1>(t, xs, ys, us, vs, rgb, mod, raw, clut_x, clut_y, texpage);
            break;
        default:
            raster_textured_planes<Shaded, Dither, 0>(t, xs, ys, us, vs, rgb, mod, raw, clut_x, clut_y, texpage);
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
    const int mr = mod[0], mg = mod[1], mb = mod[2];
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
    int mod[3] = {swr.mod_r, swr.mod_g, swr.mod_b};
    // A shaded triangle whose corners share one colour has flat colour
    // planes: every pixel takes that colour, and it is drawn as an unshaded
    // triangle modulated by it, without the planes stepped along its rows.
    if (shaded && swr_uniform_shading && !persp && !filtered && rgb[0][0] == rgb[1][0] && rgb[0][0] == rgb[2][0] &&
        rgb[0][1] == rgb[1][1] && rgb[0][1] == rgb[2][1] && rgb[0][2] == rgb[1][2] && rgb[0][2] == rgb[2][2]) {
        shaded = false;
        for (int c = 0; c < 3; ++c) mod[c] = int(rgb[0][c]);
    }
    using Fn = void (*)(const SwrTarget&, const int*, const int*, const int*, const int*, const float (*)[3],
                        const int*, int, int, int, int);
#define KX_MODES(D)                                                                                         \
    raster_textured_mode<false, false, false, D>, raster_textured_mode<false, false, true, D>,             \
        raster_textured_mode<false, true, false, D>, raster_textured_mode<false, true, true, D>,           \
        raster_textured_mode<true, false, false, D>, raster_textured_mode<true, false, true, D>,           \
        raster_textured_mode<true, true, false, D>, raster_textured_mode<true, true, true, D>
    static constexpr Fn kModes[16] = {KX_MODES(false), KX_MODES(true)};
#undef KX_MODES
    kModes[(dither ? 8 : 0) | (shaded ? 4 : 0) | (persp ? 2 : 0) | (filtered ? 1 : 0)](t, xs, ys, us, vs, rgb, mod,
                                                                                      raw, clut_x, clut_y, texpage);
}

}  // namespace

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

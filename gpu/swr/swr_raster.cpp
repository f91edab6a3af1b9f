// Software rasteriser: raster targets, texel fetch and filtering, rectangles
// and lines.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gpu/backend/backend.h"
#include "gpu/ports/line_walk.h"
#include "gpu/neighbours.h"
#include "gpu/swr/swr_raster.h"

namespace {

// Inline: every triangle builds its targets, and a call here had each
// target written out and read back.
[[gnu::always_inline]] inline void cut_to_bounds(SwrTarget& t)
{
    t.clip_left = std::max(t.clip_left, 0);
    t.clip_top = std::max(t.clip_top, 0);
    t.clip_right = std::min(t.clip_right, t.width - 1);
    t.clip_bottom = std::min(t.clip_bottom, t.height - 1);
}

int round_half_away(float v) { return int(v < 0.0f ? v - 0.5f : v + 0.5f); }

// Clamp box of a filtered rectangle for one axis, a at the left/top edge and
// b at the right/bottom edge.
void rect_clamp_axis(int a, int b, int32_t& out_lo, int32_t& out_hi)
{
    int hi = std::max(a, b);
    if (b - a > 0) hi -= 1;
    int lo = std::min(a, b);
    if (lo < hi && b - a < 0) lo += 1;
    if ((hi ^ lo) > 255) {
        out_lo = 0;
        out_hi = 255;
    } else {
        out_lo = lo & 0xFF;
        out_hi = hi & 0xFF;
    }
}

void rect_clamp_box(int u0, int v0, int u1, int v1)
{
    if (!swr.filter_effective) return;
    rect_clamp_axis(u0, u1, swr.uv_clamp_u_min, swr.uv_clamp_u_max);
    rect_clamp_axis(v0, v1, swr.uv_clamp_v_min, swr.uv_clamp_v_max);
}

inline int clamp_u(int u) { return u < swr.uv_clamp_u_min ? swr.uv_clamp_u_min : std::min(u, int(swr.uv_clamp_u_max)); }
inline int clamp_v(int v) { return v < swr.uv_clamp_v_min ? swr.uv_clamp_v_min : std::min(v, int(swr.uv_clamp_v_max)); }

// Wide-surface x and width of a rectangle, with the backdrop stretch when it applies.
void wide_rect_span(int x, int w, bool stretch, int& tx, int& tw)
{
    const int s = swr.scale;
    if (stretch) {
        const int xl = swr_stretch_x(x), xr = swr_stretch_x(x + w);
        tx = s * (swr.wide_margin + swr.wide_shift + xl - swr.wide_key);
        tw = s * (xr - xl);
    } else {
        tx = s * swr_wide_x(x);
        tw = s * w;
    }
}

// u = u0 + j * num / den for j = j0, j0 + 1, ..., with the quotient cut
// toward zero as an integer division cuts it, stepped without dividing or
// branching: |num| / den in 32.32 fixed point, rounded up. For j * den up to
// 2^32 the rounding never carries the sum past the next whole number (the
// true fraction is either 0 or at most 1 - 1 / den, and the rounding adds
// less than j / 2^32 to it), so its integer part is the exact quotient.
struct RatioStep {
    uint64_t acc, step;
    int sign;
    RatioStep(int64_t j0, int num, int den)
    {
        sign = num < 0 ? -1 : 1;
        const uint64_t a = uint64_t(num < 0 ? -int64_t(num) : int64_t(num));
        step = ((a << 32) + uint64_t(den) - 1) / uint64_t(den);
        acc = uint64_t(j0) * step;
    }
    int value() const { return sign * int(acc >> 32); }
    void next() { acc += step; }
};

// True when RatioStep is exact for every j up to j_last over den.
inline bool ratio_steps_exact(int j_last, int den) { return den > 0 && int64_t(j_last) * den < (int64_t(1) << 32); }

// What a textured rectangle's row needs of its texture page, decided once
// per primitive: depth (0: 4-bit, 1: 8-bit, 2: 15-bit), the texture window
// and the rows of texels and CLUT entries.
struct TexPage {
    int depth;
    int base_x;
    int row_base;   // 0 or 256
    int and_x, or_x, and_y, or_y;
    const uint16_t* clut;
    int clut_x;

    TexPage(int texpage, int clut_x_, int clut_y)
    {
        depth = (texpage & 0x100) ? 2 : ((texpage >> 7) & 3) == 1 ? 1 : 0;
        base_x = (texpage & 0xF) * 64;
        row_base = (texpage & 0x10) ? 256 : 0;
        // With a zero mask the window leaves the coordinate as it is.
        and_x = ~(swr.tw_mask_x * 8);
        or_x = (swr.tw_offset_x & swr.tw_mask_x) * 8;
        and_y = ~(swr.tw_mask_y * 8);
        or_y = (swr.tw_offset_y & swr.tw_mask_y) * 8;
        (void)clut_y;
        clut = swr_clut_row;
        clut_x = clut_x_;
    }
    const uint16_t* row(int v) const { return swr.vram + size_t((row_base + ((v & and_y) | or_y)) & 0x1FF) * 1024; }
};

// Where the texel of texture coordinate u (0..255) lies in a row of VRAM,
// through the texture window: its column, and for 4- and 8-bit pages the
// shift of its CLUT index within that halfword in bits 10-13. A rectangle's
// pixels take the same u in every row, so a row of these is worked out once.
inline uint16_t texel_column(const TexPage& tp, int u)
{
    u = (u & tp.and_x) | tp.or_x;
    if (tp.depth == 2) return uint16_t((tp.base_x + u) & 0x3FF);
    if (tp.depth == 1) return uint16_t(((tp.base_x + (u >> 1)) & 0x3FF) | ((u & 1) * 8) << 10);
    return uint16_t(((tp.base_x + (u >> 2)) & 0x3FF) | ((u & 3) * 4) << 10);
}

// The texel at a column of a row: as swr_fetch_texel.
template <int Depth>
inline uint16_t texel_at(const TexPage& tp, const uint16_t* row, uint16_t column)
{
    if (Depth == 2) return row[column];
    const int index = (row[column & 0x3FF] >> (column >> 10)) & (Depth == 1 ? 0xFF : 0xF);
    return tp.clut[(tp.clut_x + index) & 0x3FF];
}

// One undithered textured pixel, as swr_plot_in with the blend mode
// (-1: none) fixed; Plain: the texel's colour is used as it is (raw
// texture, or a modulation colour of 128 in every component, which leaves
// each 5-bit component unchanged).
template <int Blend, bool Plain>
inline void plot_texel(uint16_t* p, uint16_t texel, int r8, int g8, int b8, bool mask_check, uint16_t set_bits)
{
    if (texel == 0) return;
    if (mask_check && (*p & 0x8000)) return;
    uint16_t c;
    if (Plain) {
        c = texel & 0x7FFF;
    } else {
        const int r = swr_to5(((texel & 0x1F) * r8) >> 4, 0), g = swr_to5((((texel >> 5) & 0x1F) * g8) >> 4, 0),
                  b = swr_to5((((texel >> 10) & 0x1F) * b8) >> 4, 0);
        c = uint16_t(r | g << 5 | b << 10);
    }
    if (Blend >= 0 && (texel & 0x8000)) c = swr_blend(*p, c, uint32_t(Blend));
    *p = uint16_t(c | set_bits | (texel & 0x8000));
}

// The texels at four columns of a row in one word, the first lowest: put
// together in a general register and moved into a vector at once, as
// inserting them one by one queues every insert on the one port that does
// them.
template <int Depth>
inline int64_t texel_quad(const TexPage& tp, const uint16_t* row, const uint16_t* c)
{
    return int64_t(uint64_t(texel_at<Depth>(tp, row, c[0])) | uint64_t(texel_at<Depth>(tp, row, c[1])) << 16 |
                   uint64_t(texel_at<Depth>(tp, row, c[2])) << 32 | uint64_t(texel_at<Depth>(tp, row, c[3])) << 48);
}

#ifdef __SSE2__
// Eight textured pixels whose colour is the texel's own (Plain), as
// plot_texel draws them one by one.
template <int Blend>
inline void plain_pixels8(uint16_t* dst, __m128i t, bool mask_check, uint16_t set_bits)
{
    const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    const __m128i c = _mm_andnot_si128(_mm_set1_epi16(int16_t(0x8000)), t);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), swr_textured_merge8<Blend>(back, t, c, mask_check, set_bits));
}

// plain_pixels8 for the pixels of a row sixteen at a time, with AVX2, the
// texels loaded as they lie when they form one run; returns where it stopped.
template <int Depth, int Blend>
__attribute__((target("avx2"))) int plain_pixels16_avx2(uint16_t* dst, int count, const TexPage& tp,
                                                        const uint16_t* row, const uint16_t* columns, bool one_run,
                                                        bool mask_check, uint16_t set_bits)
{
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i t;
        if (one_run) {
            t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + columns[0] + i));
        } else {
            const uint16_t* c = columns + i;
            t = _mm256_setr_epi64x(texel_quad<Depth>(tp, row, c), texel_quad<Depth>(tp, row, c + 4),
                                   texel_quad<Depth>(tp, row, c + 8), texel_quad<Depth>(tp, row, c + 12));
        }
        const __m256i back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        const __m256i c = _mm256_andnot_si256(_mm256_set1_epi16(int16_t(0x8000)), t);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            swr_textured_merge16<Blend>(back, t, c, mask_check, set_bits));
    }
    return i;
}

// A 15-bit page's texels for a rectangle's rows by byte shuffles: a group of
// eight pixels whose texel columns lie within the sixteen from the group's
// lowest (all inside the row) loads those sixteen as two vectors and picks
// its eight out of them. A shuffle byte with bit 7 set gives zero, so each
// pick leaves the other's lanes empty and the two are or'ed. The columns are
// the same in every row, so the shuffles are worked out once per rectangle.
struct TexelShuffles {
    static constexpr int kMaxGroups = 128;
    uint16_t base[kMaxGroups];
    __m128i lo[kMaxGroups], hi[kMaxGroups];
};

// Fills sh for every whole group of eight of `count` columns; false when a
// group's columns spread wider or run past the row's end.
// Used only where the span loops may use AVX2 (swr_avx2).
__attribute__((target("avx2"))) bool make_texel_shuffles(const uint16_t* columns, int count, TexelShuffles& sh)
{
    const int groups = count / 8;
    if (groups > TexelShuffles::kMaxGroups) return false;
    for (int g = 0; g < groups; ++g) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + 8 * g));
        const int base = _mm_cvtsi128_si32(_mm_minpos_epu16(c)) & 0xFFFF;
        if (base + 16 > 1024) return false;
        // d, each column's texel among the sixteen, is 0-1023 here.
        const __m128i d = _mm_sub_epi16(c, _mm_set1_epi16(int16_t(base)));
        if (_mm_movemask_epi8(_mm_cmpgt_epi16(d, _mm_set1_epi16(15))) != 0) return false;
        // Bytes 2k and 2k + 1 of the group take bytes 2 (d & 7) and 2 (d & 7)
        // + 1 of the low load (d below 8) or of the high one; all ones, bit 7
        // set, in the other.
        const __m128i pick = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(d, _mm_set1_epi16(7)), _mm_set1_epi16(0x0202)),
                                           _mm_set1_epi16(0x0100));
        const __m128i high = _mm_cmpgt_epi16(d, _mm_set1_epi16(7));
        sh.base[g] = uint16_t(base);
        sh.lo[g] = _mm_or_si128(pick, high);
        sh.hi[g] = _mm_or_si128(pick, _mm_xor_si128(high, _mm_set1_epi16(-1)));
    }
    return true;
}

__attribute__((target("avx2"), always_inline)) inline __m128i shuffled_texels8(const uint16_t* row,
                                                                               const TexelShuffles& sh, int g)
{
    const uint16_t* s = row + sh.base[g];
    return _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), sh.lo[g]),
                        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)), sh.hi[g]));
}

// The pixels of a row from a 15-bit page by shuffles, sixteen and then
// eight at a time, as plain_pixels16_avx2 draws them; returns where it stopped.
template <int Blend>
__attribute__((target("avx2"), always_inline)) inline int shuffled_pixels_avx2(uint16_t* dst, int count,
                                                                              const uint16_t* row,
                                                                              const TexelShuffles& sh,
                                                                              bool mask_check, uint16_t set_bits)
{
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i t = _mm256_set_m128i(shuffled_texels8(row, sh, i / 8 + 1), shuffled_texels8(row, sh, i / 8));
        const __m256i back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        const __m256i c = _mm256_andnot_si256(_mm256_set1_epi16(int16_t(0x8000)), t);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            swr_textured_merge16<Blend>(back, t, c, mask_check, set_bits));
    }
    if (i + 8 <= count) {
        // Eight more in the low half of the same 256-bit work.
        const __m256i t = _mm256_castsi128_si256(shuffled_texels8(row, sh, i / 8));
        const __m256i back = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i)));
        const __m256i c = _mm256_andnot_si256(_mm256_set1_epi16(int16_t(0x8000)), t);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm256_castsi256_si128(swr_textured_merge16<Blend>(back, t, c, mask_check, set_bits)));
        i += 8;
    }
    return i;
}

// textured_rect_rows for a 15-bit page whose texels the shuffles pick (the
// texel's own colour, Plain), the rows in one AVX2 loop.
template <int Blend>
__attribute__((target("avx2"))) void shuffled_rect_rows_avx2(const SwrTarget& t, int x0, int count, int y0, int y1,
                                                             const TexPage& tp, const int* vs,
                                                             const uint16_t* columns, const TexelShuffles& sh)
{
    const bool mask_check = swr.mask_check != 0;
    const uint16_t set_bits = swr.mask_set ? 0x8000 : 0;
    for (int yy = y0; yy <= y1; ++yy) {
        if (swr_row_skipped(t, yy)) continue;
        uint16_t* const dst = t.pixels + size_t(yy) * t.width + x0;
        const uint16_t* row = tp.row(vs[yy - y0] & 0xFF);
        int i = 0;
        // Not on the texel row itself, where a pixel drawn could be a texel
        // read further on (textured_rect_rows).
        if (!(uintptr_t(dst) < uintptr_t(row + 1024) && uintptr_t(row) < uintptr_t(dst + count)))
            i = shuffled_pixels_avx2<Blend>(dst, count, row, sh, mask_check, set_bits);
        for (; i < count; ++i)
            plot_texel<Blend, true>(dst + i, row[columns[i]], 0, 0, 0, mask_check, set_bits);
        swr_note_row(t, yy);
    }
}
#endif

// The rows y0 .. y1 of an unfiltered textured rectangle on one target:
// `count` pixels from column x0, row yy taking texel row vs[yy - y0] and
// each pixel the texel at its entry of `columns`.
template <int Depth, int Blend, bool Plain>
void textured_rect_rows(const SwrTarget& t, int x0, int count, int y0, int y1, const TexPage& tp, const int* vs,
                        const uint16_t* columns)
{
    const int r8 = swr.mod_r, g8 = swr.mod_g, b8 = swr.mod_b;
    const bool mask_check = swr.mask_check != 0;
    // With the mask bit set on every write, the texel's own bit 15 adds nothing.
    const uint16_t set_bits = swr.mask_set ? 0x8000 : 0;
#ifdef __SSE2__
    // 15-bit texels one after another in VRAM (an unscaled rectangle whose
    // columns neither wrap nor meet a texture window) are loaded as they lie.
    bool one_run = Depth == 2 && Plain;
    for (int i = 1; one_run && i < count; ++i) one_run = columns[i] == columns[0] + i;
    // Other 15-bit columns (a scaled or mirrored rectangle, a texture
    // window) are picked by shuffles where they lie close enough together.
    if (Depth == 2 && Plain && !one_run && swr_avx2) {
        TexelShuffles shuffles;
        if (make_texel_shuffles(columns, count, shuffles)) {
            shuffled_rect_rows_avx2<Blend>(t, x0, count, y0, y1, tp, vs, columns, shuffles);
            return;
        }
    }
#endif
    for (int yy = y0; yy <= y1; ++yy) {
        if (swr_row_skipped(t, yy)) continue;
        uint16_t* const dst = t.pixels + size_t(yy) * t.width + x0;
        const uint16_t* row = tp.row(vs[yy - y0] & 0xFF);
        int i = 0;
#ifdef __SSE2__
        // Eight texels are read before eight pixels are written: only when the
        // row does not draw over its own texel or CLUT row, where a pixel drawn
        // could be a texel read further on.
        auto overlaps = [&](const uint16_t* vram_row) {
            return uintptr_t(dst) < uintptr_t(vram_row + 1024) && uintptr_t(vram_row) < uintptr_t(dst + count);
        };
        if (Plain && !overlaps(row) && (Depth == 2 || !overlaps(tp.clut))) {
            if (swr_avx2)
                i = plain_pixels16_avx2<Depth, Blend>(dst, count, tp, row, columns, one_run, mask_check, set_bits);
            if (one_run)
                for (; i + 8 <= count; i += 8)
                    plain_pixels8<Blend>(dst + i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + columns[0] + i)),
                                         mask_check, set_bits);
            for (; i + 8 <= count; i += 8) {
                // Gathered into registers: eight 16-bit stores read back as one
                // vector would stall on store forwarding.
                const uint16_t* c = columns + i;
                const __m128i tx = _mm_set_epi64x(texel_quad<Depth>(tp, row, c + 4), texel_quad<Depth>(tp, row, c));
                plain_pixels8<Blend>(dst + i, tx, mask_check, set_bits);
            }
        }
#endif
        for (; i < count; ++i)
            plot_texel<Blend, Plain>(dst + i, texel_at<Depth>(tp, row, columns[i]), r8, g8, b8, mask_check,
                                     set_bits);
        swr_note_row(t, yy);
    }
}

using TexturedRowsFn = void (*)(const SwrTarget&, int, int, int, int, const TexPage&, const int*, const uint16_t*);

template <int Depth, bool Plain>
constexpr TexturedRowsFn kRowsByBlend[5] = {
    textured_rect_rows<Depth, -1, Plain>, textured_rect_rows<Depth, 0, Plain>, textured_rect_rows<Depth, 1, Plain>,
    textured_rect_rows<Depth, 2, Plain>, textured_rect_rows<Depth, 3, Plain>};

TexturedRowsFn textured_rows_fn(const TexPage& tp)
{
    const bool plain = swr.raw_texture || (swr.mod_r == 128 && swr.mod_g == 128 && swr.mod_b == 128);
    // A mode past 3 leaves the front colour as it is, as no blending does.
    const int blend = swr.blend_enabled && swr.blend_mode <= 3 ? int(swr.blend_mode) + 1 : 0;
    const TexturedRowsFn* table;
    switch (tp.depth) {
    case 2: table = plain ? kRowsByBlend<2, true> : kRowsByBlend<2, false>; break;
    case 1: table = plain ? kRowsByBlend<1, true> : kRowsByBlend<1, false>; break;
    default: table = plain ? kRowsByBlend<0, true> : kRowsByBlend<0, false>; break;
    }
    return table[blend];
}

// The texel columns of pixels j0 .. j0 + count - 1 of a rectangle's rows,
// u = u0 + the stepped ratio; the buffer is kept between primitives.
const uint16_t* texel_columns(const TexPage& tp, int count, int u0, RatioStep u)
{
    thread_local std::vector<uint16_t> columns;
    if (columns.size() < size_t(count)) columns.resize(size_t(count));
    for (int i = 0; i < count; ++i, u.next()) columns[size_t(i)] = texel_column(tp, (u0 + u.value()) & 0xFF);
    return columns.data();
}

// Room for one texel row per target row of a rectangle; kept between primitives.
int* texel_rows(int count)
{
    thread_local std::vector<int> rows;
    if (rows.size() < size_t(count)) rows.resize(size_t(count));
    return rows.data();
}

}  // namespace

void swr_build_targets(SwrTargetSet& set)
{
    const int s = swr.scale;
    set.count = 0;
    set.t[set.count] = swr_native_target();
    set.kind[set.count++] = kSwrNative;
    if (swr.shadow) {
        SwrTarget& t = set.t[set.count];
        t = SwrTarget{swr.shadow,           swr.shadow_width,     swr.shadow_height,
                      s,                    s * swr.draw_left,    s * swr.draw_top,
                      s * swr.draw_right + s - 1, s * swr.draw_bottom + s - 1};
        cut_to_bounds(t);
        set.kind[set.count++] = kSwrShadow;
    }
    if (swr.wide_current) {
        SwrTarget& t = set.t[set.count];
        t = SwrTarget{swr.wide_current,
                      s * swr.wide_width,
                      s * 512,
                      s,
                      s * swr.wide_clip_left,
                      s * swr.draw_top,
                      s * (swr.wide_width - swr.wide_clip_right) - 1,
                      s * swr.draw_bottom + s - 1};
        cut_to_bounds(t);
        set.kind[set.count++] = kSwrWide;
    }
}

bool swr_stretch_applies()
{
    return ws_backdrop_stretch_on != 0 && swr.wide_width > 0 && ws_packet_class() != 0 &&
           2 * swr.wide_margin < swr.wide_width;
}

int swr_stretch_x(int x)
{
    const float inner = float(swr.wide_width - 2 * swr.wide_margin);
    const float factor =
        ws_backdrop_stretch_pct > 0 ? float(ws_backdrop_stretch_pct) / 100.0f : float(swr.wide_width) / inner;
    const float centre = inner * 0.5f + float(swr.wide_key);
    return round_half_away((float(x) - centre) * factor + centre);
}

// ---- texels ----

uint16_t swr_sample_bilinear(int texpage, int clut_x, int clut_y, float u, float v)
{
    const float fu = std::floor(u), fv = std::floor(v);
    const int tu = int((u - fu) * 256.0f), tv = int((v - fv) * 256.0f);
    const bool window = (swr.tw_mask_x | swr.tw_mask_y) != 0;
    int u0 = int(fu) & 0xFF, v0 = int(fv) & 0xFF;
    if (!window) {
        u0 = clamp_u(u0);
        v0 = clamp_v(v0);
    }
    const uint16_t t00 = swr_fetch_texel(u0, v0, texpage, clut_x, clut_y);
    if (t00 == 0) return 0;
    const int du = tu < 128 ? -1 : 1, dv = tv < 128 ? -1 : 1;
    int u1 = (u0 + du) & 0xFF, v1 = (v0 + dv) & 0xFF;
    if (!window) {
        u1 = clamp_u(u1);
        v1 = clamp_v(v1);
    }
    const uint16_t t10 = swr_fetch_texel(u1, v0, texpage, clut_x, clut_y);
    const uint16_t t01 = swr_fetch_texel(u0, v1, texpage, clut_x, clut_y);
    const uint16_t t11 = swr_fetch_texel(u1, v1, texpage, clut_x, clut_y);
    const int gu = std::min(std::abs(tu - 128), 128), gv = std::min(std::abs(tv - 128), 128);
    const uint16_t tex[4] = {t00, t10, t01, t11};
    int wt[4] = {(256 - gu) * (256 - gv), gu * (256 - gv), (256 - gu) * gv, gu * gv};
    for (int i = 1; i < 4; ++i)
        if (tex[i] == 0) wt[i] = 0;
    const int p = wt[0] + wt[1] + wt[2] + wt[3];
    int r = 0, g = 0, b = 0, m = 0;
    for (int i = 0; i < 4; ++i) {
        r += wt[i] * (tex[i] & 0x1F);
        g += wt[i] * ((tex[i] >> 5) & 0x1F);
        b += wt[i] * ((tex[i] >> 10) & 0x1F);
        if (tex[i] & 0x8000) m += wt[i];
    }
    uint16_t out = uint16_t((r / p) | (g / p) << 5 | (b / p) << 10);
    if (2 * m >= p) out |= 0x8000;
    return out;
}

// ---- rectangles ----

void swr_raster_flat_rect(const SwrTarget& t, int x, int y, int w, int h, uint16_t colour)
{
    const int x0 = std::max(x, t.clip_left), x1 = std::min(x + w - 1, t.clip_right);
    const int y0 = std::max(y, t.clip_top), y1 = std::min(y + h - 1, t.clip_bottom);
    if (x0 > x1 || y0 > y1) return;
    for (int yy = y0; yy <= y1; ++yy) {
        if (swr_row_skipped(t, yy)) continue;
        swr_untextured_run(t, yy, x0, x1 + 1, colour);
        swr_note_row(t, yy);
    }
}

void swr_raster_textured_rect(const SwrTarget& t, int x, int y, int w, int h, int u0, int v0, int clut_x,
                              int clut_y, int texpage)
{
    const int x0 = std::max(x, t.clip_left), x1 = std::min(x + w - 1, t.clip_right);
    const int y0 = std::max(y, t.clip_top), y1 = std::min(y + h - 1, t.clip_bottom);
    if (x0 > x1 || y0 > y1) return;
    const int s = t.scale;
    const bool filtered = swr.filter_effective != 0;
    if (!filtered && ratio_steps_exact(x1 - x, s)) {
        const TexPage tp(texpage, clut_x, clut_y);
        const uint16_t* columns = texel_columns(tp, x1 - x0 + 1, u0, RatioStep(x0 - x, 1, s));
        int* vs = texel_rows(y1 - y0 + 1);
        for (int yy = y0; yy <= y1; ++yy) vs[yy - y0] = v0 + (yy - y) / s;
        textured_rows_fn(tp)(t, x0, x1 - x0 + 1, y0, y1, tp, vs, columns);
        return;
    }
    const float o = swr_filter_offset(s);
    for (int yy = y0; yy <= y1; ++yy) {
        if (swr_row_skipped(t, yy)) continue;
        const int i = yy - y;
        for (int xx = x0; xx <= x1; ++xx) {
            const int j = xx - x;
            uint16_t texel;
            if (filtered)
                texel = swr_sample_bilinear(texpage, clut_x, clut_y, float(j) / float(s) + float(u0) + o,
                                            float(i) / float(s) + float(v0) + o);
            else
                texel = swr_fetch_texel((u0 + j / s) & 0xFF, (v0 + i / s) & 0xFF, texpage, clut_x, clut_y);
            swr_plot_in(t, xx, yy, texel, swr.mod_r, swr.mod_g, swr.mod_b, swr.raw_texture);
        }
        swr_note_row(t, yy);
    }
}

void swr_raster_textured_rect_ex(const SwrTarget& t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 int clut_x, int clut_y, int texpage)
{
    if (w <= 0 || h <= 0) return;
    const int x0 = std::max(x, t.clip_left), x1 = std::min(x + w - 1, t.clip_right);
    const int y0 = std::max(y, t.clip_top), y1 = std::min(y + h - 1, t.clip_bottom);
    if (x0 > x1 || y0 > y1) return;
    const bool filtered = swr.filter_effective != 0;
    if (!filtered && ratio_steps_exact(x1 - x, w)) {
        const TexPage tp(texpage, clut_x, clut_y);
        const uint16_t* columns = texel_columns(tp, x1 - x0 + 1, u0, RatioStep(x0 - x, u1 - u0, w));
        int* vs = texel_rows(y1 - y0 + 1);
        if (ratio_steps_exact(y1 - y, h)) {
            RatioStep v(y0 - y, v1 - v0, h);
            for (int yy = y0; yy <= y1; ++yy, v.next()) vs[yy - y0] = v0 + v.value();
        } else {
            for (int yy = y0; yy <= y1; ++yy) vs[yy - y0] = v0 + int(int64_t(v1 - v0) * (yy - y) / h);
        }
        textured_rows_fn(tp)(t, x0, x1 - x0 + 1, y0, y1, tp, vs, columns);
        return;
    }
    const float o = swr_filter_offset(t.scale);
    for (int yy = y0; yy <= y1; ++yy) {
        if (swr_row_skipped(t, yy)) continue;
        const int i = yy - y;
        const int vi = v0 + int(int64_t(v1 - v0) * i / h);
        const float vf = float(i) * float(v1 - v0) / float(h) + float(v0);
        for (int xx = x0; xx <= x1; ++xx) {
            const int j = xx - x;
            uint16_t texel;
            if (filtered) {
                const float uf = float(j) * float(u1 - u0) / float(w) + float(u0);
                texel = swr_sample_bilinear(texpage, clut_x, clut_y, uf + o, vf + o);
            } else {
                const int uj = u0 + int(int64_t(j) * (u1 - u0) / w);
                texel = swr_fetch_texel(uj & 0xFF, vi & 0xFF, texpage, clut_x, clut_y);
            }
            swr_plot_in(t, xx, yy, texel, swr.mod_r, swr.mod_g, swr.mod_b, swr.raw_texture);
        }
        swr_note_row(t, yy);
    }
}

void swr_flat_rect(int x, int y, int w, int h, uint16_t colour)
{
    SwrTargetSet set;
    swr_build_targets(set);
    const int s = swr.scale;
    for (int k = 0; k < set.count; ++k) {
        const SwrTarget& t = set.t[k];
        switch (set.kind[k]) {
        case kSwrNative:
            swr_raster_flat_rect(t, x, y, w, h, colour);
            break;
        case kSwrShadow:
            swr_raster_flat_rect(t, s * x, s * y, s * w, s * h, colour);
            break;
        default: {
            const int inner = swr.wide_width - 2 * swr.wide_margin;
            int tx, tw;
            if (inner >= 1 && x <= swr.wide_key && x + w - swr.wide_key >= inner) {
                tx = 0;
                tw = s * swr.wide_width;
            } else {
                wide_rect_span(x, w, swr_stretch_applies(), tx, tw);
            }
            swr_raster_flat_rect(t, tx, s * y, tw, s * h, colour);
        }
        }
    }
}

void swr_textured_rect(int x, int y, int w, int h, int u0, int v0, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage)
{
    swr_clut_cache_load(clut_x, clut_y, texpage);
    rect_clamp_box(u0, v0, u0 + w, v0 + h);
    SwrTargetSet set;
    swr_build_targets(set);
    const int s = swr.scale;
    for (int k = 0; k < set.count; ++k) {
        const SwrTarget& t = set.t[k];
        switch (set.kind[k]) {
        case kSwrNative:
            swr_raster_textured_rect(t, x, y, w, h, u0, v0, clut_x, clut_y, texpage);
            break;
        case kSwrShadow:
            swr_raster_textured_rect(t, s * x, s * y, s * w, s * h, u0, v0, clut_x, clut_y, texpage);
            break;
        default:
            if (swr_stretch_applies()) {
                int tx, tw;
                wide_rect_span(x, w, true, tx, tw);
                swr_raster_textured_rect_ex(t, tx, s * y, tw, s * h, u0, v0, u0 + w, v0 + h, clut_x, clut_y,
                                            texpage);
            } else {
                swr_raster_textured_rect(t, s * swr_wide_x(x), s * y, s * w, s * h, u0, v0, clut_x, clut_y,
                                         texpage);
            }
        }
    }
}

void swr_textured_rect_ex(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                          uint16_t clut_y, uint16_t texpage)
{
    swr_clut_cache_load(clut_x, clut_y, texpage);
    if (w <= 0 || h <= 0) return;
    rect_clamp_box(u0, v0, u1, v1);
    SwrTargetSet set;
    swr_build_targets(set);
    const int s = swr.scale;
    for (int k = 0; k < set.count; ++k) {
        const SwrTarget& t = set.t[k];
        switch (set.kind[k]) {
        case kSwrNative:
            swr_raster_textured_rect_ex(t, x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
            break;
        case kSwrShadow:
            swr_raster_textured_rect_ex(t, s * x, s * y, s * w, s * h, u0, v0, u1, v1, clut_x, clut_y, texpage);
            break;
        default: {
            int tx, tw;
            wide_rect_span(x, w, swr_stretch_applies(), tx, tw);
            swr_raster_textured_rect_ex(t, tx, s * y, tw, s * h, u0, v0, u1, v1, clut_x, clut_y, texpage);
        }
        }
    }
}

// ---- lines ----

namespace {

template <typename ColourAt>
void walk_line(int x0, int y0, int x1, int y1, ColourAt colour_at)
{
    SwrTargetSet set;
    swr_build_targets(set);
    const int s = swr.scale;
    gpu_walk_line(x0, y0, x1, y1, [&](int k, int x, int y) {
        const uint16_t c = colour_at(k, x, y);
        for (int n = 0; n < set.count; ++n) {
            const SwrTarget& t = set.t[n];
            if (set.kind[n] == kSwrNative) {
                swr_write_untextured(t, x, y, c);
                continue;
            }
            const int bx = set.kind[n] == kSwrShadow ? x * s : s * swr_wide_x(x);
            for (int i = 0; i < s; ++i)
                for (int j = 0; j < s; ++j) swr_write_untextured(t, bx + j, y * s + i, c);
        }
    });
}

}  // namespace

void swr_flat_line(int x0, int y0, int x1, int y1, uint16_t colour)
{
    walk_line(x0, y0, x1, y1, [colour](int, int, int) { return colour; });
}

void swr_gouraud_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1)
{
    // Colours step in 8 bits along the line and are cut to 5 bits per
    // pixel, through the dither matrix when dithering is on.
    const GpuLineColours colours(x0, y0, c0, x1, y1, c1);
    const bool dither = swr.dither != 0;
    walk_line(x0, y0, x1, y1, [&](int k, int x, int y) -> uint16_t {
        const int d = swr_dither_at(dither, x, y);
        const uint32_t c = colours.colour(k);
        return uint16_t(swr_to5(int(c & 0xFF), d) | swr_to5(int((c >> 8) & 0xFF), d) << 5 |
                        swr_to5(int((c >> 16) & 0xFF), d) << 10);
    });
}

void swr_wide_sprite16(int band_top, int x, int y, int u0, int v0, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, uint32_t colour24, int blend_on, int blend_mode, int raw)
{
    swr.mod_r = uint8_t(colour24 & 0xFF);
    swr.mod_g = uint8_t((colour24 >> 8) & 0xFF);
    swr.mod_b = uint8_t((colour24 >> 16) & 0xFF);
    swr.raw_texture = raw;
    swr.blend_enabled = blend_on;
    swr.blend_mode = uint32_t(blend_mode) & 3;
    if (!swr.wide_current) return;
    swr_clut_cache_load(clut_x, clut_y, texpage);
    const int s = swr.scale;
    SwrTarget t{swr.wide_current, s * swr.wide_width, s * 512, s, 0, s * band_top, s * swr.wide_width - 1,
                s * (band_top + 240) - 1};
    cut_to_bounds(t);
    swr_raster_textured_rect(t, s * swr_wide_x(x), s * y, 16 * s, 16 * s, u0, v0, clut_x, clut_y, texpage);
}

// ---- CLUT cache ----

uint16_t swr_clut_row[1024 + 1];

namespace {

GpuClutTag clut_cache_tag;

}  // namespace

void swr_clut_cache_load(int clut_x, int clut_y, int texpage)
{
    if (texpage & 0x100) return;  // 15-bit texels use no CLUT
    const int depth = ((texpage >> 7) & 3) == 1 ? 1 : 0;
    if (clut_cache_tag.hit_or_take(clut_x, clut_y, depth)) return;
    const uint16_t* row = swr.vram + size_t(clut_y & 0x1FF) * 1024;
    const int count = depth ? 256 : 16;
    for (int i = 0; i < count; ++i) {
        const int x = (clut_x + i) & 0x3FF;
        swr_clut_row[x] = row[x];
    }
}

void swr_clut_cache_invalidate() { clut_cache_tag.clear(); }

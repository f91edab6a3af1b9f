// MDEC decode pipeline: run-length codes and dequantisation, the two-pass
// inverse transform, YUV to 15/24-bit colour and 4/8-bit monochrome output.
//
// The transform and the colour conversion run on SSE2 lanes (eight 16-bit
// values at a time); every intermediate is bounded so the lanes give exactly
// the 32-bit results of the plain forms below them, which the start-up
// self-test checks.
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "gpu/mdec/mdec.h"
#include "gpu/neighbours.h"

namespace {

// Stream index k to the natural position row * 8 + column (row = vertical
// frequency).
constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

constexpr uint8_t kNatural[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,
};

constexpr uint16_t kEndCode = 0xFE00;

inline int sext10(uint32_t v) { return int32_t(v << 22) >> 22; }
inline int sext9(int v) { return int32_t(uint32_t(v) << 23) >> 23; }
inline int clamp8(int v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }
// Coefficients carry 16 times their value; the console saturates every
// dequantised value to -0x400..0x3FF.
inline int clamp_coeff(int v) { return v < -16384 ? -16384 : (v > 16368 ? 16368 : v); }

// Grows the output buffer to `needed` bytes, doubling from the current
// capacity (4096 when there is none).
bool out_reserve(uint32_t needed)
{
    MdecState& s = mdec_state;
    if (s.output_buffer && s.output_capacity >= needed)
        return true;
    uint64_t cap = s.output_capacity ? s.output_capacity : 4096;
    while (cap < needed)
        cap *= 2;
    if (cap > 0xFFFFFFFFu)
        return false;
    void* p = std::realloc(s.output_buffer, size_t(cap));
    if (!p)
        return false;
    s.output_buffer = static_cast<uint8_t*>(p);
    s.output_capacity = uint32_t(cap);
    return true;
}

// ---- colour, eight pixels at a time ----

// The three components of eight pixels as 16-bit lanes, sign-extended from
// 9 bits but not yet clamped. Inputs are IDCT samples (-128..127). The
// products of the plain form exceed 16 bits, so each is split into a part
// that is a multiple of 256 and a remainder that fits:
//   (Cr x 359 + 128) >> 8 = Cr + ((Cr x 103 + 128) >> 8)
//   (Cb x 454 + 128) >> 8 = Cb + ((Cb x 198 + 128) >> 8)
//   (((-88 Cb) & ~31) - 183 Cr + 128) >> 8 = -Cr + ((((-88 Cb) & ~31) + 73 Cr + 128) >> 8)
inline void yuv_lanes(const int16_t* y, const int16_t* cr, const int16_t* cb, __m128i& r, __m128i& g,
                      __m128i& b)
{
    const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    __m128i crv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
    __m128i cbv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
    crv = _mm_unpacklo_epi16(crv, crv);
    cbv = _mm_unpacklo_epi16(cbv, cbv);
    const __m128i k128 = _mm_set1_epi16(128);
    const __m128i rt = _mm_add_epi16(crv, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(crv, _mm_set1_epi16(103)), k128), 8));
    const __m128i bt = _mm_add_epi16(cbv, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(cbv, _mm_set1_epi16(198)), k128), 8));
    const __m128i gcb = _mm_and_si128(_mm_mullo_epi16(cbv, _mm_set1_epi16(-88)), _mm_set1_epi16(int16_t(0xFFE0)));
    const __m128i gin = _mm_add_epi16(_mm_add_epi16(gcb, _mm_mullo_epi16(crv, _mm_set1_epi16(73))), k128);
    const __m128i gt = _mm_sub_epi16(_mm_srai_epi16(gin, 8), crv);
    r = _mm_srai_epi16(_mm_slli_epi16(_mm_add_epi16(yv, rt), 7), 7);
    g = _mm_srai_epi16(_mm_slli_epi16(_mm_add_epi16(yv, gt), 7), 7);
    b = _mm_srai_epi16(_mm_slli_epi16(_mm_add_epi16(yv, bt), 7), 7);
}

inline void rgb24_x8(const int16_t* y, const int16_t* cr, const int16_t* cb, __m128i flip, uint8_t* out)
{
    __m128i r, g, b;
    yuv_lanes(y, cr, cb, r, g, b);
    // Saturating packs are the clamp to -128..127; the flip makes them
    // unsigned unless the game asked for signed output.
    const __m128i rg = _mm_xor_si128(_mm_packs_epi16(r, g), flip);
    const __m128i bb = _mm_xor_si128(_mm_packs_epi16(b, b), flip);
    const __m128i rgi = _mm_unpacklo_epi8(rg, _mm_srli_si128(rg, 8));
    const __m128i b0 = _mm_unpacklo_epi8(bb, _mm_setzero_si128());
    const __m128i lo = _mm_unpacklo_epi16(rgi, b0);  // R G B 0 of pixels 0-3
    const __m128i hi = _mm_unpackhi_epi16(rgi, b0);  // pixels 4-7
    auto pair = [](uint64_t v) { return (v & 0xFFFFFFu) | ((v >> 8) & 0xFFFFFF000000u); };
    const uint64_t p01 = pair(uint64_t(_mm_cvtsi128_si64(lo)));
    const uint64_t p23 = pair(uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lo, lo))));
    const uint64_t p45 = pair(uint64_t(_mm_cvtsi128_si64(hi)));
    const uint64_t p67 = pair(uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(hi, hi))));
    const uint64_t w[3] = {p01 | p23 << 48, p23 >> 16 | p45 << 32, p45 >> 32 | p67 << 16};
    std::memcpy(out, w, 24);
}

inline void rgb15_x8(const int16_t* y, const int16_t* cr, const int16_t* cb, __m128i xor_mask, __m128i or_mask,
                     uint8_t* out)
{
    __m128i r, g, b;
    yuv_lanes(y, cr, cb, r, g, b);
    const __m128i lo = _mm_set1_epi16(-128), hi = _mm_set1_epi16(127);
    const __m128i k128 = _mm_set1_epi16(128), kFC = _mm_set1_epi16(0xFC), k4 = _mm_set1_epi16(4);
    const __m128i k31 = _mm_set1_epi16(31);
    auto five = [&](__m128i c) {
        c = _mm_add_epi16(_mm_max_epi16(_mm_min_epi16(c, hi), lo), k128);  // 0..255
        return _mm_min_epi16(_mm_srli_epi16(_mm_add_epi16(_mm_and_si128(c, kFC), k4), 3), k31);
    };
    __m128i px = _mm_or_si128(five(r), _mm_or_si128(_mm_slli_epi16(five(g), 5), _mm_slli_epi16(five(b), 10)));
    px = _mm_or_si128(_mm_xor_si128(px, xor_mask), or_mask);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), px);
}

// Macroblock: blocks Cr, Cb, Y1 (top left), Y2 (top right), Y3, Y4; output
// row-major, 16 pixels a row.
void macroblock_rgb24(const int16_t (*blk)[64], bool is_signed, uint8_t* out)
{
    const __m128i flip = is_signed ? _mm_setzero_si128() : _mm_set1_epi8(int8_t(0x80));
    for (int row = 0; row < 16; ++row)
        for (int h = 0; h < 2; ++h)
            rgb24_x8(blk[2 + (row >> 3) * 2 + h] + (row & 7) * 8, blk[0] + (row >> 1) * 8 + h * 4,
                     blk[1] + (row >> 1) * 8 + h * 4, flip, out + (row * 16 + h * 8) * 3);
}

void macroblock_rgb15(const int16_t (*blk)[64], bool is_signed, bool bit15, uint8_t* out)
{
    const __m128i xor_mask = _mm_set1_epi16(is_signed ? 0x4210 : 0);
    const __m128i or_mask = _mm_set1_epi16(int16_t(bit15 ? 0x8000 : 0));
    for (int row = 0; row < 16; ++row)
        for (int h = 0; h < 2; ++h)
            rgb15_x8(blk[2 + (row >> 3) * 2 + h] + (row & 7) * 8, blk[0] + (row >> 1) * 8 + h * 4,
                     blk[1] + (row >> 1) * 8 + h * 4, xor_mask, or_mask, out + (row * 16 + h * 8) * 2);
}

void block_mono8(const int16_t* v, bool is_signed, uint8_t* out)
{
    const uint8_t flip = is_signed ? 0 : 0x80;
    for (int i = 0; i < 64; ++i)
        out[i] = uint8_t(v[i]) ^ flip;
}

void block_mono4(const int16_t* v, bool is_signed, uint8_t* out)
{
    const uint8_t flip = is_signed ? 0x88 : 0;
    for (int i = 0; i < 32; ++i) {
        const int a = (v[2 * i] + 136) >> 4, b = (v[2 * i + 1] + 136) >> 4;
        out[i] = uint8_t((a > 15 ? 15 : a) | (b > 15 ? 15 : b) << 4) ^ flip;
    }
}

}  // namespace

// ---- run-length codes ----

bool mdec_decode_block(int16_t coeff[64], const uint8_t quant[64], uint32_t& p, uint32_t end)
{
    MdecState& s = mdec_state;
    const uint16_t* in = s.input_fifo;
    std::memset(coeff, 0, 64 * sizeof(int16_t));
    if (p >= end)
        return false;
    while (in[p] == kEndCode) {  // filler between blocks
        if (++p >= end) {
            p = end;
            return false;
        }
    }
    const uint32_t h = in[p++];
    const int q = int(h >> 10);
    const int d = sext10(h & 0x3FF);
    ++s.decode_blocks;
    // A scale of 0 is the console's plain mode: every value is the level x 2,
    // without the tables, and the block is stored in natural order rather
    // than zig-zag. Otherwise the DC is the level x quant[0], exactly, and an
    // AC value is (level x quant[k] x scale + 4) / 8, rounded to nearest
    // with halves upwards (an arithmetic shift).
    const bool plain = q == 0;
    const uint8_t* order = plain ? kNatural : kZigzag;
    coeff[0] = int16_t(clamp_coeff(plain ? d * 32 : d * quant[0] * 16));
    // The block ends on the end code, on a run that takes the index past 63
    // (that halfword is used up), or as soon as the index reaches 63: the
    // console stores the last coefficient and starts the next block, so an
    // end code after it is filler there. Input that runs out first leaves
    // the block as it stands.
    int k = 0;
    while (p < end) {
        const uint32_t a = in[p++];
        if (a == kEndCode)
            break;
        k += int(a >> 10) + 1;
        if (k > 63)
            break;
        const int v = sext10(a & 0x3FF);
        const int c = plain ? v * 32 : ((v * quant[k] * q + 4) >> 3) * 16;
        coeff[order[k]] = int16_t(clamp_coeff(c));
        if (k == 63)
            break;
    }
    return true;
}

// ---- inverse transform ----

void mdec_idct_prepare(MdecIdct* plan, const int16_t table[64])
{
    bool fast = true;
    for (int i = 0; i < 64; ++i) {
        plan->rows[i] = table[i];
        fast = fast && table[i] >= -4096 && table[i] <= 4095;
    }
    for (int j = 0; j < 4; ++j)
        for (int h = 0; h < 2; ++h)
            for (int i = 0; i < 4; ++i) {
                const int x = 4 * h + i;
                plan->pairs[j * 2 + h][2 * i] = table[x * 8 + 2 * j];
                plan->pairs[j * 2 + h][2 * i + 1] = table[x * 8 + 2 * j + 1];
            }
    plan->fast = fast;
}

void mdec_idct_reference(const int16_t table[64], const int16_t coeff[64], int16_t out[64])
{
    int16_t mid[64];
    for (int u = 0; u < 8; ++u)
        for (int y = 0; y < 8; ++y) {
            uint32_t sum = 0;
            for (int f = 0; f < 8; ++f)
                sum += uint32_t(int32_t(table[y * 8 + f]) * int32_t(coeff[f * 8 + u]));
            mid[y * 8 + u] = int16_t(int32_t(sum + 0x4000) >> 15);
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint32_t sum = 0;
            for (int f = 0; f < 8; ++f)
                sum += uint32_t(int32_t(table[x * 8 + f]) * int32_t(mid[y * 8 + f]));
            out[y * 8 + x] = int16_t(clamp8(int32_t((sum << 8) + 0x400000) >> 23));
        }
}

// With table entries in -4096..4095 and coefficients in -16384..16383 every
// sum of eight products stays below 2^29 and every first-pass value below
// 2^14, so the 16-bit multiply-adds never wrap where the plain form would not.
void mdec_idct_block(const MdecIdct& plan, const int16_t coeff[64], int16_t out[64])
{
    if (!plan.fast) {
        mdec_idct_reference(plan.rows, coeff, out);
        return;
    }
    const __m128i* c = reinterpret_cast<const __m128i*>(coeff);
    __m128i cp[4][2];
    for (int j = 0; j < 4; ++j) {
        const __m128i a = _mm_loadu_si128(c + 2 * j), b = _mm_loadu_si128(c + 2 * j + 1);
        cp[j][0] = _mm_unpacklo_epi16(a, b);
        cp[j][1] = _mm_unpackhi_epi16(a, b);
    }
    const __m128i round15 = _mm_set1_epi32(0x4000);
    const __m128i round23 = _mm_set1_epi32(0x400000);
    const __m128i* trow = reinterpret_cast<const __m128i*>(plan.rows);
    const __m128i* tp = reinterpret_cast<const __m128i*>(plan.pairs);
    const __m128i lo8 = _mm_set1_epi16(-128), hi8 = _mm_set1_epi16(127);
    for (int y = 0; y < 8; ++y) {
        // Columns: P[y][u] = (sum_f T[y][f] C[f][u] + 0x4000) >> 15.
        const __m128i t = _mm_load_si128(trow + y);
        const __m128i t0 = _mm_shuffle_epi32(t, 0x00), t1 = _mm_shuffle_epi32(t, 0x55);
        const __m128i t2 = _mm_shuffle_epi32(t, 0xAA), t3 = _mm_shuffle_epi32(t, 0xFF);
        __m128i a = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(cp[0][0], t0), _mm_madd_epi16(cp[1][0], t1)),
                                  _mm_add_epi32(_mm_madd_epi16(cp[2][0], t2), _mm_madd_epi16(cp[3][0], t3)));
        __m128i b = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(cp[0][1], t0), _mm_madd_epi16(cp[1][1], t1)),
                                  _mm_add_epi32(_mm_madd_epi16(cp[2][1], t2), _mm_madd_epi16(cp[3][1], t3)));
        a = _mm_srai_epi32(_mm_add_epi32(a, round15), 15);
        b = _mm_srai_epi32(_mm_add_epi32(b, round15), 15);
        const __m128i p = _mm_packs_epi32(a, b);
        // Rows: S = sum_f T[x][f] P[y][f]; bits 15-23 of S + 0x4000, signed.
        const __m128i p0 = _mm_shuffle_epi32(p, 0x00), p1 = _mm_shuffle_epi32(p, 0x55);
        const __m128i p2 = _mm_shuffle_epi32(p, 0xAA), p3 = _mm_shuffle_epi32(p, 0xFF);
        __m128i s0 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(tp[0], p0), _mm_madd_epi16(tp[2], p1)),
                                   _mm_add_epi32(_mm_madd_epi16(tp[4], p2), _mm_madd_epi16(tp[6], p3)));
        __m128i s1 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(tp[1], p0), _mm_madd_epi16(tp[3], p1)),
                                   _mm_add_epi32(_mm_madd_epi16(tp[5], p2), _mm_madd_epi16(tp[7], p3)));
        s0 = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(s0, 8), round23), 23);
        s1 = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(s1, 8), round23), 23);
        const __m128i v = _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(s0, s1), hi8), lo8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + y * 8), v);
    }
}

// ---- colour conversion ----

uint32_t mdec_yuv_to_pixel(int y, int cr, int cb)
{
    const int r = clamp8(sext9(y + ((cr * 359 + 128) >> 8)));
    const int g = clamp8(sext9(y + ((((-88 * cb) & ~31) - 183 * cr + 128) >> 8)));
    const int b = clamp8(sext9(y + ((cb * 454 + 128) >> 8)));
    return uint32_t((r ^ 0x80) & 0xFF) | uint32_t((g ^ 0x80) & 0xFF) << 8 | uint32_t((b ^ 0x80) & 0xFF) << 16;
}

uint16_t mdec_pixel_to_rgb15(uint32_t rgb, bool is_signed, bool bit15)
{
    auto five = [](uint32_t c) {
        const uint32_t v = ((c & 0xFC) + 4) >> 3;
        return v > 31 ? 31u : v;
    };
    uint32_t px = five(rgb) | five(rgb >> 8) << 5 | five(rgb >> 16) << 10;
    if (is_signed)
        px ^= 0x4210;
    if (bit15)
        px |= 0x8000;
    return uint16_t(px);
}

void mdec_yuv_to_rgb24_x8(const int16_t y[8], const int16_t cr[4], const int16_t cb[4], bool is_signed,
                          uint8_t out[24])
{
    rgb24_x8(y, cr, cb, is_signed ? _mm_setzero_si128() : _mm_set1_epi8(int8_t(0x80)), out);
}

void mdec_yuv_to_rgb15_x8(const int16_t y[8], const int16_t cr[4], const int16_t cb[4], bool is_signed,
                          bool bit15, uint8_t out[16])
{
    rgb15_x8(y, cr, cb, _mm_set1_epi16(is_signed ? 0x4210 : 0), _mm_set1_epi16(int16_t(bit15 ? 0x8000 : 0)),
             out);
}

// ---- the decode command ----

namespace {

// Blocks of a colour macroblock in stream order, as the status word numbers
// them: Cr 4, Cb 5, then Y1..Y4 0..3.
constexpr uint8_t kBlockIds[6] = {4, 5, 0, 1, 2, 3};

// True when a whole block starts at p within the first `end` halfwords:
// ended by an end code, by a run past the last coefficient or by storing the
// last one. p moves past it, as the block decoder would.
bool block_complete(uint32_t& p, uint32_t end)
{
    const uint16_t* in = mdec_state.input_fifo;
    while (p < end && in[p] == kEndCode)
        ++p;
    if (p >= end)
        return false;
    ++p;
    int k = 0;
    while (p < end) {
        const uint32_t a = in[p++];
        if (a == kEndCode)
            return true;
        k += int(a >> 10) + 1;
        if (k >= 63)
            return true;
    }
    return false;
}

// Decodes one unit (a colour macroblock of six blocks, or one monochrome
// block) from p and appends its output. False when a block cannot start; a
// colour unit then records which block stopped it and produces nothing.
bool decode_unit(const MdecIdct& plan, uint32_t& p, uint32_t end)
{
    MdecState& s = mdec_state;
    alignas(16) int16_t coeff[64];
    alignas(16) int16_t blk[6][64];
    const uint8_t depth = s.output_depth & 3;
    const bool is_signed = s.output_signed & 1;
    if (depth == MDEC_DEPTH_24 || depth == MDEC_DEPTH_15) {
        for (int b = 0; b < 6; ++b) {
            if (!mdec_decode_block(coeff, b < 2 ? s.quant_chroma : s.quant_luma, p, end)) {
                s.decode_stop_reason = 2 + b;  // the partial macroblock produces nothing
                s.current_block = kBlockIds[b];
                return false;
            }
            mdec_idct_block(plan, coeff, blk[b]);
        }
        const uint32_t unit = depth == MDEC_DEPTH_24 ? 768 : 512;
        if (out_reserve(s.output_size + unit)) {
            uint8_t* out = s.output_buffer + s.output_size;
            if (depth == MDEC_DEPTH_24)
                macroblock_rgb24(blk, is_signed, out);
            else
                macroblock_rgb15(blk, is_signed, s.output_bit15 & 1, out);
            s.output_size += unit;
        }
        ++s.decode_macroblocks;
        return true;
    }
    if (!mdec_decode_block(coeff, s.quant_luma, p, end))
        return false;
    mdec_idct_block(plan, coeff, blk[0]);
    const uint32_t unit = depth == MDEC_DEPTH_8 ? 64 : 32;
    if (out_reserve(s.output_size + unit)) {
        uint8_t* out = s.output_buffer + s.output_size;
        if (depth == MDEC_DEPTH_8)
            block_mono8(blk[0], is_signed, out);
        else
            block_mono4(blk[0], is_signed, out);
        s.output_size += unit;
    }
    ++s.decode_macroblocks;
    return true;
}

bool colour_depth() { return (mdec_state.output_depth & 3) >= MDEC_DEPTH_24; }

}  // namespace

void mdec_decode_begin()
{
    MdecState& s = mdec_state;
    mdec_note_decode_command();
    s.output_size = s.output_pos = 0;  // unread output of an earlier command is dropped
    s.decode_macroblocks = s.decode_blocks = s.decode_stop_reason = s.decode_input_pos = 0;
    s.dma_out_words = s.dma_read_underflows = 0;
    s.decode_input_end = 0;
    s.current_block = 4;
}

// The console decodes as the data arrives, a unit at a time, and its output
// can be read while the rest of the stream is still coming. A unit whose
// blocks are all in is handed out only once the next unit has begun (a
// halfword other than filler has come after it) or the command has all
// its data: the unit the data ends with comes out with the command's last
// word, whatever filler lies between. The status word's block number
// follows the block being received (always 4 for monochrome).
void mdec_decode_progress()
{
    MdecState& s = mdec_state;
    const uint32_t avail = s.input_count;
    const int blocks = colour_depth() ? 6 : 1;
    MdecIdct plan;
    bool planned = false;
    for (;;) {
        uint32_t p = s.decode_input_pos;
        int whole = 0;
        while (whole < blocks && block_complete(p, avail))
            ++whole;
        if (whole < blocks) {
            if (blocks == 6)
                s.current_block = kBlockIds[whole];
            return;
        }
        uint32_t next = p;
        while (next < avail && s.input_fifo[next] == kEndCode)
            ++next;
        if (next >= avail) {
            s.current_block = 4;  // the next unit's first block is due
            return;
        }
        if (!planned) {
            mdec_idct_prepare(&plan, s.idct_table);
            planned = true;
        }
        uint32_t q = s.decode_input_pos;
        decode_unit(plan, q, p);
        s.decode_input_pos = q;
        s.current_block = 4;
    }
}

void mdec_decode()
{
    MdecState& s = mdec_state;
    s.decode_input_end = s.input_count;
    const uint32_t end = s.input_count;
    uint32_t p = s.decode_input_pos;
    MdecIdct plan;
    mdec_idct_prepare(&plan, s.idct_table);
    if (colour_depth()) {
        while (p < end && decode_unit(plan, p, end))
            s.current_block = 4;
        if (!s.decode_stop_reason)
            s.decode_stop_reason = 1;
        s.decode_input_pos = p;
        mdec_last_decode_cycle = int64_t(sched_cycle_counter);
        return;
    }
    while (p < end && decode_unit(plan, p, end)) {
    }
    s.decode_stop_reason = p < end ? 4 : 1;
    s.decode_input_pos = p;
}

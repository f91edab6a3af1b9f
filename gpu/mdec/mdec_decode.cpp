// MDEC decode pipeline: run-length codes and dequantisation, the two-pass
// inverse transform, YUV to 15/24-bit colour and 4/8-bit monochrome output,
// and the decode command's pace (its input bursts, one block at a time, the
// output queue), at the end of the file.
//
// The transform and the colour conversion run on SSE2 lanes (eight 16-bit
// values at a time); every intermediate is bounded so the lanes give exactly
// the 32-bit results of the plain forms below them, which the start-up
// self-test checks.
#include <emmintrin.h>

#include <algorithm>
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

}  // namespace

// Grows the output buffer to `needed` bytes, doubling from the current
// capacity (4096 when there is none).
bool mdec_out_reserve(uint32_t needed)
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

namespace {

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

// Each pass keeps whole numbers only: a first-pass value is its sum over
// 2^13, rounded half up (the coefficients carry 16 times their value, hence
// 2^17 here), and the second pass does the same before the 9-bit wrap and
// the clamp. Keeping fractions between the passes instead gives other
// values in about a fifth of the samples, one up or one down.
void mdec_idct_reference(const int16_t table[64], const int16_t coeff[64], int16_t out[64])
{
    int16_t mid[64];
    for (int u = 0; u < 8; ++u)
        for (int y = 0; y < 8; ++y) {
            uint32_t sum = 0;
            for (int f = 0; f < 8; ++f)
                sum += uint32_t(int32_t(table[y * 8 + f]) * int32_t(coeff[f * 8 + u]));
            mid[y * 8 + u] = int16_t(int32_t(sum + 0x10000) >> 17);
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint32_t sum = 0;
            for (int f = 0; f < 8; ++f)
                sum += uint32_t(int32_t(table[x * 8 + f]) * int32_t(mid[y * 8 + f]));
            out[y * 8 + x] = int16_t(clamp8(int32_t((sum + 0x1000) << 10) >> 23));
        }
}

// With table entries in -4096..4095 and coefficients in -16384..16368 every
// first-pass sum of eight products stays below 2^29 and every first-pass
// value within -4096..4096, so every second-pass sum below 2^28: the 16-bit
// multiply-adds never wrap where the plain form would not.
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
    const __m128i round17 = _mm_set1_epi32(0x10000);
    const __m128i round13 = _mm_set1_epi32(0x1000);
    const __m128i* trow = reinterpret_cast<const __m128i*>(plan.rows);
    const __m128i* tp = reinterpret_cast<const __m128i*>(plan.pairs);
    const __m128i lo8 = _mm_set1_epi16(-128), hi8 = _mm_set1_epi16(127);
    for (int y = 0; y < 8; ++y) {
        // Columns: P[y][u] = (sum_f T[y][f] C[f][u] + 0x10000) >> 17.
        const __m128i t = _mm_load_si128(trow + y);
        const __m128i t0 = _mm_shuffle_epi32(t, 0x00), t1 = _mm_shuffle_epi32(t, 0x55);
        const __m128i t2 = _mm_shuffle_epi32(t, 0xAA), t3 = _mm_shuffle_epi32(t, 0xFF);
        __m128i a = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(cp[0][0], t0), _mm_madd_epi16(cp[1][0], t1)),
                                  _mm_add_epi32(_mm_madd_epi16(cp[2][0], t2), _mm_madd_epi16(cp[3][0], t3)));
        __m128i b = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(cp[0][1], t0), _mm_madd_epi16(cp[1][1], t1)),
                                  _mm_add_epi32(_mm_madd_epi16(cp[2][1], t2), _mm_madd_epi16(cp[3][1], t3)));
        a = _mm_srai_epi32(_mm_add_epi32(a, round17), 17);
        b = _mm_srai_epi32(_mm_add_epi32(b, round17), 17);
        const __m128i p = _mm_packs_epi32(a, b);
        // Rows: S = sum_f T[x][f] P[y][f]; bits 13-21 of S + 0x1000, signed.
        const __m128i p0 = _mm_shuffle_epi32(p, 0x00), p1 = _mm_shuffle_epi32(p, 0x55);
        const __m128i p2 = _mm_shuffle_epi32(p, 0xAA), p3 = _mm_shuffle_epi32(p, 0xFF);
        __m128i s0 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(tp[0], p0), _mm_madd_epi16(tp[2], p1)),
                                   _mm_add_epi32(_mm_madd_epi16(tp[4], p2), _mm_madd_epi16(tp[6], p3)));
        __m128i s1 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(tp[1], p0), _mm_madd_epi16(tp[3], p1)),
                                   _mm_add_epi32(_mm_madd_epi16(tp[5], p2), _mm_madd_epi16(tp[7], p3)));
        s0 = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(s0, round13), 10), 23);
        s1 = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(s1, round13), 10), 23);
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

// ---- output of one block ----

// A luminance block's eight rows: the colour samples of row r sit in row
// (quadrant / 2) x 4 + r / 2 of the colour blocks, from column
// (quadrant % 2) x 4, each covering two pixels.
void mdec_y_block_to_colour(const int16_t y[64], const int16_t cr[64], const int16_t cb[64], int quadrant,
                            uint8_t depth, bool is_signed, bool bit15, uint8_t* out)
{
    const int base = (quadrant >> 1) * 32 + (quadrant & 1) * 4;
    if (depth == MDEC_DEPTH_24) {
        const __m128i flip = is_signed ? _mm_setzero_si128() : _mm_set1_epi8(int8_t(0x80));
        for (int row = 0; row < 8; ++row)
            rgb24_x8(y + row * 8, cr + base + (row >> 1) * 8, cb + base + (row >> 1) * 8, flip, out + row * 24);
        return;
    }
    const __m128i xor_mask = _mm_set1_epi16(is_signed ? 0x4210 : 0);
    const __m128i or_mask = _mm_set1_epi16(int16_t(bit15 ? 0x8000 : 0));
    for (int row = 0; row < 8; ++row)
        rgb15_x8(y + row * 8, cr + base + (row >> 1) * 8, cb + base + (row >> 1) * 8, xor_mask, or_mask,
                 out + row * 16);
}

void mdec_block_to_mono(const int16_t v[64], uint8_t depth, bool is_signed, uint8_t* out)
{
    if (depth == MDEC_DEPTH_8)
        block_mono8(v, is_signed, out);
    else
        block_mono4(v, is_signed, out);
}

// ---- the decode command's pace ----
//
// How the MDEC takes its data, decodes it a block at a time and hands the
// pixels out, as the console does when a program feeds it word by word and
// reads the status after every access.
//
// Input: the data words come in 32-word bursts. The decoder reads a burst
// only once all 32 words of it are written (or the command's last word is),
// and the burst stays in the input FIFO until the decoder has used all of
// it; while it does, the FIFO is full (status bit 30) and asks for nothing
// (bit 28). So the first 31 words of a command leave the status as it was,
// and the 32nd sets the decoder going.
//
// Decoding: one block at a time, as far as the input and the output allow.
// The colour blocks (Cr, Cb) of a macroblock are kept; each luminance block
// (or monochrome block) is converted at once and waits for the output
// queue: one block moving into the queue, one more finished behind it, and
// the decoder stops until the first has gone in. The queue holds 49 words
// (48 and the data register); a block goes in word by word as words are
// read out, so it is readable as soon as it is decoded, before the
// macroblock it belongs to is complete.
//
// The block field of the status word names the block being output: the one
// moving into the queue, or with none, the next block the decoder is due to
// decode (Cr 4, Cb 5, Y1..Y4 0..3; always 4 in monochrome).
//
// The command ends once its last word is in, everything is decoded and all
// of it has gone into the queue; what is left in the queue is still read.
// Everything here happens at the access that allows it: the console shows
// no delay between a burst's last word or a read and the status it causes.

namespace {

constexpr uint32_t kBurstHalfwords = 2 * kMdecBurstWords;
constexpr uint32_t kQueueBytes = 4 * kMdecOutputWords;
// The data-out line is up while more than half of the 48-word queue waits.
constexpr uint32_t kRequestBytes = 4 * 26;

// Blocks of a colour macroblock in stream order, as the status word numbers
// them: Cr 4, Cb 5, then Y1..Y4 0..3.
constexpr uint8_t kBlockField[6] = {4, 5, 0, 1, 2, 3};

inline bool decode_running() { return mdec_state.busy && mdec_state.command >> 29 == 1; }

inline bool colour_output() { return (mdec_state.output_depth & 3) >= MDEC_DEPTH_24; }

// Bytes of one block's output.
inline uint32_t block_bytes()
{
    switch (mdec_state.output_depth & 3) {
    case MDEC_DEPTH_15:
        return 128;
    case MDEC_DEPTH_24:
        return 192;
    case MDEC_DEPTH_8:
        return 64;
    default:
        return 32;
    }
}

inline bool all_words_in() { return mdec_state.input_count >= mdec_state.expected_halfwords; }

// Halfwords the decoder may read: whole bursts, and all of them once the
// command's last word is in.
inline uint32_t readable_input()
{
    const MdecState& s = mdec_state;
    return all_words_in() ? s.expected_halfwords : s.input_count / kBurstHalfwords * kBurstHalfwords;
}

// True when a whole block starts at p within the first `end` halfwords:
// ended by an end code, by a run past the last coefficient or by storing the
// last one, as the block decoder ends it. p moves past it.
bool whole_block_at(uint32_t& p, uint32_t end)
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

// True when only filler is left of the command's words after p.
bool only_filler_after(uint32_t p)
{
    const MdecState& s = mdec_state;
    for (; p < s.expected_halfwords && p < s.input_count; ++p)
        if (s.input_fifo[p] != kEndCode)
            return false;
    return true;
}

// The queue takes decoded bytes as far as it has room.
inline void fill_queue()
{
    MdecState& s = mdec_state;
    const uint64_t room_end = uint64_t(s.output_pos) + kQueueBytes;
    if (s.output_ready < s.output_size && s.output_ready < room_end)
        s.output_ready = uint32_t(std::min<uint64_t>(s.output_size, room_end));
}

// Blocks decoded but not wholly in the queue: the one moving in and the one
// finished behind it.
inline uint32_t blocks_waiting()
{
    const MdecState& s = mdec_state;
    const uint32_t unit = block_bytes();
    return s.output_size / unit - s.output_ready / unit;
}

uint8_t block_field()
{
    const MdecState& s = mdec_state;
    if (s.output_ready < s.output_size)
        return colour_output() ? uint8_t(s.output_ready / block_bytes() % 4) : 4;
    return colour_output() ? kBlockField[s.mb_block % 6] : 4;
}

// Decodes the block at the read position (one can start there): a colour
// block into the macroblock's colour samples, any other into the output.
void decode_one(const MdecIdct& plan, uint32_t end)
{
    MdecState& s = mdec_state;
    const bool colour = colour_output();
    const bool chroma = colour && s.mb_block < 2;
    alignas(16) int16_t coeff[64];
    alignas(16) int16_t samples[64];
    mdec_decode_block(coeff, chroma ? s.quant_chroma : s.quant_luma, s.decode_input_pos, end);
    if (chroma) {
        mdec_idct_block(plan, coeff, s.chroma[s.mb_block]);
        ++s.mb_block;
        return;
    }
    mdec_idct_block(plan, coeff, samples);
    if (colour)
        mdec_last_decode_cycle = int64_t(sched_cycle_counter);
    const uint32_t unit = block_bytes();
    const uint8_t depth = s.output_depth & 3;
    // A failed allocation skips the block's output.
    if (mdec_out_reserve(s.output_size + unit)) {
        uint8_t* out = s.output_buffer + s.output_size;
        if (colour)
            mdec_y_block_to_colour(samples, s.chroma[0], s.chroma[1], s.mb_block - 2, depth, s.output_signed & 1,
                                   s.output_bit15 & 1, out);
        else
            mdec_block_to_mono(samples, depth, s.output_signed & 1, out);
        s.output_size += unit;
    }
    if (!colour) {
        ++s.decode_macroblocks;
    } else if (++s.mb_block == 6) {
        s.mb_block = 0;
        s.mb_start = s.decode_input_pos;
        ++s.decode_macroblocks;
    }
}

// All decoded and queued: the command ends, its output still readable. A
// colour decode whose data ran out before a block could start (in the
// middle of a macroblock, or with filler left after the last one) says
// which block: 2 + its number in the macroblock (Cr 2 .. Y4 7).
void finish_decode()
{
    MdecState& s = mdec_state;
    const bool filler_left = s.decode_input_pos < s.input_count;
    s.decode_input_end = s.input_count;
    s.decode_stop_reason = colour_output() && (s.mb_block != 0 || filler_left) ? 2u + s.mb_block : 1u;
    s.decode_input_pos = s.input_count;
    s.expected_halfwords = 0;
    s.input_count = 0;
    s.busy = 0;
    s.input_full = 0;
    s.input_waits = 0;
    s.current_block = 4;
}

}  // namespace

void mdec_decode_begin()
{
    MdecState& s = mdec_state;
    mdec_note_decode_command();
    s.output_size = s.output_pos = s.output_ready = 0;  // unread output of an earlier command is dropped
    s.decode_macroblocks = s.decode_blocks = s.decode_stop_reason = s.decode_input_pos = 0;
    s.dma_out_words = s.dma_read_underflows = 0;
    s.decode_input_end = 0;
    s.mb_start = 0;
    s.mb_block = 0;
    s.input_waits = 0;
    s.current_block = 4;
}

void mdec_decode_step()
{
    MdecState& s = mdec_state;
    fill_queue();
    if (!decode_running())
        return;
    const uint32_t end = readable_input();
    MdecIdct plan;
    bool planned = false;
    s.input_waits = 0;
    while (blocks_waiting() < 2) {
        if (all_words_in()) {
            if (only_filler_after(s.decode_input_pos))
                break;
        } else {
            uint32_t q = s.decode_input_pos;
            if (!whole_block_at(q, end)) {
                s.input_waits = 1;
                break;
            }
        }
        if (!planned) {
            mdec_idct_prepare(&plan, s.idct_table);
            planned = true;
        }
        decode_one(plan, end);
        fill_queue();
    }
    s.current_block = block_field();
    s.input_full = mdec_input_full() ? 1 : 0;
    if (all_words_in() && only_filler_after(s.decode_input_pos) && s.output_ready == s.output_size)
        finish_decode();
}

bool mdec_input_full()
{
    const MdecState& s = mdec_state;
    if (!decode_running())
        return false;
    if (all_words_in())
        return true;
    // Waiting for data the decoder has used up the bursts it could read.
    const uint32_t at = s.input_waits ? readable_input() : s.decode_input_pos;
    const uint32_t burst_end = std::min((at / kBurstHalfwords + 1) * kBurstHalfwords, s.expected_halfwords);
    return s.input_count >= burst_end && at < burst_end;
}

bool mdec_output_request()
{
    const MdecState& s = mdec_state;
    const uint32_t waiting = s.output_ready > s.output_pos ? s.output_ready - s.output_pos : 0;
    return waiting >= kRequestBytes || (waiting > 0 && !decode_running());
}

namespace {

// Where the next word to read lies. The data port reads the output as the
// decoder makes it, an 8 x 8 block at a time. DMA channel 1 reads a colour
// macroblock in raster order, 16 pixels a row: with r words to a block
// row's eight pixels (4 in 15-bit, 6 in 24-bit), its n-th word is in row
// n / 2r, in the left or right block as n % 2r is below r or not. A
// macroblock the command's data cut short reads in block order.
uint32_t next_word_offset(bool raster)
{
    const MdecState& s = mdec_state;
    if (!raster || !colour_output())
        return s.output_pos;
    const uint32_t r = (s.output_depth & 3) == MDEC_DEPTH_15 ? 4 : 6;
    const uint32_t unit = 128 * r;  // bytes in a macroblock
    const uint32_t base = s.output_pos - s.output_pos % unit;
    if (base + unit > s.output_size && !decode_running())
        return s.output_pos;
    const uint32_t n = s.output_pos % unit / 4;
    const uint32_t row = n / (2 * r), half = n % (2 * r) / r, word = n % r;
    const uint32_t block = (row >> 3) * 2 + half;
    return base + 4 * (block * 8 * r + (row & 7) * r + word);
}

}  // namespace

bool mdec_next_word_ready(bool raster)
{
    const MdecState& s = mdec_state;
    if (s.output_pos >= s.output_ready)
        return false;
    const uint32_t at = next_word_offset(raster);
    return at == s.output_pos || at + 4 <= s.output_ready;
}

uint32_t mdec_take_word(bool raster)
{
    MdecState& s = mdec_state;
    uint32_t w = 0;
    ++s.dma_out_words;
    if (!mdec_next_word_ready(raster)) {
        ++s.dma_read_underflows;
        return 0;
    }
    const uint32_t at = next_word_offset(raster);
    const uint32_t left = s.output_ready - s.output_pos;
    if (left >= 4) {
        std::memcpy(&w, s.output_buffer + at, 4);
        s.output_pos += 4;
    } else {
        // A short tail: what is left, the high bytes 0.
        for (uint32_t i = 0; i < left; ++i)
            w |= uint32_t(s.output_buffer[s.output_pos + i]) << (8 * i);
        s.output_pos += left;
    }
    if (s.output_pos >= s.output_size && !decode_running())
        s.output_pos = s.output_size = s.output_ready = 0;
    else
        mdec_decode_step();
    return w;
}

void mdec_decode_resume()
{
    MdecState& s = mdec_state;
    s.mb_block = 0;
    s.input_waits = 0;
    if (!decode_running())
        return;
    if (colour_output()) {
        // Count the blocks from the macroblock's start to the read position
        // and decode its colour blocks again.
        uint32_t p = std::min(s.mb_start, s.decode_input_pos);
        uint32_t start = p;
        int blocks = 0;
        while (p < s.decode_input_pos && whole_block_at(p, s.decode_input_pos)) {
            if (++blocks == 6) {
                blocks = 0;
                start = p;
            }
        }
        s.mb_start = start;
        MdecIdct plan;
        mdec_idct_prepare(&plan, s.idct_table);
        p = start;
        const uint32_t blocks_counted = s.decode_blocks;
        for (int b = 0; b < blocks && b < 2; ++b) {
            alignas(16) int16_t coeff[64];
            mdec_decode_block(coeff, s.quant_chroma, p, s.decode_input_pos);
            mdec_idct_block(plan, coeff, s.chroma[b]);
        }
        s.decode_blocks = blocks_counted;
        s.mb_block = uint8_t(blocks);
    }
    mdec_decode_step();
}

// MDEC start-up self-test and the debug server's view of the decoder.
#include <cstdlib>
#include <cstring>

#include "gpu/mdec/mdec.h"

namespace {

uint32_t lcg(uint32_t& x) { return x = x * 1664525u + 1013904223u; }

uint32_t xorshift(uint32_t& x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Coefficients as the run-length decoder can produce them: a DC value and a
// few AC values, each in -16384..16383.
void random_block(uint32_t& seed, int16_t coeff[64])
{
    std::memset(coeff, 0, 64 * sizeof(int16_t));
    coeff[0] = int16_t(int32_t(lcg(seed) >> 17) - 16384);
    const uint32_t count = lcg(seed) >> 28;  // 0..15 AC values; 0 keeps a DC-only block
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t pos = 1 + (lcg(seed) >> 16) % 63;
        coeff[pos] = int16_t(int32_t(lcg(seed) >> 17) - 16384);
    }
}

}  // namespace

// Checks the decoder's lane arithmetic against the plain forms before any
// game runs; a mismatch means the fast paths are broken and decoding would
// silently differ, so the process stops.
void mdec_self_test()
{
    MdecState& s = mdec_state;
    mdec_reset();
    mdec_last_decode_cycle = kMdecNoDecode;
    std::memset(s.quant_luma, 1, sizeof s.quant_luma);
    std::memset(s.quant_chroma, 1, sizeof s.quant_chroma);
    // A small fixed table: entries in -512..511.
    uint32_t seed = 0x4D444543u;
    for (int i = 0; i < 64; ++i)
        s.idct_table[i] = int16_t(int32_t(lcg(seed) >> 22) - 512);

    MdecIdct plan;
    mdec_idct_prepare(&plan, s.idct_table);
    alignas(16) int16_t coeff[64];
    alignas(16) int16_t fast[64];
    alignas(16) int16_t ref[64];
    for (int n = 0; n < 512; ++n) {
        random_block(seed, coeff);
        mdec_idct_reference(s.idct_table, coeff, ref);
        mdec_idct_block(plan, coeff, fast);
        if (std::memcmp(fast, ref, sizeof ref) != 0)
            std::abort();
    }
    std::memset(s.idct_table, 0, sizeof s.idct_table);

    uint32_t x = 0x2545F491u;
    for (int is_signed = 0; is_signed < 2; ++is_signed) {
        s.output_signed = uint8_t(is_signed);
        for (int n = 0; n < 64; ++n) {
            int16_t y[8], cr[4], cb[4];
            for (int i = 0; i < 8; ++i)
                y[i] = int16_t(int32_t(xorshift(x) & 0xFF) - 128);
            for (int i = 0; i < 4; ++i) {
                cr[i] = int16_t(int32_t(xorshift(x) & 0xFF) - 128);
                cb[i] = int16_t(int32_t(xorshift(x) & 0xFF) - 128);
            }
            uint8_t lanes[24];
            mdec_yuv_to_rgb24_x8(y, cr, cb, is_signed, lanes);
            for (int i = 0; i < 8; ++i) {
                const uint32_t rgb = mdec_yuv_to_pixel(y[i], cr[i / 2], cb[i / 2]);
                const uint8_t flip = is_signed ? 0x80 : 0;
                if (lanes[3 * i] != (uint8_t(rgb) ^ flip) || lanes[3 * i + 1] != (uint8_t(rgb >> 8) ^ flip) ||
                    lanes[3 * i + 2] != (uint8_t(rgb >> 16) ^ flip))
                    std::abort();
            }
        }
    }
    // Leave the decoder as a reset does (status 80040000h), with the unit
    // tables and the zero transform in place.
    s.output_signed = 0;
    s.output_depth = 0;
}

void mdec_trace_snapshot(MdecTraceSnapshot* out)
{
    if (!out)
        return;
    const MdecState& s = mdec_state;
    *out = MdecTraceSnapshot{s.command,        s.expected_halfwords, s.input_count,
                             s.output_size,    s.output_pos,         s.output_depth,
                             s.output_signed,  s.output_bit15,       s.busy,
                             s.input_full,     s.enable_dma_in,      s.enable_dma_out,
                             s.last_status,    s.decode_macroblocks, s.decode_blocks,
                             s.decode_stop_reason, s.decode_input_pos, s.decode_input_end,
                             s.dma_in_words,   s.dma_out_words,      s.dma_read_underflows};
}

// The MDEC event trace is not recorded: the "mdec_trace" reply stays empty.
uint64_t mdec_trace_count() { return 0; }

uint32_t mdec_trace_read(uint64_t, uint64_t, MdecTraceEvent*, uint32_t) { return 0; }

void mdec_trace_clear() {}

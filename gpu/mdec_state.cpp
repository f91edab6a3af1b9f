// MDEC save record, start-up self-test and the debug snapshot.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gpu/mdec.h"
#include "gpu/neighbours.h"

namespace {

// Fixed part of the record in bytes. The input halfwords start right after it, and the output
// bytes follow them.
constexpr uint32_t kHeader = 340;

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Builds the word from its bytes, low byte first, so host byte order and alignment don't matter.
// Each byte is widened before its shift because a byte of 80h or more shifted by 24 would not fit
// a signed int.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

int64_t get64(const uint8_t* p) { return int64_t(uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32); }

// The low half goes first, matching get64. A value of -1 is stored as eight FFh bytes.
void put64(uint8_t* p, int64_t v)
{
    put32(p, uint32_t(uint64_t(v)));
    put32(p + 4, uint32_t(uint64_t(v) >> 32));
}

// Summed in 64 bits, so large counts can't wrap; callers compare the result with the 32-bit limit.
uint64_t record_size() { return kHeader + 2ull * mdec.input_count + mdec.output_size; }

// Capacity after growing by doubling from `start`, as the decoder itself does.
bool grow(void** buffer, uint32_t* capacity, uint64_t needed, uint64_t start, size_t unit)
{
    // With a needed count of at least 1, an unallocated buffer of capacity 0 always goes on to the
    // allocation.
    if (*capacity >= needed) return true;
    // Capacity counts elements, not bytes. For 1000 elements from a start of 256 it goes 256, 512,
    // 1024. The start must not be 0, or doubling would never reach the target.
    uint64_t cap = *capacity ? *capacity : start;
    while (cap < needed) cap *= 2;
    // The result is kept apart from *buffer because a failed realloc leaves the old block
    // allocated, and the caller still owns it.
    void* p = std::realloc(*buffer, size_t(cap) * unit);
    if (!p) return false;
    *buffer = p;
    *capacity = uint32_t(cap);
    return true;
}

}  // namespace

// Returns 0 when the record would not fit a 32-bit size; mdec_state_save writes nothing in that
// same case.
uint32_t mdec_state_size()
{
    const uint64_t n = record_size();
    return n > 0xFFFFFFFFull ? 0 : uint32_t(n);
}

// The caller provides at least mdec_state_size() bytes, with the decoder unchanged between the two
// calls, since the length depends on the current input and output counts.
void mdec_state_save(uint8_t* r)
{
    if (!r || record_size() > 0xFFFFFFFFull) return;
    const MdecState& m = mdec;
    // Clearing the header first gives bytes 52 to 59, which are not written below, a fixed value,
    // so equal states give equal records.
    std::memset(r, 0, kHeader);
    put32(r + 0, 2);
    put32(r + 4, m.command);
    put32(r + 8, m.expected_halfwords);
    // Ten consecutive words at offsets 12 to 48. The order is the file format: mdec_state_load
    // lists the same fields in the same order, so a change here must be made there too.
    const uint32_t words[] = {m.last_status,      m.decode_macroblocks, m.decode_blocks, m.decode_stop_reason,
                              m.decode_input_pos, m.decode_input_end,   m.dma_in_words,  m.dma_out_words,
                              m.dma_read_underflows, m.output_pos};
    for (int i = 0; i < 10; ++i) put32(r + 12 + 4 * i, words[i]);
    const uint8_t flags[8] = {m.output_bit15, m.output_signed, m.output_depth, m.current_block,
                              m.busy,         m.input_full,    m.enable_dma_in, m.enable_dma_out};
    std::memcpy(r + 60, flags, 8);
    std::memcpy(r + 68, m.quant_luma, 64);
    std::memcpy(r + 132, m.quant_chroma, 64);
    for (int i = 0; i < 64; ++i) {
        r[196 + 2 * i] = uint8_t(uint16_t(m.idct_table[i]));
        r[197 + 2 * i] = uint8_t(uint16_t(m.idct_table[i]) >> 8);
    }
    put32(r + 324, m.input_count);
    put32(r + 328, m.output_size);
    const uint64_t now = sched_cycle_counter;
    // The time is stored as an age rather than an absolute cycle, so it can be applied to a
    // different counter value on load. A decode at 4200 saved at 5000 stores 800; loaded at 9000
    // it becomes 8200. -1 stands for no decode, or for one that lies ahead of the counter.
    int64_t elapsed = -1;
    if (mdec_last_decode_cycle != -1000 && now >= uint64_t(mdec_last_decode_cycle))
        elapsed = int64_t(now - uint64_t(mdec_last_decode_cycle));
    put64(r + 332, elapsed);
    uint8_t* p = r + kHeader;
    for (uint32_t i = 0; i < m.input_count; ++i) {
        // Halfwords without storage behind them are written as 0, so the record keeps the length
        // that record_size gave.
        const uint16_t h = (m.input_fifo && i < m.input_capacity) ? m.input_fifo[i] : 0;
        p[2 * i] = uint8_t(h);
        p[2 * i + 1] = uint8_t(h >> 8);
    }
    if (m.output_size) std::memcpy(p + 2ull * m.input_count, m.output_buffer, m.output_size);
}

// Reads only the record and changes nothing, so it can be used to test a record before loading it.
bool mdec_state_check(const uint8_t* r, size_t size)
{
    // This must come before any field is read, and it also keeps the subtraction in the last line
    // from wrapping.
    if (!r || size < kHeader) return false;
    const uint32_t version = get32(r);
    if (version != 1 && version != 2) return false;
    const uint32_t expected = get32(r + 8), output_pos = get32(r + 48);
    const uint32_t input_count = get32(r + 324), output_size = get32(r + 328);
    // The expected count is limited as well because mdec_state_load sizes the input buffer from
    // it. The read position may equal the output size, which means all output was read.
    if (input_count > 0x400000 || expected > 0x400000 || output_size > 0x800000 || output_size < output_pos)
        return false;
    // Longer records pass and their extra bytes are ignored. With 10 halfwords and 100 output
    // bytes, at least 340 + 100 + 20 = 460 bytes are needed.
    return size - kHeader >= uint64_t(output_size) + 2ull * input_count;
}

bool mdec_state_load(const uint8_t* r, size_t size)
{
    if (!mdec_state_check(r, size)) return false;
    MdecState& m = mdec;
    const uint32_t expected = get32(r + 8);
    const uint32_t input_count = get32(r + 324), output_size = get32(r + 328);
    // Storage first, so a failed allocation leaves the decoder as it was.
    const uint64_t fifo_need = std::max<uint64_t>({expected, input_count, 1});
    if (!grow(reinterpret_cast<void**>(&m.input_fifo), &m.input_capacity, fifo_need, 256, 2)) return false;
    if (!grow(reinterpret_cast<void**>(&m.output_buffer), &m.output_capacity, std::max<uint64_t>(output_size, 1),
              4096, 1))
        return false;

    // Nothing from here on can fail, so the state is never left half replaced.
    m.command = get32(r + 4);
    m.expected_halfwords = expected;
    uint32_t* words[] = {&m.last_status,      &m.decode_macroblocks, &m.decode_blocks, &m.decode_stop_reason,
                         &m.decode_input_pos, &m.decode_input_end,   &m.dma_in_words,  &m.dma_out_words,
                         &m.dma_read_underflows, &m.output_pos};
    for (int i = 0; i < 10; ++i) *words[i] = get32(r + 12 + 4 * i);
    uint8_t* flags[8] = {&m.output_bit15, &m.output_signed, &m.output_depth, &m.current_block,
                         &m.busy,         &m.input_full,    &m.enable_dma_in, &m.enable_dma_out};
    for (int i = 0; i < 8; ++i) *flags[i] = r[60 + i];
    std::memcpy(m.quant_luma, r + 68, 64);
    std::memcpy(m.quant_chroma, r + 132, 64);
    // The cast through uint16_t restores the sign: bytes FEh, FFh give FFFEh, which is -2.
    for (int i = 0; i < 64; ++i) m.idct_table[i] = int16_t(uint16_t(r[196 + 2 * i] | r[197 + 2 * i] << 8));

    const uint8_t* p = r + kHeader;
    for (uint32_t i = 0; i < input_count; ++i) m.input_fifo[i] = uint16_t(p[2 * i] | p[2 * i + 1] << 8);
    if (output_size) std::memcpy(m.output_buffer, p + 2ull * input_count, output_size);
    m.input_count = input_count;
    m.output_size = output_size;

    const int64_t e = get64(r + 332);
    // Version 1 marked "no decode" with an age of 1000; in version 2 that is an ordinary age.
    const bool none = e == -1 || (get32(r) == 1 && e == 1000);
    if (none) {
        mdec_last_decode_cycle = -1000;
    } else {
        const uint64_t now = sched_cycle_counter;
        // An age greater than the counter would put the decode before cycle 0, so it counts as
        // none. Other negative ages become huge when unsigned and end here too.
        mdec_last_decode_cycle = now < uint64_t(e) ? -1000 : int64_t(now - uint64_t(e));
    }
    return true;
}

// The values are matched by position, so their order must follow the field order of
// MdecTraceSnapshot.
void mdec_trace_snapshot(MdecTraceSnapshot* out)
{
    if (!out) return;
    const MdecState& m = mdec;
    *out = MdecTraceSnapshot{m.command,           m.expected_halfwords, m.input_count,    m.output_size,
                             m.output_pos,        m.output_depth,       m.output_signed,  m.output_bit15,
                             m.busy,              m.input_full,         m.enable_dma_in,  m.enable_dma_out,
                             m.last_status,       m.decode_macroblocks, m.decode_blocks,  m.decode_stop_reason,
                             m.decode_input_pos,  m.decode_input_end,   m.dma_in_words,   m.dma_out_words,
                             m.dma_read_underflows};
}

// The MDEC event trace is not recorded in this system.
uint32_t mdec_trace_count() { return 0; }
uint32_t mdec_trace_read(void*, uint32_t) { return 0; }
void mdec_trace_clear() {}

// Runs the fast transform and colour conversion against their plain forms and aborts the process
// on the first difference. It overwrites the live decoder state, so it must not run while a decode
// matters. The seeds are fixed, which makes a failure repeatable.
void mdec_self_test()
{
    mdec_reset();
    mdec_last_decode_cycle = -1000;
    std::memset(mdec.quant_luma, 1, 64);
    std::memset(mdec.quant_chroma, 1, 64);
    mdec.output_depth = 3;
    mdec.current_block = 4;
    // A small test transform table: values that exercise signs and wrapping.
    for (int i = 0; i < 64; ++i) mdec.idct_table[i] = int16_t(((i * 37) % 97) * 41 - 1800);

    uint32_t x = 12345;
    for (int n = 0; n < 512; ++n) {
        int32_t c[64];
        for (int i = 0; i < 64; ++i) {
            // The generator steps for dropped coefficients too. The keep test uses the top four
            // bits and the value uses bits 8 to 22, so the two don't share bits.
            x = 1664525u * x + 1013904223u;
            // Mostly sparse blocks, like real streams, some of them DC only.
            const bool keep = i == 0 || (n % 4 != 0 && (x >> 28) < 5);
            // Gives -16384 to 16383. In every fourth block only coefficient 0 is kept; elsewhere
            // about 5 in 16 of the others are.
            c[i] = keep ? int32_t((x >> 8) % 32768) - 16384 : 0;
        }
        int8_t fast[64], slow[64];
        mdec_idct_block(c, fast);
        mdec_idct_block_reference(c, slow);
        if (std::memcmp(fast, slow, 64) != 0) std::abort();
    }
    // The test table must not outlive the test.
    std::memset(mdec.idct_table, 0, sizeof mdec.idct_table);

    uint32_t s = 0x9E3779B9u;
    // The state is captured by reference, so the sequence runs on through both sign passes. It
    // must start nonzero, because xorshift never leaves 0.
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return int8_t(s & 0xFF);
    };
    for (int sign = 0; sign < 2; ++sign) {
        mdec.output_signed = uint8_t(sign);
        for (int n = 0; n < 64; ++n) {
            int8_t y[8], cr[4], cb[4];
            for (auto& v : y) v = next();
            for (int i = 0; i < 4; ++i) {
                cr[i] = next();
                cb[i] = next();
            }
            uint8_t fast[24], slow[24];
            mdec_yuv_to_rgb24_x8(y, cr, cb, fast);
            for (int i = 0; i < 8; ++i) {
                // Each chroma sample covers two neighbouring pixels: pixels 0 and 1 use sample 0,
                // pixels 6 and 7 use sample 3.
                mdec_yuv_to_pixel(y[i], cr[i / 2], cb[i / 2], &slow[3 * i], &slow[3 * i + 1], &slow[3 * i + 2]);
                // The plain form's bytes are compared as unsigned output, so signed mode flips the
                // top bit, which equals subtracting 128: 200 (C8h) becomes 48h, or 72.
                if (sign)
                    for (int k = 0; k < 3; ++k) slow[3 * i + k] ^= 0x80;
            }
            if (std::memcmp(fast, slow, 24) != 0) std::abort();
        }
    }
    mdec.output_signed = 0;
    mdec.output_depth = 3;
}

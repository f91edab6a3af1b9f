// The MDEC save record: a little-endian byte record written whole by save
// states, rewind and rollback digests. Version 2 is written; versions 1 and 2
// are read. A record is checked in full before anything of it is applied.
//
//   0   version            4   command           8   expected_halfwords
//   12  last_status        16  decode_macroblocks 20 decode_blocks
//   24  decode_stop_reason 28  decode_input_pos  32  decode_input_end
//   36  dma_in_words       40  dma_out_words     44  dma_read_underflows
//   48  output_pos
//   52  output bytes not yet in the output queue (0 in records that
//       predate the queue: all of it readable)
//   56  the halfword where the macroblock being decoded began
//   60  output_bit15, output_signed, output_depth, current_block,
//       busy, input_full, enable_dma_in, enable_dma_out (one byte each)
//   68  quant_luma[64]     132 quant_chroma[64]  196 idct_table (64 x s16)
//   324 input_count        328 output_size
//   332 guest cycles since the last colour decode (s64), -1 for none
//   340 the FIFO's halfwords, then the output bytes
#include <cstdlib>
#include <cstring>

#include "gpu/mdec/mdec.h"
#include "gpu/neighbours.h"

namespace {

constexpr uint32_t kVersion = 2;
constexpr uint32_t kMaxInputCount = 0x400000;
constexpr uint32_t kMaxOutputSize = 0x800000;
// Version 1 records wrote this elapsed time when no decode had happened.
constexpr int64_t kV1NoDecode = 1000;

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

uint64_t record_size()
{
    const MdecState& s = mdec_state;
    return uint64_t(kMdecRecordHeader) + 2 * uint64_t(s.input_count) + s.output_size;
}

// Grows a buffer by doubling from its current capacity (or `initial`) until
// `needed` elements fit; nothing changes on failure.
template <typename T>
bool grow(T*& buffer, uint32_t& capacity, uint32_t needed, uint32_t initial)
{
    if (buffer && capacity >= needed)
        return true;
    uint64_t cap = capacity ? capacity : initial;
    while (cap < needed)
        cap *= 2;
    if (cap > 0xFFFFFFFFu)
        return false;
    void* p = std::realloc(buffer, size_t(cap) * sizeof(T));
    if (!p)
        return false;
    buffer = static_cast<T*>(p);
    capacity = uint32_t(cap);
    return true;
}

}  // namespace

uint32_t mdec_state_size()
{
    const uint64_t n = record_size();
    return n > 0xFFFFFFFFu ? 0 : uint32_t(n);
}

void mdec_state_save(uint8_t* record)
{
    if (!record || record_size() > 0xFFFFFFFFu)
        return;
    const MdecState& s = mdec_state;
    uint8_t* r = record;
    std::memset(r, 0, kMdecRecordHeader);
    put32(r + 0, kVersion);
    put32(r + 4, s.command);
    put32(r + 8, s.expected_halfwords);
    put32(r + 12, s.last_status);
    put32(r + 16, s.decode_macroblocks);
    put32(r + 20, s.decode_blocks);
    put32(r + 24, s.decode_stop_reason);
    put32(r + 28, s.decode_input_pos);
    put32(r + 32, s.decode_input_end);
    put32(r + 36, s.dma_in_words);
    put32(r + 40, s.dma_out_words);
    put32(r + 44, s.dma_read_underflows);
    put32(r + 48, s.output_pos);
    put32(r + 52, s.output_size - s.output_ready);
    put32(r + 56, s.mb_start);
    const uint8_t flags[8] = {s.output_bit15, s.output_signed, s.output_depth, s.current_block,
                              s.busy,         s.input_full,    s.enable_dma_in, s.enable_dma_out};
    std::memcpy(r + 60, flags, 8);
    std::memcpy(r + 68, s.quant_luma, 64);
    std::memcpy(r + 132, s.quant_chroma, 64);
    for (int i = 0; i < 64; ++i) {
        r[196 + 2 * i] = uint8_t(s.idct_table[i]);
        r[196 + 2 * i + 1] = uint8_t(uint16_t(s.idct_table[i]) >> 8);
    }
    put32(r + 324, s.input_count);
    put32(r + 328, s.output_size);
    const uint64_t now = sched_cycle_counter;
    int64_t elapsed = -1;
    if (mdec_last_decode_cycle >= 0 && now >= uint64_t(mdec_last_decode_cycle))
        elapsed = int64_t(now - uint64_t(mdec_last_decode_cycle));
    put64(r + 332, uint64_t(elapsed));
    uint8_t* fifo = r + kMdecRecordHeader;
    for (uint32_t i = 0; i < s.input_count; ++i) {
        const uint16_t h = s.input_fifo && i < s.input_capacity ? s.input_fifo[i] : 0;
        fifo[2 * i] = uint8_t(h);
        fifo[2 * i + 1] = uint8_t(h >> 8);
    }
    if (s.output_size)
        std::memcpy(fifo + 2 * size_t(s.input_count), s.output_buffer, s.output_size);
}

bool mdec_state_check(const uint8_t* record, uint32_t size)
{
    if (!record || size < kMdecRecordHeader)
        return false;
    const uint32_t version = get32(record);
    const uint32_t expected = get32(record + 8);
    const uint32_t output_pos = get32(record + 48);
    const uint32_t input_count = get32(record + 324);
    const uint32_t output_size = get32(record + 328);
    if (version != 1 && version != 2)
        return false;
    if (input_count > kMaxInputCount || expected > kMaxInputCount || output_size > kMaxOutputSize)
        return false;
    if (output_size < output_pos)
        return false;
    // Output waiting for the queue lies past what was read; a decode under
    // way reads within the words it has.
    if (get32(record + 52) > output_size - output_pos)
        return false;
    if (record[64] && get32(record + 4) >> 29 == 1 && get32(record + 28) > input_count)
        return false;
    return uint64_t(size) - kMdecRecordHeader >= uint64_t(output_size) + 2 * uint64_t(input_count);
}

bool mdec_state_load(const uint8_t* record, uint32_t size)
{
    if (!mdec_state_check(record, size))
        return false;
    const uint8_t* r = record;
    const uint32_t expected = get32(r + 8);
    const uint32_t input_count = get32(r + 324);
    const uint32_t output_size = get32(r + 328);
    MdecState& s = mdec_state;

    // Room first: a failed allocation leaves the decoder exactly as it was
    // (larger buffers alone change nothing a game or a digest can see).
    const uint32_t fifo_needed = expected > input_count ? expected : input_count;
    if (!grow(s.input_fifo, s.input_capacity, fifo_needed ? fifo_needed : 1, 256))
        return false;
    if (!grow(s.output_buffer, s.output_capacity, output_size ? output_size : 1, 4096))
        return false;

    s.command = get32(r + 4);
    s.expected_halfwords = expected;
    s.last_status = get32(r + 12);
    s.decode_macroblocks = get32(r + 16);
    s.decode_blocks = get32(r + 20);
    s.decode_stop_reason = get32(r + 24);
    s.decode_input_pos = get32(r + 28);
    s.decode_input_end = get32(r + 32);
    s.dma_in_words = get32(r + 36);
    s.dma_out_words = get32(r + 40);
    s.dma_read_underflows = get32(r + 44);
    s.output_pos = get32(r + 48);
    s.output_bit15 = r[60];
    s.output_signed = r[61];
    s.output_depth = r[62];
    s.current_block = r[63];
    s.busy = r[64];
    s.input_full = r[65];
    s.enable_dma_in = r[66];
    s.enable_dma_out = r[67];
    std::memcpy(s.quant_luma, r + 68, 64);
    std::memcpy(s.quant_chroma, r + 132, 64);
    for (int i = 0; i < 64; ++i)
        s.idct_table[i] = int16_t(uint16_t(r[196 + 2 * i] | r[196 + 2 * i + 1] << 8));

    const uint8_t* fifo = r + kMdecRecordHeader;
    for (uint32_t i = 0; i < input_count; ++i)
        s.input_fifo[i] = uint16_t(fifo[2 * i] | fifo[2 * i + 1] << 8);
    if (output_size)
        std::memcpy(s.output_buffer, fifo + 2 * size_t(input_count), output_size);
    s.input_count = input_count;
    s.output_size = output_size;
    s.output_ready = output_size - get32(r + 52);
    s.mb_start = get32(r + 56);

    const int64_t e = int64_t(get64(r + 332));
    const uint64_t now = sched_cycle_counter;
    if (e == -1 || (get32(r) == 1 && e == kV1NoDecode))
        mdec_last_decode_cycle = kMdecNoDecode;
    else if (e >= 0 && now < uint64_t(e))
        mdec_last_decode_cycle = kMdecNoDecode;
    else
        mdec_last_decode_cycle = int64_t(now - uint64_t(e));
    mdec_decode_resume();
    return true;
}

// MDEC decoder: ports, command protocol, decode pipeline and output.
#include "gpu/mdec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gpu/neighbours.h"

// Turns command words into decoded pixels, with all working state in this one global. Words from
// the port or DMA reach mdec_command_write, which reads a header, works out how many parameter
// halfwords follow and gathers them in input_fifo. The last one triggers execute, which loads a
// table or decodes the whole input at once into output_buffer, and reads then drain that buffer.
// The quantisation and IDCT tables must be loaded before a decode, and new DMA input waits until
// the output is empty.
MdecState mdec = [] {
    MdecState s{};
    s.output_depth = 3;
    s.current_block = 4;
    return s;
}();
// Cast to unsigned, the negative start lies far above any real cycle count, so
// mdec_active_recently answers false until a first decode stamps it.
int64_t mdec_last_decode_cycle = -1000;

namespace {

// Kept outside mdec so that mdec_reset does not clear it.
uint32_t decode_commands = 0;

// Row-major matrix index of the k-th coefficient in zig-zag order.
constexpr uint8_t kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Bits above the low ten fall away, so callers may pass a whole halfword: 0x3FF gives -1, 0x1FF
// gives 511.
inline int sext10(uint32_t v) { return int32_t(v << 22) >> 22; }
// Wraps instead of clamping: 256 becomes -256.
inline int sext9(int v) { return int32_t(uint32_t(v) << 23) >> 23; }
// Pulls a dequantised value 8 towards zero; zero stays zero.
inline int round_term(int v) { return v < 0 ? 8 : v > 0 ? -8 : 0; }
inline int clamp_coef(int v) { return std::clamp(v, -16384, 16383); }
inline int clamp8(int v) { return std::clamp(v, -128, 127); }

// Capacity doubles from 256 halfwords. On failure realloc leaves the old buffer valid, so the
// pointer and capacity change only after success.
bool fifo_reserve(uint32_t halfwords)
{
    if (mdec.input_capacity >= halfwords) return true;
    uint64_t cap = mdec.input_capacity ? mdec.input_capacity : 256;
    while (cap < halfwords) cap *= 2;
    auto* p = static_cast<uint16_t*>(std::realloc(mdec.input_fifo, size_t(cap) * 2));
    if (!p) return false;
    mdec.input_fifo = p;
    mdec.input_capacity = uint32_t(cap);
    return true;
}

// Growth may move output_buffer, so callers must form pointers into it after this call.
bool out_reserve(uint32_t bytes)
{
    if (mdec.output_capacity >= bytes) return true;
    uint64_t cap = mdec.output_capacity ? mdec.output_capacity : 4096;
    while (cap < bytes) cap *= 2;
    auto* p = static_cast<uint8_t*>(std::realloc(mdec.output_buffer, size_t(cap)));
    if (!p) return false;
    mdec.output_buffer = p;
    mdec.output_capacity = uint32_t(cap);
    return true;
}

// Makes the next word a command header. Output is untouched, so a finished decode stays readable.
void end_command()
{
    mdec.expected_halfwords = 0;
    mdec.input_count = 0;
    mdec.busy = 0;
    mdec.input_full = 0;
}

// Run-length decode and dequantisation of one block, then its transform.
bool decode_block(int8_t* out, const uint8_t* quant, uint32_t& p, uint32_t end)
{
    int32_t c[64] = {};
    const uint16_t* in = mdec.input_fifo;
    if (p >= end) return false;
    while (p < end && in[p] == 0xFE00) ++p;
    if (p >= end) {
        p = end;
        return false;
    }
    // The block's first halfword holds the quantiser scale in its top six bits and the signed DC
    // level in the low ten.
    const uint16_t h = in[p++];
    const int q = h >> 10;
    const int d = sext10(h);
    mdec.decode_blocks++;
    // DC ignores the scale q. With d = 10 and quant[0] = 2 the result is 10 * 2 * 16 - 8 = 312; a
    // zero quantiser entry selects the plain d * 32, here 320.
    c[0] = clamp_coef(quant[0] ? d * quant[0] * 16 + round_term(d) : d * 32);
    int k = 0;
    while (p < end) {
        const uint16_t a = in[p++];
        if (a == 0xFE00) break;
        // The top six bits count the zero coefficients to skip: 0x0805 skips two, advances k by 3
        // and stores level 5.
        k += (a >> 10) + 1;
        // A run past the last coefficient ends the block; its halfword is consumed but nothing is
        // stored.
        if (k > 63) break;
        const int v = sext10(a);
        const int m = quant[k] * q;
        // The quantiser is indexed in zig-zag order, the coefficient in matrix order. With v = 3
        // and m = 10, 30 is cut to 24, doubled to 48 and reduced to 40; v = -3 gives -32, -64 and
        // -56. A scale of 0 makes m zero and bypasses quantisation.
        c[kZigZag[k]] = clamp_coef(m ? ((v * m) & ~7) * 2 + round_term(v) : v * 32);
        // A full block needs no end mark; if one follows, the next decode_block skips it as
        // padding.
        if (k == 63) break;
    }
    mdec_idct_block(c, out);
    return true;
}

uint16_t pixel15(int y, int cr, int cb)
{
    uint8_t r, g, b;
    mdec_yuv_to_pixel(y, cr, cb, &r, &g, &b);
    // Rounds 8 bits to 5: 3 gives 0, 4 gives 1, and 252 would give 32, hence the cap at 31.
    auto c5 = [](uint8_t c) { return std::min(((c & 0xFC) + 4) >> 3, 31); };
    uint16_t px = uint16_t(c5(r) | c5(g) << 5 | c5(b) << 10);
    // Flips the top bit of each 5-bit component, turning unsigned levels into signed ones.
    if (mdec.output_signed) px ^= 0x4210;
    if (mdec.output_bit15) px |= 0x8000;
    return px;
}

// Writes one 16x16 macroblock (blocks Cr, Cb, Y1..Y4) row-major.
void write_macroblock(const int8_t blocks[6][64], uint8_t* dst)
{
    const int8_t* cr = blocks[0];
    const int8_t* cb = blocks[1];
    const bool depth24 = mdec.output_depth == 2;
    for (int y = 0; y < 16; ++y) {
        for (int half = 0; half < 2; ++half) {
            // Picks the luma block by quadrant: y = 10 in the right half reads block 5, row 2.
            const int8_t* yb = blocks[2 + (y / 8) * 2 + half] + (y % 8) * 8;
            // Chroma has half the resolution both ways, so each half row uses four samples and
            // each chroma row serves two lines: y = 10, right half, starts at sample 5 * 8 + 4 =
            // 44.
            const int8_t* crr = cr + (y / 2) * 8 + half * 4;
            const int8_t* cbr = cb + (y / 2) * 8 + half * 4;
            if (depth24) {
                mdec_yuv_to_rgb24_x8(yb, crr, cbr, dst + (y * 16 + half * 8) * 3);
            } else {
                for (int x = 0; x < 8; ++x) {
                    const uint16_t px = pixel15(yb[x], crr[x / 2], cbr[x / 2]);
                    uint8_t* o = dst + (y * 16 + half * 8 + x) * 2;
                    o[0] = uint8_t(px);
                    o[1] = uint8_t(px >> 8);
                }
            }
        }
    }
}

void write_mono(const int8_t* block, uint8_t* dst)
{
    if (mdec.output_depth == 1) {
        // Samples are signed; the XOR moves -128..127 to 0..255.
        for (int i = 0; i < 64; ++i) dst[i] = mdec.output_signed ? uint8_t(block[i]) : uint8_t(block[i] ^ 0x80);
        return;
    }
    for (int i = 0; i < 32; ++i) {
        // Adds 128 to make the sample unsigned and 8 to round, then keeps four bits. 127 would
        // reach 16, so it is capped at 15. The left pixel takes the low nibble.
        const int lo = std::min((block[2 * i] + 136) >> 4, 15), hi = std::min((block[2 * i + 1] + 136) >> 4, 15);
        dst[i] = uint8_t(lo | hi << 4) ^ (mdec.output_signed ? 0x88 : 0);
    }
}

void decode()
{
    decode_commands++;
    // A new decode discards output that was not yet read.
    mdec.output_size = mdec.output_pos = 0;
    mdec.decode_macroblocks = mdec.decode_blocks = mdec.decode_stop_reason = 0;
    mdec.decode_input_pos = mdec.dma_out_words = mdec.dma_read_underflows = 0;
    mdec.decode_input_end = mdec.input_count;
    uint32_t p = 0;
    const uint32_t end = mdec.input_count;
    if (mdec.output_depth >= 2) {
        // Bytes per 16x16 macroblock: 256 pixels at three or two bytes.
        const uint32_t unit = mdec.output_depth == 2 ? 768 : 512;
        while (p < end) {
            int8_t blocks[6][64];
            bool ok = true;
            for (int b = 0; b < 6; ++b) {
                // The input order is Cr, Cb, then four luma blocks, so only the first two use the
                // chroma table.
                if (!decode_block(blocks[b], b < 2 ? mdec.quant_chroma : mdec.quant_luma, p, end)) {
                    // Records which block ran out of input, 2 for Cr up to 7 for the last luma
                    // block. The incomplete macroblock is dropped. Trailing padding alone also
                    // ends here, with 2.
                    mdec.decode_stop_reason = uint32_t(2 + b);
                    ok = false;
                    break;
                }
            }
            if (!ok) break;
            if (out_reserve(mdec.output_size + unit)) {
                write_macroblock(blocks, mdec.output_buffer + mdec.output_size);
                mdec.output_size += unit;
            }
            mdec.decode_macroblocks++;
        }
        if (mdec.decode_stop_reason == 0) mdec.decode_stop_reason = 1;
        mdec.decode_input_pos = p;
        // The monochrome path below does not set this, so mdec_active_recently reflects colour
        // decodes only.
        mdec_last_decode_cycle = int64_t(sched_cycle_counter);
        return;
    }
    const uint32_t unit = mdec.output_depth == 1 ? 64 : 32;
    while (p < end) {
        int8_t block[64];
        if (!decode_block(block, mdec.quant_luma, p, end)) break;
        if (out_reserve(mdec.output_size + unit)) {
            write_mono(block, mdec.output_buffer + mdec.output_size);
            mdec.output_size += unit;
        }
        mdec.decode_macroblocks++;
    }
    mdec.decode_stop_reason = p < end ? 4 : 1;
    mdec.decode_input_pos = p;
}

void execute()
{
    const uint32_t op = mdec.command >> 29;
    const uint16_t* in = mdec.input_fifo;
    if (op == 2) {
        for (int i = 0; i < 32; ++i) {
            mdec.quant_luma[2 * i] = uint8_t(in[i]);
            mdec.quant_luma[2 * i + 1] = uint8_t(in[i] >> 8);
        }
        // Bit 0 means a second table follows for chroma; otherwise chroma shares the luma table.
        if (mdec.command & 1) {
            for (int i = 0; i < 32; ++i) {
                mdec.quant_chroma[2 * i] = uint8_t(in[32 + i]);
                mdec.quant_chroma[2 * i + 1] = uint8_t(in[32 + i] >> 8);
            }
        } else {
            std::memcpy(mdec.quant_chroma, mdec.quant_luma, 64);
        }
    } else if (op == 3) {
        // Stores the matrix transposed, so a row holds all frequencies for one output position:
        // in[10] (f = 1, p = 2) lands in idct_table[17]. The shift drops three fraction bits,
        // which the IDCT's final shifts count on.
        for (int f = 0; f < 8; ++f)
            for (int p = 0; p < 8; ++p) mdec.idct_table[p * 8 + f] = int16_t(int16_t(in[f * 8 + p]) >> 3);
    } else if (op == 1) {
        decode();
    }
    end_command();
}

// Has no bounds check: mdec_command_write reserves the full parameter count before the first
// parameter arrives.
void append(uint16_t h)
{
    mdec.input_fifo[mdec.input_count++] = h;
}

uint32_t read_output_word(bool count_underflow)
{
    const bool empty = mdec.output_pos >= mdec.output_size;
    uint32_t word = 0;
    if (!empty) {
        const uint32_t n = std::min<uint32_t>(4, mdec.output_size - mdec.output_pos);
        for (uint32_t i = 0; i < n; ++i) word |= uint32_t(mdec.output_buffer[mdec.output_pos + i]) << (8 * i);
        mdec.output_pos += n;
    }
    // Reads of an empty buffer return 0 and are counted too.
    mdec.dma_out_words++;
    if (empty && count_underflow) mdec.dma_read_underflows++;
    // Draining the last byte clears both positions, which lets input_ready accept words again.
    if (mdec.output_pos >= mdec.output_size) mdec.output_pos = mdec.output_size = 0;
    return word;
}

bool input_ready()
{
    const bool pending = mdec.output_pos < mdec.output_size;
    return !pending && (!mdec.busy || mdec.input_count < mdec.expected_halfwords);
}

uint32_t status_word()
{
    const MdecState& m = mdec;
    const bool pending = m.output_pos < m.output_size;
    // Words still wanted, minus one: 64 missing halfwords give 31, and with nothing outstanding
    // the field reads 0xFFFF.
    uint32_t v = (m.busy && m.input_count < m.expected_halfwords)
                     ? (((m.expected_halfwords - m.input_count + 1) >> 1) - 1) & 0xFFFF
                     : 0xFFFF;
    v |= uint32_t(m.current_block & 7) << 16;
    v |= uint32_t(m.output_bit15 & 1) << 23;
    v |= uint32_t(m.output_signed & 1) << 24;
    v |= uint32_t(m.output_depth & 3) << 25;
    if (pending && m.enable_dma_out) v |= 1u << 27;
    if (m.enable_dma_in && input_ready()) v |= 1u << 28;
    if (m.busy || m.output_size - m.output_pos >= 129) v |= 1u << 29;
    if (pending || (m.busy && m.input_count >= m.expected_halfwords)) v |= 1u << 30;
    if (!pending) v |= 1u << 31;
    return v;
}

}  // namespace

// ---- arithmetic ----

void mdec_idct_block_reference(const int32_t* c, int8_t* out)
{
    const int16_t* t = mdec.idct_table;
    int16_t P[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            // Summing unsigned lets an overflow wrap with defined behaviour.
            uint32_t sum = 0;
            for (int f = 0; f < 8; ++f) sum += uint32_t(int32_t(t[y * 8 + f]) * c[f * 8 + u]);
            P[y * 8 + u] = int16_t(uint16_t(int32_t(sum + 0x4000) >> 15));
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint32_t s = 0;
            for (int f = 0; f < 8; ++f) s += uint32_t(int32_t(t[x * 8 + f]) * P[y * 8 + f]);
            // The left shift discards the top 8 bits of the sum, so the rounded result wraps to
            // nine signed bits, -256..255, before it is clamped to eight.
            out[y * 8 + x] = int8_t(clamp8(int32_t((s << 8) + 0x400000) >> 23));
        }
}

// Must give the same bits as mdec_idct_block_reference; it only skips all-zero columns and adds
// the rounding term up front.
void mdec_idct_block(const int32_t* c, int8_t* out)
{
    const int16_t* t = mdec.idct_table;
    // Columns whose coefficients are all zero give zero in the first pass.
    int16_t P[64];
    for (int u = 0; u < 8; ++u) {
        bool zero = true;
        for (int f = 0; f < 8; ++f) zero &= c[f * 8 + u] == 0;
        if (zero) {
            // (0 + 0x4000) >> 15 is 0.
            for (int y = 0; y < 8; ++y) P[y * 8 + u] = 0;
            continue;
        }
        for (int y = 0; y < 8; ++y) {
            const int16_t* row = t + y * 8;
            uint32_t sum = 0x4000;
            for (int f = 0; f < 8; ++f) sum += uint32_t(int32_t(row[f]) * c[f * 8 + u]);
            P[y * 8 + u] = int16_t(uint16_t(int32_t(sum) >> 15));
        }
    }
    for (int y = 0; y < 8; ++y) {
        const int16_t* prow = P + y * 8;
        for (int x = 0; x < 8; ++x) {
            const int16_t* trow = t + x * 8;
            uint32_t s = 0;
            for (int f = 0; f < 8; ++f) s += uint32_t(int32_t(trow[f]) * prow[f]);
            out[y * 8 + x] = int8_t(clamp8(int32_t((s << 8) + 0x400000) >> 23));
        }
    }
}

void mdec_yuv_to_pixel(int y, int cr, int cb, uint8_t* r, uint8_t* g, uint8_t* b)
{
    // Factors are in 1/256 steps, and the sum wraps at nine bits before clamping. With y = 120 and
    // cr = 127 the term is 178; 298 wraps to -214, clamps to -128 and comes out as 0, not 255.
    const int rr = clamp8(sext9(y + ((cr * 359 + 128) >> 8)));
    // The blue part is first rounded down to a multiple of 32: cb = 1 gives -96 instead of -88.
    const int gg = clamp8(sext9(y + ((((-88 * cb) & ~31) - 183 * cr + 128) >> 8)));
    const int bb = clamp8(sext9(y + ((cb * 454 + 128) >> 8)));
    *r = uint8_t(rr ^ 0x80);
    *g = uint8_t(gg ^ 0x80);
    *b = uint8_t(bb ^ 0x80);
}

void mdec_yuv_to_rgb24_x8(const int8_t* y, const int8_t* cr, const int8_t* cb, uint8_t* out)
{
    // For signed output this cancels the 0x80 applied below. The colour arithmetic repeats
    // mdec_yuv_to_pixel, so change both together.
    const uint8_t flip = mdec.output_signed ? 0x80 : 0;
    for (int i = 0; i < 4; ++i) {
        // One chroma sample serves two neighbouring pixels.
        const int dr = (cr[i] * 359 + 128) >> 8;
        const int dg = (((-88 * cb[i]) & ~31) - 183 * cr[i] + 128) >> 8;
        const int db = (cb[i] * 454 + 128) >> 8;
        for (int k = 0; k < 2; ++k) {
            const int yy = y[2 * i + k];
            uint8_t* o = out + (2 * i + k) * 3;
            o[0] = uint8_t((clamp8(sext9(yy + dr)) ^ 0x80) ^ flip);
            o[1] = uint8_t((clamp8(sext9(yy + dg)) ^ 0x80) ^ flip);
            o[2] = uint8_t((clamp8(sext9(yy + db)) ^ 0x80) ^ flip);
        }
    }
}

// ---- ports ----

void mdec_reset()
{
    MdecState& m = mdec;
    uint16_t* fifo = m.input_fifo;
    const uint32_t fifo_cap = m.input_capacity;
    uint8_t* out = m.output_buffer;
    const uint32_t out_cap = m.output_capacity;
    uint8_t ql[64], qc[64];
    int16_t idct[64];
    std::memcpy(ql, m.quant_luma, 64);
    std::memcpy(qc, m.quant_chroma, 64);
    std::memcpy(idct, m.idct_table, sizeof idct);
    // Clears everything, counters included; the heap buffers and loaded tables were saved above
    // because a reset must neither leak nor forget them.
    m = MdecState{};
    m.input_fifo = fifo;
    m.input_capacity = fifo_cap;
    m.output_buffer = out;
    m.output_capacity = out_cap;
    std::memcpy(m.quant_luma, ql, 64);
    std::memcpy(m.quant_chroma, qc, 64);
    std::memcpy(m.idct_table, idct, sizeof idct);
    m.output_depth = 3;
    m.current_block = 4;
}

uint32_t mdec_read(uint32_t addr)
{
    if (addr & 7) {
        mdec.last_status = status_word();
        return mdec.last_status;
    }
    return read_output_word(true);
}

void mdec_write(uint32_t addr, uint32_t value)
{
    if ((addr & 7) == 0) {
        mdec_command_write(value);
        return;
    }
    // Reset comes first because it clears the DMA enables, which the same word then sets.
    if (value & 0x80000000u) mdec_reset();
    mdec.enable_dma_in = (value >> 30) & 1;
    mdec.enable_dma_out = (value >> 29) & 1;
}

void mdec_command_write(uint32_t word)
{
    MdecState& m = mdec;
    // While parameters are outstanding every word is data, even if it looks like a command.
    if (m.busy && m.input_count < m.expected_halfwords) {
        append(uint16_t(word));
        if (m.input_count < m.expected_halfwords) append(uint16_t(word >> 16));
        if (m.input_count >= m.expected_halfwords) execute();
        return;
    }
    m.command = word;
    // The output format is taken from every header, table loads included.
    m.output_bit15 = (word >> 25) & 1;
    m.output_signed = (word >> 26) & 1;
    m.output_depth = (word >> 27) & 3;
    m.current_block = 4;
    m.input_count = 0;
    m.busy = 1;
    m.input_full = 0;
    switch (word >> 29) {
    case 1:
        // The header counts 32-bit words; the FIFO counts halfwords.
        m.expected_halfwords = (word & 0xFFFF) * 2;
        break;
    case 2:
        m.expected_halfwords = (word & 1) ? 64 : 32;
        break;
    case 3:
        m.expected_halfwords = 64;
        break;
    default:
        m.expected_halfwords = 0;
        break;
    }
    if (m.expected_halfwords == 0 || !fifo_reserve(m.expected_halfwords)) end_command();
}

// ---- DMA ----

void mdec_dma_write_word(uint32_t word) { mdec_command_write(word); }

uint32_t mdec_dma_write_block(const uint32_t* words, uint32_t count)
{
    MdecState& m = mdec;
    uint32_t taken = 0;
    while (taken < count) {
        // Tested before each batch, so a decode that produces output stops the transfer there; the
        // caller must offer the remaining words again later.
        if (m.output_pos < m.output_size) break;
        if (m.busy && m.input_count >= m.expected_halfwords) break;
        if (!m.busy) {
            mdec_command_write(words[taken++]);
            continue;
        }
        // Words needed to complete the command: 64 expected and 10 present give 27. Capping the
        // batch here keeps the next command's header out of the FIFO.
        const uint32_t room = (m.expected_halfwords - m.input_count + 1) >> 1;
        const uint32_t n = std::min(count - taken, room);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t w = words[taken++];
            append(uint16_t(w));
            if (m.input_count < m.expected_halfwords) append(uint16_t(w >> 16));
        }
        if (m.input_count >= m.expected_halfwords) execute();
    }
    return taken;
}

uint32_t mdec_dma_read_word() { return read_output_word(true); }

// Stops at the end of the output and returns the words given, so it never records an underflow,
// unlike mdec_dma_read_word.
uint32_t mdec_dma_read_block(uint32_t* out, uint32_t count)
{
    uint32_t given = 0;
    while (given < count && mdec.output_pos < mdec.output_size) out[given++] = read_output_word(false);
    return given;
}

// Tells whether input would be accepted now, regardless of the DMA enable bit.
int mdec_out_ready() { return input_ready(); }
int mdec_out_pending() { return mdec.output_pos < mdec.output_size; }
// The DMA write functions do not add to this count themselves.
void mdec_dma_count_add(uint32_t, uint32_t words) { mdec.dma_in_words += words; }
void mdec_dma_in_begin(uint32_t) {}
void mdec_dma_out_begin(uint32_t) {}
void mdec_dma_noop(uint32_t) {}

// ---- queries ----

bool mdec_active_recently(uint32_t n)
{
    const uint64_t now = sched_cycle_counter;
    const uint64_t last = uint64_t(mdec_last_decode_cycle);
    // The window grows with n, so n = 2 allows 846720 cycles; the 64-bit product cannot overflow.
    return now >= last && now - last <= uint64_t(n) * 338688u + 169344u;
}

uint32_t mdec_decode_count() { return decode_commands; }

// MDEC ports: the command protocol with its parameter FIFO, the status and
// control register, the output read-out and the DMA entry points.
#include "gpu/mdec/mdec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gpu/neighbours.h"

// Power-on: as after a reset (status 80040000h).
constinit MdecState mdec_state = [] {
    MdecState s{};
    s.current_block = 4;
    return s;
}();
int64_t mdec_last_decode_cycle = kMdecNoDecode;

namespace {

uint32_t decode_commands = 0;

constexpr uint32_t kCyclesPer10ms = 338688;
constexpr uint32_t kCyclesPer5ms = 169344;

// Grows the FIFO to hold `needed` halfwords, doubling from the current
// capacity (256 when there is none).
bool fifo_reserve(uint32_t needed)
{
    MdecState& s = mdec_state;
    if (s.input_fifo && s.input_capacity >= needed)
        return true;
    uint64_t cap = s.input_capacity ? s.input_capacity : 256;
    while (cap < needed)
        cap *= 2;
    if (cap > 0xFFFFFFFFu)
        return false;
    void* p = std::realloc(s.input_fifo, size_t(cap) * 2);
    if (!p)
        return false;
    s.input_fifo = static_cast<uint16_t*>(p);
    s.input_capacity = uint32_t(cap);
    return true;
}

void end_command()
{
    MdecState& s = mdec_state;
    s.expected_halfwords = 0;
    s.input_count = 0;
    s.busy = 0;
    s.input_full = 0;
}

void execute()
{
    MdecState& s = mdec_state;
    const uint16_t* in = s.input_fifo;
    switch (s.command >> 29) {
    case 2: {
        // Parameter bytes in order: each halfword low byte first. Bit 0 of
        // the command says whether a colour table follows the luminance one;
        // without it the console loads the luminance table alone and the
        // colour table keeps what it held.
        uint8_t bytes[128];
        for (uint32_t i = 0; i < 64; ++i) {
            const uint16_t h = i < s.input_count ? in[i] : 0;
            bytes[2 * i] = uint8_t(h);
            bytes[2 * i + 1] = uint8_t(h >> 8);
        }
        std::memcpy(s.quant_luma, bytes, 64);
        if (s.command & 1)
            std::memcpy(s.quant_chroma, bytes + 64, 64);
        break;
    }
    case 3:
        // The game's table U[f][p] arrives row-major; keep it transposed and
        // divided by 8, as the two passes use it.
        for (uint32_t f = 0; f < 8; ++f)
            for (uint32_t p = 0; p < 8; ++p) {
                const int16_t u = int16_t(f * 8 + p < s.input_count ? in[f * 8 + p] : 0);
                s.idct_table[p * 8 + f] = int16_t(u >> 3);
            }
        break;
    default:
        break;
    }
    end_command();
}

void start_command(uint32_t word)
{
    MdecState& s = mdec_state;
    s.command = word;
    s.output_bit15 = (word >> 25) & 1;
    s.output_signed = (word >> 26) & 1;
    s.output_depth = (word >> 27) & 3;
    s.current_block = 4;
    s.input_count = 0;
    s.busy = 1;
    s.input_full = 0;
    switch (word >> 29) {
    case 1:
        s.expected_halfwords = (word & 0xFFFF) * 2;
        break;
    case 2:
        s.expected_halfwords = (word & 1) ? 64 : 32;
        break;
    case 3:
        s.expected_halfwords = 64;
        break;
    default:
        s.expected_halfwords = 0;
        break;
    }
    if (s.expected_halfwords == 0 || !fifo_reserve(s.expected_halfwords)) {
        end_command();
        return;
    }
    if (word >> 29 == 1)
        mdec_decode_begin();
}

inline bool decoding() { return mdec_state.busy && mdec_state.command >> 29 == 1; }

// After parameter halfwords arrive: a decode works on what it has so far,
// any other command waits for all of them.
void parameters_arrived()
{
    MdecState& s = mdec_state;
    if (s.command >> 29 == 1)
        mdec_decode_step();
    else if (s.input_count >= s.expected_halfwords)
        execute();
}

inline bool collecting()
{
    return mdec_state.busy && mdec_state.input_count < mdec_state.expected_halfwords;
}

inline bool output_left() { return mdec_state.output_pos < mdec_state.output_ready; }

// Status bits 0-15 while no command collects: the no-function and invalid
// commands show their own bits 0-15 (a reset leaves command 0, so 0000h);
// a command whose parameters are all in shows FFFFh, none due.
inline uint32_t idle_count_field()
{
    const uint32_t op = mdec_state.command >> 29;
    return op == 0 || op >= 4 ? mdec_state.command & 0xFFFF : 0xFFFF;
}

// Whether the decoder asks for input words (status bit 28 with DMA in
// enabled): while a command collects its parameters and, in a decode, its
// input FIFO has room; and while idle with its output read out and its word
// count not at FFFFh, as after a reset. Once a command has all its
// parameters it asks for nothing more, not even when idle again: programs
// write the next command word themselves and send only the parameters by
// DMA.
inline bool input_ready()
{
    if (collecting())
        return !mdec_input_full();
    return !mdec_state.busy && !output_left() && idle_count_field() != 0xFFFF;
}

}  // namespace

// Bits 0-15: while a command collects its parameters, the words still due
// minus one; once they are in, FFFFh. Operation 0 ("no function") and the
// invalid operations 4-7 take no parameters and show their command's bits
// 0-15 as they are, without the minus one. A reset leaves command 0, so the
// field reads 0000h then, as in the console's 80040000h.
uint32_t mdec_status()
{
    const MdecState& s = mdec_state;
    const bool pending = output_left();
    uint32_t st = idle_count_field();
    if (collecting())
        st = (((s.expected_halfwords - s.input_count + 1) >> 1) - 1) & 0xFFFF;
    st |= uint32_t(s.current_block & 7) << 16;
    st |= uint32_t(s.output_bit15 & 1) << 23;
    st |= uint32_t(s.output_signed & 1) << 24;
    st |= uint32_t(s.output_depth & 3) << 25;
    if (s.enable_dma_out && mdec_output_request())
        st |= 1u << 27;
    if (mdec_dma_in_request())
        st |= 1u << 28;
    if (s.busy || s.output_ready - s.output_pos >= 129)
        st |= 1u << 29;
    // A decode's input full (or its last word in); outside a decode, output
    // left to read.
    if (mdec_input_full() || (pending && !decoding()))
        st |= 1u << 30;
    if (!pending)
        st |= 1u << 31;
    return st;
}

void mdec_reset()
{
    MdecState& s = mdec_state;
    MdecState kept{};
    kept.input_fifo = s.input_fifo;
    kept.input_capacity = s.input_capacity;
    kept.output_buffer = s.output_buffer;
    kept.output_capacity = s.output_capacity;
    std::memcpy(kept.quant_luma, s.quant_luma, sizeof kept.quant_luma);
    std::memcpy(kept.quant_chroma, s.quant_chroma, sizeof kept.quant_chroma);
    std::memcpy(kept.idct_table, s.idct_table, sizeof kept.idct_table);
    // Status 80040000h: output empty, block 4, and the depth, signed and
    // bit-15 fields of no command (0).
    kept.current_block = 4;
    s = kept;
}

uint32_t mdec_read(uint32_t addr)
{
    if (addr & 7) {
        mdec_state.last_status = mdec_status();
        return mdec_state.last_status;
    }
    const uint32_t v = mdec_take_word(false);
    dma_mdec_request_changed();   // room in the output queue: the decoder may go on and take input
    return v;
}

// A port write can raise a request line (an enable bit set, a reset, a
// command that leaves output or makes room for input): a transfer on
// channel 0 or 1 that waited for it goes on from this cycle at its own
// pace, not from whatever device event the clock was heading for.
void mdec_write(uint32_t addr, uint32_t value)
{
    if ((addr & 7) == 0) {
        mdec_command_write(value);
    } else {
        if (value & 0x80000000u)
            mdec_reset();
        mdec_state.enable_dma_in = (value >> 30) & 1;
        mdec_state.enable_dma_out = (value >> 29) & 1;
    }
    dma_mdec_request_changed();
}

// A store while a decode's input FIFO is full is taken all the same, to be
// read once the decoder gets to it; programs wait for bit 30 to clear, and
// channel 0 moves words only while bit 28 asks for them.
void mdec_command_write(uint32_t word)
{
    MdecState& s = mdec_state;
    if (collecting()) {
        s.input_fifo[s.input_count++] = uint16_t(word);
        if (s.input_count < s.expected_halfwords)
            s.input_fifo[s.input_count++] = uint16_t(word >> 16);
        parameters_arrived();
        return;
    }
    start_command(word);
}

void mdec_dma_write_word(uint32_t word) { mdec_command_write(word); }

uint32_t mdec_dma_write_block(const uint32_t* words, uint32_t count)
{
    MdecState& s = mdec_state;
    uint32_t taken = 0;
    while (taken < count) {
        if (!input_ready())
            break;
        if (!s.busy) {
            mdec_command_write(words[taken++]);
            continue;
        }
        // Collecting: copy whole runs of parameter words (the halfwords of a
        // little-endian word are its low half, then its high half), a decode's
        // up to the end of the burst being written.
        uint32_t limit = s.expected_halfwords;
        if (decoding()) {
            const uint32_t burst = 2 * kMdecBurstWords;
            limit = std::min(limit, (s.input_count / burst + 1) * burst);
        }
        const uint32_t n = std::min(count - taken, (limit - s.input_count + 1) >> 1);
        const uint32_t halves = std::min(n * 2, s.expected_halfwords - s.input_count);
        std::memcpy(s.input_fifo + s.input_count, words + taken, size_t(halves) * 2);
        s.input_count += halves;
        taken += n;
        parameters_arrived();
    }
    return taken;
}

uint32_t mdec_dma_read_word() { return mdec_take_word(true); }

uint32_t mdec_dma_read_block(uint32_t* out, uint32_t count)
{
    uint32_t given = 0;
    while (given < count && mdec_next_word_ready(true))
        out[given++] = mdec_take_word(true);
    return given;
}

int mdec_out_ready() { return input_ready() ? 1 : 0; }

int mdec_out_pending() { return output_left() ? 1 : 0; }

int mdec_dma_in_request() { return mdec_state.enable_dma_in && input_ready() ? 1 : 0; }

int mdec_dma_out_request()
{
    return mdec_state.enable_dma_out && mdec_output_request() && mdec_next_word_ready(true) ? 1 : 0;
}

void mdec_dma_count_add(uint32_t, uint32_t words) { mdec_state.dma_in_words += words; }

// The transfer boundaries carry nothing the decoder needs.
void mdec_dma_in_begin(uint32_t) {}
void mdec_dma_out_begin(uint32_t) {}
void mdec_dma_noop(uint32_t) {}

bool mdec_active_recently(uint32_t n)
{
    const uint64_t now = sched_cycle_counter;
    const uint64_t last = uint64_t(mdec_last_decode_cycle);
    return now >= last && now - last <= uint64_t(n) * kCyclesPer10ms + kCyclesPer5ms;
}

uint32_t mdec_decode_count() { return decode_commands; }

// Called by the decode command when it starts.
void mdec_note_decode_command() { ++decode_commands; }

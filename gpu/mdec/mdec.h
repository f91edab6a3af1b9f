// The MDEC, the console's movie decoder: two ports at 0x1F801820 (commands
// and parameters in, decoded pixels out) and 0x1F801824 (control in, status
// out), fed by DMA channel 0 and drained by DMA channel 1.
//
// A table upload runs when its last parameter arrives. A decode takes its
// data in 32-word bursts and decodes a block at a time as far as its input
// and its output allow: each luminance (or monochrome) block's pixels go
// through a 49-word output queue that the data port and DMA channel 1 drain,
// and the block field of the status word names the block being output
// (mdec_decode.cpp). Decoding is integer arithmetic throughout and
// bit-exact: run-length codes with the quantisation tables, the two-pass
// inverse transform with the game's table, then YUV to 15/24-bit colour (or
// 4/8-bit monochrome).
#pragma once

#include <cstdint>

// The decoder's whole state. Field names are the keys of the debug server's
// "mdec_state" reply.
struct MdecState {
    uint32_t command;               // current command word
    uint32_t expected_halfwords;    // parameter halfwords the command needs
    uint32_t input_count;           // parameter halfwords received
    uint16_t* input_fifo;           // parameter FIFO (grown, never shrunk)
    uint32_t input_capacity;        // in halfwords
    uint8_t* output_buffer;         // decoded output, block after block (grown, never shrunk)
    uint32_t output_capacity;       // in bytes
    uint32_t output_size;           // bytes of output held (decoded)
    uint32_t output_pos;            // bytes read
    uint32_t output_ready;          // bytes moved into the output queue: readable up to here
    uint8_t quant_luma[64];         // quantisation tables, zig-zag order
    uint8_t quant_chroma[64];
    int16_t idct_table[64];         // [p * 8 + f]: the game's table transposed, divided by 8
    uint8_t output_bit15;           // status bit 23
    uint8_t output_signed;          // status bit 24
    uint8_t output_depth;           // 0 = 4-bit, 1 = 8-bit, 2 = 24-bit, 3 = 15-bit
    uint8_t current_block;          // status bits 16-18: the block being output
    uint8_t busy;                   // a command is under way: collecting, or a decode still decoding
    uint8_t input_full;             // a decode's input FIFO is full (status bit 30), as last stepped
    uint8_t enable_dma_in;          // control bit 30
    uint8_t enable_dma_out;         // control bit 29
    uint32_t last_status;
    uint32_t decode_macroblocks;    // units finished by the last decode
    uint32_t decode_blocks;         // blocks whose DC value was read by the last decode
    uint32_t decode_stop_reason;    // 1 input used up, 2..7 ran out before Cr, Cb, Y1..Y4
    uint32_t decode_input_pos;
    uint32_t decode_input_end;
    uint32_t dma_in_words;          // words delivered by DMA channel 0, ever
    uint32_t dma_out_words;         // words read since the last decode started
    uint32_t dma_read_underflows;   // reads with no output left
    // The macroblock being decoded: where it began in the parameters, its
    // next block (0 Cr, 1 Cb, 2-5 Y1-Y4) and its two colour blocks.
    uint32_t mb_start;
    uint8_t mb_block;
    uint8_t input_waits;            // the next block needs data of a burst still being written
    alignas(16) int16_t chroma[2][64];
};

extern MdecState mdec_state;
// Guest cycle of the last colour decode; kMdecNoDecode when there was none.
extern int64_t mdec_last_decode_cycle;
inline constexpr int64_t kMdecNoDecode = -1000;

// Output depths (command bits 27-28, status bits 25-26).
enum : uint8_t { MDEC_DEPTH_4 = 0, MDEC_DEPTH_8 = 1, MDEC_DEPTH_24 = 2, MDEC_DEPTH_15 = 3 };

// ---- ports (the bus and the DMA controller) ----
// addr & 7 == 0 is the data port, otherwise the status/control port.
uint32_t mdec_read(uint32_t addr);
void mdec_write(uint32_t addr, uint32_t value);
void mdec_command_write(uint32_t word);
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_block(const uint32_t* words, uint32_t count);  // words taken
uint32_t mdec_dma_read_word();
uint32_t mdec_dma_read_block(uint32_t* out, uint32_t count);          // words given
int mdec_out_ready();    // the decoder accepts input words
int mdec_out_pending();  // the decoder holds output words
// The DMA request lines (status bits 28 and 27): a block-mode transfer on
// channel 0 or 1 moves words only while its line is up, and the line is
// up only while the control register enables it (bits 30 and 29).
int mdec_dma_in_request();
int mdec_dma_out_request();
void mdec_dma_count_add(uint32_t channel, uint32_t words);
void mdec_dma_in_begin(uint32_t address);
void mdec_dma_out_begin(uint32_t address);
void mdec_dma_noop(uint32_t channel);
// The status word as the port would return it (without storing last_status).
uint32_t mdec_status();
// Control bit 31: clears the record but keeps the buffers and the tables.
void mdec_reset();

// ---- movie detection ----
// True when the last colour decode lies within n x 10 ms + 5 ms of guest time.
bool mdec_active_recently(uint32_t n);
// Decode commands executed since start.
uint32_t mdec_decode_count();

// ---- save record, self-test, diagnostics ----
inline constexpr uint32_t kMdecRecordHeader = 340;
uint32_t mdec_state_size();
void mdec_state_save(uint8_t* record);
bool mdec_state_check(const uint8_t* record, uint32_t size);
bool mdec_state_load(const uint8_t* record, uint32_t size);
void mdec_self_test();

// The "mdec_state" debug reply, 21 words in reply order.
struct MdecTraceSnapshot {
    uint32_t command, expected_halfwords, input_count, output_size, output_pos;
    uint32_t output_depth, output_signed, output_bit15, busy, input_full;
    uint32_t enable_dma_in, enable_dma_out, last_status;
    uint32_t decode_macroblocks, decode_blocks, decode_stop_reason;
    uint32_t decode_input_pos, decode_input_end;
    uint32_t dma_in_words, dma_out_words, dma_read_underflows;
};
static_assert(sizeof(MdecTraceSnapshot) == 21 * 4);
void mdec_trace_snapshot(MdecTraceSnapshot* out);

// One entry of the MDEC event trace. The trace is not recorded here, so the
// readers below always report it empty.
struct MdecTraceEvent {
    uint64_t seq;
    uint32_t frame, kind, value, command, input_count, expected_halfwords;
    uint32_t output_size, output_pos, macroblocks, blocks, stop_reason, underruns;
};
uint64_t mdec_trace_count();
uint32_t mdec_trace_read(uint64_t first_seq, uint64_t end_seq, MdecTraceEvent* out, uint32_t capacity);
void mdec_trace_clear();

// ---- the decode command's pace (mdec_decode.cpp) ----
// Data words the decoder takes at once, and the words its output queue
// holds (48, and one more in the data register).
inline constexpr uint32_t kMdecBurstWords = 32;
inline constexpr uint32_t kMdecOutputWords = 49;
// The decode command word has arrived: its output starts empty.
void mdec_decode_begin();
// Decodes what the input and the output queue allow, after input words came
// in or output words went out; ends the command once all is decoded and
// queued.
void mdec_decode_step();
// Status bit 30 during a decode: the burst the decoder reads from is all
// written and not yet used up, or the command's last word is in.
bool mdec_input_full();
// The data-out line (status bit 27 before its enable): more than half of
// the queue waiting, or any of it once the command is over.
bool mdec_output_request();
// The next output word as the data port (block order) or DMA channel 1
// (raster: colour macroblocks in raster order) takes it, counted as a read;
// 0 and an underflow when that word is not readable yet. The second says
// whether it is.
uint32_t mdec_take_word(bool raster);
bool mdec_next_word_ready(bool raster);
// Rebuilds what a loaded record does not hold: the current macroblock's
// block number and colour blocks.
void mdec_decode_resume();

// ---- decode kernels (the decode command, the self-test and the benchmark) ----
// The transform table prepared for the fast transform. `fast` is false when
// a table entry lies outside -4096..4095 (only a loaded record can hold one);
// the transform then takes the reference form, whose 32-bit wrapping the
// 16-bit lanes would not reproduce.
struct MdecIdct {
    alignas(16) int16_t rows[64];       // T[p][f]
    alignas(16) int16_t pairs[8][8];    // [pair j][half h]: T[x][2j], T[x][2j+1] for x = 4h..4h+3
    bool fast;
};
void mdec_idct_prepare(MdecIdct* plan, const int16_t table[64]);
// Coefficients C[vertical][horizontal] (16 times the dequantised values,
// each in -16384..16368) to 64 samples in -128..127, row-major.
void mdec_idct_block(const MdecIdct& plan, const int16_t coeff[64], int16_t out[64]);
// The same transform written out plainly, as the hardware computes it.
void mdec_idct_reference(const int16_t table[64], const int16_t coeff[64], int16_t out[64]);

// Reads one block's run-length codes from the FIFO at p (below end) into
// coeff (natural order); false when the block cannot start.
bool mdec_decode_block(int16_t coeff[64], const uint8_t quant[64], uint32_t& p, uint32_t end);

// One pixel: unsigned R | G << 8 | B << 16.
uint32_t mdec_yuv_to_pixel(int y, int cr, int cb);
// Eight pixels of one row: y[8], cr[4] and cb[4] (each chroma sample covers
// two neighbouring pixels) to 24 bytes R, G, B.
void mdec_yuv_to_rgb24_x8(const int16_t y[8], const int16_t cr[4], const int16_t cb[4],
                          bool is_signed, uint8_t out[24]);
// The same to eight 15-bit pixels (little-endian halfwords).
void mdec_yuv_to_rgb15_x8(const int16_t y[8], const int16_t cr[4], const int16_t cb[4],
                          bool is_signed, bool bit15, uint8_t out[16]);
uint16_t mdec_pixel_to_rgb15(uint32_t rgb, bool is_signed, bool bit15);

// Eight rows of a luminance block in colour, with the macroblock's colour
// blocks: quadrant 0-3 (Y1..Y4), 24-bit (3 bytes a pixel) or 15-bit.
void mdec_y_block_to_colour(const int16_t y[64], const int16_t cr[64], const int16_t cb[64], int quadrant,
                            uint8_t depth, bool is_signed, bool bit15, uint8_t* out);
// A monochrome block: 64 bytes (8-bit) or 32 (4-bit).
void mdec_block_to_mono(const int16_t v[64], uint8_t depth, bool is_signed, uint8_t* out);
// Grows the output buffer to hold `needed` bytes.
bool mdec_out_reserve(uint32_t needed);
void mdec_note_decode_command();

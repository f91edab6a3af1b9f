// The MDEC movie decoder: command/parameter protocol, run-length decode,
// dequantisation, inverse transform and colour conversion, with its data
// and status ports (0x1F801820 / 0x1F801824) and DMA channels 0 (in) and 1
// (out). Decoding runs synchronously inside the write that completes a
// command's parameters.
#pragma once

#include <cstddef>
#include <cstdint>

struct MdecState {
    uint32_t command;
    uint32_t expected_halfwords;
    uint32_t input_count;
    uint16_t* input_fifo;
    uint32_t input_capacity;
    uint8_t* output_buffer;
    uint32_t output_capacity;
    uint32_t output_size;
    uint32_t output_pos;
    uint8_t quant_luma[64];
    uint8_t quant_chroma[64];
    int16_t idct_table[64];  // [p][f], row-major
    uint8_t output_bit15;
    uint8_t output_signed;
    uint8_t output_depth;  // 0 4-bit, 1 8-bit, 2 24-bit, 3 15-bit
    uint8_t current_block;
    uint8_t busy;
    uint8_t input_full;
    uint8_t enable_dma_in;
    uint8_t enable_dma_out;
    uint32_t last_status;
    uint32_t decode_macroblocks;
    uint32_t decode_blocks;
    uint32_t decode_stop_reason;
    uint32_t decode_input_pos;
    uint32_t decode_input_end;
    uint32_t dma_in_words;
    uint32_t dma_out_words;
    uint32_t dma_read_underflows;
};

extern MdecState mdec;
// Guest cycle of the last colour decode; -1000 means none.
extern int64_t mdec_last_decode_cycle;

// ---- ports ----
uint32_t mdec_read(uint32_t addr);
void mdec_write(uint32_t addr, uint32_t value);
void mdec_command_write(uint32_t word);

// ---- DMA ----
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_block(const uint32_t* words, uint32_t count);
uint32_t mdec_dma_read_word();
uint32_t mdec_dma_read_block(uint32_t* out, uint32_t count);
int mdec_out_ready();
int mdec_out_pending();
void mdec_dma_count_add(uint32_t channel, uint32_t words);
void mdec_dma_in_begin(uint32_t address);
void mdec_dma_out_begin(uint32_t address);
void mdec_dma_noop(uint32_t channel);

// ---- queries ----
bool mdec_active_recently(uint32_t n);
uint32_t mdec_decode_count();

// ---- arithmetic (also used by the start-up self-test) ----
// Control reset (bit 31 of a control write).
void mdec_reset();
// Inverse transform of coefficients C[row = vertical frequency][column] into
// 64 pixel values -128..127, row-major.
void mdec_idct_block(const int32_t* coefficients, int8_t* out);
// The transform written out term by term, as the reference for the self-test.
void mdec_idct_block_reference(const int32_t* coefficients, int8_t* out);
// One pixel's R, G, B (each 0..255, before the signed-output XOR).
void mdec_yuv_to_pixel(int y, int cr, int cb, uint8_t* r, uint8_t* g, uint8_t* b);
// Eight neighbouring pixels of one row as 24-bit output (chroma samples
// shared by pairs), honouring output_signed.
void mdec_yuv_to_rgb24_x8(const int8_t* y, const int8_t* cr, const int8_t* cb, uint8_t* out);

// ---- save record, self-test, diagnostics ----
uint32_t mdec_state_size();
void mdec_state_save(uint8_t* record);
bool mdec_state_check(const uint8_t* record, size_t size);
bool mdec_state_load(const uint8_t* record, size_t size);
struct MdecTraceSnapshot {
    uint32_t command, expected_halfwords, input_count, output_size, output_pos;
    uint32_t output_depth, output_signed, output_bit15, busy, input_full, enable_dma_in, enable_dma_out;
    uint32_t last_status, decode_macroblocks, decode_blocks, decode_stop_reason, decode_input_pos,
        decode_input_end, dma_in_words, dma_out_words, dma_read_underflows;
};
void mdec_trace_snapshot(MdecTraceSnapshot* out);
uint32_t mdec_trace_count();
uint32_t mdec_trace_read(void* out, uint32_t max_entries);
void mdec_trace_clear();
void mdec_self_test();

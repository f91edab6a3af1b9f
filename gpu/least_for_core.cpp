// Least behaviour of the GPU and MDEC ports the core calls, until the GPU's
// own code lands: an idle GPU and an idle MDEC that take every word and
// produce nothing.
#include <cstdint>

uint32_t gpu_read_status() { return 0x14802000u; }  // idle after reset: ready for commands and DMA, display off
uint32_t gpu_read_data() { return 0; }
void gpu_set_next_source_addr(uint32_t) {}
void gpu_gp0_write(uint32_t, uint32_t, uint32_t) {}
void gpu_gp1_write(uint32_t) {}
void gpu_vblank() {}
uint32_t mdec_read(uint32_t selector) { return selector == 0x24 ? 0x80040000u : 0; }  // status: FIFO empty
void mdec_write(uint32_t, uint32_t) {}
int mdec_out_ready() { return 1; }
int mdec_out_pending() { return 0; }
void mdec_dma_write_word(uint32_t) {}
uint32_t mdec_dma_write_block(const uint32_t*, uint32_t count) { return count; }
uint32_t mdec_dma_read_word() { return 0; }
void mdec_dma_count_add(uint32_t, uint32_t) {}

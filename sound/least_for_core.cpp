// Least behaviour of the SPU as the core sees it, until the sound subsystem
// lands: registers read 0, writes and DMA words are dropped, interrupts off.
#include <cstdint>

uint32_t spu_reg_read(uint32_t) { return 0; }
void spu_reg_write(uint32_t, uint32_t) {}
void spu_dma_write(uint32_t) {}
uint32_t spu_dma_read() { return 0; }
void audio_host_event(uint32_t, uint32_t, uint32_t) {}
uint16_t spu_control_reg() { return 0; }

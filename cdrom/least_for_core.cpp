// Least behaviour of the data-shard capture as the core's DMA sees it, until
// the capture store lands: capture is off and nothing is recorded.
#include <cstdint>

bool datashard_capture_active = false;

void datashard_note_read(uint32_t, uint32_t) {}
void datashard_note_write(uint32_t, uint32_t) {}
void datashard_poison_dma() {}

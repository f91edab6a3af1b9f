// Least behaviour of the diagnostic rings the core feeds, until their
// recorders land: the memory-card write watch and the GPU timeline keep
// nothing.
#include <cstdint>

void card_write_watch_store(uint32_t, uint32_t, uint32_t) {}
void gpu_timeline_record(uint32_t, uint32_t, uint32_t) {}

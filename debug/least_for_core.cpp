// Least behaviour of the diagnostic rings the core feeds, until their
// recorders land: the parity store hook, the memory-card write watch and the
// GPU timeline keep nothing.
#include <cstdint>

void parity_trace_store_hook(uint32_t, uint32_t, uint32_t) {}
void card_write_watch_store(uint32_t, uint32_t, uint32_t) {}
void gpu_timeline_record(uint32_t, uint32_t, uint32_t) {}

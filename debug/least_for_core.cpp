// Least behaviour of the GPU timeline the core and the GPU feed, until it
// lands: it keeps nothing.
#include <cstdint>

void gpu_timeline_record(uint32_t, uint32_t, uint32_t) {}

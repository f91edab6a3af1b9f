// Least behaviour of the host session data the GTE reads, until the host
// frame provides it.
#include <cstdint>

// No host frame has run yet.
uint32_t host_frame_number = 0;

// Least behaviour of the host session as the core sees it, until the host
// frame lands: no host frame has run yet.
#include <cstdint>

uint64_t host_frame_counter() { return 0; }

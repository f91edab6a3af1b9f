// Least behaviour of the host words the module dispatcher reads: no frame
// has been presented yet.
#include <cstdint>

uint64_t host_frame_counter = 0;

// Least behaviour of the core services the GTE calls, until the core's own
// dispatcher provides them.
#include <cstdint>

// The dispatcher has not run any guest function yet.
uint32_t current_guest_function = 0;

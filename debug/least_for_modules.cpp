// Least behaviour of the debug taps the module dispatcher calls: empty.
#include <cstdint>

void dbg_dispatch_tap(uint32_t) {}

// Least behaviour of native overlay execution as the interpreter and the
// dispatch miss see it, until the overlay layer lands: no native overlay
// function exists.
#include <cstdint>

#include "core/cpu/interp_neighbours.h"

int call_native_with_shadow(CpuState*, uint32_t) { return 0; }
int call_native_logged(CpuState*, uint32_t) { return 0; }
bool overlay_has_entry_bit(uint32_t) { return false; }
uint32_t overlay_last_crc() { return 0; }

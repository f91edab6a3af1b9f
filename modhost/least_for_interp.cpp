// Least behaviour of the mod layer the call hook still needs, until text
// translation lands: no translation.
#include <cstdint>

#include "core/cpu/interp_neighbours.h"

void xlate_on_call(CpuState*, uint32_t) {}

// Least behaviour of the mod layer the call hook still needs, until the mod
// plan and text translation land: no plan to apply, no translation.
#include <cstdint>

#include "core/cpu/interp_neighbours.h"

void apply_mod_plan(uint32_t) {}
void xlate_on_call(CpuState*, uint32_t) {}

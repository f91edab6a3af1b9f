// Least behaviour of the mod layer as the interpreter and the call hook see
// it, until mods land: no mod plan, no translation, no hooks.
#include <cstdint>

#include "core/cpu/interp_neighbours.h"

void apply_mod_plan(uint32_t) {}
void xlate_on_call(CpuState*, uint32_t) {}
bool dispatch_mod_function_entry_hook(CpuState*, uint32_t) { return false; }
int dispatch_guest_address_hook(CpuState*, uint32_t) { return 0; }
void dispatch_mod_site_hook(CpuState*, uint32_t, uint32_t) {}
uint32_t dispatch_mod_instruction_site(CpuState*, uint32_t, uint32_t, uint32_t value) { return value; }
bool mod_function_entry_hooks_armed() { return false; }
bool mod_site_hooks_armed() { return false; }
bool guest_address_hooks_armed() { return false; }

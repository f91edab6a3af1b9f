// Least behaviour of the module dispatcher's words and of native overlay
// execution, as the interpreter and the dispatch miss see them, until the
// modules land: no nested dispatcher is waiting, no native overlay function
// exists, and a run-until call goes through the active backend.
#include <cstdint>

#include "core/interp_neighbours.h"
#include "core/neighbours.h"

uint32_t dispatch_return_pending = 0;
uint64_t dispatch_return_pending_resumed = 0;

void bios_backend_dispatch_until(CpuState* cpu, uint32_t pc, uint32_t stop_pc) {
    const BiosBackend* b = active_bios_backend();
    if (b && b->dispatch_until) b->dispatch_until(cpu, pc, stop_pc);
}

int call_native_with_shadow(CpuState*, uint32_t) { return 0; }
int call_native_logged(CpuState*, uint32_t) { return 0; }
bool overlay_has_entry_bit(uint32_t) { return false; }
uint32_t overlay_last_crc() { return 0; }

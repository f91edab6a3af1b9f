// The guest CPU as the debug layer sees it, and the hooks the bus and the
// dispatchers call on every access or lookup. The hooks record nothing in this
// build; they exist so that a diagnostic can be attached without touching
// the hot paths' callers. The bus calls the I/O taps only while
// dbg_mmio_taps_armed is set, which a diagnostic attaching to them sets.
#include "core/cpu/cpu_state.h"
#include "core/hooks/debug_hooks.h"
#include "debug/server/server.h"
#include "debug/rings/timing_rings.h"

namespace {
CpuState* attached_cpu = nullptr;
}

void dbg_attach_cpu(CpuState* cpu) {
    attached_cpu = cpu;
    // The guest cycle profile samples which code runs from now on.
    if (cpu) gcp_init();
}
CpuState* dbg_cpu() { return attached_cpu; }
uint32_t dbg_cpu_ra() { return attached_cpu ? attached_cpu->gpr[31] : 0; }
uint32_t dbg_cpu_sp() { return attached_cpu ? attached_cpu->gpr[29] : 0; }

void dbg_mmio_read_tap(uint32_t, uint32_t, uint32_t) {}
void dbg_mmio_write_tap(uint32_t, uint32_t, uint32_t) {}
void dbg_dispatch_tap(uint32_t) {}
void dbg_dispatch_miss_tap() {}

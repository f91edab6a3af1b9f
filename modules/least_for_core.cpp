// Least behaviour of the module layer as the core sees it, until the
// dispatcher and the backend registry land: the process-wide words that
// translated code publishes, and a single active backend whose dispatch the
// run loop calls (nothing happens without one).
#include <cstdint>

#include "core/neighbours.h"

uint32_t last_store_pc = 0;
uint32_t current_func = 0;
int32_t dispatch_depth = 0;

// No native overlay code runs: there is no shadow run to end.
void overlay_on_run_loop_reentry() {}

namespace {
const BiosBackend* active_backend = nullptr;
}

int activate_bios_backend(const BiosBackend* backend) {
    if (!backend || !backend->descriptor) return 0;
    active_backend = backend;
    return 1;
}

// No capture store is armed: nothing is preserved or noted.
void capture_preserve_before_overwrite(uint32_t, uint32_t) {}
void capture_note_overlay_load(uint32_t, uint32_t, const uint8_t*) {}

void bios_backend_dispatch(CpuState* cpu, uint32_t pc) {
    if (active_backend && active_backend->dispatch) active_backend->dispatch(cpu, pc);
}

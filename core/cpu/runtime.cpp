// Out-of-line addresses of the runtime helpers. Translated code compiled with
// the core calls them inline through core/runtime.h; code that reaches them
// by address (modules loaded at run time, through the services table) or
// through a plain declaration uses the definitions this table makes the
// compiler emit.
#include "core/cpu/runtime.h"

#include "core/mem/access_time.h"

const RuntimeHelpers rt_helpers = {
    &rt_charge_cycles, &rt_charge_instruction, &rt_read32, &rt_read16, &rt_read8, &rt_flush_pending_cycles,
};

// The guest function the dispatcher entered last (its address as called).
uint32_t current_guest_function = 0;

uint32_t rt_read_slow(CpuState* cpu, uint32_t a, uint32_t width) {
    if (a <= 0xBFFFFFFFu) {
        const uint32_t e = bus_device_wait(a & 0x1FFFFFFF, width);
        if (e) rt_charge_cycles(e);
    }
    if (width == 4) return cpu->read32(a);
    if (width == 2) return cpu->read16(a);
    return cpu->read8(a);
}

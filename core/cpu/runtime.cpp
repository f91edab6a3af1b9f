// Out-of-line addresses of the runtime helpers. Translated code compiled with
// the core calls them inline through core/runtime.h; code that reaches them
// by address (modules loaded at run time, through the services table) or
// through a plain declaration uses the definitions this table makes the
// compiler emit.
#include "core/cpu/runtime.h"

const RuntimeHelpers rt_helpers = {
    &rt_charge_cycles, &rt_charge_instruction, &rt_read32, &rt_read16, &rt_read8, &rt_flush_pending_cycles,
};

// The guest function the dispatcher entered last (its address as called).
uint32_t current_guest_function = 0;

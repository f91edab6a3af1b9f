#include "modhost/hooks/machine_hooks.h"

#include "core/hooks/event_count.h"
#include "core/hooks/mod_memory.h"
#include "modhost/diag/mod_commands.h"
#include "modhost/hooks/guest_hooks.h"

void modhost_register_machine_hooks() {
    named_event_counter = count_named_event;
    mod_memory_hooks = {mod_hooked_read16, mod_hooked_read32, mod_hooked_write16, mod_hooked_write32};
}

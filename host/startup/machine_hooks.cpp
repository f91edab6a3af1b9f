#include "host/startup/machine_hooks.h"

#include "debug/machine_hooks.h"
#include "modhost/hooks/machine_hooks.h"
#include "modules/overlay/machine_hooks.h"
#include "state/netplay/session_flags.h"

void register_machine_hooks() {
    debug_register_machine_hooks();
    state_register_machine_hooks();
    modhost_register_machine_hooks();
    overlay_register_machine_hooks();
}

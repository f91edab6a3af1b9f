/*
 * Fills the core's hook pointers with the mod runtime's functions, so that named events, guest
 * calls and plan application reach the mod code.
 */
#include "modhost/hooks/machine_hooks.h"

#include "core/hooks/event_count.h"
#include "core/hooks/mod_hooks.h"
#include "modhost/diag/mod_commands.h"
#include "modhost/hooks/guest_hooks.h"
#include "modhost/plan/guest_plan.h"
#include "modhost/xlate/xlate.h"

void modhost_register_machine_hooks() {
    named_event_counter = count_named_event;
    guest_hooks_register_machine_hooks();
    mod_guest_hooks.apply_mod_plan = apply_mod_plan;
    mod_guest_hooks.xlate_on_call = xlate_on_call;
}

/*
 * Bundles the session layer's registrations into two calls, the second of which includes the first
 * and adds the save-state safe-point and boot-state hooks.
 */
#include "state/netplay/session_flags.h"

#include "state/image/savestate.h"
#include "state/netplay/netplay_library.h"
#include "state/netplay/selfcheck.h"
#include "state/plan/session_plan.h"
#include "state/slots/requests.h"

void state_register_session_flags() {
    netplay_register_session_flags();
    selfcheck_register_session_flags();
    disc_plan_register_session_flag();
}

void state_register_machine_hooks() {
    state_register_session_flags();
    savestate_register_safe_point_hooks();
    boot_state_register_hook();
}

// The session's disc-plan flag, which the drive's disc access and the mods'
// sector edits read on every sector. On its own so that a disc-code test can
// stand its own double in for the reader.
#include "core/hooks/session_flags.h"
#include "state/plan/session_plan.h"

void disc_plan_register_session_flag() { session_flag_hooks.disc_plan_armed = mod_session_disc_plan_armed; }

void mod_plan_arm_disc() {
    KestrelixV4::init_mod_session_state().disc_feed_live = true;
    disc_plan_register_session_flag();
}

bool mod_session_disc_plan_armed() { return KestrelixV4::init_mod_session_state().disc_feed_live; }

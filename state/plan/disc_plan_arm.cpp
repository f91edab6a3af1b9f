// The session's disc-plan flag, which the drive's disc access and the mods'
// sector edits read on every sector. On its own so that a disc-code test can
// stand its own double in for the reader.
#include "cdrom/neighbours.h"
#include "state/plan/session_plan.h"

void mod_plan_arm_disc() { KestrelixV4::init_mod_session_state().disc_feed_live = true; }

bool mod_session_disc_plan_armed() { return KestrelixV4::init_mod_session_state().disc_feed_live; }

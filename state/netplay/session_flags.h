// Hands the machine every flag of the session layer it asks about
// (core/hooks/session_flags.h): netplay's, the self-check's and the mod
// session's disc plan. Each part also registers its own flags when it turns
// on, so code that starts one without the program's start-up sees the same.
#pragma once

void state_register_session_flags();
// The same for the save-state and boot-state turns (core/hooks/savestate_hooks.h).
void state_register_machine_hooks();

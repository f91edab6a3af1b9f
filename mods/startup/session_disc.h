// The mod session as the disc code reads it, through the disc access's mod
// hooks (cdrom/image/access/disc_hooks.h).
#pragma once

#include <string>

#include "cdrom/image/access/disc_hooks.h"

// Creates the process-wide mod session state on first call (runs once).
void init_mod_session_state();
// True once an expected-byte guard of the mod plan failed (disc edits disabled).
bool mod_session_disc_overlay_disabled();
// The disc image the player chose for the session (empty when none).
std::string mod_session_selected_disc_path();
// The derived disc built for the session's mods (empty when none).
std::string mod_session_effective_disc_path();
// The host's current-disc-path and current-disc-number providers stored by
// set_disc_providers, the keep-alive callback stored by
// set_keepalive_callback (null when none).
DiscPathProvider mod_disc_path_provider();
DiscNumberProvider mod_disc_number_provider();
DiscKeepaliveCallback mod_keepalive_callback();

// Makes the mod session, its read hook and its disc edits the disc access's mod hooks.
void mods_register_disc_hooks();

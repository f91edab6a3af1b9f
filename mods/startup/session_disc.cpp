// The mod session as the disc code reads it: the disc the content check
// took, the derived disc built for the session's plan, whether a failed
// guard switched the plan's disc edits off, and the host's disc providers
// and keep-alive hook. Kept apart from the rest of the session so that a
// disc-code test can stand its own double in for it.
#include "mods/startup/session_disc.h"

#include "modhost/disc/disc_plan_overlay.h"
#include "mods/startup/session.h"

void init_mod_session_state() { KestrelixV4::init_mod_session_state(); }
// The disc plan overlay's guard holds the one switch.
bool mod_session_disc_overlay_disabled() { return disc_plan_overlay_disabled(); }
std::string mod_session_selected_disc_path() { return KestrelixV4::init_mod_session_state().disc_image_path; }
std::string mod_session_effective_disc_path() { return KestrelixV4::init_mod_session_state().effective_disc_path; }

// The host's providers, registered with the session's switches.
DiscPathProvider mod_disc_path_provider() { return KestrelixV4::current_disc_path_callback(); }
DiscNumberProvider mod_disc_number_provider() { return KestrelixV4::current_disc_index_callback(); }
DiscKeepaliveCallback mod_keepalive_callback() { return KestrelixV4::disc_read_keepalive_hook(); }

namespace {

const DiscModHooks kSessionDisc{
    init_mod_session_state,
    mod_session_disc_overlay_disabled,
    mod_session_selected_disc_path,
    mod_session_effective_disc_path,
    mod_disc_path_provider,
    mod_disc_number_provider,
    mod_keepalive_callback,
    mod_cd_read_hook,
    mod_disc_apply_edits,
};

}  // namespace

void mods_register_disc_hooks() { disc_register_mod_hooks(&kSessionDisc); }

// The host's entry to the mod start-up. It also forgets what the mod runtime
// kept of an earlier session (its hook tables, audio observers, guest-address
// hooks, the plan's guest patches and disc overlay): kept apart from the
// session state so that code using only the session does not link the
// runtime.
#include <string>

#include "host/neighbours.h"
#include "modhost/disc/disc_plan_overlay.h"
#include "modhost/hooks/guest_hooks.h"
#include "modhost/plan/guest_plan.h"
#include "modhost/runtime/mod_runtime.h"
#include "mods/startup/session.h"

// The mods folder beside the executable, the running game, the guest address
// the plan is applied at, the configured image.
bool apply_startup_mod_selection(const std::string& mods_dir, const std::string& game_id, uint32_t game_entry,
                                 const std::string& boot_exe, std::string& error) {
    reset_mod_runtime_state();
    clear_guest_address_hooks();
    set_guest_plan_view({});
    set_disc_plan_view({});
    return KestrelixV4::apply_startup_mod_selection(mods_dir, game_id, game_entry, boot_exe, &error);
}

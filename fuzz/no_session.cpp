// The disc code's neighbours as a plain run without mods or a debugger sees
// them: no mod session, no disc edits, no providers, a monotonic clock, no
// starvation journal. Their owners' libraries link the whole machine, which
// the readers never reach; the fuzz tree stays the readers alone.
#include <chrono>

#include "cdrom/neighbours.h"

void init_mod_session_state() {}
bool mod_session_disc_plan_armed() { return false; }
bool mod_session_disc_overlay_disabled() { return false; }
std::string mod_session_selected_disc_path() { return {}; }
std::string mod_session_effective_disc_path() { return {}; }
DiscPathProvider mod_disc_path_provider() { return nullptr; }
DiscNumberProvider mod_disc_number_provider() { return nullptr; }
DiscKeepaliveCallback mod_keepalive_callback() { return nullptr; }
void mod_cd_read_hook(uint32_t, int, uint8_t*, size_t) {}
void mod_disc_apply_edits(uint32_t, int, uint8_t*, size_t) {}

uint64_t dbg_host_now_us() {
    static const auto start = std::chrono::steady_clock::now();
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}
void dbg_starv_record(uint32_t, uint64_t, uint32_t) {}

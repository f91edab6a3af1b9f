#include "cdrom/session_double.h"

#include "core/hooks/session_flags.h"

bool mod_session_disc_plan_armed();

namespace kxdisc {

SessionDouble& session_double() {
    static SessionDouble s;
    // The drive asks the disc-plan flag through the machine's session hook,
    // which the session layer registers in the program.
    static const bool registered = (session_flag_hooks.disc_plan_armed = mod_session_disc_plan_armed, true);
    (void)registered;
    return s;
}

void reset_session_double() { session_double() = SessionDouble{}; }

}  // namespace kxdisc

using kxdisc::session_double;

void init_mod_session_state() {}
bool mod_session_disc_plan_armed() { return session_double().plan_armed; }
bool mod_session_disc_overlay_disabled() { return session_double().overlay_disabled; }
std::string mod_session_selected_disc_path() { return session_double().selected; }
std::string mod_session_effective_disc_path() { return session_double().effective; }
DiscPathProvider mod_disc_path_provider() { return session_double().path_provider; }
DiscNumberProvider mod_disc_number_provider() { return session_double().number_provider; }
DiscKeepaliveCallback mod_keepalive_callback() { return session_double().keepalive; }

void mod_disc_apply_edits(uint32_t lba, int raw, uint8_t* buffer, size_t length) {
    session_double().edit_calls.push_back({lba, raw, length});
    if (session_double().edit_xor_first_byte && buffer && length) buffer[0] ^= uint8_t(session_double().edit_xor_first_byte);
}

void mod_cd_read_hook(uint32_t lba, int raw, uint8_t* buffer, size_t length) {
    session_double().cd_hook_calls.push_back({lba, raw, length});
    if (session_double().plan_armed) mod_disc_apply_edits(lba, raw, buffer, length);
}

uint64_t dbg_host_now_us() { return 0; }
void dbg_starv_record(uint32_t kind, uint64_t, uint32_t value) {
    if (kind == 16) session_double().starv_values.push_back(value);
}

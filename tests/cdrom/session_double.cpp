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

bool mod_session_disc_plan_armed() { return session_double().plan_armed; }

namespace {

void double_apply_edits(uint32_t lba, int raw, uint8_t* buffer, size_t length) {
    session_double().edit_calls.push_back({lba, raw, length});
    if (session_double().edit_xor_first_byte && buffer && length)
        buffer[0] ^= uint8_t(session_double().edit_xor_first_byte);
}

void double_read_hook(uint32_t lba, int raw, uint8_t* buffer, size_t length) {
    session_double().cd_hook_calls.push_back({lba, raw, length});
    if (session_double().plan_armed) double_apply_edits(lba, raw, buffer, length);
}

const DiscModHooks kDoubleSession{
    [] {},
    [] { return session_double().overlay_disabled; },
    [] { return session_double().selected; },
    [] { return session_double().effective; },
    [] { return session_double().path_provider; },
    [] { return session_double().number_provider; },
    [] { return session_double().keepalive; },
    double_read_hook,
    double_apply_edits,
};

const DiscProfileHooks kDoubleProfile{
    [] { return uint64_t(0); },
    [](uint32_t kind, uint64_t, uint32_t value) {
        if (kind == 16) session_double().starv_values.push_back(value);
    },
};

// The disc code's tests run with the double registered as the program's
// layers register theirs at start-up.
const bool double_registered = (disc_register_mod_hooks(&kDoubleSession), disc_register_profile_hooks(&kDoubleProfile), true);

}  // namespace

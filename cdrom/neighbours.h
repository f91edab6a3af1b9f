// Functions of other subsystems that the disc image code calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// mods: creates the process-wide mod session state on first call (runs once).
void init_mod_session_state();
// mods: true once an expected-byte guard of the mod plan failed (disc edits disabled).
bool mod_session_disc_overlay_disabled();
// mods: the disc image the player chose for the session (empty when none).
std::string mod_session_selected_disc_path();
// mods: the derived disc built for the session's mods (empty when none).
std::string mod_session_effective_disc_path();

// mods: the host's current-disc-path provider stored by set_disc_providers (null when none).
using DiscPathProvider = const char* (*)();
DiscPathProvider mod_disc_path_provider();
// mods: the host's current-disc-number provider stored by set_disc_providers (null when none).
using DiscNumberProvider = int (*)();
DiscNumberProvider mod_disc_number_provider();
// mods: the keep-alive callback stored by set_keepalive_callback (null when none).
using DiscKeepaliveCallback = void (*)();
DiscKeepaliveCallback mod_keepalive_callback();

// modhost: the drive's read hook; applies the session's disc edits while the disc plan is armed.
void mod_cd_read_hook(uint32_t lba, int raw, uint8_t* buffer, size_t length);
// modhost: applies the session's disc edits for one sector in place.
void mod_disc_apply_edits(uint32_t lba, int raw, uint8_t* buffer, size_t length);

// debug: monotonic host time in microseconds since the first call.
uint64_t dbg_host_now_us();
// debug: records a read that stalled longer than the starvation threshold.
void dbg_starv_record(uint32_t kind, uint64_t start_us, uint32_t value);

// What the layers above the machine may add to the disc access: the mod
// session (which disc the session plays, the host's current-disc providers,
// the read hook and the disc edits of the mods' plan) and the debug server's
// starvation profiler. Each is a table its owner registers at start-up (mods
// in mods/startup/session_disc.cpp, debug in debug/instruments/host_clock.cpp);
// with none registered the disc access reads the image as it is: no session
// disc, no providers, no edits, nothing timed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using DiscPathProvider = const char* (*)();
using DiscNumberProvider = int (*)();
using DiscKeepaliveCallback = void (*)();

struct DiscModHooks {
    // Creates the process-wide mod session state on first call (runs once).
    void (*init_session)();
    // True once an expected-byte guard of the mod plan failed (disc edits disabled).
    bool (*overlay_disabled)();
    // The disc image the player chose for the session (empty when none).
    std::string (*selected_disc_path)();
    // The derived disc built for the session's mods (empty when none).
    std::string (*effective_disc_path)();
    // The host's current-disc-path and current-disc-number providers and the
    // keep-alive callback of long reads (null when none).
    DiscPathProvider (*path_provider)();
    DiscNumberProvider (*number_provider)();
    DiscKeepaliveCallback (*keepalive)();
    // The drive's read hook: applies the session's disc edits once the disc plan is armed.
    void (*read_hook)(uint32_t lba, int raw, uint8_t* buffer, size_t length);
    // Applies the session's disc edits for one sector in place (the ISO9660 lookups' reads).
    void (*apply_edits)(uint32_t lba, int raw, uint8_t* buffer, size_t length);
};
extern const DiscModHooks* disc_mod_hooks;
void disc_register_mod_hooks(const DiscModHooks* hooks);

struct DiscProfileHooks {
    // Monotonic host time in microseconds.
    uint64_t (*now_us)();
    // Records a read that held its thread since start_us (long ones are kept).
    void (*starv_record)(uint32_t kind, uint64_t start_us, uint32_t value);
};
extern const DiscProfileHooks* disc_profile_hooks;
void disc_register_profile_hooks(const DiscProfileHooks* hooks);

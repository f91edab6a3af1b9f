// The mod context: which admitted plugin's code runs, with which CPU record,
// and whether a running entry observer asked to return from the guest
// function. Every call into plugin code saves it, sets it and restores it on
// the way out, exceptions included. Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct CpuState;

// An admitted plugin as the runtime sees it (filled from the session's
// committed mod plan, see modhost/hooks/session_view.h).
struct RuntimePlugin {
    std::string plugin_id, package_id, feature_id;
    bool netplay_local_view = false, netplay_input = false, netplay_host_output = false, netplay_host_only = false;
};

struct ModContextSnapshot {
    int32_t mod_callback_depth;
    int32_t guest_address_hook_depth;
    const RuntimePlugin* current_plugin;
    CpuState* current_cpu;
    bool call_consumed;
};

void save_mod_context(ModContextSnapshot* out);
void restore_mod_context(const ModContextSnapshot& snapshot);
// Mod code runs: an entry hook, a guest-address hook or an override's replacement.
bool in_mod_callback();

const RuntimePlugin* current_mod_plugin();
CpuState* current_mod_cpu();
bool mod_call_consumed();
void set_mod_call_consumed(bool consumed);
int32_t mod_callback_depth();
void raise_mod_callback_depth();
int32_t guest_address_hook_depth();
void set_guest_address_hook_depth(int32_t depth);

// Runs plugin code under the context of `plugin` with `cpu` (may be null):
// saved on construction, set, and restored on destruction.
class ModContextScope {
public:
    ModContextScope(const RuntimePlugin* plugin, CpuState* cpu);
    ~ModContextScope();
    ModContextScope(const ModContextScope&) = delete;
    ModContextScope& operator=(const ModContextScope&) = delete;

private:
    ModContextSnapshot saved_;
};

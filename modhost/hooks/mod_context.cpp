// The process-wide mod context and its save/restore.
#include "modhost/hooks/mod_context.h"

#include "core/run/dispatch/overrides.h"

namespace {

// Zeroed at start-up: no plugin, no CPU record, both depths 0 and no consumed call.
ModContextSnapshot ctx{};

}  // namespace

void save_mod_context(ModContextSnapshot* out) {
    if (out != nullptr) *out = ctx;
}

void restore_mod_context(const ModContextSnapshot& snapshot) {
    ctx = snapshot;
    ctx.call_consumed = snapshot.call_consumed ? true : false;
}

bool in_mod_callback() {
    // The current plugin is not consulted, so a ModContextScope alone does not make this true; a
    // depth or an active override must.
    return ctx.mod_callback_depth != 0 || override_active() != 0 || ctx.guest_address_hook_depth != 0;
}

const RuntimePlugin* current_mod_plugin() { return ctx.current_plugin; }
CpuState* current_mod_cpu() { return ctx.current_cpu; }
bool mod_call_consumed() { return ctx.call_consumed; }
void set_mod_call_consumed(bool consumed) { ctx.call_consumed = consumed; }
int32_t mod_callback_depth() { return ctx.mod_callback_depth; }
// Nothing here lowers the depth by one: it comes back down when an earlier snapshot is restored,
// so save before raising.
void raise_mod_callback_depth() { ++ctx.mod_callback_depth; }
int32_t guest_address_hook_depth() { return ctx.guest_address_hook_depth; }
void set_guest_address_hook_depth(int32_t depth) { ctx.guest_address_hook_depth = depth; }

ModContextScope::ModContextScope(const RuntimePlugin* plugin, CpuState* cpu) {
    // Must come before the assignments below, or the destructor would restore this scope's own
    // values; both depths carry over unchanged.
    save_mod_context(&saved_);
    ctx.current_plugin = plugin;
    ctx.current_cpu = cpu;
    ctx.call_consumed = false;
}

ModContextScope::~ModContextScope() { restore_mod_context(saved_); }

// The mod services' hook at the head of every dispatcher step: a guest
// function that an armed mod override replaces is taken before the HLE BIOS
// hook and the BIOS call vectors see the call. The overrides sit in the
// core's override table (their guard words, counts, cycles and the plugin's
// context come from there); this keeps the sorted addresses of those armed
// for the session and the flag that BIOS modules test before they ask.
// On its own: the module dispatcher's tests link it without the mod runtime.
#include <algorithm>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "core/run/dispatch/call_hook.h"
#include "core/run/dispatch/overrides.h"
#include "modhost/runtime/mod_runtime.h"

uint32_t mod_override_armed = 0;

namespace {
std::vector<uint32_t> armed_addresses;  // physical, sorted, unique
}  // namespace

void set_mod_override_entries(std::vector<uint32_t> physical_addresses) {
    std::sort(physical_addresses.begin(), physical_addresses.end());
    physical_addresses.erase(std::unique(physical_addresses.begin(), physical_addresses.end()),
                             physical_addresses.end());
    armed_addresses = std::move(physical_addresses);
    mod_override_armed = armed_addresses.empty() ? 0 : 1;
    call_path_arm(kCallArmModOverride, mod_override_armed != 0);
}

int mod_override_at_entry(CpuState* cpu, uint32_t address) {
    // Paused while an override's replacement runs: what it calls in guest
    // code (the replaced function itself among it) goes through the table's
    // own step, which knows the pass-through.
    if (address > 0xBFFFFFFFu || cpu == nullptr || mod_override_armed == 0 || override_active()) return 0;
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (!std::binary_search(armed_addresses.begin(), armed_addresses.end(), phys)) return 0;
    if (override_dispatch_first(cpu, phys) == 0) return 0;
    cpu->pc = cpu->gpr[31];
    return 1;
}

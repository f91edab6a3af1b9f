// The HLE BIOS call hook: the B0 event functions performed in the host and
// the skip of the BIOS shell at boot, both driven by the active backend's
// anchors (0 switches the shortcut off).
#pragma once

#include <cstdint>

struct CpuState;

struct HleBootPolicy {
    bool tier_wanted, skip_wanted, tier_unavailable, skip_unavailable;
};
HleBootPolicy hle_boot_policy(bool hle, bool keep_intro, bool forced_skip, bool tier_anchor, bool shell_anchor,
                              bool backend_active);

// Arms the kernel-call tier and the boot skip (non-zero = wanted); each is
// on only when the active backend knows its anchor. Activating a backend
// calls it with (0, 0).
void hle_bios_hooks_configure(uint32_t tier, uint32_t skip);
bool hle_bios_call_hook(CpuState* cpu, uint32_t phys_target);
const char* hle_bios_backend_name();
bool hle_boot_skip_enabled();
bool hle_tier_enabled();

struct HleCallRecord {
    uint64_t sequence, first_cycle, last_cycle;
    uint32_t key, function, a0, a1, a2, a3, ra, result, count, tcb;
    uint8_t kind, in_handler;
};
inline constexpr uint32_t kHleCallRing = 16384;
const HleCallRecord* hle_call_ring(uint64_t* count);
void hle_call_ring_reset();

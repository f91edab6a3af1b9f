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
// Neither the HLE tier nor the boot skip is on: the call hook takes nothing
// and logs nothing, so the dispatcher tests this word before calling it.
extern bool hle_bios_hooks_armed;
bool hle_boot_skip_enabled();
bool hle_tier_enabled();
// "HLE (LLE fallback)" while the kernel-call tier is on, else "LLE (recompiled BIOS)".
const char* hle_bios_backend_name();

// Empty probes at fixed points, for diagnostic builds to observe: exception
// events (code, pc, jump code), scheduler events (code 1-33 and three values)
// and serial-port writes.
void hle_exception_probe(uint32_t event, uint32_t pc, uint32_t jump_code);
void hle_scheduler_probe(uint32_t event, CpuState* cpu, uint32_t v1, uint32_t v2, uint32_t v3);
void hle_sio_write_probe(uint32_t address, uint32_t value);

// The movie quiet flag: on only when set and PSX_DEBUG_FMV_QUIET does not
// begin with "0" (unset: allowed). Returns the new state.
bool fmv_quiet_set(bool on);
bool fmv_quiet();

// Rate helpers: (done, total, period, cap) in thousandths and millionths.
uint32_t hle_rate_permille(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
uint32_t hle_rate_permillion(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

struct HleCallRecord {
    uint64_t sequence, first_cycle, last_cycle;
    uint32_t key, function, a0, a1, a2, a3, ra, result, count, tcb;
    uint8_t kind, in_handler;
};
inline constexpr uint32_t kHleCallRing = 16384;
const HleCallRecord* hle_call_ring(uint64_t* count);
void hle_call_ring_reset();

/*
 * Answers some guest BIOS calls natively and can skip the BIOS shell once during boot.
 * hle_bios_hooks_configure takes two addresses from the active BIOS model and arms the call path;
 * hle_bios_call_hook then checks call targets, hands 0xB0 calls to b0_call, and returns true only
 * for a call it completed, with the result in r2. The event calls work on the guest's own table in
 * RAM, so no second copy of event state has to be kept in step. Calls to the BIOS vectors are
 * logged in a ring. Boot policy, the FMV quiet flag and two rate formulas stand apart from this.
 */
#include "core/exc/hle/bios_hook.h"

#include <cstdlib>
#include <cstring>

#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/exc/exceptions.h"
#include "core/run/game_entry.h"
#include "core/run/dispatch/call_hook.h"
#include "core/cpu/runtime.h"
#include "core/run/code_backend.h"

// The translated code's execution phase (the interpreter's dispatch miss owns it).
extern uint32_t exec_phase;

bool hle_bios_hooks_armed = false;

namespace {

constexpr uint32_t kEvcbSize = 28;

bool tier_on = false;
bool skip_on = false;
bool skip_done = false;
uint32_t deliver_anchor = 0;
uint32_t shell_anchor = 0;

HleCallRecord ring[kHleCallRing];
uint64_t ring_count = 0;

uint32_t current_tcb(CpuState* cpu) {
    const uint32_t p = cpu->read32(0xA0000108u);
    // Follows the pointer only when it is non-zero and its physical address lies below 8 MiB;
    // otherwise the log gets 0 as the thread.
    if ((p & 0x1FFFFFFFu) >= 0x800000u || p == 0) return 0;
    return cpu->read32(p);
}

void log_call(CpuState* cpu, uint32_t key, uint32_t fn, uint8_t kind, uint32_t result) {
    const uint64_t now = sched_current_cycle();
    const uint32_t tcb = current_tcb(cpu);
    const uint8_t inh = exc_in_handler() ? 1 : 0;
    // A call that matches one of the last eight records only raises that record's count, so a loop
    // polling one event does not push older calls out. ring_count therefore counts records, not
    // calls.
    const uint64_t look = ring_count < 8 ? ring_count : 8;
    for (uint64_t i = 0; i < look; ++i) {
        HleCallRecord& r = ring[(ring_count - 1 - i) % kHleCallRing];
        if (r.key == key && r.function == fn && r.kind == kind && r.a0 == cpu->gpr[4] && r.a1 == cpu->gpr[5] &&
            r.a2 == cpu->gpr[6] && r.a3 == cpu->gpr[7] && r.ra == cpu->gpr[31] && r.result == result &&
            r.tcb == tcb && r.in_handler == inh) {
            ++r.count;
            r.last_cycle = now;
            return;
        }
    }
    HleCallRecord& r = ring[ring_count % kHleCallRing];
    r = HleCallRecord{ring_count, now, now, key, fn, cpu->gpr[4], cpu->gpr[5], cpu->gpr[6], cpu->gpr[7],
                      cpu->gpr[31], result, 1, tcb, kind, inh};
    ++ring_count;
}

void charge(uint32_t n) {
    rt_charge_cycles(n);
    rt_flush_pending_cycles();
}

bool b0_call(CpuState* cpu) {
    const uint32_t f = cpu->gpr[9];
    const uint32_t table = cpu->read32(0xA0000120u);
    const uint32_t size = cpu->read32(0xA0000124u);
    // The subtraction is unsigned, so one test bounds both ends: a size of 0 wraps to 0xFFFFFFE4
    // and is refused like one that is too large. What passes holds at least one block; 448 bytes
    // make n = 16.
    if (!tier_on || table == 0 || size - kEvcbSize >= 0x1C000u) {
        log_call(cpu, 0xB0, f, 0, 0);
        return false;
    }
    const uint32_t n = size / kEvcbSize;
    auto ev = [&](uint32_t i) { return table + i * kEvcbSize; };
    // Copied before the loop, because an event handler run by DeliverEvent may overwrite r4 and r5
    // while later blocks must still be compared with the caller's values.
    const uint32_t a0 = cpu->gpr[4], a1 = cpu->gpr[5];
    uint32_t v0 = 0;
    switch (f) {
    case 7:   // DeliverEvent(class, specifier)
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t e = ev(i);
            // The state word at +4 is 0 for a free block, 0x1000 disabled, 0x2000 enabled and
            // 0x4000 ready; only enabled events are delivered.
            if (cpu->read32(e + 4) != 0x2000 || cpu->read32(e) != a0 || cpu->read32(e + 8) != a1) continue;
            const uint32_t mode = cpu->read32(e + 12), handler = cpu->read32(e + 16);
            if (mode == 0x1000 && handler != 0) {
                const uint32_t ra = cpu->gpr[31], phase = exec_phase;
                // The handler runs as a nested call that ends when it returns to the anchor. The
                // return address and phase are then put back for the next block and for the
                // caller.
                cpu->gpr[31] = deliver_anchor;
                exec_phase = 3;
                bios_backend_dispatch_until(cpu, handler, deliver_anchor);
                exec_phase = phase;
                cpu->gpr[31] = ra;
            } else if (mode == 0x2000) {
                cpu->write32(e + 4, 0x4000);
            }
        }
        v0 = 0;
        charge(12 * n + 36);
        break;
    case 8: {   // OpenEvent(class, specifier, mode, handler)
        uint32_t i = 0;
        while (i < n && cpu->read32(ev(i) + 4) != 0) ++i;
        if (i == n) {
            v0 = 0xFFFFFFFFu;
            charge(6 * n + 40);
            break;
        }
        const uint32_t e = ev(i);
        cpu->write32(e, a0);
        cpu->write32(e + 8, a1);
        cpu->write32(e + 12, cpu->gpr[6]);
        cpu->write32(e + 16, cpu->gpr[7]);
        // A new event starts disabled and must be enabled before it can be delivered. The handle
        // carries the slot in its low 16 bits: slot 2 gives 0xF1000002 and is charged 6 * 3 + 40 =
        // 58.
        cpu->write32(e + 4, 0x1000);
        v0 = i | 0xF1000000u;
        charge(6 * (i + 1) + 40);
        break;
    }
    case 9:   // CloseEvent(event)
        if ((a0 & 0xFFFF) < n) cpu->write32(ev(a0 & 0xFFFF) + 4, 0);
        v0 = 1;
        charge(36);
        break;
    case 11: {   // TestEvent(event)
        const uint32_t e = ev(a0 & 0xFFFF);
        if ((a0 & 0xFFFF) < n && cpu->read32(e + 4) == 0x4000) {
            // Testing consumes the ready state, so one delivery is reported once and the event is
            // enabled again for the next.
            cpu->write32(e + 4, 0x2000);
            v0 = 1;
        }
        charge(40);
        break;
    }
    case 12:
    case 13: {   // EnableEvent / DisableEvent
        const uint32_t e = ev(a0 & 0xFFFF);
        // A free block is left alone, since a non-zero state would make OpenEvent treat it as
        // taken. Enabling a ready event drops its unread delivery.
        if ((a0 & 0xFFFF) < n && cpu->read32(e + 4) != 0) cpu->write32(e + 4, f == 12 ? 0x2000 : 0x1000);
        v0 = 1;
        charge(40);
        break;
    }
    default:
        log_call(cpu, 0xB0, f, 0, 0);
        return false;
    }
    cpu->gpr[2] = v0;
    log_call(cpu, 0xB0, f, 1, v0);
    return true;
}

}  // namespace

HleBootPolicy hle_boot_policy(bool hle, bool keep_intro, bool forced_skip, bool tier_anchor, bool shell,
                              bool backend_active) {
    if (forced_skip) {
        // A forced skip clears hle, so both tier flags stay false, yet want_skip below is still
        // true.
        hle = false;
        keep_intro = false;
    }
    HleBootPolicy p{};
    p.tier_wanted = hle && tier_anchor;
    p.tier_unavailable = hle && !tier_anchor;
    const bool want_skip = (hle && !keep_intro) || forced_skip;
    if (want_skip && backend_active) {
        p.skip_wanted = shell;
        p.skip_unavailable = !shell;
    }
    return p;
}

void hle_bios_hooks_configure(uint32_t tier, uint32_t skip) {
    const BiosModuleDescriptor& d = active_bios_model();
    deliver_anchor = d.deliver_event_ret;
    shell_anchor = d.shell_entry_phys;
    // A request takes effect only when the BIOS model supplies the matching address, so the model
    // must be active before this runs.
    tier_on = tier != 0 && deliver_anchor != 0;
    skip_on = skip != 0 && shell_anchor != 0;
    hle_bios_hooks_armed = tier_on || skip_on;
    call_path_arm(kCallArmHleBios, hle_bios_hooks_armed);
    skip_done = false;
}

bool hle_bios_call_hook(CpuState* cpu, uint32_t t) {
    if (!tier_on && !skip_on) return false;
    if (t == 0xA0 || t == 0xC0) {
        log_call(cpu, t, cpu->gpr[9], 0, 0);
        return false;
    }
    if (t == 0xB0) return b0_call(cpu);
    // Taken at most once per configuration, and not after the game's entry has been reached, so a
    // later jump to the shell runs normally.
    if (shell_anchor != 0 && t == shell_anchor && skip_on && !skip_done && !dispatch_game_entry_reached()) {
        skip_done = true;
        cpu->gpr[2] = 0;
        log_call(cpu, shell_anchor, 0, 2, 0);
        return true;
    }
    return false;
}

bool hle_boot_skip_enabled() { return skip_on; }
bool hle_tier_enabled() { return tier_on; }
const char* hle_bios_backend_name() { return tier_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)"; }

const HleCallRecord* hle_call_ring(uint64_t* count) {
    // The count keeps growing past the ring size: the newest record is at (count - 1) %
    // kHleCallRing.
    if (count) *count = ring_count;
    return ring;
}
void hle_call_ring_reset() {
    ring_count = 0;
    std::memset(ring, 0, sizeof ring);
}

void hle_exception_probe(uint32_t, uint32_t, uint32_t) {}
void hle_scheduler_probe(uint32_t, CpuState*, uint32_t, uint32_t, uint32_t) {}
void hle_sio_write_probe(uint32_t, uint32_t) {}

namespace {
bool fmv_quiet_flag = false;
bool fmv_quiet_allowed() {
    static const bool allowed = [] {
        const char* v = std::getenv("PSX_DEBUG_FMV_QUIET");
        return !(v && v[0] == '0');
    }();
    return allowed;
}
}  // namespace

bool fmv_quiet_set(bool on) {
    fmv_quiet_flag = on && fmv_quiet_allowed();
    return fmv_quiet_flag;
}
bool fmv_quiet() { return fmv_quiet_flag; }

uint32_t hle_rate_permille(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    if (a >= b || c == 0) return 0;
    const uint64_t left = b - a < d ? b - a : d;
    const uint64_t r = left * 1000 / c;
    // For a = 0, b = 100, c = 50, d = 10 the remainder is capped to 10, giving 200 and a result of
    // 199.
    return r < 2 ? 0 : static_cast<uint32_t>(r - 1);
}

uint32_t hle_rate_permillion(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    if (a >= b || c == 0 || d == 0) return 0;
    uint64_t m = b - a;
    if (d < m) m = d;
    if (c < m) m = c;
    const uint64_t r = m * 1000000 / c;
    // Capping m at c keeps r at 1000000 or less, so the result is at most 999800; a = 0, b = 1, c
    // = 3, d = 5 gives 333333 and returns 333133.
    return r <= 300 ? 0 : static_cast<uint32_t>(r - 200);
}

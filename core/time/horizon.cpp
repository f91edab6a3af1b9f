#include "core/time/horizon.h"

#include <cinttypes>
#include <cstdio>

#include "core/cpu/cpu_state.h"
#include "core/exc/exceptions.h"
#include "core/neighbours.h"
#include "core/run/dispatch/call_hook.h"
#include "core/time/clock.h"

namespace {

constexpr uint32_t kGpuStat = 0x1F801814u;
constexpr uint32_t kTimer1Counter = 0x1F801110u;
constexpr uint32_t kMinSkip = 65;
constexpr uint32_t kMaxSkip = 1200000;

inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

struct SiteList {
    uint32_t sites[kHorizonMaxSites];
    int count;
    uint64_t hits;
    uint64_t cycles;

    bool contains(uint32_t a) const {
        for (int i = 0; i < count; ++i)
            if (sites[i] == phys(a)) return true;
        return false;
    }
    bool add(uint32_t a) {
        if (a == 0 || count >= kHorizonMaxSites || contains(a)) return false;
        sites[count++] = phys(a);
        return true;
    }
};

struct Routine {
    uint32_t address;   // physical; 0 = none registered
    uint32_t counter_addr;
    uint32_t gpustat_ptr_addr;
    uint32_t timer1_ptr_addr;
    uint32_t timer1_cache_addr;
};

struct Counters {
    uint64_t calls, handled, fallback_mode, fallback_diagnostic, fallback_layout;
};

bool disc_loading_real() { return cdrom_is_loading(); }
// The devices' next events count from the time they were last stepped to,
// which reads of the interrupt and DMA registers leave behind the clock:
// they are stepped to the present first, so the skip ends at the event.
uint32_t irq_event_real() {
    sched_sync();
    return exc_cycles_to_irq_event();
}
uint32_t cdrom_event_real() { return cdrom_cycles_to_event(0xFFFFFFFFu); }

constexpr HorizonMachine kRealMachine{disc_loading_real, irq_event_real, cdrom_event_real, sched_charge_unscaled};

int enabled = 1, skip_enabled = 1, extra_enabled = 1, any_site = 0;
Routine routine{};
SiteList horizon{}, extra{};
Counters counters{};
HorizonMachine machine = kRealMachine;

// The cycles the wait may skip: up to the next unmasked interrupt event, or
// to the drive's next event when that one is too close to be worth a jump.
uint32_t skip_amount() {
    uint32_t o = machine.cycles_to_irq_event();
    if (o < kMinSkip) {
        const uint32_t cd = machine.cdrom_cycles_to_event();
        if (cd >= kMinSkip && cd <= 0xFFFFFFFEu) o = cd;
    }
    return o;
}

}  // namespace

uint32_t horizon_routine_phys = 0;

void horizon_register(uint32_t address, uint32_t counter_addr, uint32_t gpustat_ptr_addr, uint32_t timer1_ptr_addr,
                      uint32_t timer1_cache_addr) {
    routine = {phys(address), counter_addr, gpustat_ptr_addr, timer1_ptr_addr, timer1_cache_addr};
    horizon_routine_phys = routine.address;
    call_path_arm(kCallArmHorizon, horizon_routine_phys != 0);
}

bool horizon_add_site(uint32_t return_address) { return horizon.add(return_address); }
bool horizon_add_extra_site(uint32_t return_address) { return extra.add(return_address); }
void horizon_clear_sites() {
    horizon.count = 0;
    extra.count = 0;
}

void horizon_set_sites(const uint32_t* sites, int count, const uint32_t* extra_sites, int extra_count) {
    horizon_clear_sites();
    for (int i = 0; sites != nullptr && i < count; ++i) horizon.add(sites[i]);
    for (int i = 0; extra_sites != nullptr && i < extra_count; ++i) extra.add(extra_sites[i]);
}

void horizon_set_enabled(int on) { enabled = on != 0; }
void horizon_set_skip_enabled(int on) { skip_enabled = on != 0; }
void horizon_set_extra_enabled(int on) { extra_enabled = on != 0; }
void horizon_set_any(int on) { any_site = on != 0; }

int horizon_try(CpuState* cpu, uint32_t address) {
    if (routine.address == 0 || phys(address) != routine.address) return 0;
    ++counters.calls;
    if (!enabled || cpu->gpr[4] != 0xFFFFFFFFu) {
        ++counters.fallback_mode;
        return 0;
    }
    if (cpu->read32(routine.gpustat_ptr_addr) != kGpuStat || cpu->read32(routine.timer1_ptr_addr) != kTimer1Counter) {
        ++counters.fallback_layout;
        return 0;
    }
    ++counters.handled;

    const uint32_t ra = cpu->gpr[31];
    const bool at_horizon = horizon.contains(ra);
    const bool at_extra = !at_horizon && extra.contains(ra);
    if (skip_enabled && (any_site || at_horizon || (at_extra && extra_enabled)) && machine.disc_loading()) {
        const uint32_t o = skip_amount();
        if (o >= kMinSkip && o <= kMaxSkip) {
            machine.charge(o);
            SiteList& list = at_extra ? extra : horizon;
            ++list.hits;
            list.cycles += o;
        }
    }
    // The routine's translated code runs next: the same loads, stores,
    // charges and polls as without the skip.
    return 0;
}

void horizon_totals(uint64_t* hits, uint64_t* cycles) {
    if (hits != nullptr) *hits = horizon.hits + extra.hits;
    if (cycles != nullptr) *cycles = horizon.cycles + extra.cycles;
}

int horizon_status_json(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    const int n = std::snprintf(
        buffer, static_cast<size_t>(size),
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
        "\"calls\":%" PRIu64 ",\"handled\":%" PRIu64 ",\"fallback_mode\":%" PRIu64 ",\"fallback_diagnostic\":%" PRIu64
        ",\"fallback_layout\":%" PRIu64 ",\"horizon_sites\":%d,\"horizon_hits\":%" PRIu64 ",\"horizon_cycles\":%" PRIu64
        ",\"extra_horizon_sites\":%d,\"extra_horizon_hits\":%" PRIu64 ",\"extra_horizon_cycles\":%" PRIu64,
        enabled, skip_enabled, extra_enabled, any_site, counters.calls, counters.handled, counters.fallback_mode,
        counters.fallback_diagnostic, counters.fallback_layout, horizon.count, horizon.hits, horizon.cycles,
        extra.count, extra.hits, extra.cycles);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return n < size ? n : size - 1;
}

void horizon_reset() {
    enabled = skip_enabled = extra_enabled = 1;
    any_site = 0;
    routine = {};
    horizon_routine_phys = 0;
    call_path_arm(kCallArmHorizon, false);
    horizon = {};
    extra = {};
    counters = {};
}

void horizon_set_machine(const HorizonMachine* m) { machine = m != nullptr ? *m : kRealMachine; }

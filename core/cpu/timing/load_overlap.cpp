#include "core/cpu/timing/load_overlap.h"

#include <cstdlib>
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/mem/access_time.h"
#include "core/mem/track/journal.h"
#include "core/mem/write_buffer.h"
#include "core/cpu/runtime.h"

int load_delay_switch = -1;
int mmio_wait_switch = -1;

namespace {
int& load_delay = load_delay_switch;
int& mmio_wait = mmio_wait_switch;
int64_t poll_proof = -1;

bool switch_on(const char* name) {
    const char* v = std::getenv(name);
    return !(v && v[0] == '0');
}

// Steps 1 and 2 of the per-instruction step: hidden or charged, then the
// registers the instruction reads end their overlap windows.
void step_and_use(CpuState* cpu, uint32_t mask) {
    uint8_t& cd = cpu->load_countdown[cpu->overlap_reg];
    if (cd != 0)
        --cd;
    else
        rt_charge_instruction();
    if (load_countdowns_idle(cpu)) return;   // no window to end
    mask &= ~1u;
    while (mask) {
        int r = __builtin_ctz(mask);
        cpu->load_countdown[r] = 0;
        mask &= mask - 1;
    }
}

}  // namespace

void load_overlap_reread_env() {
    load_delay = -1;
    mmio_wait = -1;
    poll_proof = -1;
}

bool load_delay_enabled() {
    if (load_delay < 0) load_delay = switch_on("PSX_LOAD_DELAY") ? 1 : 0;
    return load_delay == 1;
}

bool mmio_wait_read_env() {
    if (mmio_wait < 0) mmio_wait = switch_on("PSX_MMIO_WAIT") ? 1 : 0;
    return mmio_wait == 1;
}

uint32_t poll_proof_cycles() {
    if (poll_proof < 0) {
        const char* v = std::getenv("PSX_POLL_PROOF");
        char* end = nullptr;
        unsigned long n = (v && *v) ? std::strtoul(v, &end, 10) : 0;
        poll_proof = (end && *end != '\0') || n > 0xFFFFFFFFul ? 0 : static_cast<int64_t>(n);
    }
    return static_cast<uint32_t>(poll_proof);
}

void load_overlap_step(CpuState* cpu, uint32_t mask) {
    step_and_use(cpu, mask);
    uint8_t p = cpu->pending_load_reg;
    cpu->load_countdown[p] = static_cast<uint8_t>(cpu->pending_load_latency);
    cpu->last_load_reg = p;
    cpu->overlap_reg = static_cast<uint8_t>(cpu->overlap_reg | (p & 31));
    cpu->pending_load_reg = kNoLoadReg;
}

void mmio_access_latency(CpuState* cpu, uint32_t p, uint32_t w, uint32_t base, uint32_t t) {
    cpu->load_countdown[cpu->overlap_reg] = 0;
    cpu->overlap_reg = 0;
    // The R3000A stalls until a load's data arrives: nothing after it runs
    // hidden behind the access, so no window opens.
    cpu->pending_load_latency = 0;
    cpu->pending_load_reg = static_cast<uint8_t>(t);
    if ((p & 0x1FFFFC00) == 0x1F800000) return;   // the scratchpad sits beside the CPU
    const uint32_t e = base + bus_load_wait(p, w) + write_buffer_load_wait(sched_cycle_counter + guest_clock.pending);
    if (e) rt_charge_cycles(e);
    if (p < 0x800000 && journal_mode != JOURNAL_REPLAYING) {
        uint32_t n = poll_proof_cycles();
        if (n) rt_charge_cycles(n);
    }
}

void timed_load_begin(CpuState* cpu, uint32_t a, uint32_t w, uint32_t t, uint32_t mask) {
    if (!load_delay_enabled()) return;
    step_and_use(cpu, mask);
    uint8_t p = cpu->pending_load_reg;
    uint8_t slot = p == t ? 0 : p;
    cpu->load_countdown[slot] = static_cast<uint8_t>(cpu->pending_load_latency);
    cpu->last_load_reg = slot;
    cpu->overlap_reg = static_cast<uint8_t>(cpu->overlap_reg | (slot & 31));
    cpu->pending_load_reg = kNoLoadReg;
    mmio_access_latency(cpu, a & 0x1FFFFFFF, w, 0, t);
}

uint32_t bus_read32_timed(CpuState* cpu, uint32_t a, uint32_t t, uint32_t mask) {
    timed_load_begin(cpu, a, 4, t, mask);
    return cpu->read32(a);
}

uint32_t bus_read16_timed(CpuState* cpu, uint32_t a, uint32_t t, uint32_t mask) {
    timed_load_begin(cpu, a, 2, t, mask);
    return cpu->read16(a);
}

uint32_t bus_read8_timed(CpuState* cpu, uint32_t a, uint32_t t, uint32_t mask) {
    timed_load_begin(cpu, a, 1, t, mask);
    if (rt_ram_fast_ok(a, 0)) return guest_ram_ptr[(a & 0x1FFFFFFF) & ram_mask];
    return cpu->read8(a);
}

uint32_t bus_read32_no_target(CpuState* cpu, uint32_t a) {
    mmio_access_latency(cpu, a & 0x1FFFFFFF, 4, 0, kNoLoadReg);
    if (!rt_ram_fast_ok(a, 3)) return cpu->read32(a);
    uint32_t v;
    std::memcpy(&v, guest_ram_ptr + ((a & 0x1FFFFFFF) & ram_mask), 4);
    return v;
}

void timed_load_only(CpuState* cpu, uint32_t a, uint32_t t, uint32_t mask) { timed_load_begin(cpu, a, 4, t, mask); }

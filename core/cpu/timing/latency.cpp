#include "core/cpu/timing/latency.h"

#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"

namespace {
constexpr uint8_t kGteLatency[64] = {
    14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,    // 0x00-0x0F
    7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,  // 0x10-0x1F
    29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 5, 0,     // 0x20-0x2F (AVSZ4 takes a cycle more than AVSZ3)
    22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,     // 0x30-0x3F
};

inline uint64_t now() { return sched_cycle_counter; }

void charge(uint64_t n) {
    while (n > 0) {
        uint32_t step = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
        sched_commit(step);
        n -= step;
    }
}
}  // namespace

void cpu_muldiv_issue(CpuState* cpu, uint32_t latency) {
    sched_flush_pending_cycles();
    cpu->hilo_ready_cycle = now() + sched_scale_cycles(latency);
}

void cpu_hilo_interlock(CpuState* cpu) {
    sched_flush_pending_cycles();
    uint64_t r = cpu->hilo_ready_cycle;
    uint64_t c = now();
    if (r <= c) return;
    if (r == c + 1) {
        cpu->hilo_ready_cycle = r - 1;
        return;
    }
    uint64_t s = r - c;
    uint8_t& cd = cpu->load_countdown[cpu->overlap_reg & 31];
    cd = s >= cd ? 0 : static_cast<uint8_t>(cd - s);
    charge(s);
}

uint32_t cpu_gte_op_latency(uint32_t instruction) { return kGteLatency[instruction & 0x3F]; }

uint64_t cpu_gte_wait_ready(CpuState* cpu, uint32_t latency) {
    sched_flush_pending_cycles();
    if (cpu->gte_ready_cycle > now()) charge(cpu->gte_ready_cycle - now());
    cpu->gte_ready_cycle = now() + sched_scale_cycles(latency);
    return cpu->gte_ready_cycle;
}

void cpu_gte_interlock_interp(CpuState* cpu, uint32_t reg) {
    sched_flush_pending_cycles();
    // The stall is charged as translated code charges it; nothing after the
    // read runs hidden behind it.
    if (cpu->gte_ready_cycle > now()) charge(cpu->gte_ready_cycle - now());
    cpu->pending_load_latency = 0;
    cpu->pending_load_reg = static_cast<uint8_t>(reg);
}

void cpu_gte_interlock(CpuState* cpu) {
    sched_flush_pending_cycles();
    if (cpu->gte_ready_cycle > now()) charge(cpu->gte_ready_cycle - now());
}

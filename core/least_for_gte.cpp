// Least behaviour of the core services the GTE calls, until the core's own
// clock and dispatcher provide them.
#include <cstdint>

#include "core/cpu_state.h"

namespace {
// Cycles charged after each GTE command, by the command word's low 6 bits.
constexpr uint8_t kGteLatency[64] = {
    /*00*/ 14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,
    /*10*/ 7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,
    /*20*/ 29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0,
    /*30*/ 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,
};
}  // namespace

uint32_t cpu_gte_op_latency(uint32_t insn) { return kGteLatency[insn & 0x3F]; }

// No guest clock yet: the GTE is taken to start its command when it becomes
// free, so its ready cycle moves on by the latency (clock ratio 1:1).
uint64_t cpu_gte_wait_ready(CpuState* cpu, uint32_t latency)
{
    cpu->gte_ready_cycle += latency;
    return cpu->gte_ready_cycle;
}

// The dispatcher has not run any guest function yet.
uint32_t current_guest_function = 0;

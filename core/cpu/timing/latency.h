// Result latencies of MULT/MULTU/DIV/DIVU (HI/LO) and of GTE commands:
// issuing records when a result is ready; reading it early stalls the CPU.
#pragma once

#include <cstdint>

struct CpuState;

inline constexpr uint32_t kDivLatency = 37;

// A multiply's time by the size of rs (its magnitude, for MULT): inline,
// since translated code that keeps the clock in locals issues it without a
// call.
inline uint32_t cpu_multu_latency(uint32_t rs) {
    if (rs < 0x800) return 7;
    if (rs < 0x100000) return 10;
    return 14;
}
inline uint32_t cpu_mult_latency(int32_t rs) { return cpu_multu_latency(static_cast<uint32_t>(rs ^ (rs >> 31))); }
void cpu_muldiv_issue(CpuState* cpu, uint32_t latency);
void cpu_hilo_interlock(CpuState* cpu);
uint32_t cpu_gte_op_latency(uint32_t instruction);
uint64_t cpu_gte_wait_ready(CpuState* cpu, uint32_t latency);
void cpu_gte_interlock_interp(CpuState* cpu, uint32_t reg);
void cpu_gte_interlock(CpuState* cpu);

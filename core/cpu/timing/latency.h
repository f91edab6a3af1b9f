// Result latencies of MULT/MULTU/DIV/DIVU (HI/LO) and of GTE commands:
// issuing records when a result is ready; reading it early stalls the CPU.
#pragma once

#include <cstdint>

struct CpuState;

inline constexpr uint32_t kDivLatency = 37;

uint32_t cpu_mult_latency(int32_t rs);
uint32_t cpu_multu_latency(uint32_t rs);
void cpu_muldiv_issue(CpuState* cpu, uint32_t latency);
void cpu_hilo_interlock(CpuState* cpu);
uint32_t cpu_gte_op_latency(uint32_t instruction);
uint64_t cpu_gte_wait_ready(CpuState* cpu, uint32_t latency);
void cpu_gte_interlock_interp(CpuState* cpu, uint32_t reg);
void cpu_gte_interlock(CpuState* cpu);

// Guest thread control blocks of the BIOS kernel, as the run loop and the
// HLE scheduler read them. The word at guest 0x108 points at the word that
// holds the current TCB; the TCB table's base and size are at 0x110/0x114.
#pragma once

#include <cstdint>

struct CpuState;

inline constexpr uint32_t kTcbSize = 192;
inline constexpr uint32_t kExceptionSentinel = 0x80000048u;

uint32_t hle_current_tcb(CpuState* cpu);
void hle_set_current_tcb(CpuState* cpu, uint32_t tcb);
bool tcb_valid(CpuState* cpu, uint32_t tcb);
uint32_t restore_context_from_tcb(CpuState* cpu, uint32_t tcb);
void save_context_to_tcb(CpuState* cpu, uint32_t tcb, uint32_t resume_pc);

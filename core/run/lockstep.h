// Lockstep checks: translated code compared with the interpreter per block
// or per function, inside a window of video frames set from the debugger.
// Instrumented translated code calls the entry points below; each records
// the translated run's accesses in the journal, then replays the same code
// in the interpreter from a copy of the CPU record taken at its start and
// keeps the first divergence it finds.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuState;

void lockstep_block_set_window(uint32_t first, uint32_t last);   // last 0: disarmed
void lockstep_block_set_count_only(bool on);
void lockstep_func_set_window(uint32_t first, uint32_t last);
void lockstep_func_set_count_only(bool on);

void lockstep_block_check(uint32_t block_pc, const CpuState* cpu);
void lockstep_func_enter(uint32_t entry_pc, int enabled);
void lockstep_func_exit(uint32_t pc, const CpuState* cpu, int enabled);
void lockstep_note_interrupt();

// The findings as JSON; return the length written.
size_t lockstep_block_json(char* buffer, size_t size);
size_t lockstep_func_json(char* buffer, size_t size);

void lockstep_reset();

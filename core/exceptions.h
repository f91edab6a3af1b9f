// Guest exception state the rest of the core consults: whether a guest
// exception handler or an interrupt entry is running, the resume hints, and
// the interrupt poll at a resume point.
#pragma once

#include <cstdint>

struct CpuState;

bool exc_in_handler();
bool exc_irq_entry_active();
void exc_set_in_handler(bool on);
void exc_set_irq_entry_active(bool on);

// Sets the compiled-PC and last-PC hints for an aligned non-zero pc.
void exc_set_hint_pc(uint32_t pc);
uint32_t exc_compiled_pc();
uint32_t exc_last_pc();

// True when a poll already ran at this cycle for this pc.
bool exc_poll_done_here(uint32_t pc);
// Polls interrupts at pc unless one already ran here at this cycle.
void exc_poll_unless_done(CpuState* cpu, uint32_t pc);
// One interrupt poll at a resume point: records where and when it ran.
void exc_poll_at(CpuState* cpu, uint32_t pc);
uint64_t exc_poll_count();

/*
 * Holds the flags for a running guest handler or interrupt entry, and remembers the last poll as a
 * pair of pc and cycle. That pair lets exc_poll_unless_done drop a repeated request at the same
 * place and time.
 */
#include "core/exceptions.h"

#include "core/clock.h"
#include "core/cpu_state.h"

namespace {
bool in_handler = false;
bool irq_entry = false;
uint32_t compiled_pc_hint = 0;
uint32_t last_pc = 0;
uint32_t poll_pc = 0;
// All ones stands for no poll yet, so pc 0 at cycle 0 does not count as done.
uint64_t poll_cycle = ~0ull;
uint64_t polls = 0;
}  // namespace

bool exc_in_handler() { return in_handler; }
bool exc_irq_entry_active() { return irq_entry; }
void exc_set_in_handler(bool on) { in_handler = on; }
void exc_set_irq_entry_active(bool on) { irq_entry = on; }

void exc_set_hint_pc(uint32_t pc) {
    // A bad pc such as 0x80010002 leaves both hints unchanged.
    if (pc == 0 || (pc & 3) != 0) return;
    compiled_pc_hint = pc;
    last_pc = pc;
}
uint32_t exc_compiled_pc() { return compiled_pc_hint; }
uint32_t exc_last_pc() { return last_pc; }

bool exc_poll_done_here(uint32_t pc) {
    return poll_pc == pc && poll_cycle == sched_current_cycle();
}

void exc_poll_at(CpuState* cpu, uint32_t pc) {
    (void)cpu;
    exc_set_hint_pc(pc);
    poll_pc = pc;
    poll_cycle = sched_current_cycle();
    ++polls;
}

void exc_poll_unless_done(CpuState* cpu, uint32_t pc) {
    if (exc_poll_done_here(pc)) return;
    exc_poll_at(cpu, pc);
}

uint64_t exc_poll_count() { return polls; }

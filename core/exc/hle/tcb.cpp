/*
 * Moves a guest thread's registers between the CPU state and its control block in guest memory,
 * and reaches the current block through the kernel's pointer. Save and restore mirror each other's
 * offsets, and each notes itself in the context-switch ring. Both stop the run on a sentinel
 * resume PC.
 */
#include "core/exc/hle/tcb.h"

#include <cstdio>

#include "core/cpu/cpu_state.h"
#include "core/exc/hle/hle_sched.h"
#include "core/time/irq.h"
#include "core/run/run_loop.h"

uint32_t hle_current_tcb(CpuState* cpu) {
    uint32_t ptr = cpu->read32(0x108);
    if (ptr == 0) return 0;
    return cpu->read32(ptr);
}

void hle_set_current_tcb(CpuState* cpu, uint32_t tcb) {
    uint32_t ptr = cpu->read32(0x108);
    if (ptr == 0) return;
    cpu->write32(ptr, tcb);
}

bool tcb_valid(CpuState* cpu, uint32_t tcb) {
    uint32_t base = cpu->read32(0x110);
    uint32_t size = cpu->read32(0x114);
    if (base == 0 || size == 0 || tcb == 0) return false;
    uint32_t b = base & 0x1FFFFFFF, t = tcb & 0x1FFFFFFF;
    // With base 0xE000 and size 0x300, 0x8000E0C0 passes, 0xE0C4 is not on a block boundary and
    // 0xE300 is past the end. Testing t >= b first keeps the unsigned subtraction from wrapping.
    return t >= b && t - b < size && (t - b) % kTcbSize == 0;
}

void save_context_to_tcb(CpuState* cpu, uint32_t tcb, uint32_t resume_pc) {
    if (resume_pc == kExceptionSentinel) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                      kExceptionSentinel, tcb, "save_context_to_tcb");
        crash_file_fatal(msg);
    }
    // Register i lies at 8 + 4 * i, so ra is at 0x84. k0 (26) is left out.
    for (uint32_t i = 1; i < 32; ++i)
        if (i != 26) cpu->write32(tcb + 8 + 4 * i, cpu->gpr[i]);
    uint32_t sr = cpu->cop0[COP0_SR];
    cpu->write32(tcb + 0x88, resume_pc);
    cpu->write32(tcb + 0x8C, cpu->hi);
    cpu->write32(tcb + 0x90, cpu->lo);
    // Pushes the interrupt bits as an exception entry does: 0x401 is stored as 0x404, and the
    // restore turns it back.
    cpu->write32(tcb + 0x94, (sr & ~0x3Fu) + ((sr & 0xF) * 4));
    cpu->write32(tcb + 0x98, cpu->cop0[COP0_CAUSE]);
    context_switch_note(cpu, 0, tcb, resume_pc);
}

uint32_t restore_context_from_tcb(CpuState* cpu, uint32_t tcb) {
    for (uint32_t i = 1; i < 32; ++i)
        if (i != 26) cpu->gpr[i] = cpu->read32(tcb + 8 + 4 * i);
    cpu->hi = cpu->read32(tcb + 0x8C);
    cpu->lo = cpu->read32(tcb + 0x90);
    uint32_t sr = cpu->read32(tcb + 0x94);
    cpu->cop0[COP0_SR] = (sr & ~0xFu) | ((sr / 4) & 0xF);
    cpu->cop0[COP0_CAUSE] = cpu->read32(tcb + 0x98);
    // The loaded CAUSE holds the interrupt line as it was at the save, so it is refreshed.
    irq_update_ip2();
    uint32_t resume = cpu->read32(tcb + 0x88);
    cpu->gpr[26] = resume;
    if (resume == kExceptionSentinel) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                      kExceptionSentinel, tcb, "restore_context_from_tcb");
        crash_file_fatal(msg);
    }
    context_switch_note(cpu, 1, tcb, resume);
    return resume;
}

// Precise slices: a translated block inside which an interrupt is deliverable
// or falls due is run instruction by instruction in the interpreter instead,
// so the interrupt is taken at the exact instruction rather than at the
// block's end. Translated code asks before it runs such a block.
#pragma once

#include <cstdint>

struct CpuState;

// Reads PSX_PRECISE_SLICE once (slices only when it begins with "1").
void interp_read_precise_env();
// 1: the block was interpreted, continue at cpu->pc; 0: run the translated body.
int interp_precise_slice(CpuState* cpu, uint32_t block_pc, uint32_t block_cycles, int force);

enum SliceReason : uint32_t {
    SLICE_NONE = 0,
    SLICE_TRANSFER = 1,      // control transfer or interrupt taken
    SLICE_ABORT = 2,         // the interpreter gave up on an instruction
    SLICE_RETURN = 3,        // a return to the outer dispatcher is pending
    SLICE_CAP = 4,           // 200000 instructions
};

struct PreciseSliceStats {
    uint64_t slice_fired, slice_irq_taken, dirty_insns;
    uint32_t slice_block, slice_first_pc, slice_first_insn, slice_committed;
    uint32_t slice_istat, slice_imask, slice_sr, slice_entry_deliverable;
    // The last slice's status.
    uint32_t exit_pc, reason, iter, dispatchable, dirty, in_text, want;
};
const PreciseSliceStats& precise_slice_stats();
void precise_slice_reset();   // counters and switches (tests)

// The run loop's slice counters for the host's last log line.
struct RunLoopSliceStats {
    uint64_t slice_fired, slice_irq_taken, dirty_insns;
    uint32_t exit_pc, reason, iter, dispatchable, dirty, in_text, want;
};
RunLoopSliceStats run_loop_slice_stats();

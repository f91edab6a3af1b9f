/*
 * Decides, before a translated block runs, whether an interrupt could arrive inside it, and if so
 * steps the guest through the interpreter until a control transfer, an interrupt, an abort or an
 * instruction cap. On 1 the caller goes on at cpu->pc, on 0 it runs the translated body. The
 * switches come from the environment and are cached; one file-wide record holds running totals
 * beside the last slice's status. interp_read_precise_env has to run first, because slices are off
 * until then.
 */
#include "core/run/precise_slice.h"

#include <cstdlib>

#include "core/cpu/cpu_state.h"
#include "core/cpu/interp/interpreter.h"
#include "core/exc/exceptions.h"
#include "core/mem/track/code_track.h"
#include "core/neighbours.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/time/clock.h"
#include "core/time/irq.h"

namespace {

constexpr uint32_t kSliceCap = 200000;

int slices_enabled = 0;
int always = -1;
// -1 marks the variable as not read yet; margin_cycles turns a setting such as -5 into 0, so a
// stored margin cannot be mistaken for the mark.
int64_t margin = -1;
bool slice_active = false;
PreciseSliceStats stats{};

bool always_on() {
    if (always < 0) {
        const char* v = std::getenv("PSX_PRECISE_ALWAYS");
        always = v != nullptr && v[0] == '1' ? 1 : 0;
    }
    return always != 0;
}

uint32_t margin_cycles() {
    if (margin < 0) {
        const char* v = std::getenv("PSX_PRECISE_MARGIN");
        const long m = v != nullptr && v[0] != 0 ? std::strtol(v, nullptr, 10) : 0;
        margin = m < 1 ? 0 : m;
    }
    return static_cast<uint32_t>(margin > 0xFFFFFFFFll ? 0xFFFFFFFFll : margin);
}

// An interrupt the R3000A would take before the next instruction.
bool deliverable(const CpuState* cpu) {
    const uint32_t sr = cpu->cop0[COP0_SR];
    const bool hw = (irq_ctl.i_stat & irq_ctl.i_mask) != 0;
    // Each of the two software bits in 0x300 needs its own mask bit in SR; the hardware line needs
    // SR bit 0x400 besides a source set in both i_stat and i_mask.
    const bool sw = (cpu->cop0[COP0_CAUSE] & sr & 0x300u) != 0;
    if (!(hw || sw) || !(sr & 1u) || exc_in_handler()) return false;
    return ((sr & 0x400u) && hw) || sw;
}

// Takes the interrupt with the guest stopped at pc; returns where it goes on.
uint32_t take_at(CpuState* cpu, uint32_t pc) {
    stats.slice_istat = irq_ctl.i_stat;
    stats.slice_imask = irq_ctl.i_mask;
    stats.slice_sr = cpu->cop0[COP0_SR];
    stats.slice_committed = pc;
    cpu->pc = pc;
    const uint32_t saved_reason = poll_reason;
    poll_reason = POLL_SLICE;
    dirty_safe_resume_pc = pc;
    exc_poll_interrupts(cpu);
    poll_reason = saved_reason;
    // A zero pc after the poll names no place to continue, so the guest goes on at the instruction
    // it was stopped at.
    if (cpu->pc == 0) {
        cpu->pc = pc;
        ++dirty_counters.async_rfe_fire;
    }
    ++stats.slice_irq_taken;
    dirty_safe_resume_pc = 0;
    return cpu->pc;
}

}  // namespace

void interp_read_precise_env() {
    const char* v = std::getenv("PSX_PRECISE_SLICE");
    slices_enabled = v != nullptr && v[0] == '1' ? 1 : 0;
}

int interp_precise_slice(CpuState* cpu, uint32_t block_pc, uint32_t block_cycles, int force) {
    if (!slices_enabled || slice_active || exc_in_handler()) return 0;
    bool entry_deliverable = deliverable(cpu);
    if (!always_on() && !entry_deliverable && force == 0) {
        // The devices' next events count from the time they were last
        // stepped to, which runs behind the clock between I/O accesses:
        // they are stepped to the present first, so the distance is the
        // one from this block's start. An event that falls due on the way
        // makes its interrupt deliverable here.
        sched_sync();
        entry_deliverable = deliverable(cpu);
        if (!entry_deliverable) {
            // Summed in 64 bits and capped, since 100 cycles plus a margin of 0xFFFFFFFF would
            // wrap to 99 and let the block through. An event right at the end counts as inside:
            // with a need of 40, an event 40 cycles away starts a slice and one 41 away does not.
            const uint64_t need = static_cast<uint64_t>(block_cycles) + margin_cycles();
            const uint32_t span = need > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(need);
            if (span < exc_cycles_to_irq_event()) return 0;
        }
    }
    ++stats.slice_fired;
    stats.slice_entry_deliverable = entry_deliverable ? 1 : 0;
    cpu->pc = block_pc;
    const bool saved_active = slice_active;
    const uint32_t saved_interp = interp_active;
    const uint32_t saved_phase = exec_phase;
    slice_active = true;
    interp_active = 1;
    exec_phase = EXEC_INTERP;
    stats.slice_block = stats.slice_first_pc = block_pc;
    stats.slice_first_insn = interp_fetch_word(block_pc);
    stats.exit_pc = block_pc;
    stats.reason = SLICE_NONE;
    stats.iter = 0;
    stats.dispatchable = 0;
    stats.dirty = bus_must_interpret(block_pc) ? 1 : 0;
    stats.in_text = 0;
    stats.want = 0;

    uint32_t pc = block_pc;
    auto finish = [&](uint32_t reason, uint32_t i, uint32_t want) {
        stats.reason = reason;
        stats.iter = i;
        stats.want = want;
    };
    uint32_t i = 0;
    for (; i < kSliceCap; ++i) {
        // This catches an interrupt already deliverable on entry, before the first instruction;
        // later ones are caught right after the step that raised them.
        if (deliverable(cpu)) {
            pc = take_at(cpu, pc);
            finish(SLICE_TRANSFER, i, 1);
            break;
        }
        interp_abort.flag = 0;
        const uint32_t word = interp_fetch_word(pc);
        uint32_t next = pc + 4;
        const bool changed = interp_step(cpu, pc, word, &next);
        if (interp_abort.flag) {
            pc = changed && cpu->pc != 0 ? cpu->pc : pc + 4;
            finish(SLICE_ABORT, i, 0);
            break;
        }
        ++interp_insns_run;
        ++stats.dirty_insns;
        uint32_t new_pc = changed ? cpu->pc : (next != 0 ? next : pc + 4);
        // Tested before the transfer check and with new_pc as the stopping point, so an interrupt
        // coming due on a jump stops the guest at the jump's target.
        if (deliverable(cpu)) {
            pc = take_at(cpu, new_pc);
            finish(dispatch_return_pending ? SLICE_RETURN : SLICE_TRANSFER, i, 1);
            break;
        }
        cpu->pc = new_pc;
        pc = new_pc;
        // The block's length plays no part here: a slice runs on in a straight line until a step
        // changes the pc or a return is pending.
        if (changed || dispatch_return_pending) {
            finish(dispatch_return_pending ? SLICE_RETURN : SLICE_TRANSFER, i, dispatch_return_pending ? 0 : 1);
            break;
        }
    }
    if (i >= kSliceCap && stats.reason == SLICE_NONE) finish(SLICE_CAP, kSliceCap, 0);
    cpu->pc = pc;
    stats.exit_pc = pc;
    stats.dispatchable = 1;
    stats.dirty = bus_must_interpret(pc) ? 1 : 0;
    stats.in_text = 0;
    slice_active = saved_active;
    interp_active = saved_interp;
    exec_phase = saved_phase;
    return 1;
}

const PreciseSliceStats& precise_slice_stats() { return stats; }

void precise_slice_reset() {
    stats = PreciseSliceStats{};
    always = -1;
    margin = -1;
    slice_active = false;
    interp_read_precise_env();
}

RunLoopSliceStats run_loop_slice_stats() {
    // Filled by position, so this order must follow the fields of RunLoopSliceStats.
    return {stats.slice_fired, stats.slice_irq_taken, stats.dirty_insns, stats.exit_pc, stats.reason,
            stats.iter,        stats.dispatchable,    stats.dirty,       stats.in_text, stats.want};
}

#include "core/exc/exceptions.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dma/dma.h"
#include "core/hooks/debug_hooks.h"
#include "core/hooks/native_overlay.h"
#include "core/hooks/savestate_hooks.h"
#include "core/mem/bus.h"
#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/exc/cpu_exceptions.h"
#include "core/exc/hle/fibers.h"
#include "core/exc/hle/hle_sched.h"
#include "core/time/irq.h"
#include "core/neighbours.h"
#include "core/run/run_loop.h"
#include "core/run/dispatch/call_hook.h"
#include "core/cpu/runtime.h"
#include "core/exc/hle/tcb.h"
#include "core/time/vblank.h"
#include "core/run/lockstep.h"
#include "core/time/idle_skip.h"
#include "gte/gte.h"
#include "core/run/code_backend.h"

// The interpreter's words (its dispatch miss owns them).
extern uint32_t dirty_safe_resume_pc;
extern uint32_t poll_reason;
extern uint32_t exec_phase;
extern uint32_t interp_active;

bool rfe_seen = false;
void exc_set_rfe_seen(bool on) {
    rfe_seen = on;
    call_path_arm(kCallArmRfe, on);
}
// The setting starts unread (-1): idle-loop detection may run.
ExcPollWords exc_poll_words{0, false, false, false, 0, 1, 0, 0, 0};
ExcIrqStats exc_poll_stats_words{};
uint32_t async_rfe_resume_pc = 0;
uint32_t exc_gte_ran_pc = 0;
uint32_t exc_code_pc = 0;

namespace {

constexpr uint32_t kExecTranslated = 3;

uint8_t& in_handler = exc_poll_words.in_handler;
int32_t handler_nesting = 0;
uint32_t resume_kind = 0;
uint32_t resume_pc = 0;
std::jmp_buf* handler_env = nullptr;
uint64_t handler_entries = 0;
HostFiber* handler_fiber = nullptr;
uint32_t unwind_pending = 0;
uint64_t irq_defer_until = 0;
uint32_t compiled_pc_hint = 0;
uint32_t last_pc = 0;
uint64_t last_poll_cycle = ~0ull;
int32_t irq_entry_depth = 0;
bool& switch_pending = exc_poll_words.switch_pending;
uint32_t switch_from_tcb = 0;
uint32_t switch_to_tcb = 0;
uint32_t last_switch_target = 0;
bool& polling_disabled = exc_poll_words.polling_disabled;
bool irq_entry_flag = false;
uint16_t gate_state = 0;
uint32_t last_istat = 0;
uint64_t last_irq_cycle = 0;
uint64_t& shared_masked_idle = exc_poll_words.shared_masked_idle;

ExcIrqStats& stats = exc_poll_stats_words;
uint64_t poll_classes[6] = {};
IrqEntryRecord ring[kIrqEntryRing];
uint64_t ring_count = 0;

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    return std::atoi(v);
}

int restore_policy() {
    static int p = [] {
        int v = env_int("PSX_SAME_THREAD_RESTORE", -1);
        return (v < -1 || v > 3) ? -1 : v;
    }();
    return p == -1 ? 1 : p;   // no netplay session or self-check here
}

bool clear_resume_latch() {
    static int v = env_int("PSX_EXC_CLEAR_RESUME_LATCH", 1);
    return v != 0;
}

bool defer_switch_on() {
    static int v = [] {
        const char* e = std::getenv("PSX_DEFER_SWITCH");
        return (e && e[0] == '0') ? 0 : 1;
    }();
    return v != 0;
}

inline uint32_t pending_bits() { return irq_ctl.i_stat & irq_ctl.i_mask; }
inline uint32_t soft_bits(const CpuState* cpu) { return cpu->cop0[COP0_SR] & cpu->cop0[COP0_CAUSE] & 0x300u; }
inline uint32_t resume_hint() { return dirty_safe_resume_pc != 0 ? dirty_safe_resume_pc : compiled_pc_hint; }
inline bool low29_eq(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

void set_gate(uint16_t g) {
    if (g == gate_state) return;
    gate_state = g;
    machine_event_record(EV_IRQ_GATE, g, 0);
}

bool usable_resume(uint32_t pc) {
    if (pc == 0 || (pc & 3) != 0 || pc == kExcSentinel) return false;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (phys < 0x800000u) return (phys & ram_mask) < ram_size;
    return phys >= 0x1FC00000u && phys < 0x1FC80000u;
}

uint32_t peek32(CpuState* cpu, uint32_t a) { return cpu->read32(a); }
uint32_t peek(uint32_t a) {
    uint32_t v = 0;
    bus_peek32(a, &v);
    return v;
}

// Polls made so far, settled inline or not: nothing runs from one block
// boundary to the next without one.
uint64_t poll_token() { return stats.polls + exc_poll_words.quiet_idle_polls; }
uint64_t gte_ran_token = 0;

// A GTE command the interrupt entry ran at this PC, with no poll since.
bool gte_ran_here(uint32_t pc) { return exc_gte_ran_pc == pc && pc != 0 && gte_ran_token == poll_token(); }

// The console lets a GTE command that has entered the pipeline finish
// before an interrupt is taken, and EPC still points at it. True when the
// word the code resumes at is a GTE command (COP2 with bit 25) that would
// run now (coprocessor 2 usable) and has not run here already.
bool gte_command_at(CpuState* cpu, uint32_t pc) {
    if (!usable_resume(pc) || gte_ran_here(pc) || (cpu->cop0[COP0_SR] & 0x40000000u) == 0) return false;
    return (peek(pc) >> 25) == 0x25;
}
void run_gte_command(CpuState* cpu, uint32_t pc) {
    rt_charge_cycles(1u);
    gte_command(cpu, peek(pc) & 0x1FFFFFFu);
}

// Set around a poll of code that cannot skip a command it resumes at: the
// command then runs after the handler instead, and only when the handler
// returns to it (the code runs it once more itself).
bool gte_after_handler = false;

// The last handler taken went on somewhere other than the point it
// interrupted (cpu->pc then holds where): set at the end of each take, read
// by exc_poll_leaves.
bool resumed_elsewhere = false;

// The handler address: the ROM vector with BEV, else what the two
// instructions of the stub at 0x80000080 leave in their register.
uint32_t handler_address(CpuState* cpu, uint32_t sr_before) {
    if (sr_before & 0x00400000u) return 0xBFC00180u;
    const uint32_t w0 = peek32(cpu, 0x80000080u), w1 = peek32(cpu, 0x80000084u);
    const uint32_t h = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w0 & 0xFFFF)) * 65536) +
                       static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w1 & 0xFFFF)));
    const uint32_t rt = (w1 >> 16) & 31;
    if (rt != 0) cpu->gpr[rt] = h;
    return h;
}

// Takes the interrupt: entry, the nested handler, the return and what follows.
void take_interrupt(CpuState* cpu) {
    native_overlay_shadow_request_abort();
    set_gate(256);
    const uint32_t bits = pending_bits();
    lockstep_note_interrupt();
    machine_event_record(EV_IRQ_DELIVER, resume_hint(), 0);
    ++stats.deliveries;
    if (bits & 1) ++stats.vblank_deliveries;
    if (bits & 4) ++stats.cdrom_deliveries;

    IrqEntryRecord& rec = ring[ring_count % kIrqEntryRing];
    rec = IrqEntryRecord{};
    rec.sequence = ring_count++;
    rec.entry_cycle = sched_current_cycle();
    rec.frame = static_cast<uint32_t>(host_frame_counter());
    rec.i_stat = irq_ctl.i_stat;
    rec.i_mask = irq_ctl.i_mask;
    rec.sr = cpu->cop0[COP0_SR];
    rec.probe_word = peek32(cpu, 0x80079D44u);
    rec.vblank_delivered = bits & 1;
    rec.dma_depth = static_cast<uint32_t>(dispatch_depth);
    rec.resume_hint = resume_hint();
    rec.sp = cpu->gpr[29];
    rec.poll_reason = poll_reason;
    rec.r2_saved = cpu->gpr[2];
    rec.r3_saved = cpu->gpr[3];
    rec.r31_saved = cpu->gpr[31];
    last_irq_cycle = rec.entry_cycle;
    const uint32_t istat_at_entry = irq_ctl.i_stat;
    const uint32_t pending_at_entry = bits;
    const uint32_t gte_pc = resume_hint();
    const bool gte_late = gte_after_handler;
    gte_after_handler = false;
    const bool gte_at = gte_command_at(cpu, gte_pc);
    const bool gte_ran = gte_at && !gte_late;
    if (gte_ran) run_gte_command(cpu, gte_pc);

    const uint8_t saved_in_handler = in_handler;
    const bool nested = handler_nesting > 0;
    ++handler_nesting;
    in_handler = 1;
    ++stats.handler_entries;

    const uint32_t sr_before = cpu->cop0[COP0_SR];
    // An interrupt is taken where the code resumes, never in a delay slot:
    // BD reads 0, whatever an earlier exception left there.
    uint32_t cause = cpu->cop0[COP0_CAUSE] & ~0x8000007Cu;
    cause = (irq_ctl.i_stat & irq_ctl.i_mask & 0x7FFu) ? (cause | 0x400u) : (cause & ~0x400u);
    cpu->cop0[COP0_CAUSE] = cause;
    cpu->cop0[COP0_SR] = (sr_before & ~0x3Fu) | ((sr_before * 4) & 0x3Fu);
    exc_set_rfe_seen(false);

    uint32_t epc = resume_hint();
    if (!usable_resume(epc)) epc = 0;
    if (epc == 0 && cpu_restore_pending() && usable_resume(cpu->pc)) epc = cpu->pc;
    uint32_t kind = 0;
    if (epc == 0) {
        bus_host_write32(kExcSentinel, 0);
        epc = kExcSentinel;
        kind = 3;
    }
    cpu->cop0[COP0_EPC] = epc;
    resume_pc = epc;
    resume_kind = kind;
    rec.epc = epc;

    uint32_t saved_gpr[32];
    std::memcpy(saved_gpr, cpu->gpr, sizeof saved_gpr);
    const uint32_t saved_hi = cpu->hi, saved_lo = cpu->lo;
    const uint32_t tcb_before = hle_current_tcb(cpu);
    const uint32_t safe_at_entry = dirty_safe_resume_pc;

    const uint32_t handler = handler_address(cpu, sr_before);

    HostFiber* const saved_fiber = handler_fiber;
    const uint32_t saved_unwind = unwind_pending;
    handler_fiber = psx_fiber_current();
    unwind_pending = 0;
    if (dispatch_return_pending) {
        dispatch_return_pending = 0;
        ++stats.return_pending_cleared;
    }
    const uint32_t saved_interp = interp_active;
    interp_active = 0;
    const bool latch = clear_resume_latch();
    const uint32_t saved_safe = dirty_safe_resume_pc;
    if (latch) dirty_safe_resume_pc = 0;
    const uint32_t saved_phase = exec_phase;
    exec_phase = kExecTranslated;
    const int32_t saved_depth = dispatch_depth;
    const DispatchNest saved_nest = dispatch_nest;
    dispatch_depth = 0;
    std::jmp_buf* const saved_env = handler_env;
    const uint32_t saved_host_depth = exc_host_call_depth();
    const uint32_t saved_code_pc = exc_code_pc;
    exc_code_pc = 0;   // the handler's own code runs from here
    ++handler_entries;

    std::jmp_buf env;
    handler_env = &env;
    volatile uint32_t unwinds = 0;
    volatile uint32_t from = handler;
    for (;;) {
        const int code = setjmp(env);
        if (code == 0) {
            bios_backend_dispatch(cpu, from);
            break;
        }
        exc_host_call_set_depth(saved_host_depth);
        dispatch_depth = 0;
        if (code == 2) {
            unwinds = unwinds + 1;
            from = cpu->pc;
            continue;
        }
        break;
    }
    rec.unwinds = unwinds;
    stats.unwinds += unwinds;

    handler_fiber = saved_fiber;
    unwind_pending = saved_unwind;
    interp_active = saved_interp;
    handler_env = saved_env;
    exc_code_pc = saved_code_pc;
    if (latch) dirty_safe_resume_pc = saved_safe;
    exec_phase = saved_phase;
    dispatch_depth = saved_depth;
    dispatch_nest = saved_nest;

    // Whether the interrupted registers are put back.
    const int policy = restore_policy();
    const uint32_t tcb_after = hle_current_tcb(cpu);
    const bool same = tcb_after == tcb_before;
    kind = resume_kind;
    const bool pc_matches = kind != 3 && resume_pc != 0 && low29_eq(resume_pc, cpu->pc);
    bool restore = false;
    switch (policy) {
    case 1: restore = pc_matches; break;
    case 2: restore = pc_matches && same && tcb_before != 0; break;
    case 3: restore = same && tcb_before != 0 && (kind == 1 || kind == 2); break;
    default: restore = false; break;
    }
    if (same && resume_pc == kExcSentinel && tcb_before != 0 && (kind == 1 || kind == 2)) {
        restore = true;
        if (cpu_restore_pending()) {
            if (compiled_pc_hint != 0) cpu->pc = compiled_pc_hint;
            else if (last_pc != 0) cpu->pc = last_pc;
        } else {
            cpu->pc = 0;
        }
    }
    // A return to a point other than EPC in the same thread whose TCB says
    // it resumes there is stale, unless the handler stepped over a GTE command.
    bool stale = false;
    if (!nested && safe_at_entry == 0 && tcb_before != 0 && (kind == 1 || kind == 2) && epc != kExcSentinel &&
        same && cpu->pc != 0 && !low29_eq(cpu->pc, epc) && hle_scheduler_active(cpu->pc) &&
        peek(tcb_after + 0x88) == cpu->pc) {
        const uint32_t w = peek(epc);
        if (!(cpu->pc == epc + 4 && w >= 0x4A000000u && w <= 0x4BFFFFFFu)) {
            stale = true;
            restore = false;
        }
    }
    if (restore || kind == 3) {
        const bool keep_k0 = policy == 1 && restore && same && tcb_before != 0 && kind == 1 && !nested &&
                             epc != 0 && epc != kExcSentinel && low29_eq(epc, resume_pc) && low29_eq(epc, cpu->pc);
        const uint32_t k0 = cpu->gpr[26];
        std::memcpy(cpu->gpr, saved_gpr, sizeof saved_gpr);
        if (keep_k0) cpu->gpr[26] = k0;
        cpu->hi = saved_hi;
        cpu->lo = saved_lo;
    }

    const uint64_t now = sched_current_cycle();
    rec.exit_pc = cpu->pc;
    rec.exit_kind = kind;
    rec.restored = restore || kind == 3;
    rec.same_thread = same;
    rec.r2_exit = cpu->gpr[2];
    rec.r3_exit = cpu->gpr[3];
    rec.r31_exit = cpu->gpr[31];
    rec.exit_cycle = now;
    const uint64_t spent = now - rec.entry_cycle;
    stats.handler_cycles_total += spent;
    ++stats.handler_count_total;
    const uint32_t src = rec.i_stat & rec.i_mask & 0x7FFu;
    if (src == 0) {
        stats.handler_cycles[11] += spent;
        ++stats.handler_counts[11];
    }
    for (uint32_t b = 0; b < 11; ++b)
        if (src & (1u << b)) {
            stats.handler_cycles[b] += spent;
            ++stats.handler_counts[b];
        }
    ++stats.handler_exits;

    exc_set_rfe_seen(false);
    resume_kind = 0;
    if (!(cpu->cop0[COP0_SR] & 1)) {
        const uint32_t sr = cpu->cop0[COP0_SR];
        cpu->cop0[COP0_SR] = (sr & ~0xFu) | ((sr / 4) & 0xFu);
    }
    in_handler = saved_in_handler;
    if (handler_nesting > 0) --handler_nesting;

    // An interrupt left standing waits a while before it is taken again.
    const uint32_t pend = pending_bits();
    if (pend != 0 && irq_ctl.i_stat == istat_at_entry)
        irq_defer_until = now + 8192;
    else if ((pend & 0x80u) || ((pending_at_entry & 0x80u) && !(irq_ctl.i_stat & 0x80u)))
        irq_defer_until = 0;
    else
        irq_defer_until = now + 128;
    if (irq_entry_depth > 0) --irq_entry_depth;

    // The handler left another thread current: the run loop switches to it.
    if (!stale && !nested && hle_scheduler_enabled() && tcb_before != 0 && tcb_after != 0 &&
        tcb_before != tcb_after && peek(tcb_after) == kTcbInUse) {
        if (defer_switch_on() && (resume_pc & 0x1FFF0000u) != 0 && dispatch_depth != 0 && usable_resume(resume_pc)) {
            std::memcpy(cpu->gpr, saved_gpr, sizeof saved_gpr);
            cpu->hi = saved_hi;
            cpu->lo = saved_lo;
            cpu->cop0[COP0_SR] = sr_before;
            cpu->pc = resume_pc;
            hle_set_current_tcb(cpu, tcb_before);
            switch_from_tcb = tcb_before;
            switch_to_tcb = tcb_after;
            switch_pending = true;
            compiled_pc_hint = 0;
            resumed_elsewhere = false;
            return;
        }
        compiled_pc_hint = 0;
        last_pc = 0;
        interp_active = 0;
        last_switch_target = tcb_after;
        run_loop_thread_switch();
    }
    // Where the guest goes on: the interrupted point (EPC), the command
    // after it when the handler stepped over a GTE command, or wherever the
    // handler left for (a custom exit, a longjmp out of the handler, a
    // return to another address). Code polled at a block end must then
    // give up the rest of its block and go on there.
    resumed_elsewhere = cpu->pc != 0 && epc != kExcSentinel && !low29_eq(cpu->pc, epc) &&
                        !(gte_ran && low29_eq(cpu->pc, gte_pc + 4));
    if (stale) {
        exc_flush_cycles();
        compiled_pc_hint = 0;
        last_pc = 0;
        interp_active = 0;
        cpu_switch_to(cpu, cpu->pc, tcb_after);
        return;
    }
    // The handler stepped over the GTE command it interrupted (as the
    // console's kernel does): code that goes on at that command without
    // another poll skips it, since it ran here; and the word after it is a
    // place the code may resume, even inside a translated block.
    if (gte_ran && low29_eq(cpu->pc, gte_pc + 4)) {
        exc_gte_ran_pc = gte_pc;
        gte_ran_token = poll_token();
        exc_sync_note_resume(gte_pc);
    }
    if (gte_at && gte_late && low29_eq(cpu->pc, gte_pc)) run_gte_command(cpu, gte_pc);
}

void note_take() {
    last_pc = resume_hint();
    last_poll_cycle = sched_current_cycle();
    ++irq_entry_depth;
    ++stats.takes;
}

}  // namespace

bool exc_in_handler() { return in_handler != 0; }
bool exc_irq_entry_active() { return irq_entry_flag || irq_entry_depth > 0; }
void exc_set_in_handler(bool on) { in_handler = on ? 1 : 0; }
void exc_set_irq_entry_active(bool on) { irq_entry_flag = on; }
void exc_set_polling_disabled(bool off) { polling_disabled = off; }
void exc_want_safe_point(bool on) { exc_poll_words.safe_point_wanted = on; }

void exc_set_hint_pc(uint32_t pc) {
    if (pc == 0 || (pc & 3) != 0) return;
    compiled_pc_hint = pc;
    last_pc = pc;
}
uint32_t exc_compiled_pc() { return compiled_pc_hint; }
uint32_t exc_last_pc() { return last_pc; }

bool exc_poll_done_here(uint32_t pc) {
    return last_poll_cycle == sched_current_cycle() && low29_eq(pc, last_pc);
}

bool exc_gte_ran(uint32_t pc) {
    const bool ran = gte_ran_here(pc);
    exc_gte_ran_pc = 0;
    return ran;
}

void exc_poll_at(CpuState* cpu, uint32_t next_pc) {
    // The interrupt was taken at this very point and nothing has run since.
    if (__builtin_expect(exc_gte_ran_pc != 0, 0) && gte_ran_here(next_pc)) return;
    const uint32_t old = compiled_pc_hint, old_code_pc = exc_code_pc;
    compiled_pc_hint = next_pc;
    exc_code_pc = next_pc;
    exc_poll_interrupts(cpu);
    compiled_pc_hint = old;
    exc_code_pc = old_code_pc;
}

bool exc_poll_leaves(CpuState* cpu, uint32_t next_pc) {
    resumed_elsewhere = false;
    exc_poll_at(cpu, next_pc);
    const bool left = resumed_elsewhere;
    resumed_elsewhere = false;
    return left;
}

bool exc_poll_at_gte_after_handler(CpuState* cpu, uint32_t next_pc) {
    gte_after_handler = true;
    const bool left = exc_poll_leaves(cpu, next_pc);
    gte_after_handler = false;
    return left;
}

void exc_poll_unless_done(CpuState* cpu, uint32_t pc) {
    if (exc_poll_done_here(pc)) return;
    exc_poll_at(cpu, pc);
}

bool exc_poll_classify(CpuState* cpu) {
    if (polling_disabled) return false;
    const uint32_t sr = cpu->cop0[COP0_SR];
    if (switch_pending) {
        ++poll_classes[POLL_CLASS_SWITCH];
        return true;
    }
    if (pending_bits() == 0) {
        ++poll_classes[POLL_CLASS_NOTHING];
        return false;
    }
    if ((sr & 0x401u) != 0x401u) {
        ++poll_classes[POLL_CLASS_MASKED];
        return false;
    }
    if (irq_defer_until != 0 && sched_current_cycle() < irq_defer_until) {
        ++poll_classes[POLL_CLASS_DEFERRED];
        return false;
    }
    if (in_handler && (handler_nesting > 1 || rfe_seen || resume_kind != 0)) {
        ++poll_classes[POLL_CLASS_NESTED];
        return false;
    }
    ++poll_classes[POLL_CLASS_DELIVERABLE];
    return true;
}

namespace {
// Adds the polls settled inline as idle to the counters.
void fold_quiet_polls() {
    const uint64_t q = exc_poll_words.quiet_idle_polls;
    if (q == 0) return;
    exc_poll_words.quiet_idle_polls = 0;
    stats.polls += q;
    stats.idle_polls += q;
    shared_masked_idle += q;
}

}  // namespace

void exc_poll_interrupts(CpuState* cpu) {
    if (polling_disabled) return;
    exc_flush_cycles();
    // A queued save, load or rewind snapshot acts at this block boundary,
    // outside handlers, where the guest can be resumed exactly; a load does
    // not come back.
    if (!in_handler && exc_poll_words.safe_point_wanted) {
        // During a netplay session the VBlank only marks the host hook due
        // (and keeps this wish on): the hook runs here, at a block boundary,
        // before a save or load it may have queued acts at the same one.
        gpu_vblank_deferred_run();
        if (savestate_hook_pending()) savestate_hook_safe_point(cpu, resume_hint());
        savestate_hook_turns(cpu, resume_hint());
    }
    ++stats.polls;
    const uint32_t sr = cpu->cop0[COP0_SR];
    uint32_t bits = pending_bits();

    // Masked: pending but the guest has interrupts off (a software request
    // that IEc lets in is not masked by IM2).
    if (!in_handler && !switch_pending && bits != 0 && (sr & 0x401u) != 0x401u &&
        ((sr & 1u) == 0 || soft_bits(cpu) == 0)) {
        ++stats.masked_polls;
        ++shared_masked_idle;
        return;
    }
    uint32_t w = soft_bits(cpu);
    bool taking = false;
    if (!in_handler && w == 0 && bits == 0 && !switch_pending && idle_skip_enabled()) {
        // A guest spinning here may be fast-forwarded to its next interrupt.
        last_pc = compiled_pc_hint != 0 ? compiled_pc_hint : last_pc;
        last_poll_cycle = sched_current_cycle();
        idle_skip_check(cpu, last_pc);
        bits = pending_bits();
        w = soft_bits(cpu);
    }
    if (in_handler) {
        if (!(sr & 1)) return;
        taking = true;
    } else if (w != 0 || bits != 0 || switch_pending) {
        if (bits != 0) {
            note_take();
        } else {
            taking = true;
        }
    } else {
        ++stats.idle_polls;
        ++shared_masked_idle;
        return;
    }

    if (taking) {
        note_take();
        vblank_process();
        if (!in_handler && switch_pending && hle_scheduler_enabled()) {
            if (switch_from_tcb != 0 && switch_to_tcb != 0 && hle_current_tcb(cpu) == switch_from_tcb &&
                poll_reason == 0 && usable_resume(last_pc)) {
                const uint32_t to = switch_to_tcb;
                switch_pending = false;
                save_context_to_tcb(cpu, switch_from_tcb, last_pc);
                hle_set_current_tcb(cpu, to);
                compiled_pc_hint = 0;
                last_pc = 0;
                dirty_safe_resume_pc = 0;
                interp_active = 0;
                last_switch_target = to;
                if (irq_entry_depth > 0) --irq_entry_depth;
                run_loop_thread_switch();
            }
            if (hle_current_tcb(cpu) != switch_from_tcb) switch_pending = false;
        }
        ++stats.takes_since_vblank;
        if (irq_ctl.i_stat != last_istat) {
            last_istat = irq_ctl.i_stat;
            machine_event_record(EV_ISTAT_CHANGE, last_istat, 0);
        }
    }

    // Delivery test.
    const uint32_t pend = pending_bits();
    const uint32_t soft = soft_bits(cpu);
    const uint32_t sr_now = cpu->cop0[COP0_SR];
    if (soft == 0 && pend == 0) {
        set_gate(0);
    } else if (in_handler && (handler_nesting > 1 || rfe_seen || resume_kind != 0 || !(sr_now & 1))) {
        ++stats.refused_polls;
        set_gate(513);
    } else if (irq_defer_until != 0 && sched_current_cycle() < irq_defer_until && (soft == 0 || !(sr_now & 1))) {
        // The wait after a handler spaces out requests of the interrupt
        // controller; a software request is the running code's own, taken
        // at once as the CPU takes it.
        set_gate(514);
    } else {
        irq_defer_until = 0;
        if (!(sr_now & 1)) {
            set_gate(515);
        } else if (!((sr_now & 0x400u) && pend) && soft == 0) {
            set_gate(516);
        } else {
            take_interrupt(cpu);
            return;
        }
    }
    if (irq_entry_depth > 0) --irq_entry_depth;
}

void exc_note_rfe() {
    exc_set_rfe_seen(true);
    if (in_handler && resume_kind != 3) resume_kind = 1;
}

void exc_jump_to_handler(int code) {
    native_overlay_run_loop_reentry();
    std::longjmp(*handler_env, code);
}

void exc_return_from_handler(CpuState* cpu) {
    if (!rfe_seen) return;
    if (in_handler && handler_env) {
        if (cpu->pc == kExcSentinel || psx_fiber_current() != handler_fiber) return;
        exc_set_rfe_seen(false);
        if (resume_kind == 3) resume_kind = 1;
        native_overlay_shadow_request_abort();
        exc_jump_to_handler(1);
    }
    if (in_handler) return;
    exc_set_rfe_seen(false);
    const uint32_t tcb = hle_current_tcb(cpu);
    if (dispatch_depth > 1 && hle_scheduler_active(cpu->pc) && tcb != 0 && peek(tcb + 0x88) == cpu->pc) {
        native_overlay_shadow_request_abort();
        exc_flush_cycles();
        compiled_pc_hint = 0;
        last_pc = 0;
        interp_active = 0;
        cpu_switch_to(cpu, cpu->pc, tcb);
    }
}

void exc_handler_unwind() {
    if (!in_handler || !handler_env) return;
    if (handler_fiber && handler_fiber != psx_fiber_current()) {
        unwind_pending = 2;
        psx_fiber_switch(handler_fiber);
    }
    exc_jump_to_handler(2);
}

void exc_abort_handler() {
    if (handler_fiber && handler_fiber != psx_fiber_current()) {
        unwind_pending = 1;
        psx_fiber_switch(handler_fiber);
    }
    if (!handler_env) run_loop_fatal_escape();
    exc_jump_to_handler(1);
}

HostFiber* exc_handler_fiber() { return handler_fiber; }
uint32_t exc_take_unwind_pending() {
    const uint32_t u = unwind_pending;
    unwind_pending = 0;
    return u;
}

bool exc_safe_resume_check(uint32_t pc) {
    if (exc_host_call_depth() != 0) return false;
    if (poll_reason == 0) return true;
    if (in_handler || dispatch_depth > 1 || pc == 0 || (pc & 3) != 0) return false;
    if (dirty_safe_resume_pc == 0 || !low29_eq(dirty_safe_resume_pc, pc) || poll_reason >= 7) return false;
    return poll_reason != 5;
}

namespace {
void reset_common() {
    in_handler = 0;
    exc_code_pc = 0;
    handler_nesting = 0;
    exc_set_rfe_seen(false);
    resume_kind = 0;
    resume_pc = 0;
    handler_env = nullptr;
    handler_entries = 0;
    handler_fiber = nullptr;
    unwind_pending = 0;
    irq_defer_until = 0;
    compiled_pc_hint = 0;
    last_pc = 0;
    last_poll_cycle = ~0ull;
    switch_pending = false;
    switch_from_tcb = switch_to_tcb = 0;
    last_switch_target = 0;
    gate_state = 0;
    last_istat = 0;
    irq_entry_flag = false;
    async_rfe_resume_pc = 0;
    exc_gte_ran_pc = 0;
    shared_masked_idle = 0;
    exc_poll_words.quiet_idle_polls = 0;
    stats = ExcIrqStats{};
    std::memset(poll_classes, 0, sizeof poll_classes);
    dirty_safe_resume_pc = 0;
    poll_reason = 0;
}
}  // namespace

void exc_reset() {
    reset_common();
    exc_sync_reset();
    hle_fibers_reset();
    irq_entry_depth = 0;
    irq_ctl.i_stat = 0;
    irq_ctl.i_mask = 0;
    irq_update_ip2();
    vblank_reset();
    dispatch_depth = 0;
    dispatch_nest = {};
}

void exc_reset_soft() {
    reset_common();
    irq_entry_depth = 0;
}

uint32_t exc_resume_kind() { return resume_kind; }
void exc_set_resume_kind(uint32_t kind) { resume_kind = kind; }
int32_t exc_handler_nesting() { return handler_nesting; }
void exc_set_handler_nesting(int32_t depth) { handler_nesting = depth; }
uint64_t exc_irq_defer_until() { return irq_defer_until; }
bool exc_switch_pending() { return switch_pending; }
uint32_t exc_switch_from_tcb() { return switch_from_tcb; }
uint32_t exc_switch_to_tcb() { return switch_to_tcb; }

const ExcIrqStats& exc_irq_stats() {
    fold_quiet_polls();
    return stats;
}
uint64_t exc_poll_stats() {
    fold_quiet_polls();
    return stats.polls;
}
const uint64_t* exc_poll_class_counts() { return poll_classes; }
uint64_t exc_last_irq_cycle() { return last_irq_cycle; }
uint64_t exc_irq_taken_count() { return stats.takes; }
uint64_t exc_poll_count() {
    fold_quiet_polls();
    return stats.polls;
}
uint64_t exc_handler_entries() { return handler_entries; }
uint32_t exc_pending_resume_pc() { return dirty_safe_resume_pc; }
uint32_t exc_resume_site() { return poll_reason; }
uint16_t exc_gate_state() { return gate_state; }

const IrqEntryRecord* exc_irq_ring(uint64_t* count) {
    if (count) *count = ring_count;
    return ring;
}

void exc_irq_ring_dump(const char* tag) {
    const uint64_t n = ring_count < kIrqEntryRing ? ring_count : kIrqEntryRing;
    for (uint64_t i = 0; i < n; ++i) {
        const IrqEntryRecord& r = ring[(ring_count - 1 - i) % kIrqEntryRing];
        if (!r.vblank_delivered) continue;
        std::fprintf(stderr,
                     "kestrelix: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     tag ? tag : "?", static_cast<unsigned long long>(r.sequence),
                     static_cast<unsigned long long>(r.entry_cycle), r.restored, r.same_thread, r.poll_reason,
                     r.exit_pc, r.epc, r.r2_exit, r.r2_saved, r.r3_exit, r.r3_saved);
        return;
    }
}

uint32_t exc_cycles_to_irq_event() {
    const uint32_t vb = (irq_ctl.i_mask & 1) ? static_cast<uint32_t>(dma_cpu_cycles_within(vblank_cycles_until_next()))
                                             : 0xFFFFFFFFu;
    const uint32_t dev = sched_next_irq_event();
    return vb < dev ? vb : dev;
}

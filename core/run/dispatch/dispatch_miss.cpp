/*
 * Runs guest code in the interpreter where the dispatcher has no translated body to enter.
 * dispatch_miss runs one stint from a given pc until a transfer, a stop address, a pending return
 * or the instruction guard ends it, and leaves the next address in cpu->pc for its caller to go on
 * from. interp_run_pair uses it for a single handed-over transfer, and interp_run_range calls it
 * in a loop over an address range set beforehand. Interrupts are polled on entry, at branch
 * targets and at exits. Stints can nest, so the phase, activity and poll-reason globals are saved
 * on entry and restored on the way out.
 */
#include "core/run/dispatch/dispatch_miss.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hooks/debug_hooks.h"
#include "core/hooks/mod_hooks.h"
#include "core/hooks/native_overlay.h"
#include "core/mem/bus.h"
#include "core/run/dispatch/call_hook.h"
#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/exc/cpu_exceptions.h"
#include "core/exc/exceptions.h"
#include "core/cpu/interp/interp_hooks.h"
#include "core/cpu/interp_neighbours.h"
#include "core/cpu/interp/interpreter.h"
#include "core/time/irq.h"
#include "core/neighbours.h"
#include "core/exc/hle/tcb.h"
#include "core/exc/fault_report.h"
#include "core/run/code_backend.h"

DirtyCounters dirty_counters = {};
DirtyAbortRecord dirty_last_abort = {};
DirtyBlockRecord dirty_last_block = {};
PcZeroRecord dirty_pczero = {};
// Row 0 collects entries from any segment, rows 1 to 3 those through addresses below 0x20000000,
// 0x80000000 and 0xA0000000. One bit stands for one instruction word, so 65536 words of 32 bits
// cover 8 MiB.
uint32_t dirty_exec_bitmap[4][65536];
uint32_t dirty_safe_resume_pc = 0;
uint32_t poll_reason = 0;
uint64_t dirty_last_poll_insns = 0;
uint32_t exec_phase = EXEC_OTHER;
uint32_t interp_active = 0;
uint32_t interp_range_lo = 0, interp_range_hi = 0;
InterpRangeStatus interp_range_status = {};

namespace {
DirtyBlockStat blocks[kDirtyBlockSlots];
// Where the last stint handed over. A stint that starts at this address continues the last one and
// is not counted as a fresh entry; 0 means there is nothing to continue.
uint32_t last_exit_pc = 0;
// 0 means the environment has not been read yet; read_limit never returns 0.
uint32_t recursion_limit = 0;
bool recursion_tripped = false;
int entry_poll_switch = -1;
int strict_switch = -1;
uint32_t poll_frame_stamp = 0;
// The transfer translated code hands over with another transfer in its
// delay slot (0: none); the next miss there is taken once.
uint32_t pair_pc = 0;

constexpr uint32_t kGuardInsns = 1000000;
constexpr char kRecursionMessage[] =
    "dispatch recursion guard tripped — runaway self-call (see dispatch_depth + dirty_block cycle for the "
    "recursing PC)";

// Per-title probes: misses per video frame at two addresses.
struct MissProbe {
    uint32_t address;
    uint32_t cur_frame, cur_count, max_per_frame;
    struct {
        uint32_t f, n;
        uint64_t cyc;
    } history[32];
    uint64_t history_n;
};
MissProbe probes[2] = {{0x80046264u, 0, 0, 0, {}, 0}, {0x8001A954u, 0, 0, 0, {}, 0}};

void probe_miss(uint32_t pc) {
    for (MissProbe& p : probes) {
        if (p.address != pc) continue;
        const uint32_t f = dispatch_frame_number();
        if (f != p.cur_frame) {
            // A frame's count goes into the history only when a miss comes in a later frame, so
            // frames without misses leave no record. The ring keeps the last 32.
            if (p.cur_count) p.history[p.history_n++ % 32] = {p.cur_frame, p.cur_count, sched_current_cycle()};
            p.cur_frame = f;
            p.cur_count = 0;
        }
        ++p.cur_count;
        if (p.cur_count > p.max_per_frame) p.max_per_frame = p.cur_count;
    }
}

uint32_t read_limit() {
    const char* v = std::getenv("PSX_RECURSION_LIMIT");
    if (!v || !*v) return 256;
    const unsigned long n = std::strtoul(v, nullptr, 10);
    // Unset or empty gives 256. Anything that parses to 32 or less, such as "10" or plain text,
    // gives 32, so ordinary nesting does not trip the guard at once.
    return n <= 32 ? 32 : static_cast<uint32_t>(n > 0xFFFFFFFFul ? 0xFFFFFFFFul : n);
}

bool entry_poll_on() {
    if (entry_poll_switch < 0) {
        const char* v = std::getenv("PSX_DIRTY_ENTRY_POLL");
        entry_poll_switch = (v && v[0] == '0') ? 0 : 1;
    }
    return entry_poll_switch == 1;
}

// Maps the RAM mirrors in the first 8 MiB onto the real cells: with a mask of 0x1FFFFF, 0x00208000
// becomes 0x00008000. Higher addresses stay as they are.
inline uint32_t fold(uint32_t phys) { return phys < 0x800000u ? (phys & ram_mask) : phys; }

// PSX_FAIL_FAST_UNKNOWN_DISPATCH beginning with "1": a developer hunting
// the generator's discovery gaps wants code without a translation in the
// game's text to stop the run rather than be interpreted.
bool strict_misses() {
    if (strict_switch < 0) {
        const char* v = std::getenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        strict_switch = (v && v[0] == '1') ? 1 : 0;
    }
    return strict_switch == 1;
}

// RAM past the kernel area that the dispatcher found no runnable
// translation for: code the game wrote or loaded at run time (also into its
// own text or data, where only the text image notices it), or code the
// generator did not find. The interpreter runs any of it as the CPU would.
bool untranslated_ram(uint32_t phys) {
    // Folding comes first so that a mirror of the kernel area is still judged as kernel area.
    const uint32_t f = fold(phys);
    return f >= 0x10000u && f < ram_size && !strict_misses();
}

// Open addressing with linear probing; a slot whose pc is 0 is free and is claimed at once.
// Returns null when 128 slots in a row belong to other addresses, so callers must cope with having
// no entry.
DirtyBlockStat* find_slot(uint32_t phys) {
    uint32_t h = phys * 227761u;
    for (uint32_t k = 0; k < 128; ++k) {
        DirtyBlockStat& s = blocks[(h + k) & (kDirtyBlockSlots - 1)];
        if (s.pc == phys) return &s;
        if (s.pc == 0) {
            s.pc = phys;
            return &s;
        }
    }
    return nullptr;
}

void mark_entry_bits(uint32_t pc, uint32_t phys) {
    // The last address let through, 0x7FFFFF, gives word 0xFFFF, the last index of a row. For
    // example, pc 0x80010004 sets bit 1 of word 0x200 in rows 0 and 2.
    if (phys >= 0x800000u) return;
    const uint32_t w = phys >> 7, bit = 1u << ((pc >> 2) & 31);
    dirty_exec_bitmap[0][w] |= bit;
    const uint32_t seg = pc >> 29;
    if (pc < 0x20000000u)
        dirty_exec_bitmap[1][w] |= bit;
    else if (seg == 4)
        dirty_exec_bitmap[2][w] |= bit;
    else if (seg == 5)
        dirty_exec_bitmap[3][w] |= bit;
}

// An interrupt poll at a safe point of the stint, with the resume PC the
// interrupt code must use.
void poll_with(CpuState* cpu, uint32_t reason, uint32_t resume) {
    // The reason is restored, not cleared, because a poll may happen inside another one. The
    // resume PC is nonzero only while the poll runs.
    const uint32_t saved = poll_reason;
    poll_reason = reason;
    dirty_safe_resume_pc = resume;
    exc_poll_interrupts(cpu);
    dirty_safe_resume_pc = 0;
    poll_reason = saved;
}

bool irq_deliverable_now(const CpuState* cpu) {
    const uint32_t sr = cpu->cop0[COP0_SR];
    // 0x401 is the current interrupt enable (bit 0) together with the mask bit of the hardware
    // interrupt line (bit 10); both must be set.
    return (irq_ctl.i_stat & irq_ctl.i_mask) != 0 && !exc_in_handler() && (sr & 0x401u) == 0x401u;
}
}  // namespace

const DirtyBlockStat* dirty_block_table() { return blocks; }
uint64_t dirty_must_interpret_entries() { return dirty_counters.must_interpret_entries; }
InterpWork interp_work[2] = {};
namespace {
int interp_work_depth = 0;   // stints under way: only the outermost one's cycles are counted

// Counts a stint's instructions and, for the outermost, its cycles, on
// every way out of dispatch_miss.
struct StintWork {
    InterpWork& work;
    // A reference to the stint's running counter, so the destructor adds the final count whichever
    // way the stint ends.
    const uint64_t& insns;
    const uint64_t cycle_start;
    const bool outer;
    StintWork(InterpWork& w, const uint64_t& n)
        : work(w), insns(n), cycle_start(sched_current_cycle()), outer(interp_work_depth++ == 0) {}
    ~StintWork() {
        --interp_work_depth;
        work.insns += insns;
        // A nested stint's cycles already lie within the outer one's span and would be counted
        // twice. Instructions are added at every level, since each stint counts only its own.
        if (outer) work.cycles += sched_current_cycle() - cycle_start;
    }
    StintWork(const StintWork&) = delete;
    StintWork& operator=(const StintWork&) = delete;
};
}  // namespace
// Lookup without claiming: same hash and probe order as find_slot, but a free slot ends the search
// with null. The two must stay in step.
const DirtyBlockStat* dirty_block_find(uint32_t phys) {
    const uint32_t h = phys * 227761u;
    for (uint32_t k = 0; k < 128; ++k) {
        const DirtyBlockStat& s = blocks[(h + k) & (kDirtyBlockSlots - 1)];
        if (s.pc == phys) return &s;
        if (s.pc == 0) return nullptr;
    }
    return nullptr;
}

void interp_slice_range(uint32_t* lo, uint32_t* hi) {
    if (lo) *lo = interp_range_lo;
    if (hi) *hi = interp_range_hi;
}
void interp_set_slice_range(uint32_t lo, uint32_t hi) {
    // Equal bounds, as after setting 0 and 0, mean that no range is active; interp_run_range
    // refuses to start while hi is above lo.
    interp_range_lo = lo;
    interp_range_hi = hi;
}

void interp_poll_counter_reset() {
    poll_frame_stamp = dispatch_frame_number();
    dirty_counters.entry_polls = 0;
}

void dispatch_miss_reread_env() {
    // These values mean "not read yet", so the next use reads each variable again.
    recursion_limit = 0;
    entry_poll_switch = -1;
    strict_switch = -1;
}

void dispatch_miss_reset_state() {
    bus_zero_fill(blocks, sizeof blocks);
    std::memset(dirty_exec_bitmap, 0, sizeof dirty_exec_bitmap);
    dirty_counters = {};
    interp_work[kWorkGame] = {};
    interp_work[kWorkBios] = {};
    dirty_last_abort = {};
    dirty_last_block = {};
    dirty_pczero = {};
    dirty_safe_resume_pc = 0;
    poll_reason = 0;
    // The instruction counter itself is not reset here. Starting from 0 instead would show a huge
    // gap and force a poll at the end of the next stint.
    dirty_last_poll_insns = interp_insns_run;
    last_exit_pc = 0;
    recursion_tripped = false;
    interp_range_lo = interp_range_hi = 0;
    interp_range_status = {};
    exec_phase = EXEC_OTHER;
    interp_active = 0;
}

namespace {
// Code runs in the interpreter while the CPU is in user mode (SR.KUc): only
// the interpreter makes the CPU's checks on kernel-segment fetches, loads
// and stores there, which translated code leaves out.
inline bool must_interpret(const CpuState* cpu, uint32_t address) {
    return (cpu->cop0[COP0_SR] & 2u) != 0 || bus_must_interpret(address);
}
}  // namespace

void interp_run_pair(CpuState* cpu, uint32_t pc, uint32_t load_reg, uint32_t load_value) {
    // Puts the load still in flight at the handover into the interpreter's load delay; register 0
    // means there is none.
    if (load_reg != 0) interp_load_delay = {1, 0, load_reg & 31, load_value};
    // Must be set before the call: dispatch_miss reads it once and clears it, and it forces
    // interpretation even where a translation exists.
    pair_pc = pc;
    if (!dispatch_miss(cpu, pc, dispatch_nest.stop_pc)) {
        pair_pc = 0;
        fail_fast_unknown_dispatch(cpu, pc, pc & 0x1FFFFFFFu);
    }
}

// Returns false when it declines the address before any instruction has completed, leaving the
// caller to deal with it. True means the miss was handled and cpu->pc holds the next address, or 0
// if there is none. A stop_pc of 0 means no stop address.
bool dispatch_miss(CpuState* cpu, uint32_t pc, uint32_t stop_pc) {
    if (recursion_limit == 0) recursion_limit = read_limit();
    if (!recursion_tripped && dispatch_depth > static_cast<int32_t>(recursion_limit)) {
        // Latched before the halt so that the guard reports only once until the state is reset.
        recursion_tripped = true;
        machine_fatal_halt(kRecursionMessage);
    }
    dispatch_check_game_entry(cpu, pc);
    probe_miss(pc);
    const bool pair = pair_pc != 0 && pc == pair_pc;
    // Cleared even when pc is a different address, so a stale handover cannot force some later
    // miss.
    pair_pc = 0;

    const uint32_t saved_active = interp_active, saved_phase = exec_phase, saved_reason = poll_reason;
    interp_active = 1;
    exec_phase = EXEC_INTERP;
    interp_hooks_refresh();

    const uint32_t phys = pc & 0x1FFFFFFFu;
    machine_insn_freeze_note(phys);
    const bool in_range = interp_in_slice_range(phys);
    DirtyBlockStat* entry = nullptr;
    // Stays true for stints inside an active slice range, which makes them end at every taken
    // transfer. That is how interp_run_range gets to see each one.
    bool kernel_entry = true;
    uint32_t cur = pc;
    uint64_t i = 0;
    InterpWork& work = interp_work[phys >= 0x10000u && phys < 0x800000u ? kWorkGame : kWorkBios];
    const StintWork stint(work, i);

    auto fail = [&]() {
        interp_active = saved_active;
        exec_phase = saved_phase;
        poll_reason = saved_reason;
        return false;
    };
    auto add_insns = [&](uint64_t n) {
        if (entry && !in_range) entry->insns += n;
    };

    // The sentinel is a marker and not code to run. The next PC is async_rfe_resume_pc if that is
    // set, otherwise 0.
    if (pc == kExceptionSentinel) {
        ++dirty_counters.reach_dirty;
        const bool nested = exc_in_handler();
        if (!nested) ++dirty_counters.reach_traps;
        dirty_counters.reach_async = async_rfe_resume_pc;
        cpu->pc = 0;
        if (nested) exc_abort_handler();
        if (async_rfe_resume_pc != 0) {
            ++dirty_counters.async_rfe_fire;
            cpu->pc = async_rfe_resume_pc;
        }
        goto common_end;
    }

    // A mod's host handler bound to a reserved guest address answers the call
    // there, where the CPU itself could fetch nothing.
    if ((call_path_armed & kCallArmCallTarget) && guest_mod_call_target(cpu, pc)) goto stint_exit;

    // The CPU cannot fetch from the scratchpad or the I/O ports.
    if (exc_fetch_check(cpu, pc)) goto common_end;

    // Skipped inside a slice range, where the routine is to stay in the interpreter.
    if (!in_range && native_overlay_call(cpu, pc)) goto common_end;

    {
        // A handler returning next to a faulting instruction of translated
        // code lands inside a body: the interpreter runs on from there to
        // the next transfer, then hands back to the dispatcher.
        // A transfer pair handed over by translated code runs the same way.
        const bool resume_only = exc_sync_resume_point(pc) || pair;
        const bool forced = must_interpret(cpu, pc) || resume_only || untranslated_ram(phys) || exc_fetch_from_io(pc);
        // Nothing requires the interpreter here and no range asks for it, so the miss is declined.
        if (!forced && !in_range) return fail();
        // Cleared so that an abort left by an earlier stint is not taken for one of this stint.
        interp_abort.flag = 0;
        if (!in_range) {
            ++dirty_counters.must_interpret_entries;
            ++work.entries;
            // Stints that start in the first 64 KiB also end at every taken transfer, giving the
            // dispatcher a chance at each target.
            kernel_entry = phys <= 0xFFFFu;
            // A fresh transfer into code no module covers (not the
            // continuation of the last stint): the BIOS's (its ROM, the
            // kernel area) or the game's.
            if (pc != last_exit_pc)
                dispatch_trace_segment_miss(pc, phys, cpu->gpr[31], cpu->gpr[29], dispatch_frame_number(),
                                            kernel_entry || phys >= 0x1FC00000u ? 1u : 0u);
            if (guest_mod_function_entries_armed() && guest_mod_function_entry(cpu, pc)) goto common_end;
            if (guest_mod_guest_address(cpu, pc)) goto stint_exit;
            entry = find_slot(phys);
            // hits counts every arrival, continuations included; entries below counts only the
            // fresh ones.
            if (entry) ++entry->hits;
            const uint32_t* r = cpu->gpr;
            dirty_last_block = {dirty_last_block.seq + 1, pc, r[31], r[4], r[5], r[6], r[7], r[8], r[9], r[29],
                                dispatch_frame_number()};
            mark_entry_bits(pc, phys);
            if (entry && pc != last_exit_pc) {
                ++entry->entries;
                entry->occ_crc = native_overlay_last_crc();
                entry->occ_ok = 0;
                entry->ext_ra = cpu->gpr[31];
            }
        }
        // Used up here. Only an exit that sets it again lets the next stint count as a
        // continuation.
        last_exit_pc = 0;

        if (entry_poll_on()) {
            bool poll = irq_deliverable_now(cpu);
            // With no interrupt deliverable, only every 64th such entry polls.
            if (!poll) poll = (++dirty_counters.entry_polls % 64) == 0;
            if (poll) {
                cpu->pc = pc;
                dirty_last_poll_insns = interp_insns_run;
                exc_poll_at(cpu, pc);
                // A zero PC after the poll means no new destination was given, so the stint goes
                // on at pc.
                if (cpu->pc == 0)
                    cpu->pc = pc;
                else if (((cpu->pc ^ pc) & 0x1FFFFFFFu) != 0) {
                    // The poll sent the CPU elsewhere. The comparison ignores the top three bits,
                    // so 0x80010000 and 0x00010000 count as the same place.
                    ++dirty_counters.blocks_run;
                    last_exit_pc = cpu->pc;
                    goto stint_exit;
                }
            }
        }

        uint32_t page = phys >> 12;
        bool page_forced = forced;
        // The debug server's poll at every 4096th instruction, made only
        // where it has anything to do (the fast run stops there for it).
        const bool poll_marks = machine_debug_polls_wanted();
        for (;;) {
            // Plain code on a page known to be interpreted runs on the fast
            // path, which goes through branches only where this loop would
            // just go on, and leaves every other exit decision below to it.
            InterpFastRun run{cur, 0, false, 0};
            // The budget leaves room for the one step counted below: from i = 0, at most 999,999
            // fast steps plus that one reach the guard of 1,000,000.
            if (page_forced)
                run = interp_run_fast(cpu, cur, stop_pc, kGuardInsns - 1 - i,
                                      {!kernel_entry && !resume_only, i, kGuardInsns, poll_marks});
            i += run.steps;
            cur = run.pc;
            // (The run may have gone on at branch targets on other pages.)
            page = (cur & 0x1FFFFFFFu) >> 12;
            // (A call the run made and that left the code unchanged is its
            // step, done.)
            const uint32_t word = run.branched || run.stepped ? run.word : interp_fetch_word(cur);
            uint32_t next = run.stepped ? run.next : cur + 4;
            // A step the fast run has already made must not be made again, as its effects would
            // happen twice; only its outcome is taken over.
            const bool changed = run.branched || (!run.stepped && interp_step(cpu, cur, word, &next));
            if (interp_abort.flag) {
                // With no instruction completed the miss can still be declined. Later the earlier
                // instructions have taken effect, so the stint ends as handled with a PC of 0.
                if (i == 0) return fail();
                ++dirty_counters.midblock;
                dirty_last_abort = {pc, entry ? entry->ext_ra : cpu->gpr[31], cpu->gpr[29], i,
                                    interp_abort.pc, interp_abort.word, interp_abort.reason};
                cpu->pc = 0;
                break;
            }
            ++interp_insns_run;
            ++i;
            if (changed) {
                if (dispatch_return_pending) {
                    ++dirty_counters.blocks_run;
                    add_insns(i);
                    break;
                }
                // Comes before the target is read, so that t is whatever the return from the
                // handler leaves in cpu->pc.
                if (rfe_seen) exc_return_from_handler(cpu);
                const uint32_t t = cpu->pc;
                if (t == 0) {
                    ++dirty_counters.blocks_run;
                    add_insns(i);
                    break;
                }
                dirty_last_poll_insns = interp_insns_run;
                // Skips the poll when one was already made at this target or the interpreter
                // reports that nothing is due before the deadline.
                if (!exc_poll_done_here(t) && !interp_quiet_before_deadline(cpu)) {
                    poll_with(cpu, POLL_BRANCH, t);
                    if (dispatch_return_pending) {
                        ++dirty_counters.blocks_run;
                        add_insns(i);
                        break;
                    }
                    if (cpu->pc == 0) {
                        cpu->pc = t;
                        ++dirty_counters.async_rfe_fire;
                    }
                    if (((cpu->pc ^ t) & 0x1FFFFFFFu) != 0) {
                        ++dirty_counters.blocks_run;
                        add_insns(i);
                        last_exit_pc = cpu->pc;
                        break;
                    }
                }
                // Puts back the full target, since the comparison above ignored the segment bits.
                cpu->pc = t;
                const uint32_t tphys = t & 0x1FFFFFFFu;
                // The stint ends wherever the dispatcher might have something better to enter. If
                // it has not, it comes back with pc equal to last_exit_pc, which is then counted
                // as a continuation.
                if (t == stop_pc || kernel_entry || resume_only || fold(tphys) < 0x10000u || !must_interpret(cpu, t)) {
                    ++dirty_counters.blocks_run;
                    add_insns(i);
                    last_exit_pc = t;
                    break;
                }
                if (native_overlay_entry_bit(tphys) && native_overlay_call(cpu, t)) {
                    ++dirty_counters.native_handoffs;
                    ++dirty_counters.blocks_run;
                    add_insns(i);
                    break;
                }
                if ((guest_mod_function_entries_armed() && guest_mod_function_entry(cpu, t)) ||
                    guest_mod_guest_address(cpu, t) ||
                    ((call_path_armed & kCallArmCallTarget) && guest_mod_call_target(cpu, t))) {
                    ++dirty_counters.native_handoffs;
                    ++dirty_counters.blocks_run;
                    add_insns(i);
                    last_exit_pc = cpu->pc;
                    break;
                }
                cur = t;
                page = tphys >> 12;
                page_forced = true;
                if (poll_marks && (i & 0xFFF) == 0) {
                    machine_debug_poll();
                    machine_dispatch_miss_tap();
                }
            } else {
                const uint32_t n = next;
                const uint32_t nphys = n & 0x1FFFFFFFu;
                bool leave = false;
                if (stop_pc != 0 && n == stop_pc) {
                    leave = true;
                } else if (n < 0x10000u && !interp_load_delay.pending && bus_is_patch_range_end(n) &&
                           bus_kernel_bless_lookup(n)) {
                    // A patched kernel range ends here and the lookup accepts the address, so the
                    // dispatcher can take over. A load still in its delay keeps the interpreter
                    // going instead.
                    cpu->pc = n;
                    ++dirty_counters.native_handoffs;
                    ++dirty_counters.blocks_run;
                    add_insns(i);
                    last_exit_pc = n;
                    break;
                } else if (((nphys >> 12) != page || !page_forced) && !must_interpret(cpu, n)) {
                    // The page test spares the must_interpret call on each instruction. When only
                    // the slice range asked for interpretation, page_forced starts false, so
                    // straight-line code that need not be interpreted leaves after one step and
                    // interp_run_range calls again.
                    leave = true;
                }
                if (leave) {
                    cpu->pc = n;
                    if (!exc_poll_done_here(n))
                        poll_with(cpu, (stop_pc != 0 && n == stop_pc) ? POLL_STOP_PC : POLL_PAGE_EXIT, n);
                    // If the poll redirected the CPU or left a return pending, its cpu->pc stands
                    // and the exit is not marked as a continuation.
                    if (!dispatch_return_pending && (cpu->pc == 0 || ((cpu->pc ^ n) & 0x1FFFFFFFu) == 0)) {
                        cpu->pc = n;
                        last_exit_pc = n;
                    }
                    ++dirty_counters.blocks_run;
                    add_insns(i);
                    break;
                }
                cur = n;
                page = nphys >> 12;
                page_forced = true;
            }
            // Bounds a stint that never leaves interpreted code, such as a wait loop. It yields at
            // the current address and counts as continued if dispatched there again.
            if (i >= kGuardInsns) {
                dirty_last_abort.last_pc = cur;
                dirty_last_abort.last_insn = interp_fetch_word(cur);
                dirty_last_abort.reason = "instruction guard";
                ++dirty_counters.guard_yields;
                ++dirty_counters.blocks_run;
                cpu->pc = cur;
                add_insns(kGuardInsns);
                last_exit_pc = cur;
                if (interp_insns_run - dirty_last_poll_insns > 4095) {
                    // The pending load lands before the poll, so that interrupt code sees the
                    // register's new value.
                    interp_load_delay_apply(cpu->gpr);
                    dirty_last_poll_insns = interp_insns_run;
                    poll_with(cpu, POLL_GUARD, cur);
                    if (cpu->pc == 0) cpu->pc = cur;
                }
                break;
            }
        }
    }

stint_exit:
    // A load still in its delay must reach its register before code outside this stint reads it.
    // The paths that jump straight to common_end skip this.
    interp_load_delay_apply(cpu->gpr);

common_end:
    if (cpu->pc == 0) {
        ++dirty_counters.pczero_count;
        // Only the first case since the last reset is kept in detail; the counter covers the rest.
        if (!dirty_pczero.taken)
            dirty_pczero = {true, pc, cpu->gpr[31], exc_in_handler() ? 1u : 0u, async_rfe_resume_pc,
                            dirty_safe_resume_pc};
    }
    {
        const uint64_t gap = interp_insns_run - dirty_last_poll_insns;
        if (gap > dirty_counters.dirty_pump_max_gap_insns) dirty_counters.dirty_pump_max_gap_insns = gap;
        // Catches paths that ran long without polling: at 4096 instructions or more since the last
        // poll, one is made here.
        if (gap > 4095) {
            ++dirty_counters.dirty_pump_count;
            dirty_last_poll_insns = interp_insns_run;
            const uint32_t was = cpu->pc;
            poll_with(cpu, POLL_GAP, was);
            // A PC that was already 0 before the poll stays 0; otherwise 0 means resume where the
            // stint ended.
            if (cpu->pc == 0 && was != 0) {
                cpu->pc = was;
                ++dirty_counters.async_rfe_fire;
            }
        }
    }
    interp_active = saved_active;
    exec_phase = saved_phase;
    poll_reason = saved_reason;
    return true;
}

// ---- one routine entirely in the interpreter ----

bool interp_run_range(CpuState* cpu, uint32_t start, uint32_t end, uint64_t max_insns) {
    // Runs from start until pc equals end, sending calls out of the range through the dispatcher.
    // Both addresses must be word-aligned and in the same segment, with start not above end, and
    // no other range may be active. On failure interp_range_status gives the reason.
    const uint32_t ps = start & 0x1FFFFFFFu, pe = end & 0x1FFFFFFFu;
    auto refuse = [&]() {
        interp_range_status = {6, start, start, end, 0, 0, 0};
        return false;
    };
    if (!cpu || interp_range_hi > interp_range_lo || (start >> 29) != (end >> 29) || (start & 3) || (end & 3) ||
        ps > pe)
        return refuse();
    // An empty range succeeds without touching the CPU state.
    if (ps == pe) return true;
    // Must be set before the first dispatch_miss, which reads it to accept addresses in the range,
    // and is cleared after the loop however that ends.
    interp_set_slice_range(ps, pe);
    const uint64_t first = interp_insns_run;
    uint32_t reason = 0, ra = cpu->gpr[31];
    uint32_t pc = start;
    cpu->pc = start;
    while (pc != end) {
        ra = cpu->gpr[31];
        if (pc == 0) {
            reason = 1;
            break;
        }
        if (dispatch_return_pending) {
            reason = 3;
            break;
        }
        const uint32_t p = pc & 0x1FFFFFFFu;
        if (!interp_in_slice_range(p)) {
            // A call stores the address after its delay slot: a JAL at 0x80010020 gives ra
            // 0x80010028, so the call lies 8 bytes before ra.
            const uint32_t call_site = ra - 8;
            const uint32_t w = interp_fetch_word(call_site);
            // Primary opcode 3 is JAL; opcode 0 with function 9 is JALR. Leaving the range in any
            // other way, such as a plain jump, ends the run with reason 2.
            const bool is_call = (w >> 26) == 3 || ((w >> 26) == 0 && (w & 63) == 9);
            // ra may equal end, which is the case when the call and its delay slot are the last
            // two instructions of the range.
            const bool ra_ok = ra == end || interp_in_slice_range(ra & 0x1FFFFFFFu);
            if (interp_in_slice_range(call_site & 0x1FFFFFFFu) && is_call && ra_ok) {
                // Cleared first, so that after the callee either 0 or ra counts as a normal return
                // and any other address gives reason 7.
                cpu->pc = 0;
                bios_backend_dispatch_until(cpu, pc, ra);
                if (dispatch_return_pending) {
                    reason = 3;
                    break;
                }
                if (cpu->pc != 0 && cpu->pc != ra) {
                    reason = 7;
                    break;
                }
                pc = ra;
                cpu->pc = pc;
                continue;
            }
            reason = 2;
            break;
        }
        // Tested only between stints, so a run can exceed max_insns by the length of its last
        // stint.
        if (interp_insns_run - first > max_insns) {
            reason = 4;
            break;
        }
        if (!dispatch_miss(cpu, pc, end)) {
            reason = 5;
            break;
        }
        pc = cpu->pc;
    }
    interp_set_slice_range(0, 0);
    interp_load_delay_apply(cpu->gpr);
    if (reason == 0) return true;
    interp_range_status = {reason, pc, start, end, ra, 0, interp_insns_run - first};
    return false;
}

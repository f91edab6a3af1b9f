// Guest exceptions and interrupt entry. Translated code polls at every block
// boundary; a poll that finds an enabled, pending interrupt enters the guest's
// exception handler the way the R3000A would (CAUSE, EPC, the mode stack) and
// runs it nested on the host stack inside a jump frame; the guest's RFE and
// return end it. Also the guest fault reports and the unknown-dispatch
// fail-fast (fault_report.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"
#include "core/cpu/inline.h"
#include "core/time/idle_skip.h"
#include "core/time/irq.h"

inline constexpr uint32_t kExcSentinel = 0x80000048u;

// ---- polls -----------------------------------------------------------------
void exc_poll_at(CpuState* cpu, uint32_t next_pc);
void exc_poll_interrupts(CpuState* cpu);
void exc_poll_unless_done(CpuState* cpu, uint32_t pc);
// exc_poll_at for code that can give up the rest of its work: true when an
// interrupt was taken and its handler went on somewhere other than next_pc
// (a custom exit from the exception, a longjmp out of the handler, a return
// to another address); cpu->pc then holds where the guest goes on, and the
// caller must leave for it instead of running on at next_pc.
bool exc_poll_leaves(CpuState* cpu, uint32_t next_pc);
bool exc_poll_done_here(uint32_t pc);
bool exc_poll_classify(CpuState* cpu);

// The guest PC translated code goes on at while the runtime works at one of
// its block ends (the device events that fell due, the poll) or in a poll
// made with a known PC; 0 elsewhere: inside a body, which keeps its PC only
// at block ends, and in a handler taken from such a point until it returns.
// What the debug server reports as the PC of code running there.
extern uint32_t exc_code_pc;

// An interrupt taken where the code resumes at a GTE command runs the
// command first, as the console does (EPC still points at it). When the
// handler then steps over it, the PC of that command stays noted until the
// next poll: code that reaches the command before then asks exc_gte_ran,
// which answers true (and forgets the note) when the command already ran
// there, so it is not run twice. exc_gte_ran_pc is the note (0 none), for
// an inline test before the call.
extern uint32_t exc_gte_ran_pc;
bool exc_gte_ran(uint32_t pc);
// The poll of native code that runs the command at next_pc whatever happens
// (it cannot ask exc_gte_ran): an interrupt taken there runs the command
// after the handler, and only when the handler returns to it, so the count
// of runs comes out as the console's. Answers as exc_poll_leaves.
bool exc_poll_at_gte_after_handler(CpuState* cpu, uint32_t next_pc);

// ---- handler return ----------------------------------------------------------
void exc_note_rfe();
void exc_return_from_handler(CpuState* cpu);
void exc_handler_unwind();
[[noreturn]] void exc_abort_handler();
extern bool rfe_seen;                 // RFE executed since the last interrupt entry
// Sets or clears it, with its bit in the call path's armed word.
void exc_set_rfe_seen(bool on);
extern uint32_t async_rfe_resume_pc;  // where an interpreted stint resumes after RFE (0 none)

// ---- state -----------------------------------------------------------------------
bool exc_in_handler();
bool exc_irq_entry_active();
void exc_set_in_handler(bool on);
void exc_set_irq_entry_active(bool on);
void exc_set_hint_pc(uint32_t pc);
bool exc_safe_resume_check(uint32_t pc);
void exc_reset();
void exc_reset_soft();
// Polls are disabled while a render pass re-simulates a frame.
void exc_set_polling_disabled(bool off);
// Save states and rewind ask for the full poll (which holds the safe point)
// while they have work queued; the quiet inline poll would skip it.
void exc_want_safe_point(bool on);

// How the innermost handler resumes: 0 none, 1 RFE seen, 2 thread restored
// by a system call, 3 the sentinel was used.
uint32_t exc_resume_kind();
void exc_set_resume_kind(uint32_t kind);
int32_t exc_handler_nesting();
// Render passes put the count back after a pass that a jump left.
void exc_set_handler_nesting(int32_t depth);
uint64_t exc_irq_defer_until();
// The deferred thread switch (taken at the next poll).
bool exc_switch_pending();
uint32_t exc_switch_from_tcb();
uint32_t exc_switch_to_tcb();

// ---- read-only views -----------------------------------------------------------
struct ExcIrqStats {
    uint64_t polls, masked_polls, idle_polls, takes, takes_since_vblank, deliveries, vblank_deliveries,
        cdrom_deliveries, handler_entries, refused_polls, handler_exits, unwinds, return_pending_cleared;
    uint64_t handler_cycles_total, handler_count_total;
    uint64_t handler_cycles[12], handler_counts[12];
};

// The words the inline poll below reads; the full poll owns and updates them.
// The four flags share one word, so the inline poll tests them with one load.
struct ExcPollWords {
    uint8_t in_handler;
    bool switch_pending;
    bool polling_disabled;
    bool safe_point_wanted;   // a save, load or snapshot waits for the next block boundary
    // An enabled request is pending at the interrupt controller
    // (I_STAT & I_MASK != 0): kept by irq_refresh_live, which every writer of
    // I_STAT or I_MASK calls (irq_update_ip2 calls it).
    uint8_t irq_live;
    // Idle-loop detection may run at a poll (idle_skip_setting != 0): kept by
    // idle_skip_note_setting, which every writer of the setting calls.
    uint8_t idle_skip_live;
    // The clock takes cycles another way than the plain one (kClockWay*
    // bits, kept by the switches of those ways). With the bytes above these
    // eight bytes are the inline poll's whole test but for the software
    // interrupt bits of SR and CAUSE: one load.
    uint16_t clock_ways;
    uint64_t shared_masked_idle;
    // Polls settled inline as idle (exc_poll_idle) and not yet added to the
    // counters: each adds one to polls, idle_polls and shared_masked_idle,
    // folded in whenever the counters are read.
    uint64_t quiet_idle_polls;
};
static_assert(offsetof(ExcPollWords, safe_point_wanted) == 3 && offsetof(ExcPollWords, irq_live) == 4 &&
              offsetof(ExcPollWords, idle_skip_live) == 5 && offsetof(ExcPollWords, clock_ways) == 6);
extern ExcPollWords exc_poll_words;
enum : uint16_t {
    kClockWayConservative = 1u << 0,   // conservative accounting (sched_set_conservative)
    kClockWayReplay = 1u << 1,         // the access journal replays
};
inline void exc_poll_set_clock_way(uint16_t bit, bool on) {
    exc_poll_words.clock_ways =
        static_cast<uint16_t>(on ? (exc_poll_words.clock_ways | bit) : (exc_poll_words.clock_ways & ~bit));
}
inline void irq_refresh_live() { exc_poll_words.irq_live = (irq_ctl.i_stat & irq_ctl.i_mask) != 0; }
extern ExcIrqStats exc_poll_stats_words;

// The idle outcome of a poll as one test: no flag of the words above, no
// enabled request pending at the interrupt controller, no software
// interrupt, no idle-loop detection. The poll would only count itself as
// idle (the caller adds to quiet_idle_polls).
// The same condition recomputed from the registers it stands for.
inline bool exc_idle_recomputed(const CpuState* cpu, bool with_clock_ways) {
    const ExcPollWords& w = exc_poll_words;
    return !w.in_handler && !w.switch_pending && !w.polling_disabled && !w.safe_point_wanted &&
           (!with_clock_ways || w.clock_ways == 0) && (irq_ctl.i_stat & irq_ctl.i_mask) == 0 &&
           (cpu->cop0[COP0_SR] & cpu->cop0[COP0_CAUSE] & 0x300u) == 0 && idle_skip_setting == 0;
}
// Builds with KX_IDLE_WORD_CHECK compare the kept bytes with the registers
// at every inline poll and stop at the first disagreement.
#ifdef KX_IDLE_WORD_CHECK
#include <cstdio>
[[noreturn]] inline __attribute__((noinline, cold)) void exc_idle_word_stale(const CpuState* cpu,
                                                                             bool with_clock_ways) {
    const ExcPollWords& w = exc_poll_words;
    std::fprintf(stderr, "kestrelix: stale poll word at pc %08x (clock ways %d): irq_live %u for I_STAT %08x I_MASK %08x, "
                     "idle_skip_live %u for setting %d, flags %u %u %u %u, clock ways %u\n",
                     cpu->pc, int(with_clock_ways), unsigned(w.irq_live), irq_ctl.i_stat, irq_ctl.i_mask,
                     unsigned(w.idle_skip_live), idle_skip_setting, unsigned(w.in_handler), unsigned(w.switch_pending),
                     unsigned(w.polling_disabled), unsigned(w.safe_point_wanted), unsigned(w.clock_ways));
    __builtin_abort();
}
#endif
template <bool kWithClockWays>
KX_RT_INLINE bool exc_idle_over(const CpuState* cpu) {
    uint64_t words;
    __builtin_memcpy(&words, &exc_poll_words, sizeof words);
    if constexpr (!kWithClockWays) words <<= 16;   // the clock ways are the top two bytes
    const bool idle = (words | (cpu->cop0[COP0_SR] & cpu->cop0[COP0_CAUSE] & 0x300u)) == 0;
#ifdef KX_IDLE_WORD_CHECK
    if (idle != exc_idle_recomputed(cpu, kWithClockWays)) exc_idle_word_stale(cpu, kWithClockWays);
#endif
    return idle;
}
KX_RT_INLINE bool exc_poll_idle(const CpuState* cpu) { return exc_idle_over<false>(cpu); }

// The same at a block end of translated code, where the clock must also
// take its cycles the plain way (no clock way of exc_poll_words set).
KX_RT_INLINE bool exc_block_end_idle(const CpuState* cpu) {
    return exc_idle_over<true>(cpu);
}

// The common outcome of a poll, decided inline: nothing can be delivered and
// no idle-loop detection runs, so the poll only counts itself. Returns false
// when the full poll must run. The guest's cycles must be committed first.
// What such a poll comes to, without counting it: 0 the full poll must
// run, 1 quiet and uncounted (polling is off), 2 quiet with a request
// masked, 3 quiet and idle. Nothing the guest's plain instructions do (its
// registers and plain RAM) changes it, so a caller that runs only those
// between polls may ask once and count each poll with exc_poll_count_quiet.
enum ExcQuietPoll : uint32_t { kPollNotQuiet = 0, kPollQuietOff = 1, kPollQuietMasked = 2, kPollQuietIdle = 3 };
KX_RT_INLINE ExcQuietPoll exc_poll_quiet_kind(const CpuState* cpu) {
    const ExcPollWords& w = exc_poll_words;
    uint32_t flags;
    __builtin_memcpy(&flags, &w, sizeof flags);
    if (__builtin_expect(flags != 0, 0)) return w.polling_disabled ? kPollQuietOff : kPollNotQuiet;
    const uint32_t sr = cpu->cop0[COP0_SR];
    if ((irq_ctl.i_stat & irq_ctl.i_mask) != 0) {
        // IP2 waits: deliverable with IM2 and IEc, and a software request
        // (CAUSE.IP0/IP1 under SR.IM0/IM1) is let in by IEc whatever IM2 is.
        if ((sr & 0x401u) == 0x401u || ((sr & 1u) != 0 && (sr & cpu->cop0[COP0_CAUSE] & 0x300u) != 0))
            return kPollNotQuiet;
        return kPollQuietMasked;
    }
    if ((sr & cpu->cop0[COP0_CAUSE] & 0x300u) != 0 || idle_skip_setting != 0) return kPollNotQuiet;
    return kPollQuietIdle;
}
// Counts n quiet polls of one kind.
KX_RT_INLINE void exc_poll_count_quiet(ExcQuietPoll kind, uint64_t n) {
    if (kind < kPollQuietMasked) return;
    exc_poll_stats_words.polls += n;
    if (kind == kPollQuietMasked)
        exc_poll_stats_words.masked_polls += n;
    else
        exc_poll_stats_words.idle_polls += n;
    exc_poll_words.shared_masked_idle += n;
}
KX_RT_INLINE bool exc_poll_quiet(const CpuState* cpu) {
    const ExcQuietPoll kind = exc_poll_quiet_kind(cpu);
    exc_poll_count_quiet(kind, 1);
    return kind != kPollNotQuiet;
}

enum ExcPollClass : uint32_t {
    POLL_CLASS_SWITCH = 0,
    POLL_CLASS_DELIVERABLE = 1,
    POLL_CLASS_NOTHING = 2,
    POLL_CLASS_MASKED = 3,
    POLL_CLASS_DEFERRED = 4,
    POLL_CLASS_NESTED = 5,
};
struct IrqEntryRecord {
    uint64_t sequence, entry_cycle;
    uint32_t frame, i_stat, i_mask, sr, probe_word, cd_dma_pending, vblank_delivered, dma_depth, resume_hint,
        epc, unwinds, sp, poll_reason, exit_pc, exit_kind, restored, same_thread;
    uint32_t r2_exit, r3_exit, r31_exit, r2_saved, r3_saved, r31_saved;
    uint64_t exit_cycle;
};
inline constexpr uint32_t kIrqEntryRing = 4096;
const ExcIrqStats& exc_irq_stats();
uint64_t exc_poll_stats();
const uint64_t* exc_poll_class_counts();   // six counters, by ExcPollClass
uint32_t exc_last_pc();
uint32_t exc_compiled_pc();
uint64_t exc_last_irq_cycle();
uint64_t exc_irq_taken_count();
uint64_t exc_poll_count();
uint64_t exc_handler_entries();
uint32_t exc_pending_resume_pc();
uint32_t exc_resume_site();
uint16_t exc_gate_state();
const IrqEntryRecord* exc_irq_ring(uint64_t* count);
void exc_irq_ring_dump(const char* tag);
uint32_t exc_cycles_to_irq_event();

// The one header that translated guest code includes: the contract between
// the code generator (recompiler/) and the runtime. Generated bodies address
// the CPU record by field, call the runtime entry points named here, and use
// the small inline helpers below for the sequences every body repeats. Any
// layout the generator relies on is checked here, so a change to one side
// that the other does not follow fails to compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/cpu/poll_skip.h"
#include "core/mem/access_time.h"
#include "modules/bios_tty.h"
#include "modules/dispatch.h"
#include "modules/dispatch_call.h"
#include "modules/neighbours.h"

// Fields generated code names directly.
static_assert(offsetof(CpuState, gpr) == 0 && sizeof(CpuState::gpr) == 32 * 4);
static_assert(offsetof(CpuState, pc) == 128);
static_assert(offsetof(CpuState, hi) == 132 && offsetof(CpuState, lo) == 136);
static_assert(offsetof(CpuState, cop0) == 140 && sizeof(CpuState::cop0) == 32 * 4);
static_assert(offsetof(CpuState, write32) == 536 && offsetof(CpuState, write16) == 552 &&
              offsetof(CpuState, write8) == 568);
static_assert(offsetof(CpuState, pending_load_reg) == 627 &&
              offsetof(CpuState, pending_load_latency) == 628);
static_assert(COP0_SR == 12);
// The RAM read the generator adds to every load's cost (RAM_READ_WAIT).
static_assert(kRamReadWait == 4);
// The RAM write the generator adds to every store's cost (RAM_WRITE_WAIT).
static_assert(kRamWriteWait == 5);

// Body entry: publish which body runs. A body runs with the hold on
// single-instruction charges up, raised by whoever enters it (see
// dispatch_body_run in modules/dispatch_call.h): the dispatcher around the
// body, a call from another body by keeping the caller's.
KX_RT_INLINE void tc_body_enter(uint32_t canonical) { current_body = canonical; }

// Body exit: nothing to release; whoever raised the hold drops it (the
// outermost drop commits what was held).
KX_RT_INLINE void tc_body_exit() {}

// Block end, the long way: commit the block's cycles (running the events
// that fell due), then take pending interrupts with the PC the block
// continues at; the full poll runs only when the quiet test fails. True
// when a handler taken here went on somewhere other than next_pc: the body
// then leaves with cpu->pc as the handler left it. One out-of-line copy for
// all bodies.
inline __attribute__((noinline, cold)) bool tc_block_end_slow(CpuState* cpu, uint32_t next_pc) {
    exc_code_pc = next_pc;   // what the events see as the PC here
    rt_flush_pending_cycles();
    exc_code_pc = 0;
    if (__builtin_expect(exc_poll_quiet(cpu), 1)) return false;
    return exc_poll_leaves(cpu, next_pc);
}

// Block end: the common case decided with one test. The block's cycles
// leave the clock short of its deadline (so no device event falls due),
// the clock takes plain cycles, and nothing can be delivered or switched
// (exc_block_end_idle): the cycles are committed and the poll counts
// itself, exactly what the long way would do. tc_block_end_quick is that
// test (false leaves the block end to tc_block_end_slow).
// tc_block_end_commit is what a quiet block end does: the clock advances to
// `now` and the poll counts itself.
KX_RT_INLINE void tc_block_end_commit(uint64_t now) {
    GuestClock& c = guest_clock;
    c.pending = 0;
    c.pending_limit = 0;
    sched_cycle_counter = now;
    ++exc_poll_words.quiet_idle_polls;
}
KX_RT_INLINE bool tc_block_end_quick(const CpuState* cpu) {
    const GuestClock& c = guest_clock;
    const uint32_t p = c.pending;
    const uint64_t now = sched_cycle_counter + p;
    if (__builtin_expect(p != 0 && now < c.deadline && exc_block_end_idle(cpu), 1)) {
        tc_block_end_commit(now);
        return true;
    }
    return false;
}
// True when the body must leave (see tc_block_end_slow).
KX_RT_INLINE bool tc_block_end(CpuState* cpu, uint32_t next_pc) {
    return __builtin_expect(!tc_block_end_quick(cpu), 0) && tc_block_end_slow(cpu, next_pc);
}

// What a body that keeps its registers in locals knows of the clock and
// the interrupt state (its local `tcv`). None of it changes while the body
// runs on its own: the hold, the cycle scale, the deadline and the poll
// words move only inside calls out of the body (device accesses, fetch
// misses, the clock's events, calls into other bodies, exception entries),
// and SR and CAUSE also through the body's own MTC0 and RFE. The body takes
// its look where it starts and again after each of those (TC_LOOK), and its
// per-block tests read the view instead of the words it stands for:
//  - `held`: the hold is up and the clock takes plain cycles, so a block's
//    charge joins the held batch (the common case of rt_charge_held);
//  - `limit`: a block end is quiet when its cycles leave the clock below
//    it. It is learnt at the first quiet block end after a look (the
//    deadline, once the test of tc_block_end_quick has found that nothing
//    can be delivered or switched), so a look costs little where the body
//    calls out again before its next block end; 0 until then.
//  - `tracked`: the tracking table was set. It is set only by the calls
//    that switch tracking (none runs between two looks: the tracking
//    routines themselves run only while it is set), so while the view says
//    unset an instruction's tracking test is this flag alone; while it says
//    set, the table pointer is tested as well (a routine may end tracking).
// Quiet loops keep the clock in locals of their own and test the words
// themselves; the view is taken again on the way out of one.
struct TcView {
    uint64_t limit;
    bool held;
    bool tracked;
};
KX_RT_INLINE TcView tc_look() {
    const GuestClock& c = guest_clock;
    return {0, c.pending_hold > 0 && c.ratio == kRatioOne, pgxp_tc_hooks != nullptr};
}

// A block's charge, the common case: the cycles join the held batch (false:
// they go the long way, rt_charge_cycles). The sum's carry is the test that
// the batch does not wrap.
KX_RT_INLINE bool tc_charge_seen(const TcView& v, uint32_t n) {
    GuestClock& c = guest_clock;
    uint32_t s;
    if (__builtin_expect(v.held && !__builtin_add_overflow(c.pending, n, &s), 1)) {
        c.pending = s;
        return true;
    }
    return false;
}

// A block end, the common case, with the body's view: the block's cycles
// leave the clock below the limit, or (the first time after a look) the
// quick test holds, which sets the limit. Committed and counted as
// tc_block_end_quick does.
KX_RT_INLINE bool tc_block_end_seen(TcView& v, const CpuState* cpu) {
    const GuestClock& c = guest_clock;
    const uint32_t p = c.pending;
    const uint64_t now = sched_cycle_counter + p;
    const bool below = now < v.limit;
    if (__builtin_expect(p != 0 && (below || (now < c.deadline && exc_block_end_idle(cpu))), 1)) {
        if (!below) v.limit = c.deadline;
        tc_block_end_commit(now);
        return true;
    }
    return false;
}

// Bodies that keep the guest registers in locals split the helpers above and
// below into the test of their common case, which calls nothing, and the
// rest. A call that may change the registers or leave the body runs with
// them written back before and read again after it (TC_CALL; the body
// defines TC_SPILL and TC_FILL for the registers it keeps, and TC_STORE for
// the stores of TC_SPILL alone, which a quiet body's call of a leaf entry
// makes: see dispatch_quiet_leaf in modules/dispatch_call.h). A call that
// reaches only the clock (and the device events it runs) or a device through
// the bus never changes a guest register, but it may look at them (a GP0
// write attributes its packet by $a0, a frame record copies them, an exit
// request leaves the run from inside it), so they are written back before it
// and kept in their locals after it (TC_CALL_RO).
// Either kind of call is followed by a fresh look at the clock (TC_LOOK).
#define TC_CALL(...)      \
    do {                  \
        TC_SPILL;         \
        __VA_ARGS__;      \
        TC_FILL;          \
        TC_LOOK;          \
    } while (0)
#define TC_CALL_RO(...)   \
    do {                  \
        TC_SPILL;         \
        __VA_ARGS__;      \
        TC_LOOK;          \
    } while (0)
// A body with a view takes it again; a quiet body (see tc_quiet_left) has
// none and redefines TC_LOOK as nothing: the write-back before the call
// ended its quietness, and its next block end decides again.
#define TC_VIEW_LOOK (tcv = tc_look())
#define TC_LOOK TC_VIEW_LOOK
// The split sequences such a body repeats (they name its `cpu` and `tcv`).
#define TC_CHARGE(N)                                                       \
    do {                                                                   \
        if (__builtin_expect(!tc_charge_seen(tcv, N), 0)) TC_CALL_RO(rt_charge_cycles(N)); \
    } while (0)
#define TC_FETCH(PC)                                                       \
    do {                                                                   \
        if (__builtin_expect(tc_fetch_miss(PC), 0)) TC_CALL_RO(icache_fetch(cpu, PC)); \
    } while (0)
// The tracking table is set (its routines run), as the view tests it.
#define TC_TRACKED (tcv.tracked && pgxp_tc_hooks != 0)
// LEAVE runs (with the registers written back) when a handler taken at
// the block end went on elsewhere; a handler that returns may have changed
// them (k0, k1, or a thread switch), so they are read again.
#define TC_BLOCK_END(NEXT, LEAVE)                                          \
    do {                                                                   \
        if (__builtin_expect(!tc_block_end_seen(tcv, cpu), 0)) {                \
            TC_SPILL;                                                      \
            if (tc_block_end_slow(cpu, NEXT)) LEAVE;                       \
            TC_FILL;                                                       \
            TC_LOOK;                                                       \
        }                                                                  \
    } while (0)
// The way out of a body for an address error at an access: A the address,
// PC the instruction's (bit 0 set in a delay slot), REST the cycles of its
// block after it (and of its own), given back before the exception entry.
#define TC_ADDR_FAULT(A, PC, REST)                                         \
    do {                                                                   \
        TC_SPILL;                                                          \
        if (REST) (void)rt_hold(REST);                                     \
        exc_address_error_load(cpu, A, PC);                                \
        goto tc_exit;                                                      \
    } while (0)
// A call of the precise-vertex tracking routine K, made while the test T
// (the body's, see TC_TRACKED) finds the tracking live.
#define TC_HOOK(T, K, ...)                                                 \
    do {                                                                   \
        if (__builtin_expect(T, 0)) pgxp_tc_hooks->K(cpu, __VA_ARGS__);    \
    } while (0)
#define TC_WRITE(W, A, V, REST)                                            \
    do {                                                                   \
        if (__builtin_expect(!rt_store_ram<W>(cpu, A, V), 0)) TC_CALL_RO(rt_write_slow(cpu, A, V, W, REST)); \
    } while (0)
// DST = the W-byte read at A; SLOW is the runtime's read (rt_read32 ...).
#define TC_READ(W, DST, A, SLOW)                                           \
    do {                                                                   \
        if (__builtin_expect(rt_ram_fast_ok(A, W - 1), 1))                 \
            DST = rt_ram_load<W>(A);                                       \
        else                                                               \
            TC_CALL_RO(DST = SLOW);                                        \
    } while (0)

// Where a body that has just entered user mode goes on, in the interpreter:
// the instruction at pc (the body's own PC form, KSEG0 for RAM code) in the
// segment the dispatcher last entered guest code at, since user-mode code
// runs from its KUSEG alias.
KX_RT_INLINE uint32_t tc_user_resume(uint32_t pc) {
    return (current_guest_function & 0xE0000000u) | (pc & 0x1FFFFFFFu);
}

// Quiet loops. Between two calls out of a loop nothing but the loop itself
// runs on the guest's thread, so the clock's deadline, the interrupt
// controller, the poll words, the watch words and the tracking table keep
// the values they had at the last call; only the loop's own registers, RAM
// and cycles move. A loop without coprocessor instructions (which could
// change SR or CAUSE, or read the clock inline) therefore decides once, on
// the way in and after each deadline, whether its block ends are quiet
// (any other call inside the loop ends that until the next deadline), and
// then keeps its cycles in locals: `left` is the distance to the deadline
// (0: not quiet, every helper takes the long way), `p` the cycles charged by
// the block in progress, `n` the quiet block ends (high half) and the fast
// RAM stores (low half, see TC_QWRITE) not yet counted. Both halves stay
// below 2^32: each block end and each store takes at least a cycle of `left`,
// and a loop that is not quiet publishes its stores at every block end.
// The instruction cache is the same: its tags change only through the
// loop's own fetch misses (each a call out), calls out, and stores with the
// cache isolated (which keep the loop from being quiet). A quiet loop whose
// checked fetches all hit at one moment (`hot`, tested at its head one pass
// after it turned quiet; the model off counts as all hitting) therefore
// keeps hitting until the next call out, and skips its fetch checks until
// then: a hit charges nothing, so the cycles are the same. A loop that does
// not fit the cache cannot have all its fetches hit at once, and one entered
// cold takes its misses the long way and turns hot after the next deadline.
// TC_QPUBLISH hands them to the clock before anything can look (in the
// write-back around every call and on the way out of the loop), so every
// call and every exit sees exactly the counters the block-by-block way would
// have left.
// Out of line: they run on the way into a loop, at the deadline and around
// calls, not per block. `pcs` are the n PCs whose fetch the loop checks.
inline __attribute__((noinline)) uint32_t tc_quiet_room(const CpuState* cpu) {
    const GuestClock& c = guest_clock;
    const uint64_t now = sched_cycle_counter;
    if (c.pending == 0 && c.pending_hold > 0 && c.ratio == kRatioOne && pgxp_tc_hooks == nullptr &&
        now < c.deadline && c.deadline - now <= 0xFFFFFFFFu && bus_watch_quiet() &&
        (bus_watch.owners & kBusWatchLoads) == 0 && (cpu->cop0[COP0_SR] & 0x10000u) == 0 && exc_block_end_idle(cpu))
        return static_cast<uint32_t>(c.deadline - now);
    return 0;
}
inline __attribute__((noinline)) bool tc_quiet_hot(const uint32_t* pcs, uint32_t n) {
    if (!icache_on) return true;
    for (uint32_t i = 0; i < n; ++i)
        if (icache_tags[(pcs[i] & 0xFFC) >> 2] != pcs[i]) return false;
    return true;
}
// The quiet counts `n` holds: block ends in the high half, stores in the low.
constexpr uint64_t kQuietBlockEnd = uint64_t{1} << 32;
// Counts with at least one block end among them: each quiet block end
// committed its block, so the counter stands where the distance left says,
// as after the last of them.
KX_RT_INLINE void tc_quiet_commit_ends(uint32_t left, uint64_t counts) {
    bus_ram_fast_stores += static_cast<uint32_t>(counts);
    sched_cycle_counter = guest_clock.deadline - left;
    guest_clock.pending_limit = 0;
    exc_poll_words.quiet_idle_polls += counts >> 32;
}
inline __attribute__((noinline)) void tc_quiet_commit(uint32_t left, uint32_t p, uint64_t counts) {
    if ((counts >> 32) != 0)
        tc_quiet_commit_ends(left, counts);
    else
        bus_ram_fast_stores += static_cast<uint32_t>(counts);
    guest_clock.pending += p;
}
#define TC_QPUBLISH                                                        \
    do {                                                                   \
        if (tq_left != 0) {                                                \
            tc_quiet_commit(tq_left, tq_p, tq_n);                          \
            tq_left = tq_p = 0;                                            \
            tq_n = 0;                                                      \
            tq_hot = 0;                                                    \
        } else if (tq_n != 0) {                                            \
            bus_ram_fast_stores += tq_n;                                   \
            tq_n = 0;                                                      \
        }                                                                  \
    } while (0)
// Turning quiet; PCS and N are the loop's table (N = 0: uncached code,
// whose fetches never hit). `hot` is 1 while the fetches all hit, 0 while
// they are checked, and counts down from 3 to the test, made where the
// loop comes back to its head: after one pass, so a loop entered for a
// moment (a call returning into it) does not pay for it. The model off,
// there is nothing to test. `tq_co` is set by a call out of the loop (its
// write-back) and cleared by each decision.
#define TC_QROOM(PCS, N)                                                   \
    do {                                                                   \
        tq_left = tc_quiet_room(cpu);                                      \
        tq_hot = (N) == 0 || tq_left == 0 ? 0u : icache_on ? 3u : 1u;      \
        tq_co = 0;                                                         \
    } while (0)
// A block's own hot state. A block with a hot copy keeps the generation
// of the cache's tags (icache_epoch) at which its usual copy's checked
// fetches (its PCS table) were last all found hitting: while that is still
// the generation they all still hit, and the block runs its hot copy, which
// checks none of them, with the cycles the checks would have found (a hit
// charges nothing). Otherwise its lines are looked at (tc_hot_lines) once
// per generation: after a miss fills them, the next entry finds them and
// the block turns hot. The model off, every check finds nothing to do
// (`tq_hot` 1 while quiet). TC_QHOT is the test where the usual copy
// starts (the hot copy also needs the quiet decision), TC_QHOT_NEXT where
// a hot copy goes on to the next block's (still quiet).
inline __attribute__((noinline)) bool tc_hot_lines(uint64_t& seen, const uint32_t* pcs, uint32_t n) {
    if (!icache_on) return true;
    for (uint32_t i = 0; i < n; ++i)
        if (icache_tags[(pcs[i] & 0xFFC) >> 2] != pcs[i]) return false;
    seen = icache_epoch;
    return true;
}
#define TC_QHOT(SEEN, PCS)                                                 \
    (tq_hot == 1 ||                                                        \
     (tq_left != 0 && ((SEEN) == icache_epoch || tc_hot_lines(SEEN, PCS, sizeof(PCS) / sizeof((PCS)[0])))))
#define TC_QHOT_NEXT(SEEN) (tq_hot == 1 || (SEEN) == icache_epoch)
// The same in the ordinary blocks of a quiet body, whose `tq_hot` is 1 only
// while the model is off (in a quiet loop it is 1 while the loop's fetches
// all hit): with the model on, as a session runs it, the generation's test
// decides, so it comes first. The same outcome either way.
#define TC_QBODY_HOT(SEEN, PCS)                                            \
    ((tq_left != 0 && (SEEN) == icache_epoch) || tq_hot == 1 ||            \
     (tq_left != 0 && tc_hot_lines(SEEN, PCS, sizeof(PCS) / sizeof((PCS)[0]))))
#define TC_QBODY_HOT_NEXT(SEEN) ((SEEN) == icache_epoch || tq_hot == 1)
// The charge and the block end of a quiet loop (TC_CHARGE and TC_BLOCK_END
// when `tq_left` is 0). A block end is quiet when the block charged its N
// cycles here and they leave the clock short of the deadline: `left` is set
// only where blocks start and cleared by every call out, so a block end
// that finds it set follows its block's own quiet charge (p == N; a block
// that charges nothing passes N = 0, never quiet).
#define TC_QCHARGE(N)                                                      \
    do {                                                                   \
        if (__builtin_expect(tq_left != 0, 1))                             \
            tq_p = (N);                                                    \
        else if (__builtin_expect(!rt_charge_held(N), 0))                  \
            TC_CALL_RO(rt_charge_cycles(N));                               \
    } while (0)
// At a deadline the loop decides again, unless it called out since its
// last decision: a loop that calls out every round (a poll of a device
// port) would lose the decision at its next call before a single quiet
// block end, and pays for none; it decides at the next deadline it meets
// without a call out in between. Quiet or not, its blocks run alike.
#define TC_QBLOCK_END(N, NEXT, LEAVE, PCS, NPCS)                           \
    do {                                                                   \
        if (__builtin_expect((N) != 0 && (N) < tq_left, 1)) {              \
            tq_left -= (N);                                                \
            tq_p = 0;                                                      \
            tq_n += kQuietBlockEnd;                                        \
        } else {                                                           \
            TC_QPUBLISH;                                                   \
            if (__builtin_expect(!tc_block_end_quick(cpu), 0)) {           \
                const uint32_t tq_called = tq_co;                          \
                TC_SPILL;                                                  \
                if (tc_block_end_slow(cpu, NEXT)) LEAVE;                   \
                TC_FILL;                                                   \
                TC_LOOK;                                                   \
                if (tq_called == 0)                                        \
                    TC_QROOM(PCS, NPCS);                                   \
                else                                                       \
                    tq_co = 0;                                             \
            }                                                              \
        }                                                                  \
    } while (0)
// A quiet loop's fetch checks: none while its fetches all hit; at a block
// start behind the same test as the charge.
#define TC_QFETCH(PC)                                                      \
    do {                                                                   \
        if (__builtin_expect(tq_hot != 1 && tc_fetch_miss(PC), 0)) TC_CALL_RO(icache_fetch(cpu, PC)); \
    } while (0)
#define TC_QSTART(N, PC)                                                   \
    do {                                                                   \
        if (__builtin_expect(tq_hot == 1, 1)) {                            \
            tq_p = (N);                                                    \
        } else {                                                           \
            TC_QCHARGE(N);                                                 \
            TC_FETCH(PC);                                                  \
        }                                                                  \
    } while (0)
// The same at a loop head, which counts down to the test.
#define TC_QHEAD(N, PC, PCS, NPCS)                                         \
    do {                                                                   \
        if (__builtin_expect(tq_hot == 1, 1)) {                            \
            tq_p = (N);                                                    \
        } else {                                                           \
            if (tq_hot > 1 && --tq_hot == 1 && !tc_quiet_hot(PCS, NPCS)) tq_hot = 0; \
            if (tq_hot == 1) {                                             \
                tq_p = (N);                                                \
            } else {                                                       \
                TC_QCHARGE(N);                                             \
                TC_FETCH(PC);                                              \
            }                                                              \
        }                                                                  \
    } while (0)
// The tracking table, as a quiet loop tests it (quiet means it is unset).
#define TC_QTRACKED (tq_left == 0 && pgxp_tc_hooks != 0)
// The RAM fast path of a quiet loop's loads: quiet means nothing watches loads.
#define TC_QREAD(W, DST, A, SLOW)                                          \
    do {                                                                   \
        if (__builtin_expect((tq_left != 0 || (bus_watch.owners & kBusWatchLoads) == 0) && rt_ram_addr_ok(A, W - 1), 1)) \
            DST = rt_ram_load<W>(A);                                       \
        else                                                               \
            TC_CALL_RO(DST = SLOW);                                        \
    } while (0)

// Stores of a quiet loop: quiet means nothing watches stores and the cache
// is not isolated, which leaves the page test of rt_store_ram. A store made
// here is counted in the low half of `n`, which TC_QPUBLISH adds to
// bus_ram_fast_stores before anything can read the counters (quiet or not:
// a block end that is not quiet publishes before its long way).
#define TC_QWRITE(W, A, V, REST)                                           \
    do {                                                                   \
        if (__builtin_expect((tq_left != 0 || rt_store_unwatched(cpu)) && tc_store_ram_quiet<W>(A, V), 1)) \
            ++tq_n;                                                        \
        else                                                               \
            TC_CALL_RO(rt_write_slow(cpu, A, V, W, REST));                 \
    } while (0)

// Stores of an ordinary block of a quiet body off the frame window: while
// the body is quiet nothing watches stores and the cache is not isolated
// (see tc_quiet_left), which leaves the page test, as in a loop. A store
// made here is counted with the window's (`fw_n`), which every write-back
// and the way out of the body add to bus_ram_fast_stores before anything
// can read it: a run of stores is then no chain of increments of a global
// that the stores into guest RAM might alias.
#define TC_QBWRITE(W, A, V, REST)                                          \
    do {                                                                   \
        if (__builtin_expect((tq_left != 0 || rt_store_unwatched(cpu)) && tc_store_ram_quiet<W>(A, V), 1)) \
            ++fw_n;                                                        \
        else                                                               \
            TC_CALL_RO(rt_write_slow(cpu, A, V, W, REST));                 \
    } while (0)

// The store itself, uncounted (the caller counts it).
template <unsigned W>
KX_RT_INLINE bool tc_store_ram_quiet(uint32_t a, uint32_t v) {
    const uintptr_t e = bus_pages.store[a >> 12];
    if (__builtin_expect(e == 0, 0)) return false;
    rt_put_host<W>(rt_page_host(e, a), v);
    return true;
}

// Quiet bodies. The quiet discipline of the loops above also holds for a
// body's ordinary blocks: between two calls out of a body nothing but the
// body runs on the guest's thread, so a body without coprocessor
// instructions (which could change SR or CAUSE, or read the clock inline)
// decides where it starts and after each call out whether its block ends
// are quiet, and then charges and ends its blocks against `tq_left`, the
// distance from the committed counter to the deadline. An ordinary quiet
// block end commits its cycles and counts its poll as tc_block_end_commit
// does (with the pending cycles that the quiet charge never added), but
// only in locals: its cycles come off `tq_left` and its poll is counted in
// `tq_b`, and TC_QDROP commits them in the write-back before every call
// out, with the charge of the block in progress (`tq_p`); a loop entered
// from the body's code takes them first (TC_QBODY_PUBLISH). The counter
// then stands where the distance left says: while a body is quiet, the
// committed counter and the cycles of its uncommitted block ends add up to
// the deadline less `tq_left` (a decision is the distance itself, a
// decision handed over was made so by the neighbour's write-back, and each
// quiet block end moves both sides alike), so the commit needs no count of
// the cycles. Nothing else reads those words while the body runs on its
// own, and a chain of read-modify-writes of them at every block end was
// what the body's time waited for. The decision asks for
// everything tc_quiet_room asks for and for no stale batch limit (a quiet
// block end leaves the clock as a committed one: pending and its limit 0),
// so a quiet loop entered from a quiet body is quiet too; and `tq_hot` is
// 1 while the cache model is off (every fetch check then finds nothing to
// do), else 0 until a loop finds its fetches all hit.
KX_RT_INLINE uint32_t tc_quiet_left(const CpuState* cpu) {
    const GuestClock& c = guest_clock;
    uint64_t batch, watch;
    __builtin_memcpy(&batch, &c.pending, sizeof batch);   // pending and pending_limit
    __builtin_memcpy(&watch, &bus_watch, sizeof watch);
    const uint64_t now = sched_cycle_counter;
    if (__builtin_expect((batch | watch | reinterpret_cast<uintptr_t>(pgxp_tc_hooks) |
                          (cpu->cop0[COP0_SR] & 0x10000u)) == 0 &&
                             c.pending_hold > 0 && c.ratio == kRatioOne && now < c.deadline && exc_block_end_idle(cpu),
                         1)) {
        // The distance itself, never a bound below it: the commits count
        // the counter back from the deadline (no deadline lies that far
        // ahead, see kMaxDeadlineAhead; one that did would go the long way).
        const uint64_t d = c.deadline - now;
        return d <= 0xFFFFFFFFu ? static_cast<uint32_t>(d) : 0u;
    }
    return 0;
}
static_assert(offsetof(GuestClock, pending_limit) == offsetof(GuestClock, pending) + 4);
#define TC_QDECIDE                                                         \
    do {                                                                   \
        tq_left = tc_quiet_left(cpu);                                      \
        tq_hot = tq_left != 0 && !icache_on ? 1u : 0u;                     \
    } while (0)
// A decision handed over by a neighbouring body (see dispatch_known_call):
// the caller's as this body is entered, the callee's as its call returns.
// Handed over between two block ends, with only the plain call path run
// in between, it is the one this body would make there: the distance from
// the counter the neighbour committed to the deadline. 0: none was handed,
// and the body decides.
#define TC_QTAKE(L)                                                        \
    do {                                                                   \
        if ((L) != 0) {                                                    \
            tq_left = (L);                                                 \
            tq_hot = icache_on ? 0u : 1u;                                  \
        } else {                                                           \
            TC_QDECIDE;                                                    \
        }                                                                  \
    } while (0)
// The way from a quiet body's ordinary code into one of its loops, which
// goes on with the body's decision when it is quiet (PCS and N as for
// TC_QROOM; the loop's fetches are then tested as when it turns quiet).
#define TC_QINHERIT(PCS, N)                                                \
    do {                                                                   \
        if (tq_left == 0)                                                  \
            TC_QROOM(PCS, N);                                              \
        else if (tq_hot == 0 && (N) != 0)                                  \
            tq_hot = 3u;                                                   \
        tq_co = 0;                                                         \
    } while (0)
// And out of it: the loop's counts are published and the body stays quiet
// (the counter then stands where the distance left says; a loop is left
// where a block ends, so a quiet one has counted that end and the batch
// limit is 0): the commit inline, since loops are left about as often as
// they are entered. A loop left otherwise is published as when a call is
// made.
#define TC_QSETTLE                                                         \
    do {                                                                   \
        if (tq_left != 0 && tq_n >= kQuietBlockEnd && tq_p == 0) {         \
            tc_quiet_commit_ends(tq_left, tq_n);                           \
            tq_n = 0;                                                      \
            tq_hot = icache_on ? 0u : 1u;                                  \
        } else {                                                           \
            TC_QPUBLISH;                                                   \
        }                                                                  \
    } while (0)
// HI/LO timing in a quiet loop or body. A multiply or divide records when
// its result is ready (cpu_muldiv_issue) and MFHI/MFLO wait for it
// (cpu_hilo_interlock), both at the instruction's own time: the block's
// start plus its cycles up to and with the instruction (`p - rest`, p the
// block's quiet charge). While the body is quiet its block start is the
// deadline less `left` (see tc_quiet_left), so that time is known without
// committing anything, and where it (with the stall) stays short of the
// deadline, the call would have run no event and changed nothing but the
// counter it commits, which the body's quiet block ends commit just the
// same: the issue and the interlock are made here, the counter and the
// distance moved by a stall alike, and the body stays quiet. False (with
// nothing changed) where the call must take them: not quiet, or at or past
// the deadline.
KX_RT_INLINE bool tc_quiet_muldiv_issue(CpuState* cpu, uint32_t left, uint32_t p, uint32_t rest, uint32_t latency) {
    const uint32_t at = p - rest;
    if (__builtin_expect(left == 0 || at >= left || guest_clock.pending != 0, 0)) return false;
    cpu->hilo_ready_cycle = guest_clock.deadline - left + at + latency;
    return true;
}
KX_RT_INLINE bool tc_quiet_hilo_interlock(CpuState* cpu, uint32_t& left, uint32_t p, uint32_t rest) {
    const uint32_t at = p - rest;
    if (__builtin_expect(left == 0 || at >= left || guest_clock.pending != 0, 0)) return false;
    const uint64_t now = guest_clock.deadline - left + at;
    const uint64_t ready = cpu->hilo_ready_cycle;
    if (ready <= now) return true;
    if (ready == now + 1) {
        cpu->hilo_ready_cycle = ready - 1;
        return true;
    }
    const uint64_t stall = ready - now;
    if (stall >= left - at) return false;
    uint8_t& cd = cpu->load_countdown[cpu->overlap_reg & 31];
    cd = stall >= cd ? 0 : static_cast<uint8_t>(cd - stall);
    sched_cycle_counter += stall;
    left -= static_cast<uint32_t>(stall);
    return true;
}
// The quiet block ends not yet committed (see tc_quiet_left): `ends` of
// them, the last of which left `left` (never 0 after a quiet block end) to
// the deadline.
KX_RT_INLINE void tc_quiet_body_commit(uint32_t left, uint32_t ends) {
    if (ends != 0) {
        sched_cycle_counter = guest_clock.deadline - left;
        exc_poll_words.quiet_idle_polls += ends;
    }
}
#define TC_QBODY_PUBLISH                                                   \
    do {                                                                   \
        tc_quiet_body_commit(tq_left, tq_b);                               \
        tq_b = 0;                                                          \
    } while (0)
// The write-back's hand-over: the block ends are committed, and the block
// in progress charged its cycles quietly; they join the pending batch,
// where the call out looks for them, and the body is no longer quiet (the
// next block end that goes the long way decides again).
#define TC_QDROP                                                           \
    do {                                                                   \
        TC_QBODY_PUBLISH;                                                  \
        guest_clock.pending += tq_p;                                       \
        tq_p = 0;                                                          \
        tq_left = 0;                                                       \
        tq_hot = 0;                                                        \
    } while (0)
// An ordinary block end of a quiet body: quiet when the block charged its
// N cycles quietly (p == N, as in TC_QBLOCK_END) and they leave the counter
// short of the deadline. The long way is tc_block_end's, then the decision.
#define TC_QBODY_END(N, NEXT, LEAVE)                                       \
    do {                                                                   \
        if (__builtin_expect((N) != 0 && (N) < tq_left, 1)) {              \
            tq_left -= (N);                                                \
            tq_p = 0;                                                      \
            ++tq_b;                                                        \
        } else {                                                           \
            TC_QDROP;                                                      \
            if (__builtin_expect(!tc_block_end_quick(cpu), 0)) {           \
                TC_SPILL;                                                  \
                if (tc_block_end_slow(cpu, NEXT)) LEAVE;                   \
                TC_FILL;                                                   \
            }                                                              \
            TC_QDECIDE;                                                    \
        }                                                                  \
    } while (0)

// The end of a leaf body's quick way through (the generator's quick
// second entry): its one block ran with the decision handed over, which
// left room for its N cycles, and its fetches all hit, so the block end is
// quiet and the body returns to pc as its usual way would, with the body
// published as entered and the distance left handed back. A leaf's entry
// (LeafFn), whose caller's return overwrites the body and pc words at once,
// ends with the block end alone (tc_leaf_leave): `left - n` is never 0
// (n < left), which tells the caller the block ran.
KX_RT_INLINE uint32_t tc_leaf_leave(uint32_t n, uint32_t left) {
    sched_cycle_counter += n;
    ++exc_poll_words.quiet_idle_polls;
    return left - n;
}
KX_RT_INLINE uint32_t tc_quick_leave(CpuState* cpu, uint32_t canonical, uint32_t n, uint32_t left, uint32_t pc) {
    current_body = canonical;
    cpu->pc = pc;
    return tc_leaf_leave(n, left);
}

// The frame window. Most of a body's loads and stores address its stack
// frame through sp at a few fixed offsets (the registers a function saves
// and restores, its locals), all in one small range the generator knows.
// While sp keeps one value, every such access lands in RAM the same way
// when that whole range lies in one RAM page whose loads and stores both
// take the fast path, sp is word-aligned (the generator sends accesses at
// offsets not aligned to their width the long way), nothing watches loads
// or stores, the cache is not isolated and nothing tracks accesses. All of
// that changes only through calls out of the body or a write of SR (which
// the body follows by shutting the window), so it is tested once, at the
// first access at a new sp, and each access then is the plain host access:
// the same RAM, cycles and counts as the fast path, without its tests.
// The body's locals: `fw_` the host address of guest sp, `fw_sp` the sp it
// is open at, or that sp with kFrameFailed when the test failed there (it is
// not made again at that sp), or kFrameShut, `fw_n` the stores made through
// it not yet added to bus_ram_fast_stores. Every write-back (TC_SPILL,
// before every call out) and the way out of the body publish the count, and
// the write-back shuts the window: nothing can read the counters in between.
constexpr uint64_t kFrameShut = ~uint64_t{0};
constexpr uint64_t kFrameFailed = uint64_t{1} << 32;
// Nothing watches loads or stores (the write buffer's bit is one of the
// loads'), the cache is not isolated and nothing tracks accesses.
KX_RT_INLINE bool tc_frame_unwatched(const CpuState* cpu) {
    uint64_t watch;
    __builtin_memcpy(&watch, &bus_watch, sizeof watch);
    return (watch | reinterpret_cast<uintptr_t>(pgxp_tc_hooks) | (cpu->cop0[COP0_SR] & 0x10000u)) == 0;
}
static_assert((kBusWatchWriteBuffer & kBusWatchLoads) != 0);
// The host address of guest address sp when the addresses sp+lo to sp+hi
// meet the conditions above, else 0; `quiet` when the caller knows those
// words to be clear. Inline: it is made where the body starts and after
// each call out, where a call to it cost more than the test. The range lies
// in one page when its first byte is far enough from the page's end (hi and
// lo are constants, so that is one compare).
KX_RT_INLINE uintptr_t tc_frame_open(const CpuState* cpu, uint32_t sp, int32_t lo, int32_t hi, bool quiet) {
    const uint32_t a = sp + static_cast<uint32_t>(lo), span = static_cast<uint32_t>(hi - lo);
    if ((sp & 3u) != 0 || span > 0xFFFu || (a & 0xFFFu) > 0xFFFu - span) return 0;
    const uintptr_t e = bus_pages.store[a >> 12];
    return e != 0 && bus_pages.load[a >> 12] == e && (quiet || tc_frame_unwatched(cpu)) ? e - 1 + sp : 0;
}
KX_RT_INLINE bool tc_frame_try(const CpuState* cpu, uint32_t sp, int32_t lo, int32_t hi, bool quiet, uintptr_t& host,
                               uint64_t& state) {
    host = tc_frame_open(cpu, sp, lo, hi, quiet);
    state = host != 0 ? sp : sp | kFrameFailed;
    return host != 0;
}
// A quiet body's decision (tq_left != 0, see tc_quiet_left) holds only
// while nothing watches, the cache is not isolated and nothing tracks: such
// a body defines TC_FRAME_QUIET as it, and its window leaves those words
// alone while it holds.
#define TC_FRAME_QUIET false
// The window is open at SP (opened here when it was not tested at SP yet);
// LO and HI are the first and last byte offsets of the body's accesses.
#define TC_FRAME_OK(SP, LO, HI)                                            \
    (__builtin_expect((SP) == fw_sp, 1) ||                                 \
     ((SP) + kFrameFailed != fw_sp && tc_frame_try(cpu, (SP), (LO), (HI), TC_FRAME_QUIET, fw_, fw_sp)))
// The W-byte load and store at sp + OFF through the open window.
#define TC_FRAME_GET(W, OFF) rt_get_host<W>(reinterpret_cast<const uint8_t*>(fw_ + (OFF)))
#define TC_FRAME_PUT(W, OFF, V)                                            \
    do {                                                                   \
        TC_FRAME_STORE(W, OFF, V);                                         \
        ++fw_n;                                                            \
    } while (0)
// The store alone, for a hot copy, which counts its stores where it ends.
#define TC_FRAME_STORE(W, OFF, V) rt_put_host<W>(reinterpret_cast<uint8_t*>(fw_ + (OFF)), (V))
#define TC_FRAME_PUBLISH                                                   \
    do {                                                                   \
        bus_ram_fast_stores += fw_n;                                       \
        fw_n = 0;                                                          \
    } while (0)
#define TC_FRAME_SHUT                                                      \
    do {                                                                   \
        fw_sp = kFrameShut;                                                \
    } while (0)

// Wait loops in translated code (the interpreter's kind: a RAM word an
// interrupt handler sets, a branch to itself; the device registers' polls
// are core/cpu/poll_skip.h's). Both go by the quiet discipline above:
// between two calls out nothing but the loop runs, so a round that stores
// nothing and leaves every register it writes as it found them, read only
// RAM that nothing else changes before the clock's deadline, and every
// round after it runs the same instructions in the same cycles with the
// same block ends. The clock then moves over whole rounds at once, with
// the counts those rounds would have moved (their quiet block ends); the
// round that reaches the deadline runs the usual way. Stepping over them
// follows poll_skip_enabled, as the interpreter's does.
//
// A quiet loop of one block whose hot copy goes round to itself and
// stores nothing keeps a countdown (`tq_wd`, a local) of the rounds to its
// next look, and its record (`tq_w`, looked at only then): the look
// compares the registers the block writes with those it recorded one
// round earlier in the same quiet stretch. The committed counter tells
// the stretch (it stands still while the loop is quiet, and a hand-over of
// the loop's block ends moves it on), the distance left that one round
// ran. A loop that works looks again later each time (up to 4096 rounds),
// so it pays next to nothing.
struct TcWait {
    uint64_t clock;      // the committed counter at the record
    uint32_t id;         // the loop's block (0: none)
    uint32_t left;       // the distance to the deadline at the record
    uint32_t backoff;    // the rounds to the next look after a round that worked
    uint32_t regs[4];    // the registers the block writes, at the record
};
constexpr uint32_t kTcWaitRegs = 4;
// The look, at the end of a round of the loop at `id` costing `cost`
// cycles, `left` the distance after it, `regs` its n written registers:
// the rounds to move over (low half) and the countdown to the next look
// (high half).
inline __attribute__((noinline)) uint64_t tc_wait_look(TcWait& w, uint32_t id, uint32_t cost, uint32_t left,
                                                       const uint32_t* regs, uint32_t n) {
    if (!poll_skip_enabled) return uint64_t{0xFFFFFFFFu} << 32;
    const uint64_t now = sched_cycle_counter;
    const bool round = w.id == id && w.clock == now && w.left == left + cost;
    if (round && std::memcmp(w.regs, regs, n * 4) == 0) {
        // Every round before the one whose block end reaches the deadline.
        const uint32_t rounds = (left - 1) / cost;
        w.id = 0;
        w.backoff = 1;
        poll_skip_count(rounds, static_cast<uint64_t>(rounds) * cost);
        return (uint64_t{1} << 32) | rounds;
    }
    w.id = id;
    w.clock = now;
    w.left = left;
    std::memcpy(w.regs, regs, n * 4);
    uint32_t down = 1;
    if (round) {
        down = w.backoff;
        if (w.backoff < 4096) w.backoff *= 2;
    }
    return uint64_t{down} << 32;
}
// A block that only branches to itself (its other instructions change
// nothing) in code that is not a quiet loop: at its start, with no cycles
// pending, the rounds whose block ends stay short of the deadline are
// moved over, as their quick block ends would have committed them (the
// charge joins the held batch, the fetch at `pc` hits, the block end
// commits and counts its poll).
inline __attribute__((noinline)) void tc_wait_self_step(const CpuState* cpu, uint32_t cost, uint32_t pc) {
    GuestClock& c = guest_clock;
    const uint64_t now = sched_cycle_counter;
    if (c.pending != 0 || c.pending_hold <= 0 || c.ratio != kRatioOne || now >= c.deadline ||
        (icache_on && icache_tags[(pc & 0xFFC) >> 2] != pc) || !exc_block_end_idle(cpu))
        return;
    const uint64_t rounds = (c.deadline - 1 - now) / cost;
    if (rounds == 0) return;
    sched_cycle_counter = now + rounds * cost;
    c.pending_limit = 0;
    exc_poll_words.quiet_idle_polls += rounds;
    poll_skip_count(rounds, rounds * cost);
}
// (Stepping off, the block goes round as it is.)
KX_RT_INLINE void tc_wait_self(const CpuState* cpu, uint32_t cost, uint32_t pc) {
    if (poll_skip_enabled) tc_wait_self_step(cpu, cost, pc);
}

// The fetch at pc misses the instruction cache (tc_fetch then fills it).
KX_RT_INLINE bool tc_fetch_miss(uint32_t pc) {
    return icache_on && icache_tags[(pc & 0xFFC) >> 2] != pc;
}

// The fetches at pcs all hit the instruction cache, or the model is off:
// what `!tc_fetch_miss` of each says together. The tags are compared first
// and all at once, the switch only when one differs (the model on is the
// usual case, and a leaf's quick way, which asks this, is the whole call).
template <typename... Pc>
KX_RT_INLINE bool tc_fetches_hit(Pc... pcs) {
    return ((icache_tags[(pcs & 0xFFCu) >> 2] == pcs) & ...) || !icache_on;
}

// The fetch of the instruction at pc, checked where a block starts and where
// it enters the next cache line (every instruction for uncached code, whose
// tags never match): a miss fills the line and charges its cost. The model
// is on by default, so the tag test sits inline behind the switch.
KX_RT_INLINE void tc_fetch(CpuState* cpu, uint32_t pc) {
    if (__builtin_expect(icache_on, 1)) {
        if (__builtin_expect(icache_tags[(pc & 0xFFC) >> 2] != pc, 0)) icache_fetch(cpu, pc);
    }
}

// A GTE register access waits for the command in progress.
KX_RT_INLINE bool tc_gte_busy(const CpuState* cpu, uint32_t rest) {
    return cpu->gte_ready_cycle + rest > sched_cycle_counter + guest_clock.pending;
}
KX_RT_INLINE void tc_gte_interlock(CpuState* cpu, uint32_t rest) {
    if (__builtin_expect(tc_gte_busy(cpu, rest), 0)) {
        const uint32_t held = rt_hold(rest);
        cpu_gte_interlock(cpu);
        rt_release(held);
    }
}

// The word SWL and SWR merge into: read without a load's timing, as the
// store's own read-modify-write.
KX_RT_INLINE uint32_t tc_merge_read32(CpuState* cpu, uint32_t a) {
    if (__builtin_expect(rt_ram_fast_ok(a, 3), 1)) return rt_ram_load<4>(a);
    return cpu->read32(a);
}

// Coprocessor n unusable (its SR.CU bit clear; coprocessor 0 is also usable
// in kernel mode): enter the exception; the body is then left.
KX_RT_INLINE bool tc_cop_usable(const CpuState* cpu, uint32_t n) {
    const uint32_t sr = cpu->cop0[COP0_SR];
    return (sr & (0x10000000u << n)) != 0 || (n == 0 && (sr & 2u) == 0);
}
inline bool tc_cop_unusable(CpuState* cpu, uint32_t n, uint32_t word, uint32_t pc) {
    if (tc_cop_usable(cpu, n)) return false;
    return exc_undefined(cpu, word, pc);
}

// DIV: the R3000A's results for a zero divisor and for 0x80000000 / -1.
inline void tc_div(CpuState* cpu, uint32_t n, uint32_t d) {
    const int32_t sn = static_cast<int32_t>(n);
    const int32_t sd = static_cast<int32_t>(d);
    if (sd == 0) {
        cpu->lo = sn >= 0 ? 0xFFFFFFFFu : 1u;
        cpu->hi = n;
    } else if (n == 0x80000000u && sd == -1) {
        cpu->lo = 0x80000000u;
        cpu->hi = 0;
    } else {
        cpu->lo = static_cast<uint32_t>(sn / sd);
        cpu->hi = static_cast<uint32_t>(sn % sd);
    }
}

inline void tc_divu(CpuState* cpu, uint32_t n, uint32_t d) {
    if (d == 0) {
        cpu->lo = 0xFFFFFFFFu;
        cpu->hi = n;
    } else {
        cpu->lo = n / d;
        cpu->hi = n % d;
    }
}

// Unaligned word access, little-endian. `mem` is the aligned word at
// (address & ~3), `reg` the register's value, `a` the effective address.
inline uint32_t tc_lwl(uint32_t reg, uint32_t mem, uint32_t a) {
    const uint32_t sh = (a & 3u) * 8u;
    return (reg & (0x00FFFFFFu >> sh)) | (mem << (24u - sh));
}

inline uint32_t tc_lwr(uint32_t reg, uint32_t mem, uint32_t a) {
    const uint32_t sh = (a & 3u) * 8u;
    return (reg & ~(0xFFFFFFFFu >> sh)) | (mem >> sh);
}

inline uint32_t tc_swl(uint32_t mem, uint32_t reg, uint32_t a) {
    const uint32_t sh = (a & 3u) * 8u;
    return (mem & ~(0xFFFFFFFFu >> (24u - sh))) | (reg >> (24u - sh));
}

inline uint32_t tc_swr(uint32_t mem, uint32_t reg, uint32_t a) {
    const uint32_t sh = (a & 3u) * 8u;
    return (mem & ~(0xFFFFFFFFu << sh)) | (reg << sh);
}

// The list of backends compiled into the program, provided by the bundled
// module (at most 8 entries).
extern const BiosBackend* const compiled_bios_backends[8];
extern const uint32_t compiled_bios_backend_count;

// The call a body of translated code makes to another body, inline at the
// call site. The usual call is decided by a few compares of runtime words
// (nothing armed on the call path, the text native, the nesting under the
// dispatcher short enough) and takes the same two steps the dispatcher
// would, each as a record in the call ring and the words a hit leaves; the
// site's record is a constant, so its target, return address and extents
// fold into the code. Anything else takes the runtime's halves
// (dispatch_known_enter, dispatch_module_enter, dispatch_call_return), which
// decide it in full.
#pragma once

#include <cstdint>

#include "core/run/dispatch/call_hook.h"
#include "core/cpu/inline.h"
#include "modules/dispatch.h"
#include "modules/neighbours.h"

// A body runs with the hold on single-instruction charges up (they are
// batched and committed at its block ends), raised by whoever enters it:
// the dispatcher around each body it enters; a call between bodies, which
// drops the calling body's hold as it leaves and raises it for the target,
// by keeping the caller's when that drop would commit nothing. Dropping
// the hold back to 0 commits what was held.
KX_RT_INLINE void dispatch_body_hold() { guest_clock.pending_hold += 1; }
KX_RT_INLINE void dispatch_body_release() {
    int32_t& hold = guest_clock.pending_hold;
    if (hold > 0) {
        hold -= 1;
        if (hold == 0) rt_flush_pending_cycles();
    }
}
// A body (or a table's entry stub) entered as the dispatcher enters it.
inline void dispatch_body_run(GuestFn fn, CpuState* cpu) {
    dispatch_body_hold();
    fn(cpu);
    dispatch_body_release();
}
// The hold is up and dropping it by one commits nothing: a drop and a
// raise in a row then leave everything as it is, so a call may skip both.
// Tested in the state of a body the dispatcher entered, its single raise
// and no cycles held, which covers the calls between bodies; a hold raised
// more than once takes the runtime's halves, which drop and raise it. The
// hold and the pending cycles are one 8-byte word, the hold in its lower
// half: one compare with 1 tests both.
KX_RT_INLINE bool dispatch_hold_keeps() {
    uint64_t w;
    __builtin_memcpy(&w, &guest_clock, sizeof w);
    // Said of the word the code after the test reads: the call ring's
    // record adds the pending cycles to the counter.
    if (w == 1 && guest_clock.pending != 0) __builtin_unreachable();
    return w == 1;
}
static_assert(offsetof(GuestClock, pending_hold) == 0 && offsetof(GuestClock, pending) == 4);

// Known calls nest on the host stack; past this depth a call goes back to
// the dispatcher, which costs time but no host stack.
inline constexpr uint32_t kKnownCallDepth = 64;

// The features that make a step other than the plain one: the call hook's
// full path, the hooks that may take a call, the dispatch tap.
inline constexpr uint32_t kCallArmAnyStep = kCallArmHookPath | kCallArmStepPath | kCallArmDispatchTap;
// What the plain step of a call between bodies tests in the armed word:
// those features and a text range that may fail the native check; the
// return's plain step also an RFE since the last interrupt entry (the
// dispatcher would finish the handler first).
inline constexpr uint32_t kCallOffPlainStep = kCallArmAnyStep | kCallArmTextWatch;
inline constexpr uint32_t kCallOffPlainReturn = kCallOffPlainStep | kCallArmRfe;

// Calls through a register (JALR) reach the same few targets over and
// over. This cache remembers, per target address, a table hit that the
// plain step can take as it is (a body at or above 64 KiB and below 2 MiB,
// in no kernel window, so no bless check and no segment trace): the body
// and the range its text check covers, exactly what the dispatcher's step
// would find and check there. A slot is trusted only for the module whose
// call filled it. The module record a call site names is a constant of the
// program, as its table is, so what the lookup found there it finds still;
// the one table that can change under it, the game module's, empties the
// cache when it is activated or forgotten. The runtime fills it. `quiet`
// is the body's second entry and `leaf` its leaf entry (null: the body has
// none); `leaf_pc` is pc when the body has a leaf entry, else pc + 4, which
// no target of this slot can be (it belongs to the next slot), so one
// compare finds both the slot's key and its leaf entry (an empty slot's 0
// is its own key, but an empty slot's info matches no site).
struct alignas(64) CallSlot {
    uint32_t pc, start;
    const ModuleDispatchInfo* info;
    GuestFn fn;
    QuietFn quiet;
    LeafFn leaf;
    uint32_t extent, leaf_pc;
};
inline constexpr uint32_t kCallSlots = 256;
extern CallSlot dispatch_call_cache[kCallSlots];
static_assert(sizeof(CallSlot) == 64);

// The slot for pc: word addresses modulo the cache, as a byte offset taken
// straight from pc (pc >> 2 times the slot's 64 bytes is pc << 4).
KX_RT_INLINE CallSlot& dispatch_call_slot(uint32_t pc) {
    constexpr uint32_t kMask = (kCallSlots - 1) * sizeof(CallSlot);
    return *reinterpret_cast<CallSlot*>(reinterpret_cast<char*>(dispatch_call_cache) + ((pc << 4) & kMask));
}

// The slot holds what the step for pc would find.
KX_RT_INLINE bool dispatch_slot_holds(const CallSlot& s, const ModuleDispatchInfo* m, uint32_t pc) {
    return s.pc == pc && s.info == m;
}

// A body may call from here: under a dispatcher, not too deep, no return
// pending.
KX_RT_INLINE bool dispatch_may_call_from_body() {
    return dispatch_depth > 0 && dispatch_nest.known_calls < kKnownCallDepth && !dispatch_return_pending;
}

// The plain case of each half is decided by tests alone, before anything is
// written, so it calls nothing and anything else goes to the runtime's
// half. The calling body may leave without committing cycles, and the
// target runs with the caller's hold (dispatch_hold_keeps; a hold that is
// not up takes the runtime's half, which drops and raises it in full).
// The two tests of the way in are made together: this one leaves the
// pending return to the step's, which tests it with the armed word in one.
KX_RT_INLINE bool dispatch_plain_leave_ok() {
    return dispatch_depth > 0 && dispatch_nest.known_calls < kKnownCallDepth && dispatch_hold_keeps();
}
KX_RT_INLINE void dispatch_plain_leave() { dispatch_nest.known_calls += 1; }
// The step at t (a resolved RAM body) is the plain one: nothing armed on
// the call path, every text range native, no rare note due; and no return
// pending (for dispatch_plain_leave_ok).
KX_RT_INLINE bool dispatch_plain_step_ok(const CpuState* cpu, uint32_t t) {
    return call_gate_clear(kCallOffPlainStep) && call_hook_quiet(cpu, t);
}
// The same for a target whose slot holds (a slot holds only keys at or
// above 64 KiB, so the target lies past the vector area), with the slot's
// test; no return pending either.
KX_RT_INLINE bool dispatch_plain_slot_step_ok(const CpuState* cpu, uint32_t t, const CallSlot& s,
                                              const ModuleDispatchInfo* m) {
    return call_gate_clear(kCallOffPlainStep) && call_hook_quiet_past_vectors(cpu) && dispatch_slot_holds(s, m, t);
}
// The step's words after its record in the call ring.
// n bodies entered at a call site: the game's when the site is one of the
// translated game's (a call from the game runs the game's code, and comes
// back to it).
KX_RT_INLINE void dispatch_count_bodies(const CallSite* site, uint64_t n) {
    static_dispatch_hits += n;
    game_dispatch_hits += site->info == &dispatch_game_sites ? n : 0;
}
KX_RT_INLINE void dispatch_plain_enter(CpuState* cpu, uint32_t t) {
    cpu->pc = 0;
    current_func = t & 0x1FFFFFFFu;
    current_guest_function = t;
}
KX_RT_INLINE void dispatch_plain_step(CpuState* cpu, uint32_t t) {
    call_hook_record(cpu, t);
    dispatch_plain_enter(cpu, t);
}

// The return to `ret` after a body that ran: the plain step there, and the
// caller's body is entered again. The target's hold, still up, becomes the
// caller's again when dropping it would commit nothing.
KX_RT_INLINE bool dispatch_plain_return_ok(const CpuState* cpu, uint32_t ret) {
    return cpu->pc == ret && ret != dispatch_nest.stop_pc && call_gate_clear(kCallOffPlainReturn) &&
           call_hook_quiet(cpu, ret) && dispatch_hold_keeps();
}
KX_RT_INLINE void dispatch_plain_return(CpuState* cpu, const CallSite* site) {
    dispatch_count_bodies(site, 1);   // the caller's body again (the target's counted as it started)
    dispatch_plain_step(cpu, site->ret);
    dispatch_nest.known_calls -= 1;
    current_body = site->caller_key;
}

// A leaf's entry (LeafFn) runs only guest ALU instructions that write
// neither sp nor ra, then `jr ra`, and no runtime code: when it runs, the
// plain return's tests come out after it as they stand before it (pc is
// ra, which the link made `ret`; sp, the armed word, the nest and the hold
// are as the call's own tests found them). So the call with a leaf entry
// tests the return ahead, where the call's tests pass, and then takes the
// whole call at once when the leaf runs: the step's record with the cycle
// before the leaf, the return's with the one after, and the words the
// return leaves (the step's words, the nest's count and the body published
// are all overwritten by the return's). A leaf that declines ran nothing,
// and the call goes on the usual way from its step's record.
KX_RT_INLINE bool dispatch_leaf_return_ok(const CpuState* cpu, uint32_t ret) {
    return ret != dispatch_nest.stop_pc && call_gate_clear(kCallOffPlainReturn) && call_hook_quiet(cpu, ret);
}
// The leaf entry taken at a call to t, after the call's tests: true when
// the leaf ran, with the step's and the return's records and the return's
// words written and its decision in `left`; false when it declined, with
// nothing run and the step's record written. The leaf reads no record and
// writes neither ra nor sp, so both records are written after it, as one
// step of the ring, with the cycle the step saw before the leaf. ra is the
// link, `ret` (the generator takes the leaf entry only where the call links
// through ra and its delay slot leaves ra alone), and the leaf's block end
// advanced the counter by what it took off the decision handed to it
// (tc_leaf_leave), which is the cycle the return saw.
KX_RT_INLINE bool dispatch_leaf_call(CpuState* cpu, const CallSite* site, uint32_t t, LeafFn leaf,
                                     uint32_t& left) {
    const uint64_t at = sched_current_cycle();
    const uint32_t back = leaf(cpu, left);
    CallTrace& c = call_trace;
    const uint64_t n = c.total;
    const uint32_t ra = site->ret, sp = cpu->gpr[29];
    c.ring[n % kCallRing] = {at, t, ra, sp};
    if (back == 0) [[unlikely]] {
        c.total = n + 1;
        return false;
    }
    c.ring[(n + 1) % kCallRing] = {at + (left - back), site->ret, ra, sp};
    c.total = n + 2;
    dispatch_count_bodies(site, 2);   // the leaf and the caller's body again
    dispatch_plain_enter(cpu, site->ret);
    current_body = site->caller_key;
    left = back;
    return true;
}

// A leaf's call from a quiet body that keeps its quietness through it (see
// TC_QBODY_PUBLISH in modules/translated_code.h): the caller has stored its
// registers but committed neither its quiet block ends nor its frame
// window's stores, and nothing but the leaf runs before it goes on, so
// nothing can look at those words in between. The counter therefore lags
// the cycle the call is made at, which is the deadline less `left` (what a
// quiet body's commit makes of it), and the leaf's own block end, which
// adds its cycles to the lagging counter, is put right by the caller's next
// commit. Taken only where the plain call path would take the leaf whole:
// the same tests, then the same records and words as dispatch_leaf_call
// writes. Returns the leaf's decision as it left (never 0), or 0 with
// nothing run or written: the leaf declined or the tests failed, and the
// caller makes the call the usual way (which asks again and gets the same
// answers).
KX_RT_INLINE uint32_t dispatch_quiet_leaf(CpuState* cpu, const CallSite* site, uint32_t t,
                                          LeafFn leaf, uint32_t left) {
    const uint32_t back = leaf(cpu, left);
    if (back == 0) [[unlikely]]
        return 0;
    const uint64_t at = guest_clock.deadline - left;
    CallTrace& c = call_trace;
    const uint64_t n = c.total;
    const uint32_t ra = site->ret, sp = cpu->gpr[29];
    c.ring[n % kCallRing] = {at, t, ra, sp};
    c.ring[(n + 1) % kCallRing] = {at + (left - back), site->ret, ra, sp};
    c.total = n + 2;
    dispatch_count_bodies(site, 2);
    dispatch_plain_enter(cpu, site->ret);
    current_body = site->caller_key;
    return back;
}
// The tests of the way in and of the return ahead that a leaf's call from
// a quiet body makes, for a target t (past_vectors: t is known to lie past
// the vector area): those of dispatch_plain_leave_ok, dispatch_plain_step_ok
// and dispatch_leaf_return_ok, with the armed word tested once against the
// return's mask, which holds the step's.
static_assert((kCallOffPlainStep & ~kCallOffPlainReturn) == 0);
template <bool past_vectors>
KX_RT_INLINE bool dispatch_quiet_leaf_ok(const CpuState* cpu, uint32_t t, uint32_t ret) {
    return dispatch_plain_leave_ok() && call_gate_clear(kCallOffPlainReturn) &&
           (past_vectors ? call_hook_quiet_past_vectors(cpu) : call_hook_quiet(cpu, t)) &&
           call_hook_quiet(cpu, ret) && ret != dispatch_nest.stop_pc;
}
// At a site with a resolved target (`leaf` its leaf entry), as
// dispatch_known_call would take it.
KX_RT_INLINE uint32_t dispatch_known_leaf(CpuState* cpu, const CallSite* site, LeafFn leaf,
                                          uint32_t left) {
    if (!dispatch_quiet_leaf_ok<false>(cpu, site->target, site->ret)) [[unlikely]]
        return 0;
    const uint32_t back = dispatch_quiet_leaf(cpu, site, site->target, leaf, left);
    if (back != 0) [[likely]]
        dispatch_known_hits += 1;
    return back;
}
// At a game's site, while its calls may be taken from its bodies.
KX_RT_INLINE uint32_t dispatch_game_leaf(CpuState* cpu, const CallSite* site, LeafFn leaf,
                                         uint32_t left) {
    return dispatch_game_direct ? dispatch_known_leaf(cpu, site, leaf, left) : 0u;
}
// At a call through a register that links through ra, with the slot's leaf
// entry, as dispatch_module_call would take it.
KX_RT_INLINE uint32_t dispatch_module_leaf(CpuState* cpu, uint32_t target, const CallSite* site,
                                           uint32_t left) {
    const CallSlot& s = dispatch_call_slot(target);
    if (!(dispatch_quiet_leaf_ok<true>(cpu, target, site->ret) && s.leaf_pc == target && s.info == site->info))
        [[unlikely]]
        return 0;
    return dispatch_quiet_leaf(cpu, site, target, s.leaf, left);
}

// The runtime's halves, as the inline call reaches them: marked cold, so the
// compiler's guess of the body's profile knows the plain case above as the
// usual one (the [[likely]] on its chains of tests does not carry through
// them, and it otherwise lays the call out for the long way and sizes the
// blocks around every call site as rarely run).
[[gnu::cold, gnu::noinline]] inline uint32_t dispatch_known_enter_cold(CpuState* cpu, const CallSite* site) {
    return dispatch_known_enter(cpu, site);
}
[[gnu::cold, gnu::noinline]] inline CallEntry dispatch_module_enter_cold(CpuState* cpu, uint32_t target,
                                                                        const CallSite* site) {
    return dispatch_module_enter(cpu, target, site);
}
[[gnu::cold, gnu::noinline]] inline bool dispatch_call_return_cold(CpuState* cpu, const CallSite* site,
                                                                  uint32_t state) {
    return dispatch_call_return(cpu, site, state);
}

// The target's body, through its second entry when it has one: `left` is
// the calling body's quiet decision handed on (0: the body decides for
// itself), and what comes back is the body's own as it left (0: none).
KX_RT_INLINE uint32_t dispatch_body_enter(GuestFn fn, QuietFn q, CpuState* cpu, uint32_t left) {
    if (q != nullptr) return q(cpu, left);
    fn(cpu);
    return 0;
}

// The whole call at a site with a resolved target, as a body makes it (the
// site's record is a constant, so the target's body is called directly;
// `q` is its second entry or null). True when the caller's body goes on at
// `ret`; false with `cpu->pc` holding where the dispatcher goes on (the
// target itself when the call cannot be taken here).
//
// `left` carries the quiet decision across the call: the caller's goes to
// the target when the plain step enters it (nothing on the plain path
// touches what the decision rests on, and the target's block ends go on
// counting it down from where the caller's left it), and the target's own
// comes back when the plain return follows its body. Any other way in runs
// runtime code first, which may change anything, so the target decides for
// itself; any other way out does the same after it, and `left` comes back
// 0 (the caller decides again).
//
// `leaf` is the target's leaf entry (null: none), which the call takes
// when it may (see dispatch_leaf_return_ok).
KX_RT_INLINE bool dispatch_known_call(CpuState* cpu, const CallSite* site, QuietFn q, LeafFn leaf,
                                      uint32_t& left) {
    uint32_t state = kCallRun, hand = 0;
    if (dispatch_plain_leave_ok() && dispatch_plain_step_ok(cpu, site->target)) [[likely]] {
        const bool whole = leaf != nullptr && dispatch_leaf_return_ok(cpu, site->ret);
        dispatch_known_hits += 1;
        if (!whole)
            call_hook_record(cpu, site->target);
        else if (dispatch_leaf_call(cpu, site, site->target, leaf, left)) [[likely]]
            return true;
        dispatch_plain_leave();
        dispatch_plain_enter(cpu, site->target);
        hand = left;
    } else {
        state = dispatch_known_enter_cold(cpu, site);
    }
    left = 0;
    if (state == kCallLeave) return false;
    if (state == kCallRun) {
        dispatch_count_bodies(site, 1);
        const uint32_t back = dispatch_body_enter(site->fn, q, cpu, hand);
        if (dispatch_plain_return_ok(cpu, site->ret)) [[likely]] {
            dispatch_plain_return(cpu, site);
            left = back;
            return true;
        }
        // A call of its own: shared with the one below, it had its
        // arguments set up ahead of the plain return's tests.
        return dispatch_call_return_cold(cpu, site, kCallRun);
    }
    return dispatch_call_return_cold(cpu, site, state);
}
KX_RT_INLINE bool dispatch_known_call(CpuState* cpu, const CallSite* site, QuietFn q,
                                      uint32_t& left) {
    return dispatch_known_call(cpu, site, q, nullptr, left);
}
KX_RT_INLINE bool dispatch_known_call(CpuState* cpu, const CallSite* site) {
    uint32_t left = 0;
    return dispatch_known_call(cpu, site, nullptr, nullptr, left);
}

// The same at a site of a translated game: taken only while the game's
// calls may be taken from its bodies (dispatch_game_direct), else the body
// leaves for the target as the dispatcher's own call would.
KX_RT_INLINE bool dispatch_game_call(CpuState* cpu, const CallSite* site, QuietFn q, LeafFn leaf,
                                     uint32_t& left) {
    if (!dispatch_game_direct) [[unlikely]] {
        left = 0;
        cpu->pc = site->target;
        return false;
    }
    return dispatch_known_call(cpu, site, q, leaf, left);
}
KX_RT_INLINE bool dispatch_game_call(CpuState* cpu, const CallSite* site, QuietFn q,
                                     uint32_t& left) {
    return dispatch_game_call(cpu, site, q, nullptr, left);
}
KX_RT_INLINE bool dispatch_game_call(CpuState* cpu, const CallSite* site) {
    uint32_t left = 0;
    return dispatch_game_call(cpu, site, nullptr, nullptr, left);
}

// The same for a call through a register (JALR); the slot names the
// target's second entry and its leaf entry. `ra_link`: the call links
// through ra (a leaf's `jr ra` then comes back to `ret`), else the leaf
// entry is not taken.
KX_RT_INLINE bool dispatch_module_call(CpuState* cpu, uint32_t target, const CallSite* site,
                                       uint32_t& left, bool ra_link = true) {
    CallEntry e{nullptr, kCallRun};
    QuietFn q = nullptr;
    uint32_t hand = 0;
    const CallSlot& s = dispatch_call_slot(target);
    if (dispatch_plain_leave_ok() && dispatch_plain_slot_step_ok(cpu, target, s, site->info)) [[likely]] {
        const LeafFn leaf = ra_link ? s.leaf : nullptr;
        const bool whole = leaf != nullptr && dispatch_leaf_return_ok(cpu, site->ret);
        if (!whole)
            call_hook_record(cpu, target);
        else if (dispatch_leaf_call(cpu, site, target, leaf, left)) [[likely]]
            return true;
        q = s.quiet;
        dispatch_plain_leave();
        dispatch_plain_enter(cpu, target);
        if (q == nullptr) e.fn = s.fn;   // the first entry only for a body without a second
        hand = left;
    } else {
        e = dispatch_module_enter_cold(cpu, target, site);
    }
    left = 0;
    if (e.state == kCallLeave) return false;
    if (e.state == kCallRun) {
        dispatch_count_bodies(site, 1);
        const uint32_t back = dispatch_body_enter(e.fn, q, cpu, hand);
        if (dispatch_plain_return_ok(cpu, site->ret)) [[likely]] {
            dispatch_plain_return(cpu, site);
            left = back;
            return true;
        }
        return dispatch_call_return_cold(cpu, site, kCallRun);
    }
    return dispatch_call_return_cold(cpu, site, e.state);
}
KX_RT_INLINE bool dispatch_module_call(CpuState* cpu, uint32_t target, const CallSite* site) {
    uint32_t left = 0;
    return dispatch_module_call(cpu, target, site, left);
}

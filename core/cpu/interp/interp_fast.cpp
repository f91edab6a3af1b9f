// The stint's fast path (interp_run_fast): plain code on a page known to be
// interpreted, run as the full step would run it, with quiet stretches of
// plain instructions, stores, RAM loads and load chains run in one tight
// loop, and the branches it goes through by itself.
#include <algorithm>
#include <cstring>

#include "config/sites/patch_site_lists.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/interp/interp_hooks.h"
#include "core/cpu/interp/interp_internal.h"
#include "core/cpu/interp/interpreter.h"
#include "core/cpu/interp_neighbours.h"
#include "core/cpu/poll_skip.h"
#include "core/cpu/runtime.h"
#include "core/cpu/timing/icache.h"
#include "core/cpu/timing/latency.h"
#include "core/cpu/timing/load_overlap.h"
#include "core/exc/exceptions.h"
#include "core/hooks/mod_hooks.h"
#include "core/hooks/native_overlay.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "core/mem/track/journal.h"
#include "core/neighbours.h"
#include "core/run/dispatch/call_hook.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/run/dispatch/overrides.h"
#include "core/run/run_loop.h"
#include "core/time/clock.h"

uint64_t interp_wait_rounds = 0;

namespace interp_detail {
namespace {

// The fast path runs while nothing asks for more than the plain step: no
// per-instruction hooks or substituted immediates, no access journal, and
// the clock at full rate in its ordinary mode. It does what the full step
// does under those conditions, in the same order.
inline bool fast_path_on() {
    const GuestClock& c = guest_clock;
    return (interp_hook_flags | static_cast<uint32_t>(mod_immediate_active_flag) | journal_mode |
            static_cast<uint32_t>(c.conservative) | (c.ratio ^ kRatioOne)) == 0;
}

// The decode-cache entry for the word fetched at pc, as a copy: a fill
// hands its entry back in registers, so the entry's address is worked out
// once on the way that finds it made.
__attribute__((noinline)) DecodedWord decode_fill_copy(DecodedWord& e, uint32_t word) {
    decode_fill(e, word);
    return e;
}
__attribute__((always_inline)) inline DecodedWord decoded_copy(uint32_t pc, uint32_t word) {
    DecodedWord& e = decode_cache[(pc >> 2) & (kDecodeSlots - 1)];
    if (__builtin_expect(e.word != word, 0)) return decode_fill_copy(e, word);
    return e;
}

// A store (SB, SH or SW) straight into plain RAM: false, with nothing
// stored, where it must take the bus's path.
__attribute__((always_inline)) inline bool fast_store_ram(CpuState* cpu, uint32_t kind, uint32_t a, uint32_t v) {
    if (kind == FK_SW) return rt_store_ram<4>(cpu, a, v);
    if (kind == FK_SH) return rt_store_ram<2>(cpu, a, v & 0xFFFF);
    return rt_store_ram<1>(cpu, a, v & 0xFF);
}
// A fast-path store: plain RAM directly; anywhere else the bus's full path,
// which the caller answers by leaving the fast run (true). Either way with
// the RAM write's cycles where it reached RAM (which may commit them, and
// run device events: the caller looks at the clock again).
inline bool fast_store(CpuState* cpu, uint32_t kind, uint32_t a, uint32_t v) {
    if (fast_store_ram(cpu, kind, a, v)) {
        ram_store_timing(a);
        return false;
    }
    if (kind == FK_SW)
        cpu->write32(a, v);
    else if (kind == FK_SH)
        cpu->write16(a, v);
    else
        cpu->write8(a, v);
    ram_store_timing(a);
    return true;
}

// The load-overlap step under those conditions: the cycle is hidden or
// committed with the collected cycles folded in.
inline bool fast_overlap_step(CpuState* cpu, uint32_t word) {
    bool ran_events = false;
    uint8_t& cd = cpu->load_countdown[cpu->overlap_reg];
    if (cd != 0) {
        --cd;
    } else {
        GuestClock& c = guest_clock;
        uint32_t n = 1;
        if (c.pending != 0) {
            n += c.pending;
            c.pending = 0;
            c.pending_limit = 0;
        }
        sched_cycle_counter += n;
        if (!c.in_run && (c.deadline == 0 || sched_cycle_counter >= c.deadline)) {
            sched_run_due_events();
            ran_events = true;
        }
    }
    if (__builtin_expect(!load_countdowns_idle(cpu), 0)) end_windows(cpu, word);
    const uint8_t p = cpu->pending_load_reg;
    cpu->load_countdown[p] = static_cast<uint8_t>(cpu->pending_load_latency);
    cpu->last_load_reg = p;
    // With no load in flight (p = 32) the open window stays as it is.
    if (p != kNoLoadReg) {
        cpu->overlap_reg = static_cast<uint8_t>(cpu->overlap_reg | (p & 31));
        cpu->pending_load_reg = kNoLoadReg;
    }
    return ran_events;
}

// The executed-code bits and the fetch check; true when a cache miss was
// charged (which may have run device events).
inline bool fast_prologue(CpuState* cpu, uint32_t pc) {
    note_executed(pc);
    if (__builtin_expect(icache_on && icache_tags[(pc & 0xFFC) >> 2] != pc, 0)) {
        icache_fetch(cpu, pc);
        return true;
    }
    return false;
}

// The result of a register-to-register or immediate instruction that
// cannot trap, or of ADD, SUB and ADDI whose operands do not overflow, in
// v; false, with v as it was, for those that overflow and any other kind.
// (One switch for the check and the result, for a branch's delay slot.)
__attribute__((always_inline)) inline bool alu_checked(const DecodedWord& e, const uint32_t* r, uint32_t& v) {
    const uint32_t a = r[e.rs], b = r[e.rt], imm = e.imm;
    int32_t sum;
    switch (e.kind) {
    case FK_SLL: v = b << imm; return true;
    case FK_SRL: v = b >> imm; return true;
    case FK_SRA: v = static_cast<uint32_t>(static_cast<int32_t>(b) >> imm); return true;
    case FK_SLLV: v = b << (a & 31); return true;
    case FK_SRLV: v = b >> (a & 31); return true;
    case FK_SRAV: v = static_cast<uint32_t>(static_cast<int32_t>(b) >> (a & 31)); return true;
    case FK_ADD:
        if (__builtin_add_overflow(static_cast<int32_t>(a), static_cast<int32_t>(b), &sum)) return false;
        v = static_cast<uint32_t>(sum);
        return true;
    case FK_ADDU: v = a + b; return true;
    case FK_SUB:
        if (__builtin_sub_overflow(static_cast<int32_t>(a), static_cast<int32_t>(b), &sum)) return false;
        v = static_cast<uint32_t>(sum);
        return true;
    case FK_SUBU: v = a - b; return true;
    case FK_AND: v = a & b; return true;
    case FK_OR: v = a | b; return true;
    case FK_XOR: v = a ^ b; return true;
    case FK_NOR: v = ~(a | b); return true;
    case FK_SLT: v = static_cast<int32_t>(a) < static_cast<int32_t>(b) ? 1u : 0u; return true;
    case FK_SLTU: v = a < b ? 1u : 0u; return true;
    case FK_ADDI:
        if (__builtin_add_overflow(static_cast<int32_t>(a), static_cast<int32_t>(imm), &sum)) return false;
        v = static_cast<uint32_t>(sum);
        return true;
    case FK_ADDIU: v = a + imm; return true;
    case FK_SLTI: v = static_cast<int32_t>(a) < static_cast<int32_t>(imm) ? 1u : 0u; return true;
    case FK_SLTIU: v = a < imm ? 1u : 0u; return true;
    case FK_ANDI: v = a & imm; return true;
    case FK_ORI: v = a | imm; return true;
    case FK_XORI: v = a ^ imm; return true;
    case FK_LUI: v = imm; return true;
    default: return false;
    }
}
// The result of the register-to-register and immediate instructions (ADD,
// SUB and ADDI found by the caller not to overflow).
__attribute__((always_inline)) inline uint32_t alu_result(const DecodedWord& e, const uint32_t* r) {
    uint32_t v = 0;
    alu_checked(e, r, v);
    return v;
}
// The value a load of `kind` (FK_LW, FK_LH or FK_LHU) takes from the RAM
// bytes at `host` (found aligned and on plain RAM).
[[gnu::always_inline]] inline uint32_t plain_ram_load(uint32_t kind, const uint8_t* host) {
    if (kind == FK_LW) {
        uint32_t v;
        std::memcpy(&v, host, 4);
        return v;
    }
    uint16_t h;
    std::memcpy(&h, host, 2);
    return kind == FK_LH ? static_cast<uint32_t>(static_cast<int16_t>(h)) : h;
}

// A load's RAM bytes, at an address found on plain RAM (the RAM's mask,
// its size of 2 or 8 MiB less one, clears the segment's bits too). (Read
// from the globals at each load: kept in locals they were spilled and read
// back from the stack.)
__attribute__((always_inline)) inline const uint8_t* ram_at(uint32_t a) { return guest_ram_ptr + (a & ram_mask); }

inline bool is_alu(uint32_t kind) { return kind <= FK_LUI; }
// (For these kinds the register the word writes is rd or, from ADDI on, rt.)
inline uint32_t alu_dest(const DecodedWord& e) { return e.wreg; }

// Kinds whose operands decide whether they trap (overflow, alignment, a
// load off plain RAM).
constexpr uint64_t kFastChecked = (1ull << FK_ADD) | (1ull << FK_SUB) | (1ull << FK_ADDI) | (1ull << FK_LH) |
                                  (1ull << FK_LHU) | (1ull << FK_LW) | (1ull << FK_SH) | (1ull << FK_SW) |
                                  (1ull << FK_JR) | (1ull << FK_JALR);


// True when the instruction would trap or must take the full step.
__attribute__((always_inline)) inline bool fast_blocked(const DecodedWord& e, const uint32_t* r) {
    const uint32_t kind = e.kind;
    if (kind == FK_SLOW) return true;
    if (((kFastChecked >> kind) & 1) == 0) return false;
    const uint32_t a = r[e.rs] + e.imm;
    int32_t sum;
    switch (kind) {
    case FK_ADD: return __builtin_add_overflow(static_cast<int32_t>(r[e.rs]), static_cast<int32_t>(r[e.rt]), &sum);
    case FK_SUB: return __builtin_sub_overflow(static_cast<int32_t>(r[e.rs]), static_cast<int32_t>(r[e.rt]), &sum);
    case FK_ADDI: return __builtin_add_overflow(static_cast<int32_t>(r[e.rs]), static_cast<int32_t>(e.imm), &sum);
    // Loads of the ports wait loops poll run here too, through the bus, as
    // the full step runs them.
    case FK_LH:
    case FK_LHU: return (a & 1) != 0 || (!ram_direct_ok(a) && !poll_skip_port(a));
    case FK_LW: return (a & 3) != 0 || (!ram_direct_ok(a) && !poll_skip_port(a));
    case FK_SH: return (a & 1) != 0;
    case FK_SW: return (a & 3) != 0;
    default: return (r[e.rs] & 3) != 0;   // JR, JALR
    }
}

// The delay slot of a branch the fast path runs: an instruction that cannot
// trap (a register-to-register or immediate one, or an aligned store) runs
// here, as interp_exec_delay_slot would run it; anything else goes there
// (and *outside is set: it may have run device code, as a store off plain
// RAM may). True when the slot ended in an exception or an abort.
inline bool fast_delay_slot(CpuState* cpu, uint32_t pc, uint32_t successor, bool* outside) {
    const uint32_t word = interp_fetch_word(pc);
    const DecodedWord e = decoded_copy(pc, word);
    const uint32_t kind = e.kind;
    InterpLoadDelay& d = interp_load_delay;
    const bool store = kind >= FK_SB && kind <= FK_SW;
    // (The store's base as the slot sees it: after a load whose delay has
    // passed lands.)
    const bool lands_base = d.pending && d.armed && d.reg != 0 && (d.reg & 31) == e.rs;
    const uint32_t store_at = (lands_base ? d.value : cpu->gpr[e.rs]) + e.imm;
    const bool misaligned = (kind == FK_SW && (store_at & 3) != 0) || (kind == FK_SH && (store_at & 1) != 0);
    if ((!is_alu(kind) && !store) || kind == FK_ADD || kind == FK_SUB || kind == FK_ADDI || misaligned ||
        !fast_path_on()) {
        *outside = true;
        return interp_exec_delay_slot(cpu, pc, successor);
    }
    uint32_t* const r = cpu->gpr;
    bool had_pending = false;
    if (d.pending) {
        if (d.armed) {
            if (d.reg != 0) r[d.reg & 31] = d.value;
            r[0] = 0;
            d.pending = d.armed = 0;
        } else {
            d.armed = 1;
            had_pending = true;
        }
    }
    *outside |= fast_prologue(cpu, pc);
    *outside |= fast_overlap_step(cpu, word);
    if (store) {
        last_store_pc = pc;
        if (fast_store(cpu, kind, store_at, r[e.rt]) || guest_clock.pending == 0) *outside = true;
    } else {
        set_reg(cpu, alu_dest(e), alu_result(e, r));
    }
    if (had_pending && d.pending && d.armed && d.reg != 0 && e.wreg == d.reg) d.pending = d.armed = 0;
    ++interp_insns_run;
    return false;
}

// Where a branch or jump the fast path runs goes, from its operands as they
// are before its delay slot: the target when taken, else pc + 8.
__attribute__((always_inline)) inline uint32_t branch_successor(const DecodedWord& e, const uint32_t* r,
                                                                uint32_t pc) {
    const uint32_t a = r[e.rs], n = pc + 4;
    bool taken;
    switch (e.kind) {
    case FK_BEQ: taken = a == r[e.rt]; break;
    case FK_BNE: taken = a != r[e.rt]; break;
    case FK_BLEZ: taken = static_cast<int32_t>(a) <= 0; break;
    case FK_BGTZ: taken = static_cast<int32_t>(a) > 0; break;
    case FK_BLTZ: taken = static_cast<int32_t>(a) < 0; break;
    case FK_BGEZ: taken = static_cast<int32_t>(a) >= 0; break;
    default: taken = true; break;
    }
    if (!taken) return pc + 8;
    if (e.kind == FK_J || e.kind == FK_JAL) return (n & 0xF0000000u) | e.imm;
    return e.kind == FK_JR || e.kind == FK_JALR ? a : n + (e.imm << 2);
}
inline bool is_branch(uint32_t kind) { return kind >= FK_BEQ && kind <= FK_JR; }
inline bool is_call(uint32_t kind) { return kind == FK_JAL || kind == FK_JALR; }
// The kinds of a load's slot that make the load a chain's first (a load, or
// a branch or jump, which ends it): one test of a bit sends them there.
constexpr uint64_t kChainSlots = (1ull << FK_LH) | (1ull << FK_LHU) | (1ull << FK_LW) | (1ull << FK_BEQ) |
                                 (1ull << FK_BNE) | (1ull << FK_BLEZ) | (1ull << FK_BGTZ) | (1ull << FK_BLTZ) |
                                 (1ull << FK_BGEZ) | (1ull << FK_J) | (1ull << FK_JR);
static_assert(FK_SLOW < 64, "a kind indexes the bits of a 64-bit mask");

// The delay slot of a branch or jump the quiet stretch runs, at `slot`: an
// instruction that cannot trap, run as the full step runs it, after the
// jump's link (register `link`, 0: none) is written. False, with nothing
// changed, where the slot is anything else (a store, whose RAM write costs
// more than the pair's two cycles the stretch counts, among them).
__attribute__((always_inline)) inline bool branch_slot(CpuState* cpu, const DecodedWord& sd, uint32_t slot,
                                                       uint32_t link, uint32_t link_value) {
    uint32_t* const r = cpu->gpr;
    const uint32_t old_link = r[link];
    if (link != 0) r[link] = link_value;
    uint32_t v;
    if (alu_checked(sd, r, v)) {
        set_reg(cpu, alu_dest(sd), v);
        return true;
    }
    (void)slot;
    r[link] = old_link;
    r[0] = 0;
    return false;
}

// (The run's checks on a branch target, below with the run.)
inline bool plain_target(uint32_t t, uint32_t stop_pc);

// Where a quiet stretch stopped: before `pc`, or, with a branch's word (never
// 0), after the branch at `pc` and its delay slot (cpu->pc holds where it
// goes). Packed in one word so that it comes back in a register.
inline uint64_t quiet_end(uint32_t pc, uint32_t branch_word) {
    return static_cast<uint64_t>(branch_word) << 32 | pc;
}

// Where a straight stretch of the fast run from `at` must stop at the
// latest: before the page's last word (its successor lies on the next
// page), before the word whose successor is stop_pc, and after `left`
// more instructions.
// (The part that does not depend on the count, page_end, is kept with the
// plain targets: the run's stop_pc does not change while they are kept.)
__attribute__((always_inline)) inline uint32_t page_end(uint32_t at, uint32_t stop_pc) {
    uint32_t e = (at | 0xFFFu) - 3;
    if ((stop_pc & 3) == 0 && stop_pc - 4 - at < e - at) e = stop_pc - 4;
    return e;
}
__attribute__((always_inline)) inline uint32_t budget_end(uint32_t at, uint32_t e, uint64_t left) {
    if ((e - at) / 4 > left) e = at + 4 * static_cast<uint32_t>(left);
    return e;
}
__attribute__((always_inline)) inline uint32_t straight_end(uint32_t at, uint32_t stop_pc, uint64_t left) {
    return budget_end(at, page_end(at, stop_pc), left);
}

// Branch targets the fast run found plain (see plain_target) while what
// their checks read stays the same (TargetState, below): their checks would
// come out the same again. They are those of the page the run stands on (it
// clears them when it goes on at another), so one slot per word of a page
// holds them all, and a quiet stretch that goes on at one stays on its
// page; a slot holds the target with the mark it was found under, and
// clearing takes a new mark (a run, nested in another or not, takes up the
// mark kept last where the state is the one it was kept in). When the
// marks run out, the slots are emptied and they start again. (0 is never a
// target the run goes on at.)
constexpr uint32_t kPlainSlots = 1024;
struct PlainSlot {
    uint64_t key;        // the mark it was found under (high word) and the target (0: empty)
    uint32_t page_end;   // page_end of the target
    // Where the words a quiet stretch ran from the target, up to a branch
    // it followed, ended (0: none noted since the slot was filled): their
    // executed-code bits are set, and nothing clears them while the mark
    // the slot holds lasts (a run fills its slots afresh under a mark of
    // its own). A loop, and a routine called again, go round the same
    // ranges.
    uint32_t noted_end;
};
static_assert(sizeof(PlainSlot) == 16);
PlainSlot plain_slots[kPlainSlots];
// A target's slot, found from its word's byte offset in a page (kPlainSlots
// is a page's words), which indexes the 16-byte slots scaled by four.
static_assert(kPlainSlots == 1024);
__attribute__((always_inline)) inline PlainSlot& plain_slot(uint32_t a) {
    return *reinterpret_cast<PlainSlot*>(reinterpret_cast<char*>(plain_slots) + 4 * static_cast<uintptr_t>(a & 0xFFCu));
}
uint32_t plain_marks = 0;
__attribute__((noinline, cold)) uint32_t plain_marks_restart() {
    std::memset(plain_slots, 0, sizeof plain_slots);
    return plain_marks = 1;
}
__attribute__((always_inline)) inline uint32_t next_plain_mark() {
    if (__builtin_expect(++plain_marks == 0, 0)) return plain_marks_restart();
    return plain_marks;
}
// Whether a's slot holds it with the mark (the high word of `key`). (No
// slot holds 0 with a mark: 0 is never added, and a mark is never 0. Nor
// does any hold a key with its lowest bit set: targets lie on the word
// grid.)
__attribute__((always_inline)) inline bool plain_slot_holds(uint32_t a, uint64_t key) {
    return plain_slot(a).key == (key | a);
}
// A target found plain under the mark, kept in its slot.
__attribute__((always_inline)) inline void plain_keep(uint32_t a, uint64_t mark, uint32_t stop_pc) {
    plain_slot(a) = PlainSlot{mark | a, page_end(a, stop_pc), 0};
}
// Everything a plain target's checks (plain_target, plain_learn) and its
// slot (page_end, the noted ends) depend on, for targets on the page at
// `pc`: while it stays the same, targets found plain under a mark are
// still plain, whatever ran outside the run in between (device events, a
// delay slot or a store's bus path, another run). Whether the bus sends an
// address of the page to the interpreter follows from the text region, the
// page's code-written and text-modified bits and the code generation.
struct TargetState {
    uint32_t page, stop_pc, user_mode, ram_mask;
    uint32_t code_generation, code_written, text_modified, region_floor, region_lo;
    uint32_t target_generation, hooks;
    // (Word by word, without a call: the run compares after every device
    // event it meets.)
    bool operator==(const TargetState& o) const {
        static_assert(sizeof(TargetState) == 44);
        uint64_t a[5], b[5];
        uint32_t a_last, b_last;
        std::memcpy(a, this, 40);
        std::memcpy(b, &o, 40);
        std::memcpy(&a_last, reinterpret_cast<const char*>(this) + 40, 4);
        std::memcpy(&b_last, reinterpret_cast<const char*>(&o) + 40, 4);
        return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3]) | (a[4] ^ b[4]) |
                (a_last ^ b_last)) == 0;
    }
};
__attribute__((noinline)) TargetState target_state(const CpuState* cpu, uint32_t pc, uint32_t stop_pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const uint32_t folded = phys < 0x800000u ? (phys & ram_mask) : phys;
    const uint32_t bitmap_word = (folded >> 12) >> 5;
    return TargetState{pc >> 12,
                       stop_pc,
                       cpu->cop0[COP0_SR] & 2u,
                       ram_mask,
                       bus_code_generation(),
                       bus_code_page_bitmap_word(bitmap_word),
                       bus_text_modified_word(bitmap_word),
                       overlay_region_floor,
                       text_image_lo,
                       interp_target_generation,
                       (guest_mod_function_entries_armed() ? 1u : 0u) | (guest_mod_guest_addresses_armed() ? 2u : 0u) |
                           (call_path_armed & kCallArmCallTarget)};
}
// The mark the targets were last found plain under and the state they were
// found in (a run takes them up where another left them).
uint32_t kept_mark = 0;
TargetState kept_state{};
struct PlainTargets {
    uint32_t now = 0;   // (0: none held until the first refresh)
    uint64_t key(uint32_t a) const { return static_cast<uint64_t>(now) << 32 | a; }
    __attribute__((always_inline)) bool has(uint32_t a) const { return plain_slot_holds(a, key(0)); }
    void add(uint32_t a, uint32_t stop_pc) { plain_keep(a, key(0), stop_pc); }
    void clear(const TargetState& s) {
        now = kept_mark = next_plain_mark();
        kept_state = s;
    }
    // After something ran outside (or at the run's start): the targets
    // kept last stay while nothing they depend on changed.
    void refresh(const TargetState& s) {
        if (kept_mark != 0 && s == kept_state)
            now = kept_mark;
        else
            clear(s);
    }
};

// A target on the page of the branch at `at` that the run has not found
// plain with the mark `mark` yet, checked as the run would check it, and
// kept when it is plain (out of line: the stretch finds most in the slots).
__attribute__((noinline)) bool plain_learn(const CpuState* cpu, uint32_t t, uint32_t at, uint64_t mark,
                                           uint32_t stop_pc) {
    if (((t ^ at) & 0xFFFFF000u) != 0 || !plain_target(t, stop_pc) || (cpu->cop0[COP0_SR] & 2u) != 0) return false;
    plain_keep(t, mark, stop_pc);
    return true;
}

// A quiet stretch may go on at the target of the branch it ends with, as
// the fast run would after it, when that is all the run would do: the
// target is one the run found plain under the state that holds (so its
// checks come out the same), or one on the stretch's page that passes the
// same checks there (it is then kept with the run's), the run's counts
// allow it, and the poll there is quiet. The run's own state comes in and
// goes out here.
struct QuietFollow {
    const PlainTargets* targets;   // the plain targets (null: the stretch goes on nowhere)
    uint32_t stop_pc;      // the run's stop_pc
    uint32_t seg;          // in/out: where the run's straight stretch began
    uint64_t count;        // in/out: the stint's instructions before it
    uint64_t guard;        // the count at which the stint yields
    uint64_t budget_end;   // the count at which the run's budget is spent
    bool marks;            // the counts that are multiples of 4096 stop it (InterpFastFollow::marks)
    bool declined;         // out: the poll after the last branch was not quiet
};

// The executed-code bits of the words in [from, to) (on one page), a run
// of bits per 32-word group.
inline void note_executed_words(uint32_t from, uint32_t to) {
    if (from == to) return;
    if (((from ^ (to - 4)) & ~0x7Fu) == 0) {
        // One group, mostly: the bits from `from` to the last word.
        const uint32_t mask = (~0u >> (31 - (((to - 4) >> 2) & 31))) & (~0u << ((from >> 2) & 31));
        interp_exec_words[(from & 0x1FFFFFFFu) >> 7] |= mask;
        return;
    }
    for (uint32_t a = from; a != to;) {
        const uint32_t group_end = (a | 0x7Fu) + 1;
        const uint32_t until = to - a < group_end - a ? to : group_end;
        const uint32_t n = (until - a) / 4;
        const uint32_t run = n == 32 ? ~0u : ((1u << n) - 1);
        interp_exec_words[(a & 0x1FFFFFFFu) >> 7] |= run << ((a >> 2) & 31);
        a = until;
    }
}

// A run of loads, each in the delay slot of the one before (up to
// kMaxChainLoads of them), ended by a plain instruction that cannot trap,
// or by a branch or jump (not a call) with such an instruction in its own
// delay slot: run by the quiet stretch as the full step runs them one at a
// time, so that nothing is changed unless all of them run (a chain that
// stops puts back what its loads wrote). Each load sees the registers before the load in front of it
// lands; that load lands while the next runs (or, when the next loads the
// same register, its value is what the instruction after sees). The last
// lands after the plain instruction unless that wrote its register, or,
// after a branch (which sees the register before), with the branch's delay
// slot. The stale record of the latch (its register and value) is left as
// the full step leaves it. `loads` is 0 when the stretch must stop before
// the first (a load off plain RAM or off its alignment, a word the
// instruction cache does not hold, `end` or the cycles left reached, a
// jump to an address off the word grid, a slot that would trap).
constexpr uint32_t kMaxChainLoads = 12;
struct LoadChain {
    uint32_t loads;
    uint32_t branch_pc;   // the branch that ended it (0: a plain instruction did)
    uint32_t to;          // that branch's successor
    uint32_t last_rt;     // the last load's register
};
// (Made in the stretch itself: a call's way in and out, saving and putting
// back the registers both use, cost more than the stretch's own loop loses
// to the chain's code.)
template <typename Fetch, typename Cached>
__attribute__((always_inline)) inline LoadChain load_chain(CpuState* cpu, uint32_t pc, uint32_t end,
                                                           uint64_t room_left, Fetch fetch, Cached cached,
                                                           const DecodedWord& first, uint32_t first_address,
                                                           const DecodedWord& second) {
    // The chain runs on the registers themselves: each load that writes its
    // register notes first what the register held, and a chain that stops
    // puts them back, the latest first (a register's earliest note holds
    // what it held before the chain: only the loads' landings write until
    // the last instruction, which runs only when nothing can stop the
    // chain after it). (r0 stays 0 until an instruction other than a load
    // writes it: a load in flight never has r0 for its register.)
    uint32_t* const g = cpu->gpr;
    uint32_t undo_val[kMaxChainLoads];
    uint8_t undo_reg[kMaxChainLoads];
    uint32_t undos = 0;
    auto stop = [&]() __attribute__((always_inline)) {
        while (undos != 0) {
            --undos;
            g[undo_reg[undos]] = undo_val[undos];
        }
        return LoadChain{};
    };
    // The last load that wrote its register (its register and value; r0
    // and 0 before any did). Each load sees the registers without the one
    // in front of it, which lands as the load runs (its slot): it is
    // written first, then the load compares its value with what its
    // register holds then. The one that landed before is written again,
    // which changes nothing (only loads ran since, and the ones that did
    // not write their register wrote nothing); before any load wrote, that
    // writes 0 to r0. (A load of the value that the load in front of it,
    // to the same register, brings writes nothing: that one's record, its
    // register and the value, is the same.)
    // (Both registers are kept as indexes, as wide as an address.)
    size_t preg = 0;
    uint32_t pval = 0;
    // A load at `limit` or after is the chain's thirteenth or has its slot at
    // `end` (the word after a load stays at or before end - 4: the caller's
    // pc + 4 lies before end).
    const uint32_t limit = end - 4 - pc < 4 * kMaxChainLoads ? end - 4 : pc + 4 * kMaxChainLoads;
    // The first load was found cached, aligned and on plain RAM by the
    // caller (which gives its address, and the word after it, `second`);
    // each next one is checked as it is fetched, and its value read there
    // (a word's by the test of its kind that finds it a load). `rt` is the
    // register of the load that runs, `ep` the word after it, at `at`.
    uint32_t v = plain_ram_load(first.kind, ram_at(first_address));
    size_t rt = first.rt;
    const DecodedWord* ep = &second;
    uint32_t at = pc + 4;
    for (;;) {
        g[preg] = pval;
        const uint32_t old = g[rt];
        // It writes its register unless that is r0 or already holds the
        // value.
        if (rt != 0 && v != old) {
            undo_reg[undos] = static_cast<uint8_t>(rt);
            undo_val[undos] = old;
            ++undos;
            preg = rt;
            pval = v;
        }
        const uint32_t kind = ep->kind;
        if (kind == FK_LW) {
            if (at >= limit || !cached(at)) return stop();
            const uint32_t la = g[ep->rs] + ep->imm;
            if ((la & kOffRamWord) != 0 || la > 0xBFFFFFFFu) return stop();
            std::memcpy(&v, ram_at(la), 4);
        } else if (kind == FK_LH || kind == FK_LHU) {
            if (at >= limit || !cached(at)) return stop();
            const uint32_t la = g[ep->rs] + ep->imm;
            if ((la & kOffRamHalf) != 0 || la > 0xBFFFFFFFu) return stop();
            v = plain_ram_load(kind, ram_at(la));
        } else {
            break;
        }
        rt = ep->rt;
        at += 4;
        ep = &fetch(at);
    }
    const uint32_t n = (at - pc) / 4;
    LoadChain out{n, 0, 0, static_cast<uint32_t>(rt)};
    const DecodedWord& x = *ep;
    const uint64_t cost = static_cast<uint64_t>(n) * (1 + kRamReadWait) + 1;
    if (!cached(at)) return stop();
    if (is_branch(x.kind)) {
        // The branch, then its slot, which lands the last load.
        if (end - at <= 4 || (x.kind == FK_JR && (g[x.rs] & 3) != 0) || cost + 1 > room_left) return stop();
        out.branch_pc = at;
        out.to = branch_successor(x, g, at);
        at += 4;
        const DecodedWord& slot = fetch(at);
        if (!is_alu(slot.kind) || !cached(at)) return stop();
        g[preg] = pval;
        uint32_t v;
        if (!alu_checked(slot, g, v)) return stop();
        g[alu_dest(slot)] = v;
    } else {
        if (n < 2 || !is_alu(x.kind) || cost > room_left) return stop();
        uint32_t v;
        if (!alu_checked(x, g, v)) return stop();
        g[alu_dest(x)] = v;
        // The last load lands after it, unless it wrote the register (with
        // none in flight the last that wrote has landed already).
        if (x.wreg != preg) g[preg] = pval;
    }
    g[0] = 0;
    if (preg != 0) {
        interp_load_delay.reg = static_cast<uint32_t>(preg);
        interp_load_delay.value = pval;
    }
    return out;
}

// Wait loops over plain RAM (`while (!flag);` on a word an interrupt
// handler sets, a branch to itself): a round of the quiet stretch, from a
// branch target it went on at back to the same target, that stores nothing
// and leaves the whole CPU record (registers, the load-overlap state) and
// the latch's record as they were, read only RAM that nothing but the
// CPU could change before the clock's deadline, so every round after it
// runs the same instructions in the same cycles. The stretch then moves
// over whole rounds at once, up to two rounds short of where it would stop
// for the cycles (and before the counts at which the run's checks would
// change anything), with its counts moved as those rounds would have moved
// them; the rounds left run the usual way. The record is kept at a round's
// start only now and then (more rarely each time a round turns out not to
// repeat), so that a loop that does work pays next to nothing for it. The
// stretch tests a target it goes on at against one word it holds, the
// target the kept record waits for; that the count reached the next point
// where the check has anything else to do (see wait_mark) it learns from
// its count tests, whose bound (fw_clear) it lowers to that point.
struct WaitRound {
    uint32_t head;          // the target the record was taken at (0: none)
    bool whole;             // the whole CPU record was kept (else its registers)
    uint64_t check_at;      // the run's count from which the next target followed is looked at
    uint64_t backoff;       // how many instructions later than that after a round that did not repeat
    uint32_t latch_reg, latch_value;
    uint64_t spent, waits, count, polls, stores;
    CpuState cpu;
};
WaitRound wait_round;
// The instructions a kept record waits for its target to come round again,
// and the first wait for the next target after a round that did not repeat.
constexpr uint64_t kWaitOtherTargets = 1024;
constexpr uint64_t kWaitBackoff = 1024;
// What the stretch holds while no record is kept: never a target (targets
// are whole words).
constexpr uint32_t kWaitNoHead = 1;
// The count from which the check has something to do at any target
// followed: look at the next one (none kept), or give up on the kept record.
__attribute__((always_inline)) inline uint64_t wait_mark() {
    const WaitRound& w = wait_round;
    return w.head != 0 ? w.count + kWaitOtherTargets : w.check_at;
}
__attribute__((noinline, cold)) void wait_back_off(uint64_t count) {
    WaitRound& w = wait_round;
    w.head = 0;
    w.check_at = count + w.backoff;
    if (w.backoff < (1u << 20)) w.backoff *= 2;
}

// What a round moves (cycles, the load pairs' waits, quiet polls, the run's
// count) and how many rounds to move over (0: none).
struct WaitSkip {
    uint64_t rounds, cycles, waits, polls, count;
};
// At the target `pc` the stretch went on at (no record kept, or the kept
// record's), with its counts there: `spent` its cycles, `room` where they
// must stop, `clear` the count below which the run's count tests pass.
__attribute__((noinline)) WaitSkip wait_check(const CpuState* cpu, uint32_t pc, uint64_t spent, uint64_t waits,
                                              uint64_t count, uint64_t polls, uint64_t room, uint64_t clear) {
    WaitRound& w = wait_round;
    const InterpLoadDelay& d = interp_load_delay;
    // The registers are kept first, the whole record only once a round
    // left them as they were (a loop that works changes them).
    auto keep = [&](bool whole) {
        w.head = pc;
        w.whole = whole;
        w.latch_reg = d.reg;
        w.latch_value = d.value;
        w.spent = spent;
        w.waits = waits;
        w.count = count;
        w.polls = polls;
        w.stores = bus_ram_fast_stores;
        std::memcpy(whole ? static_cast<void*>(&w.cpu) : static_cast<void*>(w.cpu.gpr), cpu,
                    whole ? sizeof w.cpu : sizeof w.cpu.gpr);
        return WaitSkip{};
    };
    if (w.head == 0) return keep(false);
    const bool same_gprs = std::memcmp(w.cpu.gpr, cpu->gpr, sizeof w.cpu.gpr) == 0;
    if (same_gprs && !w.whole) return keep(true);
    if (!same_gprs || w.stores != bus_ram_fast_stores || w.latch_reg != d.reg || w.latch_value != d.value ||
        std::memcmp(&w.cpu, cpu, sizeof w.cpu) != 0 || spent <= w.spent || count <= w.count) {
        wait_back_off(count);
        return WaitSkip{};
    }
    const WaitSkip k{0, spent - w.spent, waits - w.waits, polls - w.polls, count - w.count};
    const uint64_t left = room > spent ? room - spent : 0;
    uint64_t rounds = left > 2 * k.cycles ? (left - 2 * k.cycles) / k.cycles : 0;
    // The run's count tests (at the targets followed) pass below `clear`.
    const uint64_t counts = clear > count ? (clear - 1 - count) / k.count : 0;
    if (counts < rounds) rounds = counts;
    interp_wait_rounds += rounds;
    w.head = 0;
    w.check_at = count + rounds * k.count + w.backoff;
    return WaitSkip{rounds, k.cycles, k.waits, k.polls, k.count};
}

// The delay slot, at pc, of a load the run made (a device read among them;
// `p` is cpu->pending_load_reg): the load's register is still to land (the
// latch holds it when its value differs) and the overlap state is the
// load's, with no window open. A plain instruction `sd` there, its result
// `v` worked out from the registers as before the load, runs first, as the
// step runs it: its one cycle (counted by the caller), then the load lands
// unless the slot wrote its register, and the overlap state as after a
// load pair. (The step lands it at the next instruction, so where none
// follows before `end` it stays in flight, its slot run.)
__attribute__((always_inline)) inline void run_load_slot(CpuState* cpu, uint32_t p, const DecodedWord& sd, uint32_t v,
                                                         uint32_t pc, uint32_t end) {
    uint32_t* const r = cpu->gpr;
    set_reg(cpu, alu_dest(sd), v);
    InterpLoadDelay& d = interp_load_delay;
    if (d.pending) {
        if (sd.wreg == d.reg) {
            d.pending = 0;
        } else if (pc + 4 != end) {
            r[d.reg & 31] = d.value;
            r[0] = 0;
            d.pending = 0;
        } else {
            d.armed = 1;
        }
    }
    cpu->load_countdown[p] = 0;
    cpu->last_load_reg = static_cast<uint8_t>(p);
    cpu->overlap_reg = static_cast<uint8_t>(p & 31);
    cpu->pending_load_reg = kNoLoadReg;
}

// The delay slot `sd` (a plain instruction that cannot trap) of the branch
// that ended a short stretch, whose cycle, counted, reached the clock's
// deadline: the device events, then the slot's register and its count.
__attribute__((noinline)) void slot_at_deadline(CpuState* cpu, const DecodedWord sd) {
    sched_run_due_events();
    set_reg(cpu, alu_dest(sd), alu_result(sd, cpu->gpr));
    ++interp_insns_run;
}

// A word of a stretch's page and its decoded form: the page's words take a
// run of 1024 slots of the decode cache (`page_decode`, the slot chosen by
// the address), so the word, its slot and its cache tag are all found from
// its byte offset in the page, which indexes the words and the tags as it
// stands and the 16-byte slots scaled by four.
__attribute__((always_inline)) inline const DecodedWord& page_fetch(const uint8_t* page_host, DecodedWord* page_decode,
                                                                     uint32_t at) {
        const uintptr_t off = at & 0xFFCu;
        uint32_t word;
        std::memcpy(&word, page_host + off, 4);
        DecodedWord& e = *reinterpret_cast<DecodedWord*>(reinterpret_cast<char*>(page_decode) + 4 * off);
        if (__builtin_expect(e.word != word, 0)) decode_fill(e, word);
        return e;
}

// The word at `at` is in the instruction cache (always, with the cache's
// model off).
template <bool kCacheOn>
__attribute__((always_inline)) inline bool page_cached(uint32_t at) {
    return !kCacheOn ||
           *reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(icache_tags) + (at & 0xFFCu)) == at;
}

// At the delay slot, at pc, of a load the run made (cpu->pending_load_reg
// set), with `room` cycles left before the deadline: runs the slot as
// run_load_slot does when it is a plain instruction that cannot trap, in
// the cache, with a cycle left for it; false, with nothing changed,
// otherwise.
template <bool kCacheOn>
__attribute__((always_inline)) inline bool load_slot_ran(CpuState* cpu, uint32_t pc, uint32_t end,
                                                         const uint8_t* page_host, DecodedWord* page_decode,
                                                         uint64_t room) {
    const DecodedWord& sd = page_fetch(page_host, page_decode, pc);
    uint32_t v;
    if (room == 0 || !is_alu(sd.kind) || !page_cached<kCacheOn>(pc) || !alu_checked(sd, cpu->gpr, v)) return false;
    run_load_slot(cpu, cpu->pending_load_reg, sd, v, pc, end);
    return true;
}

// A stretch of register-to-register and immediate instructions that cannot
// trap and of stores to plain RAM, run while no load is in flight and no
// load window is open (it may begin at the delay slot of the run's last
// load, which it lands first: see the stretch's start): then each costs exactly its one cycle and changes
// nothing but its register or the stored bytes, so the clock, the counters
// and the executed-code bits are brought up to date once at the end, as the
// instructions one by one would leave them (nothing reads them in between:
// a store any other path must see stops the stretch). The stretch stops
// before the first other instruction, an instruction-cache miss, `end`, and
// an instruction whose cycle would reach the clock's deadline (which runs
// device events: the per-instruction path does that). Two pairs run in it
// too: a RAM load with its delay slot, a plain instruction (the slot sees
// the register before the load lands, and the pair leaves the load-overlap
// state as the two steps would), and a branch or jump with its delay slot,
// a plain instruction or a store to plain RAM, which ends the stretch; that
// branch is left uncounted in interp_insns_run, as the general path leaves
// it, unless the stretch goes on at its target (see QuietFollow): then it
// counts the branch, and brings the executed-code bits and the load-overlap
// state up to date there as its end would, and the rest once at its end. A
// call (JAL, or JALR linking r31) runs there only where the stretch goes on
// at its target and the full step's call would do nothing but its checks.
//
// The page's words are read from host memory (`page_host`), and the loop
// is made once with the instruction-cache check and once without.
template <bool kCacheOn>
__attribute__((noinline)) uint64_t quiet_stretch(CpuState* cpu, uint32_t pc, uint32_t end, const uint8_t* page_host,
                                                bool track, uint32_t* page_bits, uint32_t page_bit,
                                                QuietFollow& fw) {
    GuestClock& c = guest_clock;
    uint32_t* const r = cpu->gpr;
    const uint64_t base = sched_cycle_counter + c.pending;
    // The counter after each instruction must stay below the deadline: at
    // most `room` cycles into the stretch.
    const uint64_t limit = c.in_run ? ~0ull : c.deadline;
    const uint64_t room = limit > base ? limit - base - 1 : 0;
    // A load's cycles are collected and folded in by its slot; outside a
    // device event and a held collection that leaves nothing collected.
    // What ram_direct_ok asks besides the address cannot change in the
    // stretch: it is asked once, at the first load. So is whether a call's
    // full step would only make its checks and go to its target (no override
    // dispatcher, no native overlay code to run), at the first call. (A
    // short stretch, as a polling loop's, mostly makes neither.)
    int loads = -1;
    auto loads_direct = [&]() __attribute__((always_inline)) {
        if (loads < 0) loads = load_delay_on() && !c.in_run && c.pending_hold == 0 && ram_direct_machine_ok();
        return loads != 0;
    };
    // Whether stores are watched or the cache isolated cannot change in the
    // stretch either (rt_store_ram asks it at every store): it is asked at
    // the first store.
    int stores = -1;
    auto stores_plain = [&]() __attribute__((always_inline)) {
        if (stores < 0) stores = rt_store_unwatched(cpu);
        return stores != 0;
    };
    // A store's RAM write, with the timing model on (ram_store_timing).
    const uint32_t store_wait = load_delay_on() ? kRamWriteWait : 0;
    // The word a call went to last that was found plausible (the full step's
    // check of a JAL's target: a word alone decides it; all ones is not).
    uint32_t plausible_word = ~0u;
    int calls_plain = -1;
    auto calls_are_plain = [&]() __attribute__((always_inline)) {
        if (calls_plain < 0)
            calls_plain = !override_dispatch_installed() &&
                          !(native_overlay_started() && native_overlay_exec_enabled() != 0);
        return calls_plain != 0;
    };
    const uint32_t start = pc;
    // Where the words run since the last branch followed began.
    uint32_t from = pc;
    // The slot of `from` once the stretch followed a branch there; before,
    // one of the stretch's own, whose noted end (0) is none a follow meets.
    PlainSlot start_slot{0, 0, 0};
    PlainSlot* from_slot = &start_slot;
    // The cycles spent so far are one a word since `from` plus what ran
    // before it and what the load pairs cost beyond their words (`extra`).
    // Where the last load pair ended: an instruction ran alone since then
    // when pc has moved on from it.
    uint64_t extra = 0;
    uint32_t pair_end = pc;
    // What pair_end holds after a branch followed, which brought the
    // load-overlap state up to date for the words before it (never a pc):
    // until a load pair runs, nothing changes that state, so the next
    // follow leaves it as it is (the tests of pc against pair_end find
    // them apart and store what is there already).
    constexpr uint32_t kPairsNoted = 1;
    uint32_t branch_pc = 0, branch_word = 0;
    uint64_t waits = 0;    // what the load pairs cost beyond their words (in `extra`; not 0 once one ran)
    static_assert(kRamReadWait != 0);
    uint64_t quiet_polls = 0;                  // quiet polls made, counted at the end
    auto spent_at = [&](uint32_t at) __attribute__((always_inline)) { return (at - from) / 4 + extra; };
    // The stretch stays on its page, whose words take a run of 1024 slots of
    // the decode cache (the slot is chosen by the address): the word, its
    // slot and its cache tag are all found by its index in the page. (What
    // this fetch holds is taken by value: the chain of loads gets it, and a
    // reference would keep them in memory, read again after every register
    // the loop writes.)
    DecodedWord* const page_decode = &decode_cache[(pc >> 2) & (kDecodeSlots - 1) & ~1023u];
    // (See page_fetch.)
    auto fetch = [page_host, page_decode](uint32_t at) __attribute__((always_inline)) -> const DecodedWord& {
        return page_fetch(page_host, page_decode, at);
    };
    auto cached = [](uint32_t at) __attribute__((always_inline)) { return page_cached<kCacheOn>(at); };
    // Single instructions advance pc and the cycles together, so one bound
    // on pc stands for both `end` and `room`; a load pair, which costs more
    // than its words, works it out again.
    auto bound = [&]() __attribute__((always_inline)) {
        const uint64_t spent = spent_at(pc);
        if (spent >= room) return pc;
        const uint64_t left = room - spent, words = (end - pc) / 4;
        return left < words ? pc + 4 * static_cast<uint32_t>(left) : end;
    };
    // (With a page's cycles or more left beyond those counted before `from`,
    // the bound is the end: the words from `from` on are fewer. That is
    // extra + 1024 <= room, or extra below room_page.)
    const uint64_t room_page = room > 1023 ? room - 1023 : 0;
    auto next_stop = [&]() __attribute__((always_inline)) { return extra < room_page ? end : bound(); };
    // The run's follow state in locals (a reference would have them read
    // again after every register the loop writes); the count and the
    // straight stretch's start go back at the end. The plain targets cannot
    // change in the stretch: only the run adds them or takes a new mark.
    // (Where the stretch may not follow, the key is one no slot holds.)
    const bool may_follow = fw.targets != nullptr;
    // The poll after a branch is quiet while the clock is short of its
    // deadline (it is: `room`) and nothing can be delivered. Its outcome
    // cannot change in the stretch (nothing here touches what it reads): it
    // is worked out once, and the polls are counted at the end. (The first
    // branch followed takes the count tests' slow way, which looks at it.)
    const ExcQuietPoll poll_kind = may_follow ? exc_poll_quiet_kind(cpu) : kPollNotQuiet;
    const uint64_t plain_mark = may_follow ? fw.targets->key(0) : 1;
    const uint64_t fw_guard = fw.guard, fw_budget_end = fw.budget_end;
    const uint32_t fw_stop_pc = fw.stop_pc;
    // (The count is kept as it stands before `from`, where the run's
    // straight stretch begins once the stretch followed a branch.)
    uint64_t fw_count = fw.count + (pc - fw.seg) / 4;
    // A target on the stretch's page the run has not found plain yet is
    // checked here as the run would check it (nothing has run outside since
    // the stretch began, and the checks have no effects), and kept when it
    // is plain.
    auto plain_has = [&](uint32_t t, uint32_t at) __attribute__((always_inline)) {
        return plain_slot_holds(t, plain_mark) || (may_follow && plain_learn(cpu, t, at, plain_mark, fw_stop_pc));
    };
    // The tests made before the stretch goes on at the target `to` of the
    // branch or call at `at`: the target's slot, the count after the branch
    // and the end of the straight stretch there (`end` 0 where it must
    // stop, and `declined` where only the poll, not quiet, stops it), kept
    // until the branch has run.
    struct Follow {
        PlainSlot* slot;
        uint64_t count;
        uint32_t end;
        bool declined;
    };
    // A count below `fw_clear` passes the count tests and leaves the budget
    // more than a page's words past it (so the budget does not cut the
    // straight stretch at the target short): below the guard, below the
    // budget's end less a page, and short of the next multiple of 0x1000
    // above a count already reached (counts only grow, so none in between
    // is a multiple).
    auto count_clear_below = [&](uint64_t reached) __attribute__((always_inline)) {
        uint64_t h = fw.marks ? (reached | 0xFFFu) + 1 : fw_guard;
        if (fw_guard < h) h = fw_guard;
        const uint64_t b = fw_budget_end > 1024 ? fw_budget_end - 1024 : 0;
        return b < h ? b : h;
    };
    // (0 until the first branch followed works it out: a stretch that
    // follows none, as a polling loop's, mostly, does not.)
    uint64_t fw_clear = 0;
    // The wait-round check (WaitRound): at the first target followed, then
    // as the kept record and wait_mark() say. The stretch holds the target
    // wait_check is called at (the kept record's head, or kWaitNoHead) and
    // the mark.
    wait_round.head = 0;
    wait_round.check_at = fw_count;
    wait_round.backoff = kWaitBackoff;
    uint32_t wait_pc = kWaitNoHead;
    uint64_t wait_next = poll_skip_enabled ? fw_count : ~0ull;
    uint64_t count_clear = 0;   // the bound as the count tests leave it (fw_clear is it or the mark)
    auto follow_tests = [&](uint32_t to, uint32_t at) __attribute__((always_inline)) {
        if (!plain_has(to, at)) return Follow{nullptr, 0, 0, false};
        PlainSlot& ts = plain_slot(to);
        const uint64_t i_after = fw_count + (at - from) / 4 + 1;
        uint32_t next_end = ts.page_end;
        if (__builtin_expect(i_after >= fw_clear, 0)) {
            if (i_after >= fw_guard || (fw.marks && (i_after & 0xFFF) == 0)) return Follow{nullptr, 0, 0, false};
            next_end = budget_end(to, next_end, fw_budget_end - i_after);
            fw_clear = count_clear = count_clear_below(i_after);
            // The wait-round check's mark, which the bound is lowered to
            // (coming this way sooner comes to the same): with no record
            // kept, wait_check is called at this target; a record kept at
            // another gives up.
            if (__builtin_expect(i_after >= wait_next, 0)) {
                if (wait_round.head == 0) {
                    wait_pc = to;
                } else if (wait_round.head != to) {
                    wait_back_off(i_after);
                    wait_pc = kWaitNoHead;
                    wait_next = wait_round.check_at;
                }
            }
            fw_clear = std::min(fw_clear, wait_next);
            if (next_end != to && poll_kind == kPollNotQuiet) return Follow{nullptr, 0, 0, true};
        }
        if (next_end == to) return Follow{nullptr, 0, 0, false};
        return Follow{&ts, i_after, next_end, false};
    };
    // The delay slot of a load the run made (see load_slot_ran).
    if (cpu->pending_load_reg != kNoLoadReg) {
        if (!load_slot_ran<kCacheOn>(cpu, pc, end, page_host, page_decode, room)) return quiet_end(pc, 0);
        pc += 4;
        pair_end = pc;
    }
    uint32_t stop = bound();
    // After the branch at pc (a call, or the last of a chain of loads) ran
    // with its delay slot, to `to`, with the outcome of follow_tests there:
    // true when the stretch goes on there (pc stands at it), false when it
    // stops after the branch (branch_pc and branch_word hold it). The
    // branch's word is its decode entry's: the slot's fetch takes another.
    auto branch_ran = [&](uint32_t to, const Follow f) __attribute__((always_inline)) {
        // The run's tests after a branch (go_on), for a target it found
        // plain: its counts, then the poll (follow_tests).
        cpu->pc = to;
        if (f.end == 0) {
            if (f.declined) fw.declined = true;
            branch_pc = pc;
            branch_word = reinterpret_cast<const DecodedWord*>(reinterpret_cast<const char*>(page_decode) +
                                                               4 * static_cast<uintptr_t>(pc & 0xFFCu))
                              ->word;
            pc += 8;
            return false;
        }
        ++quiet_polls;
        pc += 8;
        // What the stretch's end and the run leave behind the branch.
        // (Words run from a target followed before may have been noted
        // already: see PlainSlot::noted_end.)
        if (from_slot->noted_end != pc && track) {
            note_executed_words(from, pc);
            from_slot->noted_end = pc;
        }
        // (pc, past the branch's slot, lies after any load pair's end: the
        // words before it ran alone.)
        if (pair_end != kPairsNoted) {
            cpu->load_countdown[kNoLoadReg] = static_cast<uint8_t>(cpu->pending_load_latency);
            cpu->last_load_reg = kNoLoadReg;
        }
        extra += (pc - from) / 4;
        fw_count = f.count;
        pc = from = to;
        pair_end = kPairsNoted;
        from_slot = f.slot;
        end = f.end;
        stop = next_stop();
        if (__builtin_expect(pc == wait_pc, 0)) {
            // (Here pc is where the words counted in `extra` end.)
            const WaitSkip k = wait_check(cpu, pc, extra, waits, fw_count, quiet_polls, room, count_clear);
            if (k.rounds != 0) {
                extra += k.rounds * k.cycles;
                waits += k.rounds * k.waits;
                quiet_polls += k.rounds * k.polls;
                fw_count += k.rounds * k.count;
                stop = next_stop();
            }
            wait_pc = wait_round.head != 0 ? wait_round.head : kWaitNoHead;
            wait_next = wait_mark();
            fw_clear = std::min(count_clear, wait_next);
        }
        return true;
    };
    while (pc != stop) {
        const DecodedWord& e = fetch(pc);
        if (!cached(pc)) break;
        // (The operands are read where a kind uses them.)
        const uint32_t imm = e.imm, kind = e.kind;
        auto A = [&]() __attribute__((always_inline)) { return r[e.rs]; };
        auto B = [&]() __attribute__((always_inline)) { return r[e.rt]; };
        uint32_t v, to, link;
        int32_t sum;
        // One switch over the kind: the instructions that cannot trap (and
        // ADD, SUB and ADDI whose operands do not overflow) write their
        // register below; anything that would trap or needs the full step
        // ends the stretch before it has any effect.
        switch (kind) {
        case FK_SLL: v = B() << imm; break;
        case FK_SRL: v = B() >> imm; break;
        case FK_SRA: v = static_cast<uint32_t>(static_cast<int32_t>(B()) >> imm); break;
        case FK_SLLV: v = B() << (A() & 31); break;
        case FK_SRLV: v = B() >> (A() & 31); break;
        case FK_SRAV: v = static_cast<uint32_t>(static_cast<int32_t>(B()) >> (A() & 31)); break;
        case FK_ADD:
            if (__builtin_add_overflow(static_cast<int32_t>(A()), static_cast<int32_t>(B()), &sum)) goto out;
            set_reg(cpu, e.wreg, static_cast<uint32_t>(sum));
            pc += 4;
            continue;
        case FK_ADDU: v = A() + B(); break;
        case FK_SUB:
            if (__builtin_sub_overflow(static_cast<int32_t>(A()), static_cast<int32_t>(B()), &sum)) goto out;
            set_reg(cpu, e.wreg, static_cast<uint32_t>(sum));
            pc += 4;
            continue;
        case FK_SUBU: v = A() - B(); break;
        case FK_AND: v = A() & B(); break;
        case FK_OR: v = A() | B(); break;
        case FK_XOR: v = A() ^ B(); break;
        case FK_NOR: v = ~(A() | B()); break;
        case FK_SLT: v = static_cast<int32_t>(A()) < static_cast<int32_t>(B()) ? 1u : 0u; break;
        case FK_SLTU: v = A() < B() ? 1u : 0u; break;
        case FK_ADDI:
            if (__builtin_add_overflow(static_cast<int32_t>(A()), static_cast<int32_t>(imm), &sum)) goto out;
            set_reg(cpu, e.wreg, static_cast<uint32_t>(sum));
            pc += 4;
            continue;
        case FK_ADDIU: v = A() + imm; break;
        case FK_SLTI: v = static_cast<int32_t>(A()) < static_cast<int32_t>(imm) ? 1u : 0u; break;
        case FK_SLTIU: v = A() < imm ? 1u : 0u; break;
        case FK_ANDI: v = A() & imm; break;
        case FK_ORI: v = A() | imm; break;
        case FK_XORI: v = A() ^ imm; break;
        case FK_LUI: v = imm; break;
        // A store to plain RAM (anything else, or anyone watching, stops
        // the stretch before it); the code after it is fetched afresh. It
        // costs its cycle and the RAM write, which must fit in `room`.
        case FK_SB:
        case FK_SH:
        case FK_SW: {
            const uint32_t sa = A() + imm;
            if ((kind == FK_SH && (sa & 1) != 0) || (kind == FK_SW && (sa & 3) != 0)) goto out;
            if (spent_at(pc) + 1 + store_wait > room || !stores_plain()) goto out;
            const bool stored = kind == FK_SW   ? store_ram_page<4>(sa, B())
                                : kind == FK_SH ? store_ram_page<2>(sa, B() & 0xFFFF)
                                                : store_ram_page<1>(sa, B() & 0xFF);
            if (!stored) goto out;
            last_store_pc = pc;
            pc += 4;
            extra += store_wait;
            waits += store_wait;
            stop = next_stop();
            continue;
        }
        // A branch or jump with a slot that runs here: each kind finds its
        // successor (as branch_successor does) and the pair runs below.
        case FK_BEQ: to = A() == B() ? pc + 4 + (imm << 2) : pc + 8; goto branch;
        case FK_BNE: to = A() != B() ? pc + 4 + (imm << 2) : pc + 8; goto branch;
        case FK_BLEZ: to = static_cast<int32_t>(A()) <= 0 ? pc + 4 + (imm << 2) : pc + 8; goto branch;
        case FK_BGTZ: to = static_cast<int32_t>(A()) > 0 ? pc + 4 + (imm << 2) : pc + 8; goto branch;
        case FK_BLTZ: to = static_cast<int32_t>(A()) < 0 ? pc + 4 + (imm << 2) : pc + 8; goto branch;
        case FK_BGEZ: to = static_cast<int32_t>(A()) >= 0 ? pc + 4 + (imm << 2) : pc + 8; goto branch;
        case FK_J: to = ((pc + 4) & 0xF0000000u) | imm; goto branch;
        case FK_JR:
            if ((A() & 3) != 0) goto out;
            to = A();
        branch: {
            // The pair's two words lie before `end` and its two cycles within
            // `room` exactly when the bound leaves two words (pc moved on by
            // single words since it was worked out).
            if (stop - pc < 8) goto out;
            if (!cached(pc + 4) || !branch_slot(cpu, fetch(pc + 4), pc + 4, 0, pc + 8)) goto out;
            if (!branch_ran(to, follow_tests(to, pc))) goto out;
            continue;
        }
        // A jump and link writes its link register before its slot runs
        // (JALR's is rd, which wreg holds); with r31 it is a call. Each kind
        // finds its link and successor (as branch_successor does).
        case FK_JAL:
            link = 31;
            to = ((pc + 4) & 0xF0000000u) | imm;
            goto call;
        case FK_JALR:
            if ((A() & 3) != 0) goto out;
            if (watch_hi > watch_lo && pc >= watch_lo && pc < watch_hi) goto out;
            link = e.wreg;
            to = A();
        call: {
            // The pair's two words and cycles: as for a branch.
            if (stop - pc < 8) goto out;
            const uint32_t slot = pc + 4;
            const DecodedWord& sd = fetch(slot);
            // The tests after the jump, made before its slot for a call
            // (below), after it for anything else.
            Follow f{nullptr, 0, 0, false};
            bool tested = false;
            if (link == 31 && !interp_in_slice_range(pc & 0x1FFFFFFFu)) {
                // A call: the full step's call, where it only makes its
                // checks and goes to the target, is one the stretch
                // makes when it goes on at the target; anything else is
                // the run's, before the call has any effect.
                if (((to ^ pc) & 0xFFFFF000u) != 0 || !calls_are_plain() || !plain_has(to, pc)) goto out;
                if (kind == FK_JAL) {
                    uint32_t target_word;
                    std::memcpy(&target_word, page_host + (to & 0xFFCu), 4);
                    if (target_word != plausible_word) {
                        if (!insn_is_plausible(target_word)) goto out;
                        plausible_word = target_word;
                    }
                }
                // The tests below after the call come out the same
                // (the target was found plain just now, and its slot
                // changes none of what they read): they are made once,
                // here.
                f = follow_tests(to, pc);
                if (f.end == 0 && !f.declined) goto out;
                tested = true;
            }
            if (!cached(slot) || !branch_slot(cpu, sd, slot, link, pc + 8)) goto out;
            if (!tested) f = follow_tests(to, pc);
            if (!branch_ran(to, f)) goto out;
            continue;
        }
        case FK_LH:
        case FK_LHU:
        case FK_LW: {
            // A load off plain RAM or off its alignment takes the full step.
            const uint32_t la = A() + imm;
            if ((la & e.off_ram) != 0 || la > 0xBFFFFFFFu || !loads_direct()) goto out;
            // The pair's words lie before `end` and its cycles within `room`
            // when the bound leaves its cycles' words (pc moved on by single
            // words since it was worked out).
            const uint32_t cost = 2 + kRamReadWait;
            if (stop - pc < 4 * cost && (pc + 4 == end || spent_at(pc) + cost > room)) goto out;
            const uint32_t rt = e.rt;
            const uint32_t slot = pc + 4;
            const DecodedWord& sd = fetch(slot);
            if ((kChainSlots >> sd.kind) & 1) {
                const LoadChain ch = load_chain(cpu, pc, end, room - spent_at(pc), fetch, cached, e, la, sd);
                const uint32_t n = ch.loads;
                if (n == 0) goto out;
                const uint8_t last_rt = static_cast<uint8_t>(ch.last_rt);
                // The chain leaves the load-overlap state as the pair does,
                // its last load's register the one retired (by the
                // instruction after it: a branch's slot then ran alone).
                if (pc != pair_end) cpu->load_countdown[kNoLoadReg] = static_cast<uint8_t>(cpu->pending_load_latency);
                cpu->overlap_reg = last_rt;
                cpu->last_load_reg = last_rt;
                cpu->pending_load_latency = 0;
                cpu->load_countdown[last_rt] = 0;
                pc += 4 * (n + 1);
                pair_end = pc;
                extra += static_cast<uint64_t>(n) * kRamReadWait;
                waits += static_cast<uint64_t>(n) * kRamReadWait;
                if (ch.branch_pc != 0) {
                    pc = ch.branch_pc;
                    if (!branch_ran(ch.to, follow_tests(ch.to, pc))) goto out;
                    continue;
                }
                stop = next_stop();
                continue;
            }
            // The slot's result, from the registers before the load lands.
            uint32_t slot_v;
            if (!alu_checked(sd, r, slot_v) || !cached(slot)) goto out;
            // The load (found aligned and on plain RAM above).
            v = plain_ram_load(kind, ram_at(la));
            const uint32_t old = r[rt];
            set_reg(cpu, alu_dest(sd), slot_v);
            if (rt != 0 && v != old) {
                // It lands after the slot, unless the slot wrote the register.
                InterpLoadDelay& d = interp_load_delay;
                d.value = v;
                d.reg = rt;
                if (sd.wreg != rt) r[rt] = v;
            }
            // The instructions before it left their mark on the no-load slot;
            // the pair leaves the load's register as the last one retired.
            if (pc != pair_end) cpu->load_countdown[kNoLoadReg] = static_cast<uint8_t>(cpu->pending_load_latency);
            cpu->overlap_reg = static_cast<uint8_t>(rt);
            cpu->last_load_reg = static_cast<uint8_t>(rt);
            cpu->pending_load_latency = 0;
            cpu->load_countdown[rt] = 0;
            pc += 8;
            pair_end = pc;
            extra += cost - 2;
            waits += cost - 2;
            stop = next_stop();
            continue;
        }
        case FK_SLOW: goto out;
        default: __builtin_unreachable();   // the decode makes no other kind
        }
        // (Only the kinds that come here read their register: nothing was
        // stored since the fetch. Of them only ADD, SUB and ADDI are decoded
        // with r0 to write, and those put it back themselves: every other
        // write leaves r0 at 0.)
        r[e.wreg] = v;
        pc += 4;
    }
out:
    exc_poll_count_quiet(poll_kind, quiet_polls);
    if (quiet_polls != 0) {
        fw.count = fw_count;
        fw.seg = from;
    }
    if (pc == start && quiet_polls == 0) return quiet_end(pc, 0);
    // The instructions counted at the branches followed: every instruction
    // before `from` costs its one cycle in `extra`, which holds the load
    // pairs' waits besides.
    const uint64_t counted = extra - waits;
    const uint32_t k = (pc - from) / 4;
    if (track) {
        *page_bits |= page_bit;
        note_executed_words(from, pc);
    }
    if (quiet_polls != 0) {
        interp_insns_run += counted;
        dirty_last_poll_insns = interp_insns_run;
    }
    if (c.pending != 0 || waits != 0) {
        c.pending = 0;
        c.pending_limit = 0;
    }
    sched_cycle_counter = base + spent_at(pc);
    if (pc != pair_end) {
        cpu->load_countdown[kNoLoadReg] = static_cast<uint8_t>(cpu->pending_load_latency);
        cpu->last_load_reg = kNoLoadReg;
    }
    interp_insns_run += branch_word != 0 ? k - 1 : k;
    return branch_word != 0 ? quiet_end(branch_pc, branch_word) : quiet_end(pc, 0);
}

// From the delay slot of a load the run made, within kShortRoom cycles of
// the clock's deadline (the last round of a polling loop whose earlier
// rounds a port read skipped): the way in and out of a quiet stretch costs
// more there than the few words it can run. This runs them as the stretch
// would, given no target to go on at: the load's slot (see run_load_slot),
// plain instructions that cannot trap, and a branch or jump (not a call)
// with such an instruction in its slot, which ends it, its successor in
// cpu->pc. Where that slot's cycle reaches the deadline (which the stretch
// leaves to the step), the device events run at the slot as its step runs
// them, and *events is set. It stops before anything else, with the state
// a stretch leaves there.
constexpr uint64_t kShortRoom = 8;
template <bool kCacheOn>
__attribute__((noinline)) uint64_t short_stretch(CpuState* cpu, uint32_t pc, uint32_t end, const uint8_t* page_host,
                                                 bool track, uint32_t* page_bits, uint32_t page_bit, bool* events) {
    GuestClock& c = guest_clock;
    uint32_t* const r = cpu->gpr;
    // (The caller found the deadline ahead, within kShortRoom cycles, and
    // no event run in progress.)
    const uint64_t base = sched_cycle_counter + c.pending;
    const uint32_t room = static_cast<uint32_t>(c.deadline - base - 1);
    DecodedWord* const page_decode = &decode_cache[(pc >> 2) & (kDecodeSlots - 1) & ~1023u];
    auto fetch = [page_host, page_decode](uint32_t at) __attribute__((always_inline)) -> const DecodedWord& {
        return page_fetch(page_host, page_decode, at);
    };
    auto cached = [](uint32_t at) __attribute__((always_inline)) { return page_cached<kCacheOn>(at); };
    const uint32_t start = pc;
    uint32_t pair_end = pc;
    if (cpu->pending_load_reg != kNoLoadReg) {
        if (!load_slot_ran<kCacheOn>(cpu, pc, end, page_host, page_decode, room)) return quiet_end(pc, 0);
        pc += 4;
        pair_end = pc;
    }
    // Each word costs its one cycle: the words from `start` are the cycles
    // spent, and the last within `room` lies before `stop`.
    const uint32_t stop = (end - start) / 4 > room ? start + 4 * room : end;
    uint32_t branch_pc = 0, branch_word = 0;
    bool at_deadline = false;
    DecodedWord slot{};
    while (pc != stop) {
        const DecodedWord& e = fetch(pc);
        if (!cached(pc)) break;
        uint32_t v;
        if (alu_checked(e, r, v)) {
            set_reg(cpu, alu_dest(e), v);
            pc += 4;
            continue;
        }
        if (!is_branch(e.kind) || (e.kind == FK_JR && (r[e.rs] & 3) != 0) || end - pc < 8 || !cached(pc + 4)) break;
        const uint32_t word = e.word;
        const DecodedWord& sd = fetch(pc + 4);
        if (!is_alu(sd.kind)) break;
        const uint32_t to = branch_successor(e, r, pc);
        if (stop - pc >= 8) {
            // Both cycles before the deadline.
            if (!alu_checked(sd, r, v)) break;
            set_reg(cpu, alu_dest(sd), v);
        } else {
            // The slot's cycle reaches it (`stop` is the cycles' bound: the
            // pair's words lie before `end`): the slot runs after the events.
            if (sd.kind == FK_ADD || sd.kind == FK_SUB || sd.kind == FK_ADDI) break;
            slot = sd;
            at_deadline = true;
        }
        cpu->pc = to;
        branch_pc = pc;
        branch_word = word;
        pc += 8;
        break;
    }
    if (pc == start) return quiet_end(pc, 0);
    const uint32_t k = (pc - start) / 4;
    if (track) {
        *page_bits |= page_bit;
        note_executed_words(start, pc);
    }
    if (c.pending != 0) {
        c.pending = 0;
        c.pending_limit = 0;
    }
    sched_cycle_counter = base + k;
    if (pc != pair_end) {
        cpu->load_countdown[kNoLoadReg] = static_cast<uint8_t>(cpu->pending_load_latency);
        cpu->last_load_reg = kNoLoadReg;
    }
    if (at_deadline) {
        interp_insns_run += k - 2;
        slot_at_deadline(cpu, slot);
        *events = true;
        return quiet_end(branch_pc, branch_word);
    }
    interp_insns_run += branch_word != 0 ? k - 1 : k;
    return branch_word != 0 ? quiet_end(branch_pc, branch_word) : quiet_end(pc, 0);
}

// The host memory a page's words are fetched from, the same words
// interp_fetch_word reads: RAM (the whole page folds alike) or the BIOS
// ROM; null for a page the fetch reads through the bus.
inline const uint8_t* fetch_page_host(uint32_t phys) {
    if (phys < 0x800000u) return guest_ram_ptr != nullptr ? guest_ram_ptr + (phys & ram_mask & ~0xFFFu) : nullptr;
    if (phys >= 0x1FC00000u && phys < 0x1FC00000u + kBiosSize) {
        const uint8_t* const rom = bus_bios_base();
        return rom != nullptr ? rom + ((phys - 0x1FC00000u) & ~0xFFFu) : nullptr;
    }
    return nullptr;
}

// Whether the stint would go straight on at t, the PC a branch the fast path
// ran left (cpu->pc), doing nothing on the way but count the branch and skip
// its poll. Only the checks without side effects are made here; the poll's
// is left to the caller.
inline bool plain_target(uint32_t t, uint32_t stop_pc) {
    const uint32_t tphys = t & 0x1FFFFFFFu;
    const uint32_t folded = tphys < 0x800000u ? (tphys & ram_mask) : tphys;
    return t != stop_pc && folded >= 0x10000u && bus_must_interpret(t) && !native_overlay_entry_bit(tphys) &&
           !guest_mod_function_entries_armed() && !guest_mod_guest_addresses_armed() &&
           !(call_path_armed & kCallArmCallTarget);
}

// How many instructions a run that has counted `counted` (of `budget`) may
// count more before one would reach its budget, its guard or a 4096 mark
// (with two to spare): a round counted without being run must not pass a
// place where the run or the stint would have stopped in it.
uint64_t count_room(const InterpFastFollow& follow, uint64_t counted, uint64_t budget) {
    const uint64_t at = follow.count + counted;
    if (counted >= budget || at >= follow.guard) return 0;
    uint64_t room = budget - counted;
    if (follow.guard - at < room) room = follow.guard - at;
    const uint64_t to_mark = 0x1000 - (at & 0xFFF);
    if (to_mark < room) room = to_mark;
    return room > 2 ? room - 2 : 0;
}

}  // namespace
}  // namespace interp_detail

InterpFastRun interp_run_fast(CpuState* cpu, uint32_t pc, uint32_t stop_pc, uint64_t budget,
                              const InterpFastFollow& follow) {
    using namespace interp_detail;
    InterpFastRun run{pc, 0, false, 0};
    InterpLoadDelay& d = interp_load_delay;
    uint32_t* const r = cpu->gpr;
    // Below 0x10000 every successor needs the full step's kernel checks; a
    // PC off the word grid is the full step's to fault on.
    if (pc < 0x10000u || (pc & 3) != 0) return run;
    // User mode's segment checks are the full step's.
    if (cpu->cop0[COP0_SR] & 2u) return run;
    // Instructions counted before the current straight stretch (plain ones
    // and the branches followed), and where that stretch began.
    uint64_t done = 0;
    uint32_t seg = pc;
    // Where a stretch from `at` must stop at the latest: before the page's
    // last word (its successor lies on the next page), before the word whose
    // successor is stop_pc, and when the budget is spent.
    auto stretch_end = [&](uint32_t at) __attribute__((always_inline)) {
        return straight_end(at, stop_pc, budget - done);
    };
    uint32_t end = stretch_end(pc);
    // The conditions of fast_path_on change only in device events and bus
    // callbacks; they are read again after anything that may run those.
    bool recheck = true;
    // Something outside the fast path ran (device events, a bus callback, the
    // full step of a delay slot) since the last followed branch: a poll may
    // have run; and since the targets were last refreshed (`stale`): what
    // they depend on is compared with what it was when they were found.
    bool outside = true, stale = true;
    PlainTargets plain;        // the targets found plain, while what they depend on stays
    auto refresh_targets = [&](uint32_t at) {
        plain.refresh(target_state(cpu, at, stop_pc));
        stale = false;
    };
    uint64_t quiet_mark = 0;   // the cycle of that check: a poll may have run there
    uint32_t port_pc = 0;      // the run's last load of a port wait loops poll (0: none yet)
    uint64_t port_counted = 0; // the run's count there
    // The page's words in host memory when it lies in RAM or the ROM, for
    // the fetch. The executed-code bits: every word of a straight stretch
    // (a branch's delay slot included) lies on the stretch's page, so the
    // page's bit and whether the page is tracked at all are worked out when
    // the run enters a page.
    const uint8_t* page_host = nullptr;
    bool track = false;
    uint32_t* page_bits = nullptr;
    uint32_t page_bit = 0;
    auto enter_page = [&](uint32_t at) __attribute__((always_inline)) {
        const uint32_t phys = at & 0x1FFFFFFFu;
        page_host = fetch_page_host(phys);
        track = phys < ram_size;
        // Only RAM pages have bits (code may run from the ROM or I/O).
        page_bits = track ? &interp_exec_pages[phys >> 17] : nullptr;
        page_bit = 1u << ((at >> 12) & 31);
    };
    enter_page(pc);
    // After the branch at bpc ran with its delay slot: true when the run
    // goes on at its successor, which it then stands at; false when the
    // stint takes over (run is filled in for it).
    auto go_on = [&](uint32_t bpc, uint32_t bword, bool faulted) __attribute__((always_inline)) {
        // The stint goes on at the branch's successor when it would do
        // nothing there but count the branch: the checks it would make come
        // out the same, and the poll is quiet.
        const uint32_t t = cpu->pc;
        const uint64_t counted = done + (bpc - seg) / 4 + 1;
        const uint64_t i_after = follow.count + counted;
        // (A target on another page is one the stint goes on at as on its
        // own: it notes nothing of the page but its number, which it takes
        // from where the run ends.)
        bool go = !faulted && follow.allowed && !dispatch_return_pending && !rfe_seen && t != 0 && (t & 3) == 0 &&
                  i_after < follow.guard && (!follow.marks || (i_after & 0xFFF) != 0);
        if (go && stale) refresh_targets(bpc);
        if (go && !plain.has(t)) {
            // User mode's segment checks are the full step's: a delay slot
            // run outside (MTC0, RFE) may have entered it.
            go = plain_target(t, stop_pc) && (cpu->cop0[COP0_SR] & 2u) == 0;
            if (go) plain.add(t, stop_pc);
        }
        if (go) {
            // A poll made at this cycle and PC is not made again; one can
            // only have run at the cycle of the last check, or since
            // something ran outside.
            const uint64_t now = sched_current_cycle();
            const bool polled = (outside || now == quiet_mark) && exc_poll_done_here(t);
            go = polled || interp_quiet_before_deadline(cpu);
            if (outside) quiet_mark = now;
            if (go) outside = false;
        }
        if (!go) {
            run.pc = bpc;
            run.steps = done + (bpc - seg) / 4;
            run.branched = true;
            run.word = bword;
            return false;
        }
        ++interp_insns_run;
        dirty_last_poll_insns = interp_insns_run;
        done = counted;
        if (((t ^ bpc) & 0xFFFFF000u) != 0) {
            enter_page(t);
            plain.clear(target_state(cpu, t, stop_pc));
        }
        pc = seg = t;
        end = stretch_end(t);
        return true;
    };
    // Within kShortRoom cycles of the deadline (see short_stretch).
    auto near_deadline = []() __attribute__((always_inline)) {
        const GuestClock& gc = guest_clock;
        const uint64_t now = sched_cycle_counter + gc.pending;
        return !gc.in_run && gc.deadline > now && gc.deadline - now <= kShortRoom;
    };
    for (;;) {
        if (pc == end) break;
        if (recheck) {
            if (!fast_path_on()) break;
            recheck = false;
        }
        // (A stretch would stop at once at the port load the run made here
        // last: the load is the run's.)
        // (It may start at a load's delay slot: see quiet_stretch.)
        const uint32_t lr = cpu->pending_load_reg;
        const bool settled_load = lr == kNoLoadReg ? !d.pending
                                                   : !d.armed && (!d.pending || d.reg == lr) && cpu->overlap_reg == 0 &&
                                                         cpu->pending_load_latency == 0;
        if (settled_load && load_countdowns_idle(cpu) && page_host != nullptr && pc != port_pc) {
            uint64_t q;
            bool declined = false;
            if (lr != kNoLoadReg && near_deadline()) {
                // At a load's delay slot a few cycles before the deadline
                // (the last round of a polling loop): see short_stretch.
                bool events = false;
                q = icache_on ? short_stretch<true>(cpu, pc, end, page_host, track, page_bits, page_bit, &events)
                              : short_stretch<false>(cpu, pc, end, page_host, track, page_bits, page_bit, &events);
                pc = static_cast<uint32_t>(q);
                if (events) recheck = outside = stale = true;
            } else {
                // The stretch may go on at the targets the run found plain
                // (refreshed first when something ran outside since), while
                // what go_on tests first (none of which the stretch can
                // change) lets the run go on.
                const bool may_follow =
                    follow.allowed && !guest_clock.in_run && !dispatch_return_pending && !rfe_seen;
                if (may_follow && stale) refresh_targets(pc);
                QuietFollow fw{may_follow ? &plain : nullptr, stop_pc, seg, follow.count + done, follow.guard,
                               follow.count + budget, follow.marks, false};
                q = icache_on ? quiet_stretch<true>(cpu, pc, end, page_host, track, page_bits, page_bit, fw)
                              : quiet_stretch<false>(cpu, pc, end, page_host, track, page_bits, page_bit, fw);
                pc = static_cast<uint32_t>(q);
                if (fw.count != follow.count + done) {   // it went on at a target
                    // (As go_on leaves it: a poll made outside was at a cycle
                    // before the stretch's branches.)
                    outside = false;
                    done = fw.count - follow.count;
                    seg = fw.seg;
                    end = stretch_end(seg);
                }
                declined = fw.declined;
            }
            if (const uint32_t branch_word = static_cast<uint32_t>(q >> 32)) {
                if (declined) {
                    // The stretch made the poll go_on would make, and it
                    // was not quiet: the stint takes the branch's successor.
                    run.pc = pc;
                    run.steps = done + (pc - seg) / 4;
                    run.branched = true;
                    run.word = branch_word;
                    return run;
                }
                if (go_on(pc, branch_word, false)) continue;
                return run;
            }
            if (pc == end) break;
        }
        const uint32_t n = pc + 4;
        // A load whose delay has passed lands first, as the full step would
        // do before anything else.
        if (d.pending && d.armed) {
            if (d.reg != 0) r[d.reg & 31] = d.value;
            r[0] = 0;
            d.pending = d.armed = 0;
        }
        uint32_t word;
        if (page_host != nullptr)
            std::memcpy(&word, page_host + (pc & 0xFFCu), 4);
        else
            word = interp_fetch_word(pc);
        const DecodedWord e = decoded_copy(pc, word);
        const uint32_t kind = e.kind;
        // Everything that would trap or leave the plain path is checked
        // before the instruction has any effect.
        if (fast_blocked(e, r)) break;
        const bool is_load = kind >= FK_LH && kind <= FK_LW;
        const bool had_pending = d.pending != 0;
        // A call in a load's delay slot, and one the call watch records,
        // take the full step.
        if (is_call(kind) && (had_pending || (kind == FK_JALR && watch_hi > watch_lo && pc >= watch_lo &&
                                              pc < watch_hi)))
            break;
        if (had_pending) d.armed = 1;   // this instruction is the load's delay slot
        if (track) {
            interp_exec_words[(pc & 0x1FFFFFFFu) >> 7] |= 1u << ((pc >> 2) & 31);
            *page_bits |= page_bit;
        }
        if (__builtin_expect(icache_on && icache_tags[(pc & 0xFFC) >> 2] != pc, 0)) {
            icache_fetch(cpu, pc);
            recheck = outside = stale = true;
        }
        if (is_load) {
            const uint32_t rt = e.rt, a = r[e.rs] + e.imm, old = r[rt], mask = 1u << e.rs;
            uint32_t v;
            if (kind == FK_LW)
                v = load32(cpu, a, rt, mask);
            else if (kind == FK_LH)
                v = static_cast<uint32_t>(static_cast<int16_t>(load16(cpu, a, rt, mask)));
            else
                v = load16(cpu, a, rt, mask) & 0xFFFF;
            const bool port = poll_skip_port(a);
            if (__builtin_expect(port, 0)) {
                // A device read: watched for wait loops as the full step
                // watches it, and what it may have run (device events at
                // its cycles among them) is looked at again. Where the last
                // round (from the run's last port read, at this load) ran
                // here and the run would go the same way again (the fast
                // path on, the targets kept for this page, which the next
                // instruction is on, no mark, guard or budget within a
                // round), the wait may skip at once; the round it skips in
                // place of running it is counted as run. (What was looked
                // at here need not be looked at again; a poll may have run.)
                const uint64_t counted = done + (pc - seg) / 4;
                const uint64_t round = counted - port_counted;
                const bool settled = port_pc == pc && ((pc + 4) & 0xFFFu) != 0 && fast_path_on() &&
                                     plain.now == kept_mark && target_state(cpu, pc, stop_pc) == kept_state;
                if (poll_skip_after_fast_read(cpu, pc, a & 0x1FFFFFFFu, kind == FK_LW ? 4u : 2u,
                                              kind == FK_LW ? v : v & 0xFFFF,
                                              settled && round < count_room(follow, counted, budget))) {
                    done += round;
                    end = stretch_end(seg);
                }
                port_pc = pc;
                port_counted = done + (pc - seg) / 4;
                outside = true;
                if (!settled) recheck = stale = true;
            }
            set_reg(cpu, rt, v);
            const uint32_t now = r[rt];
            // A load in another's delay slot: one to the same register
            // keeps the in-flight value visible to the next instruction,
            // one to another register lets the in-flight load land now.
            const bool same_in_flight = d.pending && d.reg == rt;
            if (rt != 0 && (now != old || same_in_flight)) {
                // The loaded value lands after the next instruction.
                if (same_in_flight)
                    r[rt] = d.value;
                else {
                    if (d.pending && d.reg != 0) r[d.reg & 31] = d.value;
                    r[rt] = old;
                }
                d.value = now;
                d.pending = 1;
                d.armed = 0;
                d.reg = rt;
            }
            r[0] = 0;
            // The load's cycles may have reached the deadline: device events
            // ran when they were committed rather than collected. (A port
            // load's are looked at above.)
            if (guest_clock.pending == 0 && !port) recheck = outside = stale = true;
        } else {
            if (fast_overlap_step(cpu, word)) recheck = outside = stale = true;
            if (is_alu(kind)) {
                set_reg(cpu, alu_dest(e), alu_result(e, r));
            } else if (kind <= FK_SW) {
                last_store_pc = pc;
                // (Its RAM write's cycles may have reached the deadline, as a
                // load's may.)
                if (fast_store(cpu, kind, r[e.rs] + e.imm, r[e.rt]) || guest_clock.pending == 0)
                    recheck = outside = stale = true;
            } else {
                const uint32_t to = branch_successor(e, r, pc);
                // A jump and link writes its link register before its slot
                // runs (JALR's is rd, which wreg holds).
                const uint32_t link = kind == FK_JAL ? 31u : kind == FK_JALR ? e.wreg : 0u;
                if (link != 0) set_reg(cpu, link, pc + 8);
                bool slot_outside = false;
                const bool faulted = fast_delay_slot(cpu, n, to, &slot_outside);
                if (slot_outside) outside = stale = true;
                if (!faulted) cpu->pc = to;
                if (had_pending && d.pending && d.armed && d.reg != 0 && e.wreg == d.reg) d.pending = d.armed = 0;
                if (outside) recheck = true;
                if (!faulted && link == 31 && journal_mode != JOURNAL_REPLAYING &&
                    !interp_in_slice_range(pc & 0x1FFFFFFFu)) {
                    // A call: made as the full step makes it. Where that only
                    // goes to the target (code this loop interprets), the run
                    // goes on as after a jump; anything else is the stint's.
                    uint32_t next = n;
                    uint32_t path = 14;
                    // With no override dispatcher and no native overlay code
                    // to run, a call that only goes to its target has run
                    // nothing outside: it made checks without effects.
                    const bool checks_only = !override_dispatch_installed() &&
                                             !(native_overlay_started() && native_overlay_exec_enabled() != 0);
                    const bool changed = do_call(cpu, to, pc + 8, r[29], kind == FK_JAL, &next, &path);
                    if (!checks_only || !changed || path != 14) recheck = outside = stale = true;
                    if (!changed || path != 14) {
                        run.pc = pc;
                        run.steps = done + (pc - seg) / 4;
                        run.word = word;
                        run.branched = changed;
                        run.stepped = !changed;
                        run.next = next;
                        return run;
                    }
                }
                if (go_on(pc, word, faulted)) continue;
                return run;
            }
            if (had_pending && d.pending && d.armed && d.reg != 0 && e.wreg == d.reg) d.pending = d.armed = 0;
        }
        ++interp_insns_run;
        pc = n;
    }
    run.pc = pc;
    run.steps = done + (pc - seg) / 4;
    return run;
}

// The interpreter's step: the load-delay latch, the per-instruction prologue
// (executed-code bits, instruction cache, load-overlap timing) and the one
// decode switch over the MIPS I instruction set.

#include <cstring>

#include "config/sites/patch_site_lists.h"
#include "core/hooks/mod_hooks.h"
#include "core/hooks/native_overlay.h"
#include "core/mem/access_time.h"
#include "core/mem/bus.h"
#include "core/run/dispatch/call_hook.h"
#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/exc/cpu_exceptions.h"
#include "core/exc/exceptions.h"
#include "core/run/game_entry.h"
#include "core/cpu/timing/icache.h"
#include "core/cpu/interp/interp_hooks.h"
#include "core/cpu/interp/interp_internal.h"
#include "core/cpu/interp_neighbours.h"
#include "core/cpu/poll_skip.h"
#include "core/cpu/interp/interpreter.h"
#include "core/mem/track/journal.h"
#include "core/cpu/timing/latency.h"
#include "core/cpu/timing/load_overlap.h"
#include "core/neighbours.h"
#include "core/run/dispatch/overrides.h"
#include "core/run/run_loop.h"
#include "core/cpu/runtime.h"
#include "gte/gte.h"

InterpLoadDelay interp_load_delay = {};
InterpAbort interp_abort = {};
uint64_t interp_aborts = 0;
uint64_t interp_insns_run = 0;
uint64_t interp_decode_fills = 0;
uint32_t interp_exec_words[0x800000 >> 7];
uint32_t interp_exec_pages[0x800000 >> 17];
uint32_t interp_target_generation = 0;

namespace interp_detail {
DecodedWord decode_cache[kDecodeSlots];
uint32_t watch_lo = 0, watch_hi = 0;
}  // namespace interp_detail

namespace interp_detail {
namespace {

// Registers an instruction reads or writes, for the load-overlap step:
// 1 rs, 2 rt, 4 rd, 8 r31.
constexpr uint8_t kPrimaryRegs[64] = {
    0, 1, 0, 8, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 3, 2,   //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   //
    1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 0, 0, 3, 0,   //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
constexpr uint8_t kSpecialRegs[64] = {
    6, 0, 6, 6, 7, 0, 7, 7, 5, 5, 0, 0, 0, 0, 0, 0,   //
    4, 1, 4, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0,   //
    7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0,   //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// State of the instruction in a branch delay slot, for the exception entry.
bool in_delay_slot = false;
uint32_t delay_branch_pc = 0;
bool delay_slot_faulted = false;
// A transfer in the delay slot of another takes the instruction at the
// first transfer's successor as its own delay slot: that address while the
// slot transfer runs (0: none).
uint32_t slot_redirect = 0;

// Call-return watch (its range is watch_lo, watch_hi).
CallRetRecord watch_ring[kCallRetRing];
uint64_t watch_total = 0;

inline uint32_t reg_mask(uint32_t word) {
    const uint32_t op = word >> 26;
    const uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
    uint32_t f;
    if (op == 0)
        f = kSpecialRegs[word & 63];
    else if (op == 1)
        f = (rt & 0x1E) == 0x10 ? 9 : 1;
    else
        f = kPrimaryRegs[op];
    uint32_t m = 0;
    if (f & 1) m |= 1u << rs;
    if (f & 2) m |= 1u << rt;
    if (f & 4) m |= 1u << rd;
    if (f & 8) m |= 1u << 31;
    return m & ~1u;
}

// Whether the interpreter's instruction cycles and fetches are charged: not
// while it replays a recorded run, unless the clock is held to measure that
// replay (the native half of a shadow comparison, whose callees it runs).
inline bool charging() { return journal_mode != JOURNAL_REPLAYING || guest_clock.override_active; }

// hides behind a load in flight or is charged, the registers it uses end
// their windows, and the pending load retires.
inline void overlap_step(CpuState* cpu, uint32_t word) {
    uint8_t& cd = cpu->load_countdown[cpu->overlap_reg];
    if (cd != 0) {
        --cd;
    } else if (charging()) {
        if (guest_clock.ratio == kRatioOne)
            rt_commit(1);
        else
            interp_charge(1);
    }
    if (__builtin_expect(!load_countdowns_idle(cpu), 0)) end_windows(cpu, word);
    const uint8_t p = cpu->pending_load_reg;
    cpu->load_countdown[p] = static_cast<uint8_t>(cpu->pending_load_latency);
    cpu->last_load_reg = p;
    cpu->overlap_reg = static_cast<uint8_t>(cpu->overlap_reg | (p & 31));
    cpu->pending_load_reg = kNoLoadReg;
}


// The instruction cache's fetch check; a tag that matches costs nothing.
inline void fetch_check(CpuState* cpu, uint32_t pc) {
    if (charging() && icache_on && icache_tags[(pc & 0xFFC) >> 2] != pc) icache_fetch(cpu, pc);
}

// The general register an instruction other than a load writes (0: none).
inline uint32_t written_reg(uint32_t word) {
    const uint32_t op = word >> 26, rs = (word >> 21) & 31, rt = (word >> 16) & 31;
    switch (op) {
    case 0: {
        const uint32_t f = word & 63;
        const bool writes_rd = f <= 7 || f == 9 || f == 0x10 || f == 0x12 || (f >= 0x20 && f <= 0x27) || f == 0x2A ||
                               f == 0x2B;
        return writes_rd && f != 1 && f != 5 ? (word >> 11) & 31 : 0;
    }
    case 1: return (rt & 0x1E) == 0x10 ? 31 : 0;
    case 3: return 31;
    case 0x10:
    case 0x12: return rs == 0 || rs == 2 ? rt : 0;
    default: return op >= 8 && op <= 15 ? rt : 0;
    }
}

uint8_t fast_kind(uint32_t word) {
    switch (word >> 26) {
    case 0x00:
        switch (word & 63) {
        case 0x00: return FK_SLL;
        case 0x02: return FK_SRL;
        case 0x03: return FK_SRA;
        case 0x04: return FK_SLLV;
        case 0x06: return FK_SRLV;
        case 0x07: return FK_SRAV;
        case 0x08: return FK_JR;
        case 0x09: return FK_JALR;
        case 0x20: return FK_ADD;
        case 0x21: return FK_ADDU;
        case 0x22: return FK_SUB;
        case 0x23: return FK_SUBU;
        case 0x24: return FK_AND;
        case 0x25: return FK_OR;
        case 0x26: return FK_XOR;
        case 0x27: return FK_NOR;
        case 0x2A: return FK_SLT;
        case 0x2B: return FK_SLTU;
        default: return FK_SLOW;
        }
    case 0x01: {
        const uint32_t rt = (word >> 16) & 31;
        if ((rt & 0x1E) == 0x10) return FK_SLOW;   // BLTZAL/BGEZAL link
        return (rt & 1) ? FK_BGEZ : FK_BLTZ;
    }
    case 0x02: return FK_J;
    case 0x03: return FK_JAL;
    case 0x04: return FK_BEQ;
    case 0x05: return FK_BNE;
    case 0x06: return FK_BLEZ;
    case 0x07: return FK_BGTZ;
    case 0x08: return FK_ADDI;
    case 0x09: return FK_ADDIU;
    case 0x0A: return FK_SLTI;
    case 0x0B: return FK_SLTIU;
    case 0x0C: return FK_ANDI;
    case 0x0D: return FK_ORI;
    case 0x0E: return FK_XORI;
    case 0x0F: return FK_LUI;
    case 0x21: return FK_LH;
    case 0x23: return FK_LW;
    case 0x25: return FK_LHU;
    case 0x28: return FK_SB;
    case 0x29: return FK_SH;
    case 0x2B: return FK_SW;
    default: return FK_SLOW;
    }
}

bool do_abort(uint32_t pc, uint32_t word, const char* why) {
    ++interp_aborts;
    interp_abort.flag = 1;
    interp_abort.pc = pc;
    interp_abort.word = word;
    interp_abort.reason = why;
    return true;
}

// Exception entry for the instruction at pc. An instruction in a branch
// delay slot takes it with EPC = the branch and CAUSE.BD set, as the R3000A
// does; the branch is then not applied.
bool enter_exception(CpuState* cpu, uint32_t code, uint32_t pc, uint32_t coprocessor = 0) {
    exc_enter(cpu, code, in_delay_slot ? delay_branch_pc : pc, in_delay_slot, coprocessor);
    if (in_delay_slot) delay_slot_faulted = true;
    return true;
}

// Address-error entry (code 4 load, 5 store).
bool address_error(CpuState* cpu, uint32_t code, uint32_t address, uint32_t pc) {
    cpu->cop0[8] = address;
    return enter_exception(cpu, code, pc);
}

// A jump to a target off the word grid: the jump and its delay slot run,
// then fetching the target faults, so EPC and BadVaddr both hold the target
// and CAUSE.BD is clear.
bool fetch_address_error(CpuState* cpu, uint32_t target) {
    cpu->cop0[8] = target;
    exc_enter(cpu, EXC_ADEL, target, false);
    return true;
}

// User mode (SR.KUc set) reaches only the user segment, the lower 2 GiB:
// a fetch, load or store at or above 0x80000000 is an address error.
inline bool user_kseg(const CpuState* cpu, uint32_t address) {
    return ((address >> 31) & (cpu->cop0[COP0_SR] >> 1) & 1u) != 0;
}

// The PC handed to the shared fault entries: bit 0 marks a delay slot.
inline uint32_t tagged(uint32_t pc) { return in_delay_slot ? (pc | kDelaySlotTag) : pc; }

// Signed overflow and BREAK go through the same entries as translated code.
bool overflow(CpuState* cpu, uint32_t pc) {
    cpu->pc = tagged(pc);
    exc_overflow(cpu);
    if (in_delay_slot) delay_slot_faulted = true;
    return true;
}

bool breakpoint(CpuState* cpu, uint32_t word, uint32_t pc) {
    exc_break(cpu, (word >> 6) & 0xFFFFF, tagged(pc));
    if (in_delay_slot) delay_slot_faulted = true;
    return true;
}

// A word the R3000A does not run as an ordinary instruction: the
// reserved-instruction or coprocessor-unusable exception, or a no-op.
bool undefined(CpuState* cpu, uint32_t word, uint32_t pc) {
    if (!exc_undefined(cpu, word, tagged(pc))) return false;
    if (in_delay_slot) delay_slot_faulted = true;
    return true;
}


// The TLB operations of a COP0 function field: TLBR, TLBWI, TLBWR, TLBP.
inline bool cop0_is_tlb_op(uint32_t fn) { return fn == 1 || fn == 2 || fn == 6 || fn == 8; }

// MFC0, MFC2 or CFC2: a move from a coprocessor into a general register.
inline bool is_cop_move_from(uint32_t w) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31;
    return (op == 0x10 && rs == 0) || (op == 0x12 && (rs == 0 || rs == 2));
}

inline bool is_control_transfer(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op >= 1 && op <= 7) return true;
    return op == 0 && ((w & 63) == 8 || (w & 63) == 9);
}

inline uint32_t lwl_merge(uint32_t reg, uint32_t mem, uint32_t a) {
    const uint32_t sh = (a & 3u) * 8u;
    return (reg & (0x00FFFFFFu >> sh)) | (mem << (24u - sh));
}
inline uint32_t lwr_merge(uint32_t reg, uint32_t mem, uint32_t a) {
    const uint32_t sh = (a & 3u) * 8u;
    return (reg & ~(0xFFFFFFFFu >> sh)) | (mem >> sh);
}
inline uint32_t swl_merge(uint32_t mem, uint32_t reg, uint32_t a) {
    const uint32_t sh = (a & 3u) * 8u;
    return (mem & ~(0xFFFFFFFFu >> (24u - sh))) | (reg >> (24u - sh));
}
inline uint32_t swr_merge(uint32_t mem, uint32_t reg, uint32_t a) {
    const uint32_t sh = (a & 3u) * 8u;
    return (mem & ~(0xFFFFFFFFu << sh)) | (reg << sh);
}

// The poll the interpreter runs after a call came back to it.
enum class AfterPoll { Continue, Leave };
AfterPoll poll_after_call(CpuState* cpu, uint32_t ra, bool leave_on_pending) {
    cpu->pc = ra;
    dirty_last_poll_insns = interp_insns_run;
    if (!exc_poll_done_here(ra)) {
        const uint32_t saved_reason = poll_reason, saved_safe = dirty_safe_resume_pc;
        poll_reason = POLL_CALL_RETURN;
        dirty_safe_resume_pc = ra;
        exc_poll_interrupts(cpu);
        poll_reason = saved_reason;
        dirty_safe_resume_pc = saved_safe;
    }
    if (leave_on_pending && dispatch_return_pending) return AfterPoll::Leave;
    if (cpu->pc == 0) {
        cpu->pc = ra;
        ++dirty_counters.async_rfe_fire;
    }
    if (((cpu->pc ^ ra) & 0x1FFFFFFFu) != 0) return AfterPoll::Leave;
    return AfterPoll::Continue;
}

void watch_before(CpuState* cpu, CallRetRecord& r, uint32_t pc, uint32_t target) {
    r = {};
    r.cyc = sched_current_cycle();
    r.f = dispatch_frame_number();
    r.pc = pc;
    r.tgt = target;
    r.sp_b = cpu->gpr[29];
    r.ra_b = cpu->gpr[31];
    r.s0_b = cpu->gpr[16];
    r.s3_b = cpu->gpr[19];
    r.dblocks = dirty_counters.blocks_run;
    r.dexc = exc_poll_count();
}

void watch_after(CpuState* cpu, CallRetRecord& r, uint32_t path) {
    r.path = path;
    r.pc_a = cpu->pc;
    r.ra_a = cpu->gpr[31];
    r.sp_a = cpu->gpr[29];
    r.s0_a = cpu->gpr[16];
    r.s3_a = cpu->gpr[19];
    r.v0_a = cpu->gpr[2];
    r.bail = dispatch_return_pending;
    r.rfe = rfe_seen;
    r.in_exc = exc_in_handler();
    r.dblocks = dirty_counters.blocks_run - r.dblocks;
    r.dexc = exc_poll_count() - r.dexc;
    r.last_func = current_func;
    watch_ring[watch_total % kCallRetRing] = r;
    ++watch_total;
}

// Branch or jump: the delay slot runs, then control goes to the target, or
// past the delay slot (which is not pc + 4 when this branch sits in the
// delay slot of another).
inline bool finish_branch(CpuState* cpu, uint32_t pc, bool taken, uint32_t target) {
    const uint32_t slot = slot_redirect != 0 ? slot_redirect : pc + 4;
    if (interp_exec_delay_slot(cpu, pc + 4, taken ? target : pc + 8)) return true;
    cpu->pc = taken ? target : slot + 4;
    return true;
}

bool jump_and_link(CpuState* cpu, uint32_t pc, uint32_t word, uint32_t target, uint32_t link_reg,
                   uint32_t* next) {
    const uint32_t ra = pc + 8;
    const bool is_jal = (word >> 26) == 3;
    if (link_reg != 0) set_reg(cpu, link_reg, ra);
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const bool call = link_reg == 31 && journal_mode != JOURNAL_REPLAYING && !interp_in_slice_range(phys);
    const bool watched = !is_jal && watch_hi > watch_lo && pc >= watch_lo && pc < watch_hi;
    CallRetRecord rec;
    if (watched) watch_before(cpu, rec, pc, target);
    if (interp_exec_delay_slot(cpu, pc + 4, target)) {
        if (watched) watch_after(cpu, rec, 14);
        return true;
    }
    if (!call) {
        cpu->pc = target;
        if (watched) watch_after(cpu, rec, link_reg == 31 ? 1 : 14);
        return true;
    }
    uint32_t path = 14;
    const bool r = do_call(cpu, target, ra, cpu->gpr[29], is_jal, next, &path);
    if (watched) watch_after(cpu, rec, path);
    return r;
}

bool execute(CpuState* cpu, uint32_t pc, uint32_t word, uint32_t* next, uint32_t unpatched);

}  // namespace
}  // namespace interp_detail

// ---- what the fast run shares ----

namespace interp_detail {

// Ends the load-overlap windows of the registers the instruction uses.
__attribute__((noinline)) void end_windows(CpuState* cpu, uint32_t word) {
    uint32_t m = reg_mask(word);
    while (m) {
        cpu->load_countdown[__builtin_ctz(m)] = 0;
        m &= m - 1;
    }
}

// The load-overlap step of every instruction that is not a load: its cycle

__attribute__((noinline)) void decode_fill(DecodedWord& e, uint32_t word) {
    ++interp_decode_fills;
    e.word = word;
    e.wreg = static_cast<uint8_t>(written_reg(word));
    e.kind = fast_kind(word);
    e.rs = static_cast<uint8_t>((word >> 21) & 31);
    e.rt = static_cast<uint8_t>((word >> 16) & 31);
    e.off_ram = e.kind == FK_LW ? kOffRamWord : kOffRamHalf;
    const uint32_t op = word >> 26, imm = word & 0xFFFF;
    if (op == 2 || op == 3)
        e.imm = (word & 0x03FFFFFFu) << 2;
    else if (op == 0)
        e.imm = (word >> 6) & 31;
    else if (op >= 0x0C && op <= 0x0E)
        e.imm = imm;
    else if (op == 0x0F)
        e.imm = imm << 16;
    else
        e.imm = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(imm)));
    // An instruction that cannot trap and writes only r0 changes nothing:
    // it is decoded as the NOP, SLL $0,$0,0, whose result is 0, so a write
    // of a result to its register leaves r0 at 0 without putting it back.
    // (ADD, SUB and ADDI still trap on overflow.)
    if (e.kind <= FK_LUI && e.kind != FK_ADD && e.kind != FK_SUB && e.kind != FK_ADDI && e.wreg == 0) {
        e.kind = FK_SLL;
        e.rs = e.rt = 0;
        e.imm = 0;
    }
}

// A call made by JAL or JALR (rd = 31) after its delay slot has run. Returns
// the step's result. `path` receives the watch's path code.
bool do_call(CpuState* cpu, uint32_t target, uint32_t ra, uint32_t sp, bool is_jal, uint32_t* next,
             uint32_t* path) {
    bool handled = false;
    uint32_t kind = 0;
    if (override_dispatch_installed()) {
        cpu->pc = 0;
        if (override_dispatcher(cpu, target & 0x1FFFFFFCu)) {
            handled = true;
            kind = 6;
        }
    }
    if (!handled) {
        cpu->pc = 0;
        if (native_overlay_call_logged(cpu, target)) {
            handled = true;
            kind = 10;
        }
    }
    if (!handled) {
        const bool forced = interp_target_is_forced(target);
        if (!(forced && (!is_jal || insn_is_plausible(interp_fetch_word(target))))) {
            const bool r = interp_call_translated(cpu, target, ra, next);
            *path = r ? (dispatch_return_pending ? 11 : 12) : 13;
            return r;
        }
        cpu->pc = target;
        *path = 14;
        return true;
    }
    if (dispatch_return_pending || cpu->pc != 0) {
        *path = kind == 6 ? 6 : (dispatch_return_pending ? 7 : 8);
        return true;
    }
    if (interp_call_return_check(cpu, ra, sp)) {
        *path = kind == 6 ? 6 : 9;
        return true;
    }
    const bool r = interp_resume_after_call(cpu, ra, next);
    *path = kind + (static_cast<uint32_t>(r) << 8);
    return r;
}

}  // namespace interp_detail

void interp_exec_bitmaps_clear() {
    std::memset(interp_exec_words, 0, sizeof interp_exec_words);
    std::memset(interp_exec_pages, 0, sizeof interp_exec_pages);
    ++interp_target_generation;
}

uint32_t interp_fetch_word_slow(uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys >= 0x1FC00000u && phys < 0x1FC00000u + kBiosSize) {
        if (uint8_t* rom = bus_bios_base()) {
            uint32_t v;
            std::memcpy(&v, rom + (phys - 0x1FC00000u), 4);
            return v;
        }
    }
    return bus_read32_nojournal(address);
}

// ---- cycle charges ----

void interp_charge(uint32_t n) {
    using namespace interp_detail;
    GuestClock& c = guest_clock;
    if (c.ratio != kRatioOne) {
        const uint64_t t = static_cast<uint64_t>(c.ratio) * n + c.fraction;
        c.fraction = static_cast<uint32_t>(t & 0xFFFF);
        if (t < 0x10000) return;
        n = static_cast<uint32_t>(t >> 16);
    }
    fold_and_commit(n);
}

void interp_charge_unscaled(uint32_t n) { interp_detail::fold_and_commit(n); }

void interp_charge_collect(uint32_t n) { interp_detail::charge_collect(n); }

// ---- loads ----

uint32_t interp_load32(CpuState* cpu, uint32_t a, uint32_t rt, uint32_t mask) {
    return interp_detail::load32(cpu, a, rt, mask);
}

uint32_t interp_load16(CpuState* cpu, uint32_t a, uint32_t rt, uint32_t mask) {
    return interp_detail::load16(cpu, a, rt, mask);
}

// ---- the load-delay latch ----

void interp_load_delay_apply(uint32_t* gpr) {
    InterpLoadDelay& d = interp_load_delay;
    if (d.pending) {
        d.pending = 0;
        d.armed = 0;
        if (d.reg != 0) gpr[d.reg & 31] = d.value;
    }
    gpr[0] = 0;
}

void interp_load_delay_clear() { interp_load_delay = {}; }

void interp_load_delay_save(uint32_t* rec) {
    if (!rec) return;
    rec[0] = interp_load_delay.reg;
    rec[1] = interp_load_delay.value;
    rec[2] = interp_load_delay.armed;
    rec[3] = interp_load_delay.pending;
}

void interp_load_delay_restore(const uint32_t* rec) {
    if (!rec) return;
    interp_load_delay.reg = rec[0];
    interp_load_delay.value = rec[1];
    interp_load_delay.armed = rec[2];
    interp_load_delay.pending = rec[3];
}

// ---- the step ----

bool interp_step(CpuState* cpu, uint32_t pc, uint32_t word, uint32_t* next) {
    using namespace interp_detail;
    InterpLoadDelay& d = interp_load_delay;
    if (d.pending) {
        if (d.armed) {
            if (d.reg != 0) cpu->gpr[d.reg & 31] = d.value;
            cpu->gpr[0] = 0;
            d.pending = d.armed = 0;
        } else if ((word & 0xEC000000u) == 0x88000000u && ((word >> 16) & 31) == d.reg) {
            // LWL/LWR into the register in flight merge with the loaded value.
            if (d.reg != 0) cpu->gpr[d.reg & 31] = d.value;
            cpu->gpr[0] = 0;
            d.pending = d.armed = 0;
        } else {
            d.armed = 1;
        }
    }
    if (__builtin_expect(user_kseg(cpu, pc), 0)) return address_error(cpu, 4, pc, pc);
    if (__builtin_expect(interp_hook_flags & HOOK_MOD_SITES, 0)) guest_mod_site(cpu, pc, word);
    const uint32_t unpatched = word;
    if (__builtin_expect(mod_immediate_active_flag, 0)) word = patched_insn_lookup(pc, word);

    const uint32_t op = word >> 26;
    const uint32_t rt = (word >> 16) & 31;
    // The R3000A's load delay slot holds wherever the code runs: the
    // instruction after a load still sees the register's old value. Moves
    // from a coprocessor (MFC0, MFC2, CFC2) land one instruction late too.
    if (rt != 0 && ((op >= 0x20 && op <= 0x26) || is_cop_move_from(word))) {
        uint32_t old = cpu->gpr[rt];
        const bool r = execute(cpu, pc, word, next, unpatched);
        const uint32_t v = cpu->gpr[rt];
        // (A load that raised an exception wrote nothing.)
        const bool same_in_flight = !r && d.pending && d.reg == rt;
        if (!r && (v != old || same_in_flight)) {
            // A load still in flight lands first: the instruction after this
            // one sees it, even when it is to the same register.
            if (same_in_flight)
                old = d.value;
            else if (d.pending && d.reg != 0)
                cpu->gpr[d.reg & 31] = d.value;
            cpu->gpr[rt] = old;
            d.pending = 1;
            d.armed = 0;
            d.reg = rt;
            d.value = v;
        }
        cpu->gpr[0] = 0;
        return r;
    }
    if (!d.pending) return execute(cpu, pc, word, next, unpatched);
    // The instruction in a load's delay slot that writes the loaded register
    // itself wins: the load's value is dropped.
    const bool r = execute(cpu, pc, word, next, unpatched);
    if (d.pending && d.armed && d.reg != 0 && written_reg(word) == d.reg) d.pending = d.armed = 0;
    return r;
}

bool interp_exec_delay_slot(CpuState* cpu, uint32_t pc, uint32_t successor) {
    using namespace interp_detail;
    // When the branch at pc - 4 is itself in the delay slot of a transfer,
    // its delay slot is the instruction at that transfer's successor.
    const uint32_t branch_pc = pc - 4;
    const bool redirected = slot_redirect != 0;
    if (redirected) {
        pc = slot_redirect;
        slot_redirect = 0;
    }
    const uint32_t w = interp_fetch_word(pc);
    if (is_control_transfer(w)) {
        // A transfer in a delay slot runs with the instruction at the first
        // transfer's successor as its own delay slot, then goes to its own
        // target (or past that instruction); a third transfer in a row is
        // not followed.
        if (redirected || (successor & 3) != 0) return do_abort(pc, w, "control-transfer in delay slot");
        slot_redirect = successor;
        uint32_t n = pc + 4;
        const bool changed = interp_step(cpu, pc, w, &n);
        slot_redirect = 0;
        ++interp_insns_run;
        if (!changed) cpu->pc = n;   // a call that came back: go on after it
        return true;
    }
    const bool saved_in = in_delay_slot;
    const uint32_t saved_branch = delay_branch_pc;
    in_delay_slot = true;
    delay_branch_pc = branch_pc;
    delay_slot_faulted = false;
    uint32_t n = pc + 4;
    interp_step(cpu, pc, w, &n);
    const bool faulted = delay_slot_faulted;
    in_delay_slot = saved_in;
    delay_branch_pc = saved_branch;
    delay_slot_faulted = false;
    ++interp_insns_run;
    return faulted || interp_abort.flag;
}

namespace interp_detail {
namespace {
// The decoder and executor; inlined into the step, which runs it for every
// interpreted instruction.
__attribute__((always_inline)) inline bool execute(CpuState* cpu, uint32_t pc, uint32_t word, uint32_t* next,
                                                   uint32_t unpatched) {
    uint32_t* const r = cpu->gpr;
    note_executed(pc);
    *next = pc + 4;
    const uint32_t op = word >> 26;
    const uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
    const uint32_t imm = word & 0xFFFF;
    const uint32_t simm = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(imm)));
    uint32_t cop0_read = 0;
    if (op == 0x10 && rs == 0) cop0_read = exc_cop0_read(cpu, rd);
    fetch_check(cpu, pc);
    const bool is_load = op >= 0x20 && op <= 0x26;
    if (!is_load) overlap_step(cpu, word);
    const uint32_t hooks = interp_hook_flags;
    if (__builtin_expect(hooks & HOOK_CLIP_BOUND, 0)) {
        if ((op == 8 || op == 9 || (op == 0 && (word & 0x3B) == 0x21)) && interp_hook_clip_bound(cpu, pc, word))
            return false;
    }
#define ALU(dst, value, a, b)                                                                    \
    do {                                                                                         \
        uint32_t v_ = (value);                                                                   \
        if (__builtin_expect(hooks != 0, 0)) v_ = interp_hook_alu(cpu, pc, word, v_, (a), (b)); \
        set_reg(cpu, (dst), v_);                                                                 \
    } while (0)

    switch (op) {
    case 0x00: {  // SPECIAL
        const uint32_t sa = (word >> 6) & 31;
        switch (word & 63) {
        case 0x00: ALU(rd, r[rt] << sa, r[rt], sa); return false;
        case 0x02: ALU(rd, r[rt] >> sa, r[rt], sa); return false;
        case 0x03: ALU(rd, static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> sa), r[rt], sa); return false;
        case 0x04: ALU(rd, r[rt] << (r[rs] & 31), r[rt], r[rs]); return false;
        case 0x06: ALU(rd, r[rt] >> (r[rs] & 31), r[rt], r[rs]); return false;
        case 0x07:
            ALU(rd, static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> (r[rs] & 31)), r[rt], r[rs]);
            return false;
        case 0x08: {  // JR
            const uint32_t t = r[rs];
            if (interp_exec_delay_slot(cpu, pc + 4, t)) return true;
            if (t & 3) return fetch_address_error(cpu, t);
            cpu->pc = t;
            return true;
        }
        case 0x09: {  // JALR
            const uint32_t t = r[rs];
            if (t & 3) {
                if (rd != 0) set_reg(cpu, rd, pc + 8);
                if (interp_exec_delay_slot(cpu, pc + 4, t)) return true;
                return fetch_address_error(cpu, t);
            }
            return jump_and_link(cpu, pc, word, t, rd, next);
        }
        case 0x0C:  // SYSCALL
            cpu->pc = tagged(pc);
            hle_syscall(cpu);
            if (cpu->pc == 0) return false;
            if (in_delay_slot) delay_slot_faulted = true;
            return true;
        case 0x0D:  // BREAK
            return breakpoint(cpu, word, pc);
        case 0x10:
            cpu_hilo_interlock(cpu);
            ALU(rd, cpu->hi, cpu->hi, 0);
            return false;
        case 0x11:
            cpu->hi = r[rs];
            if (__builtin_expect(hooks != 0, 0)) interp_hook_alu(cpu, pc, word, r[rs], r[rs], 0);
            return false;
        case 0x12:
            cpu_hilo_interlock(cpu);
            ALU(rd, cpu->lo, cpu->lo, 0);
            return false;
        case 0x13:
            cpu->lo = r[rs];
            if (__builtin_expect(hooks != 0, 0)) interp_hook_alu(cpu, pc, word, r[rs], r[rs], 0);
            return false;
        case 0x18: {  // MULT
            const int64_t p = static_cast<int64_t>(static_cast<int32_t>(r[rs])) * static_cast<int32_t>(r[rt]);
            cpu->lo = static_cast<uint32_t>(p);
            cpu->hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
            cpu_muldiv_issue(cpu, cpu_mult_latency(static_cast<int32_t>(r[rs])));
            if (__builtin_expect(hooks != 0, 0)) interp_hook_muldiv(cpu, word, r[rs], r[rt]);
            return false;
        }
        case 0x19: {  // MULTU
            const uint64_t p = static_cast<uint64_t>(r[rs]) * r[rt];
            cpu->lo = static_cast<uint32_t>(p);
            cpu->hi = static_cast<uint32_t>(p >> 32);
            cpu_muldiv_issue(cpu, cpu_multu_latency(r[rs]));
            if (__builtin_expect(hooks != 0, 0)) interp_hook_muldiv(cpu, word, r[rs], r[rt]);
            return false;
        }
        case 0x1A: {  // DIV
            const int32_t n = static_cast<int32_t>(r[rs]), dv = static_cast<int32_t>(r[rt]);
            if (dv == 0) {
                cpu->lo = n >= 0 ? 0xFFFFFFFFu : 1u;
                cpu->hi = static_cast<uint32_t>(n);
            } else if (r[rs] == 0x80000000u && dv == -1) {
                cpu->lo = 0x80000000u;
                cpu->hi = 0;
            } else {
                cpu->lo = static_cast<uint32_t>(n / dv);
                cpu->hi = static_cast<uint32_t>(n % dv);
            }
            cpu_muldiv_issue(cpu, kDivLatency);
            if (__builtin_expect(hooks != 0, 0)) interp_hook_muldiv(cpu, word, r[rs], r[rt]);
            return false;
        }
        case 0x1B: {  // DIVU
            const uint32_t n = r[rs], dv = r[rt];
            if (dv == 0) {
                cpu->lo = 0xFFFFFFFFu;
                cpu->hi = n;
            } else {
                cpu->lo = n / dv;
                cpu->hi = n % dv;
            }
            cpu_muldiv_issue(cpu, kDivLatency);
            if (__builtin_expect(hooks != 0, 0)) interp_hook_muldiv(cpu, word, r[rs], r[rt]);
            return false;
        }
        case 0x20: {  // ADD: a signed overflow leaves rd alone and traps
            int32_t v;
            if (__builtin_add_overflow(static_cast<int32_t>(r[rs]), static_cast<int32_t>(r[rt]), &v))
                return overflow(cpu, pc);
            ALU(rd, static_cast<uint32_t>(v), r[rs], r[rt]);
            return false;
        }
        case 0x21: ALU(rd, r[rs] + r[rt], r[rs], r[rt]); return false;
        case 0x22: {  // SUB
            int32_t v;
            if (__builtin_sub_overflow(static_cast<int32_t>(r[rs]), static_cast<int32_t>(r[rt]), &v))
                return overflow(cpu, pc);
            ALU(rd, static_cast<uint32_t>(v), r[rs], r[rt]);
            return false;
        }
        case 0x23: ALU(rd, r[rs] - r[rt], r[rs], r[rt]); return false;
        case 0x24: ALU(rd, r[rs] & r[rt], r[rs], r[rt]); return false;
        case 0x25: ALU(rd, r[rs] | r[rt], r[rs], r[rt]); return false;
        case 0x26: ALU(rd, r[rs] ^ r[rt], r[rs], r[rt]); return false;
        case 0x27: ALU(rd, ~(r[rs] | r[rt]), r[rs], r[rt]); return false;
        case 0x2A:
            ALU(rd, static_cast<int32_t>(r[rs]) < static_cast<int32_t>(r[rt]) ? 1u : 0u, r[rs], r[rt]);
            return false;
        case 0x2B: ALU(rd, r[rs] < r[rt] ? 1u : 0u, r[rs], r[rt]); return false;
        default:
            return undefined(cpu, word, pc);
        }
    }
    case 0x01: {  // REGIMM
        // The R3000A looks only at bit 16 (greater-or-equal) and at bits
        // 20-17 == 1000 (link): every rt value is a branch.
        const uint32_t v = r[rs];
        bool taken = (rt & 1) ? static_cast<int32_t>(v) >= 0 : static_cast<int32_t>(v) < 0;
        if (__builtin_expect(hooks != 0, 0)) taken = interp_hook_branch(cpu, pc, word, v, taken);
        const uint32_t target = pc + 4 + (simm << 2);
        if ((rt & 0x1E) == 0x10) set_reg(cpu, 31, pc + 8);  // BLTZAL/BGEZAL link whether taken or not
        return finish_branch(cpu, pc, taken, target);
    }
    case 0x02:  // J
        return finish_branch(cpu, pc, true, ((pc + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2));
    case 0x03:  // JAL
        return jump_and_link(cpu, pc, word, ((pc + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2), 31, next);
    case 0x04:
    case 0x05: {  // BEQ, BNE
        bool taken = (r[rs] == r[rt]) == (op == 0x04);
        if (__builtin_expect(hooks != 0, 0)) taken = interp_hook_branch(cpu, pc, word, r[rs], taken);
        return finish_branch(cpu, pc, taken, pc + 4 + (simm << 2));
    }
    case 0x06:
    case 0x07: {  // BLEZ, BGTZ
        const int32_t v = static_cast<int32_t>(r[rs]);
        bool taken = op == 0x06 ? v <= 0 : v > 0;
        if (__builtin_expect(hooks != 0, 0)) taken = interp_hook_branch(cpu, pc, word, r[rs], taken);
        return finish_branch(cpu, pc, taken, pc + 4 + (simm << 2));
    }
    case 0x08: {  // ADDI
        int32_t v;
        if (__builtin_add_overflow(static_cast<int32_t>(r[rs]), static_cast<int32_t>(simm), &v))
            return overflow(cpu, pc);
        ALU(rt, static_cast<uint32_t>(v), r[rs], simm);
        return false;
    }
    case 0x09: ALU(rt, r[rs] + simm, r[rs], simm); return false;
    case 0x0A: ALU(rt, static_cast<int32_t>(r[rs]) < static_cast<int32_t>(simm) ? 1u : 0u, r[rs], simm); return false;
    case 0x0B: ALU(rt, r[rs] < simm ? 1u : 0u, r[rs], simm); return false;
    case 0x0C: ALU(rt, r[rs] & imm, r[rs], imm); return false;
    case 0x0D: ALU(rt, r[rs] | imm, r[rs], imm); return false;
    case 0x0E: ALU(rt, r[rs] ^ imm, r[rs], imm); return false;
    case 0x0F: ALU(rt, imm << 16, imm, 0); return false;
    case 0x10: {  // COP0
        if (!exc_cop_usable(cpu, 0)) return enter_exception(cpu, EXC_CPU, pc, 0);
        if (rs == 0) {
            set_reg(cpu, rt, cop0_read);
            cpu->pending_load_latency = 0;
            cpu->pending_load_reg = static_cast<uint8_t>(rt);
            return false;
        }
        if (rs == 4) {
            // A request let in here (IP2 by SR, a software request by SR or
            // CAUSE) is taken at the next poll, where the block ends, as in
            // translated code.
            exc_cop0_write(cpu, rd, r[rt]);
            return false;
        }
        if (rs & 16) {  // a coprocessor operation: the function field decides
            const uint32_t fn = word & 63;
            if (fn == 16) {  // RFE
                const uint32_t sr = cpu->cop0[COP0_SR];
                cpu->cop0[COP0_SR] = (sr & 0xFFFFFFF0u) | ((sr >> 2) & 0xFu);
                exc_note_rfe();
                return false;
            }
            // There is no TLB: its operations are reserved instructions;
            // the controller ignores every other operation.
            if (cop0_is_tlb_op(fn)) return undefined(cpu, word, pc);
            return false;
        }
        return undefined(cpu, word, pc);
    }
    case 0x12: {  // COP2
        if (!exc_cop_usable(cpu, 2)) return enter_exception(cpu, EXC_CPU, pc, 2);
        uint32_t v;
        switch (rs) {
        case 0:
            cpu_gte_interlock_interp(cpu, rt);
            v = gte_mfc2(cpu, rd);
            set_reg(cpu, rt, v);
            break;
        case 2:
            cpu_gte_interlock_interp(cpu, rt);
            v = gte_cfc2(cpu, rd);
            set_reg(cpu, rt, v);
            break;
        case 4:
            cpu_gte_interlock(cpu);
            v = r[rt];
            gte_mtc2(cpu, rd, v);
            break;
        case 6:
            cpu_gte_interlock(cpu);
            v = r[rt];
            gte_ctc2(cpu, rd, v);
            break;
        default:
            if (rs >= 16) {
                // (Unless the interrupt taken just before it ran it here.)
                if (__builtin_expect(exc_gte_ran_pc != pc, 1) || !exc_gte_ran(pc)) gte_command(cpu, word & 0x1FFFFFFu);
                return false;
            }
            return undefined(cpu, word, pc);
        }
        if (__builtin_expect(hooks & HOOK_PGXP, 0)) interp_hook_cop2(cpu, word, v, 0);
        return false;
    }
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: {
        uint32_t a = r[rs] + simm;
        if (__builtin_expect(hooks & HOOK_MOD_SITES, 0)) a = guest_mod_instruction_site(cpu, pc, unpatched, a);
        if (__builtin_expect(user_kseg(cpu, a), 0)) return address_error(cpu, 4, a, pc);
        const uint32_t mask = 1u << rs;
        uint32_t v;
        switch (op) {
        case 0x20: v = static_cast<uint32_t>(static_cast<int8_t>(bus_read8_timed(cpu, a, rt, mask))); break;
        case 0x24: v = bus_read8_timed(cpu, a, rt, mask) & 0xFF; break;
        case 0x21:
            if (a & 1) return address_error(cpu, 4, a, pc);
            v = static_cast<uint32_t>(static_cast<int16_t>(load16(cpu, a, rt, mask)));
            break;
        case 0x25:
            if (a & 1) return address_error(cpu, 4, a, pc);
            v = load16(cpu, a, rt, mask) & 0xFFFF;
            break;
        case 0x23:
            if (a & 3) return address_error(cpu, 4, a, pc);
            v = load32(cpu, a, rt, mask);
            break;
        case 0x22: v = lwl_merge(r[rt], interp_load32(cpu, a & ~3u, rt, mask), a); break;
        default: v = lwr_merge(r[rt], interp_load32(cpu, a & ~3u, rt, mask), a); break;
        }
        // A wait loop polling the interrupt or DMA controller, as translated
        // code's loads of them are watched (the value as the port gave it).
        if (__builtin_expect(poll_skip_port(a), 0) && hooks == 0 &&
            op != 0x22 && op != 0x26) {
            const uint32_t width = op == 0x23 ? 4u : (op & 3) == 1 ? 2u : 1u;
            poll_skip_after_interp_read(cpu, pc, a & 0x1FFFFFFFu, width,
                                        width == 4 ? v : v & ((1u << (8 * width)) - 1));
        }
        if (__builtin_expect(hooks != 0, 0)) v = interp_hook_load(cpu, pc, word, a, v);
        set_reg(cpu, rt, v);
        return false;
    }
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E: {
        uint32_t a = r[rs] + simm;
        if (__builtin_expect(hooks & HOOK_MOD_SITES, 0)) a = guest_mod_instruction_site(cpu, pc, unpatched, a);
        if (__builtin_expect(user_kseg(cpu, a), 0)) return address_error(cpu, 5, a, pc);
        uint32_t v = r[rt];
        switch (op) {
        case 0x28:
            last_store_pc = pc;
            if (!rt_store_ram<1>(cpu, a, v & 0xFF)) cpu->write8(a, v);   // the port sees the whole register
            break;
        case 0x29:
            if (a & 1) return address_error(cpu, 5, a, pc);
            if (__builtin_expect(hooks & HOOK_WIDESCREEN, 0)) v = interp_hook_store_value(pc, word, v);
            last_store_pc = pc;
            if (!rt_store_ram<2>(cpu, a, v & 0xFFFF)) cpu->write16(a, v);
            break;
        case 0x2B:
            if (a & 3) return address_error(cpu, 5, a, pc);
            last_store_pc = pc;
            if (!rt_store_ram<4>(cpu, a, v)) cpu->write32(a, v);
            break;
        case 0x2A:
            last_store_pc = pc;
            v = swl_merge(cpu->read32(a & ~3u), v, a);
            cpu->write32(a & ~3u, v);
            break;
        default:
            last_store_pc = pc;
            v = swr_merge(cpu->read32(a & ~3u), v, a);
            cpu->write32(a & ~3u, v);
            break;
        }
        ram_store_timing(a);
        if (__builtin_expect(hooks & HOOK_PGXP, 0)) interp_hook_store(word, a, v);
        return false;
    }
    case 0x32: {  // LWC2
        if (!exc_cop_usable(cpu, 2)) return enter_exception(cpu, EXC_CPU, pc, 2);
        uint32_t a = r[rs] + simm;
        if (__builtin_expect(hooks & HOOK_MOD_SITES, 0)) a = guest_mod_instruction_site(cpu, pc, unpatched, a);
        if ((a & 3) || user_kseg(cpu, a)) return address_error(cpu, 4, a, pc);
        cpu_gte_interlock(cpu);
        const uint32_t v = bus_read32_no_target(cpu, a);
        gte_mtc2(cpu, rt, v);
        if (__builtin_expect(hooks & HOOK_PGXP, 0)) interp_hook_cop2(cpu, word, v, a);
        return false;
    }
    case 0x3A: {  // SWC2
        if (!exc_cop_usable(cpu, 2)) return enter_exception(cpu, EXC_CPU, pc, 2);
        uint32_t a = r[rs] + simm;
        if (__builtin_expect(hooks & HOOK_MOD_SITES, 0)) a = guest_mod_instruction_site(cpu, pc, unpatched, a);
        if ((a & 3) || user_kseg(cpu, a)) return address_error(cpu, 5, a, pc);
        cpu_gte_interlock(cpu);
        last_store_pc = pc;
        const uint32_t v = gte_mfc2(cpu, rt);
        cpu->write32(a, v);
        ram_store_timing(a);
        pgxp_note_sxy_write(v, rt);
        if (__builtin_expect(hooks & HOOK_PGXP, 0)) interp_hook_cop2(cpu, word, v, a);
        return false;
    }
    default:
        return undefined(cpu, word, pc);
    }
#undef ALU
}
}  // namespace
}  // namespace interp_detail

bool interp_execute(CpuState* cpu, uint32_t pc, uint32_t word, uint32_t* next, uint32_t unpatched) {
    using namespace interp_detail;
    return execute(cpu, pc, word, next, unpatched);
}

// ---- calls that leave interpreted code ----

bool interp_target_is_forced(uint32_t target) {
    uint32_t phys = target & 0x1FFFFFFFu;
    if (phys < 0x800000u) phys &= ram_mask;
    return phys >= 0x10000u && bus_must_interpret(target);
}

bool insn_is_plausible(uint32_t w) {
    if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu) return false;
    const uint32_t op = w >> 26;
    if (op > 0x3A) return false;
    if (op == 0) {
        switch (w & 63) {
        case 0: case 2: case 3: case 4: case 6: case 7: case 8: case 9: case 12: case 13:
        case 16: case 17: case 18: case 19: case 24: case 25: case 26: case 27:
        case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 42: case 43:
            return true;
        default:
            return false;
        }
    }
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 31;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    return (op >= 2 && op <= 16) || op == 18 || (op >= 32 && op <= 38) || (op >= 40 && op <= 43) || op == 46 ||
           op == 48 || op == 50 || op == 56 || op == 58;
}

bool interp_call_translated(CpuState* cpu, uint32_t target, uint32_t ra, uint32_t* next) {
    using namespace interp_detail;
    cpu->pc = 0;
    const uint32_t saved_phase = exec_phase;
    exec_phase = EXEC_TRANSLATED;
    bios_backend_dispatch_until(cpu, target, ra);
    exec_phase = saved_phase;
    if (dispatch_return_pending) return true;
    if (cpu->pc != 0) return true;
    if (poll_after_call(cpu, ra, true) == AfterPoll::Leave) return true;
    cpu->pc = 0;
    *next = ra;
    return false;
}

bool interp_call_return_check(CpuState* cpu, uint32_t ra, uint32_t sp) {
    if (dispatch_return_pending) {
        if (ra == cpu->pc && sp == cpu->gpr[29]) {
            ++dirty_counters.return_resolved;
            dispatch_return_pending = 0;
            cpu->pc = 0;
            return false;
        }
        return true;
    }
    if (sp != cpu->gpr[29] || ra != cpu->gpr[31]) {
        dispatch_return_pending = 1;
        ++dirty_counters.return_raised;
        return_site_note(ra, sp, cpu->gpr[31], cpu->gpr[29]);
        cpu->pc = cpu->gpr[31];
        return true;
    }
    return false;
}

bool interp_resume_after_call(CpuState* cpu, uint32_t ra, uint32_t* next) {
    using namespace interp_detail;
    const uint32_t saved = cpu->pc;
    if (poll_after_call(cpu, ra, true) == AfterPoll::Leave) return true;
    cpu->pc = saved;
    *next = ra;
    return false;
}

void interp_callret_watch_set(uint32_t lo, uint32_t hi) {
    using namespace interp_detail;
    watch_lo = lo;
    watch_hi = hi;
}
uint64_t interp_callret_count() { return interp_detail::watch_total; }
const CallRetRecord* interp_callret_ring() { return interp_detail::watch_ring; }

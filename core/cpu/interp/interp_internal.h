// What the interpreter's step (interp_exec.cpp) and its fast run
// (interp_fast.cpp) share: the decode cache, the executed-code bits, the
// cycle charges and the RAM loads with their timing, and the full step's
// call.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/cpu/interp/interpreter.h"
#include "core/cpu/runtime.h"
#include "core/cpu/timing/latency.h"
#include "core/cpu/timing/load_overlap.h"
#include "core/mem/access_time.h"
#include "core/mem/bus.h"
#include "core/mem/track/journal.h"
#include "core/neighbours.h"
#include "core/time/clock.h"

namespace interp_detail {

// Ends the load-overlap windows of the registers the instruction uses.
void end_windows(CpuState* cpu, uint32_t word);

// The executed-code bits of the instruction at pc.
inline void note_executed(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if ((pc & 3) == 0 && phys < ram_size) {
        interp_exec_words[phys >> 7] |= 1u << ((pc >> 2) & 31);
        interp_exec_pages[phys >> 17] |= 1u << ((pc >> 12) & 31);
    }
}

// rt_store_ram less its question whether stores are watched (asked by the
// caller): the store into the page's RAM, false where the page has none.
template <unsigned W>
__attribute__((always_inline)) inline bool store_ram_page(uint32_t a, uint32_t v) {
    const uintptr_t e = bus_pages.store[a >> 12];
    if (__builtin_expect(e == 0, 0)) return false;
    rt_put_ram<W>(rt_page_host(e, a), v);
    return true;
}


// The decode cache: what the per-instruction step needs of a word, worked
// out the first time the word runs at an address. Everything in an entry
// follows from the word alone, so an entry is used wherever the word
// fetched is still the word it was made from: code rewritten by a store, a
// DMA transfer, a CD-ROM load or the debugger is decoded afresh at its next
// fetch, and nothing has to invalidate it. A zeroed entry is the decoded
// word 0 (SLL $0,$0,0, the NOP), which is why FK_SLL is kind 0.
struct DecodedWord {
    uint32_t word;   // the word as fetched
    uint32_t imm;    // the immediate as the instruction uses it (a shift's amount), or the jump's target bits
    uint8_t kind;    // FastKind: how the stint's fast path runs it
    uint8_t rs, rt;
    uint8_t wreg;    // the general register a non-load writes (0: none)
    // A load's address bits that send it off the fast path: its alignment
    // and those of an address past the first 8 MiB of a segment (a word's
    // kOffRamWord, a halfword's kOffRamHalf).
    uint32_t off_ram;
};
constexpr uint32_t kOffRamWord = 0x1F800003u, kOffRamHalf = 0x1F800001u;
static_assert(sizeof(DecodedWord) == 16);
constexpr uint32_t kDecodeSlots = 8192;
static_assert(kDecodeSlots % 1024 == 0, "the words of a 4 KiB page take a run of slots");

// The instructions the stint's fast path runs itself; everything else
// (links of BLTZAL/BGEZAL, coprocessors, byte and unaligned loads, traps)
// takes the full step. JAL and JALR run there with the full step's call.
enum FastKind : uint8_t {
    FK_SLL, FK_SRL, FK_SRA, FK_SLLV, FK_SRLV, FK_SRAV,
    FK_ADD, FK_ADDU, FK_SUB, FK_SUBU, FK_AND, FK_OR, FK_XOR, FK_NOR, FK_SLT, FK_SLTU,
    FK_ADDI, FK_ADDIU, FK_SLTI, FK_SLTIU, FK_ANDI, FK_ORI, FK_XORI, FK_LUI,
    FK_LH, FK_LHU, FK_LW,
    FK_SB, FK_SH, FK_SW,
    FK_BEQ, FK_BNE, FK_BLEZ, FK_BGTZ, FK_BLTZ, FK_BGEZ, FK_J, FK_JR,
    FK_JAL, FK_JALR,
    FK_SLOW,
};
static_assert(FK_SLL == 0, "a zeroed decode-cache entry must read as the decoded NOP");
static_assert((FK_LW & 2) != 0 && (FK_LH & 2) == 0 && (FK_LHU & 2) == 0, "a load's kind gives its alignment");

extern DecodedWord decode_cache[kDecodeSlots];

// The entry's fill from the word (out of line: a loop's words keep their entries).
void decode_fill(DecodedWord& e, uint32_t word);

// The entry for the word fetched at pc (the slot is chosen by the address,
// so a loop's words keep theirs).
__attribute__((always_inline)) inline const DecodedWord& decoded(uint32_t pc, uint32_t word) {
    DecodedWord& e = decode_cache[(pc >> 2) & (kDecodeSlots - 1)];
    if (__builtin_expect(e.word != word, 0)) decode_fill(e, word);
    return e;
}

inline void set_reg(CpuState* cpu, uint32_t r, uint32_t v) {
    cpu->gpr[r] = v;
    cpu->gpr[0] = 0;
}

// The call-return watch's range of JALR sites ([watch_lo, watch_hi)).
extern uint32_t watch_lo, watch_hi;

// A call made by JAL or JALR (rd = 31) after its delay slot has run. Returns
// the step's result. `path` receives the watch's path code.
bool do_call(CpuState* cpu, uint32_t target, uint32_t ra, uint32_t sp, bool is_jal, uint32_t* next,
             uint32_t* path);

// Queued device stores send loads through the timed path, which waits for
// them; so does the RAM read watch, which the bus's read records (translated
// code's loads take the bus's way for it alike).
inline bool ram_direct_machine_ok() {
    return journal_mode == JOURNAL_OFF && !datashard_capture_active && guest_ram_ptr != nullptr &&
           (bus_watch.owners & (kBusWatchWriteBuffer | kBusWatchReadWatch)) == 0;
}
inline bool ram_direct_ok(uint32_t a) {
    return a <= 0xBFFFFFFFu && (a & 0x1FFFFFFFu) < 0x800000u && ram_direct_machine_ok();
}

// Commits n cycles: through the clock on the slow path, else straight onto
// the counter with the deadline check.
inline void commit(uint32_t n) {
    GuestClock& c = guest_clock;
    if (c.conservative || journal_mode == JOURNAL_REPLAYING) {
        sched_add_cycles(n);
        return;
    }
    sched_cycle_counter += n;
    if (!c.in_run && (c.deadline == 0 || sched_cycle_counter >= c.deadline)) sched_run_due_events();
}

// Folds the collected cycles in (committing them alone first when the sum
// would overflow), then commits n.
inline void fold_and_commit(uint32_t n) {
    GuestClock& c = guest_clock;
    uint32_t p = c.pending;
    c.pending = 0;
    c.pending_limit = 0;
    uint64_t sum = static_cast<uint64_t>(p) + n;
    if (sum > 0xFFFFFFFFull) {
        commit(p);
        sum = n;
    }
    if (sum == 0) return;
    commit(static_cast<uint32_t>(sum));
}

inline uint32_t fresh_limit() {
    GuestClock& c = guest_clock;
    if (sched_cycle_counter >= c.deadline) return 1;
    const uint64_t left = c.deadline - sched_cycle_counter;
    return left < 64 ? static_cast<uint32_t>(left) : 64;
}

// The per-instruction charge that collects cycles in `pending` (the
// interpreter's loads use it).
__attribute__((always_inline)) inline void charge_collect(uint32_t n) {
    GuestClock& c = guest_clock;
    const bool slow = c.conservative || journal_mode == JOURNAL_REPLAYING;
    if (c.ratio != kRatioOne) {
        if (!c.batch_profile) {
            interp_charge(n);
            return;
        }
        const uint64_t t = static_cast<uint64_t>(c.ratio) * n + c.fraction;
        c.fraction = static_cast<uint32_t>(t & 0xFFFF);
        if (t < 0x10000) return;
        n = static_cast<uint32_t>(t >> 16);
        if (!slow && !c.in_run) {
            if (c.pending == 0) c.pending_limit = fresh_limit();
            const uint64_t s = static_cast<uint64_t>(c.pending) + n;
            if (s <= 0xFFFFFFFFull && s < c.pending_limit) {
                c.pending = static_cast<uint32_t>(s);
                return;
            }
        }
        interp_charge_unscaled(n);
        return;
    }
    if (slow) {
        interp_charge_unscaled(n);
        return;
    }
    if (c.in_run) {
        sched_cycle_counter += n;
        return;
    }
    const uint64_t s = static_cast<uint64_t>(c.pending) + n;
    if (c.pending_hold > 0 && s <= 0xFFFFFFFFull) {
        c.pending = static_cast<uint32_t>(s);
        return;
    }
    if (c.pending == 0) c.pending_limit = fresh_limit();
    if (s <= 0xFFFFFFFFull && s < c.pending_limit) {
        c.pending = static_cast<uint32_t>(s);
        return;
    }
    fold_and_commit(n);
}

// The load side of the timing model for loads served straight from RAM:
// the instruction's cycle and the RAM read, the same as translated code
// charges for it.
__attribute__((always_inline)) inline void ram_load_timing(CpuState* cpu, uint32_t rt, uint32_t mask) {
    if (!load_delay_on()) return;
    mask &= ~1u;
    while (mask) {
        cpu->load_countdown[__builtin_ctz(mask)] = 0;
        mask &= mask - 1;
    }
    cpu->load_countdown[cpu->overlap_reg] = 0;
    cpu->overlap_reg = 0;
    cpu->last_load_reg = cpu->pending_load_reg;
    cpu->pending_load_latency = 0;
    charge_collect(1 + kRamReadWait);
    cpu->pending_load_reg = static_cast<uint8_t>(rt);
}

// A store's RAM write, as translated code charges it in its block's cost:
// for a store that reached RAM (at `a`), with the timing model on.
__attribute__((always_inline)) inline void ram_store_timing(uint32_t a) {
    if (a < 0xC0000000u && (a & 0x1FFFFFFFu) < 0x800000u && load_delay_on()) charge_collect(kRamWriteWait);
}

// The interpreter's RAM loads with the timing model; anything off plain RAM
// goes through the timed bus loads.
__attribute__((always_inline)) inline uint32_t load32(CpuState* cpu, uint32_t a, uint32_t rt, uint32_t mask) {
    if (!ram_direct_ok(a)) return bus_read32_timed(cpu, a, rt, mask);
    uint32_t v;
    std::memcpy(&v, guest_ram_ptr + ((a & 0x1FFFFFFFu) & ram_mask & ~3u), 4);
    ram_load_timing(cpu, rt, mask);
    return v;
}

__attribute__((always_inline)) inline uint32_t load16(CpuState* cpu, uint32_t a, uint32_t rt, uint32_t mask) {
    if (!ram_direct_ok(a)) return bus_read16_timed(cpu, a, rt, mask);
    uint16_t v;
    std::memcpy(&v, guest_ram_ptr + ((a & 0x1FFFFFFFu) & ram_mask & ~1u), 2);
    ram_load_timing(cpu, rt, mask);
    return v;
}


}  // namespace interp_detail

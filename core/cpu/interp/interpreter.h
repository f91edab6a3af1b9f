// The MIPS R3000A interpreter: runs guest code one instruction at a time
// wherever translated code is missing or must not be used. One decode switch,
// inline RAM loads, collected cycle charges, the load delay of the kernel and
// ROM code, branch delay slots, the COP0 subset, COP2 through the GTE, and the
// guest's address-error exceptions.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/time/clock.h"

struct CpuState;

// The load-delay latch: a load executed from kernel or ROM code writes its
// register only after the next instruction.
struct InterpLoadDelay {
    uint32_t pending;
    uint32_t armed;    // the delay slot has executed
    uint32_t reg;
    uint32_t value;
};
extern InterpLoadDelay interp_load_delay;

// Why and where the interpreter gave up on an instruction. The caller clears
// the flag before it steps.
struct InterpAbort {
    uint8_t flag;
    uint32_t pc;
    uint32_t word;
    const char* reason;
};
extern InterpAbort interp_abort;
extern uint64_t interp_aborts;

// Guest instructions interpreted (delay slots included).
extern uint64_t interp_insns_run;
// Rounds of wait loops over plain RAM the fast path moved over without
// running them (their instructions are counted in interp_insns_run).
extern uint64_t interp_wait_rounds;
// Words decoded into the decode cache (a word is decoded again only when
// the word at its address changed or another address took its slot).
extern uint64_t interp_decode_fills;

// Executed-code bitmaps: one bit per instruction word and one per 4 KiB page
// of RAM, read by the capture store and the write paths.
extern uint32_t interp_exec_words[0x800000 >> 7];
extern uint32_t interp_exec_pages[0x800000 >> 17];
void interp_exec_bitmaps_clear();
// Taken up by whatever may turn what the fast run learned about a branch
// target false besides the code-tracking state it reads itself: a native
// overlay entry point marked, executed-code bits cleared. The run keeps the
// targets it found plain across device events while this, and the rest of
// what it checked, stay as they were.
extern uint32_t interp_target_generation;

// Runs `word`, fetched at pc. True: control changed and cpu->pc holds where
// execution continues (or the abort flag is set). False: a sequential step,
// *next holds the next PC.
bool interp_step(CpuState* cpu, uint32_t pc, uint32_t word, uint32_t* next);
bool interp_execute(CpuState* cpu, uint32_t pc, uint32_t word, uint32_t* next, uint32_t unpatched_word);
// The stint's fast path: runs the plain instructions from pc on while the
// next PC stays on pc's page, is not stop_pc and lies above 0x10000, for at
// most `budget` of them, exactly as interp_step would (each counted in
// interp_insns_run). It stops before the first instruction it does not run
// itself; a branch or jump it runs with its delay slot and then stops, with
// cpu->pc set as interp_step leaves it, unless `follow` lets it go on: then,
// where the stint would only count the branch and carry on at its successor
// (a plain target, a quiet poll), the run does that itself, counting the
// branch in `steps` and in interp_insns_run. A call (JAL, JALR) it runs
// as interp_step would, and goes on only where the call just went to its
// target; otherwise it stops after it, as after a branch or, when the call
// left the code unchanged (`stepped`), with the step's next PC.
struct InterpFastRun {
    uint32_t pc;       // the instruction not run yet, or the branch run last
    uint64_t steps;    // plain instructions run and branches gone through (the last branch is not counted)
    bool branched;     // a branch or jump ran; cpu->pc holds where to go
    uint32_t word;     // that branch's word (or the call's, with `stepped`)
    bool stepped = false;   // a call ran at pc and left the code unchanged: the stint goes on at `next`
    uint32_t next = 0;
};
struct InterpFastFollow {
    bool allowed;      // the stint goes on at branch targets (not a kernel entry or a resume point)
    uint64_t count;    // the stint's instructions before this run
    uint64_t guard;    // the count at which the stint yields
    // The stint polls the debug server at every 4096th instruction (only
    // where the poll has anything to do): the run then stops at such a count.
    bool marks = true;
};
InterpFastRun interp_run_fast(CpuState* cpu, uint32_t pc, uint32_t stop_pc, uint64_t budget,
                              const InterpFastFollow& follow = {});

// The poll after a taken branch, decided inline: while the clock has not
// reached its deadline no device event ran unseen, so when nothing can be
// delivered (the same test translated code makes at its block ends) the
// full poll would only count itself, which this does.
inline __attribute__((always_inline)) bool interp_quiet_before_deadline(const CpuState* cpu) {
    return sched_cycle_counter + guest_clock.pending < guest_clock.deadline && exc_poll_quiet(cpu);
}

// Fetches and runs the delay-slot instruction at pc of a transfer whose
// successor is `successor`. True when the slot ended in an exception or an
// abort (the branch must not be applied), or when it held a transfer itself,
// which then ran with the instruction at `successor` as its delay slot and
// set cpu->pc.
bool interp_exec_delay_slot(CpuState* cpu, uint32_t pc, uint32_t successor);

// The 32-bit guest word at an address, straight from RAM (mirror-folded
// below 8 MiB), or through the bus for anything else.
uint32_t interp_fetch_word_slow(uint32_t address);
inline uint32_t interp_fetch_word(uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys < 0x800000u && guest_ram_ptr != nullptr) {
        uint32_t v;
        std::memcpy(&v, guest_ram_ptr + (phys & ram_mask & ~3u), 4);
        return v;
    }
    return interp_fetch_word_slow(address);
}

uint32_t interp_load16(CpuState* cpu, uint32_t address, uint32_t rt, uint32_t read_mask);
uint32_t interp_load32(CpuState* cpu, uint32_t address, uint32_t rt, uint32_t read_mask);

void interp_charge(uint32_t n);
void interp_charge_unscaled(uint32_t n);
void interp_charge_collect(uint32_t n);

// Calls that leave interpreted code.
bool interp_call_translated(CpuState* cpu, uint32_t target, uint32_t ra, uint32_t* next);
bool interp_call_return_check(CpuState* cpu, uint32_t ra, uint32_t sp);
bool interp_resume_after_call(CpuState* cpu, uint32_t ra, uint32_t* next);
bool interp_target_is_forced(uint32_t target);
bool insn_is_plausible(uint32_t word);

// Load-delay latch services.
void interp_load_delay_apply(uint32_t* gpr);
void interp_load_delay_clear();
void interp_load_delay_save(uint32_t* record);           // {reg, value, armed, pending}
void interp_load_delay_restore(const uint32_t* record);

// The call-return watch of the debugger: interpreted JALR sites in [lo, hi).
struct CallRetRecord {
    uint64_t cyc;
    uint32_t f, pc, tgt, path;
    uint32_t sp_b, ra_b, s0_b, s3_b;
    uint32_t pc_a, ra_a, sp_a, s0_a, s3_a, v0_a;
    uint32_t bail, rfe, esc, in_exc;
    uint64_t dstatic, dblocks, dexc;
    uint32_t last_func;
};
inline constexpr uint32_t kCallRetRing = 64;
void interp_callret_watch_set(uint32_t lo, uint32_t hi);
uint64_t interp_callret_count();
const CallRetRecord* interp_callret_ring();

// The dispatch miss: what runs when the dispatcher has no translated function
// for a guest address. Native overlay functions first, then the mod hooks,
// then the interpreter, which runs the guest code until control can return
// to translated code. Also the interpretation range (interp_run_range) and
// the interpreter/compiled boundary probe.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuState;

// Counters of the fallback, monotonic for the run.
struct DirtyCounters {
    uint64_t blocks_run;
    uint64_t guard_yields;
    uint64_t native_handoffs;
    uint64_t midblock;
    uint64_t reach_dirty;
    uint64_t reach_traps;
    uint64_t async_rfe_fire;
    uint64_t pczero_count;
    uint64_t dirty_pump_max_gap_insns;
    uint64_t dirty_pump_count;
    uint64_t must_interpret_entries;
    uint64_t reach_async;          // async resume PC seen at the last trampoline reach
    uint64_t return_resolved;      // pending returns resolved at an interpreted call site
    uint64_t return_raised;        // pending returns raised by an interpreted call site
    uint32_t entry_polls;          // entry-poll counter, modulo 2^32
};
extern DirtyCounters dirty_counters;

// The interpreter's work by whose code a stint of it started in: the game's
// (RAM past the kernel's 64 KiB) and the BIOS's (the kernel's RAM, the
// ROM). Entries are fresh transfers into untranslated code (as
// must_interpret_entries); cycles are the guest clock's advance over the
// outermost stints, so beside the run's cycles they give the share of the
// run that ran outside the interpreter.
struct InterpWork {
    uint64_t entries;
    uint64_t insns;
    uint64_t cycles;
};
enum : uint32_t { kWorkGame = 0, kWorkBios = 1 };
extern InterpWork interp_work[2];

struct DirtyBlockStat {
    uint32_t pc;        // physical entry point; 0 = free slot
    uint64_t hits;
    uint64_t insns;
    uint64_t entries;
    uint32_t occ_crc;
    uint8_t occ_ok;
    uint32_t ext_ra;
};
inline constexpr uint32_t kDirtyBlockSlots = 262144;
const DirtyBlockStat* dirty_block_table();
// The entry of a physical pc, or null.
const DirtyBlockStat* dirty_block_find(uint32_t phys);

// The latest entry into interpreted RAM code, with the registers a call
// passes there; `seq` counts every entry (0: none yet).
struct DirtyBlockRecord {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, sp, frame;
};
extern DirtyBlockRecord dirty_last_block;

struct DirtyAbortRecord {
    uint32_t entry, entry_ra, entry_sp;
    uint64_t entry_insns;
    uint32_t last_pc, last_insn;
    const char* reason;
};
extern DirtyAbortRecord dirty_last_abort;

struct PcZeroRecord {
    bool taken;
    uint32_t pczero_addr, pczero_ra, pczero_in_exc, pczero_async_rfe, pczero_dirty_safe;
};
extern PcZeroRecord dirty_pczero;

// Executed-code bitmaps of interpreted entry points: combined, KUSEG, KSEG0, KSEG1.
extern uint32_t dirty_exec_bitmap[4][65536];

// Words shared with the interrupt code.
extern uint32_t dirty_safe_resume_pc;
extern uint32_t poll_reason;
extern uint64_t dirty_last_poll_insns;   // insns_run at the last poll

enum PollReason : uint32_t {
    POLL_BRANCH = 1,
    POLL_STOP_PC = 2,
    POLL_PAGE_EXIT = 3,
    POLL_GUARD = 4,
    POLL_CALL_RETURN = 5,
    POLL_GAP = 6,
    POLL_SLICE = 7,
};

enum ExecPhase : uint32_t {
    EXEC_INTERP = 1,
    EXEC_NATIVE_OVERLAY = 2,
    EXEC_TRANSLATED = 3,
    EXEC_OTHER = 4,
};
extern uint32_t exec_phase;
extern uint32_t interp_active;

bool dispatch_miss(CpuState* cpu, uint32_t pc, uint32_t stop_pc);
// Dispatches the interpreter served (the must-interpret entries).
uint64_t dirty_must_interpret_entries();

// A transfer at pc with another transfer in its delay slot, which translated
// code hands over: the interpreter runs the pair as the R3000A does (the
// second transfer takes the instruction at the first one's successor as its
// own delay slot) and stops where the pair went; cpu->pc then holds it. A
// load still in flight into load_reg (0: none) lands after the first
// transfer, as it would. An instruction the interpreter cannot run there is
// reported as the dispatcher reports unknown code.
void interp_run_pair(CpuState* cpu, uint32_t pc, uint32_t load_reg, uint32_t load_value);

// The interpretation range [lo, hi) of physical addresses (0, 0: none).
void interp_slice_range(uint32_t* lo, uint32_t* hi);
void interp_set_slice_range(uint32_t lo, uint32_t hi);
inline bool interp_in_slice_range(uint32_t phys);

struct InterpRangeStatus {
    uint32_t reason, pc, start, end, ra, zero;
    uint64_t insns;
};
static_assert(sizeof(InterpRangeStatus) == 32);
extern InterpRangeStatus interp_range_status;
bool interp_run_range(CpuState* cpu, uint32_t start, uint32_t end, uint64_t max_insns);

// Stamps the current host frame into the poll bookkeeping and zeroes the
// interrupt-poll counter (resync).
void interp_poll_counter_reset();

// The interpreter/compiled boundary probe.
void dispatch_xprobe_cross(CpuState* cpu, uint32_t target, uint32_t from, uint32_t after);
size_t dispatch_xprobe_json(char* buffer, size_t size);
void dispatch_xprobe_set_watch(const char* list);
// The trip settings (crossings per frame, host-stack KiB, warm-up frames);
// clears the tripped flag.
void dispatch_xprobe_configure(int trip_frame_count, int stack_kb, int warmup_frames);
// The watched targets (29-bit physical) and their count.
uint32_t dispatch_xprobe_watch_list(const uint32_t** targets);

// Tests: forget cached environment switches and the tripped guard.
void dispatch_miss_reread_env();
void dispatch_miss_reset_state();

// ---- inline ----
extern uint32_t interp_range_lo, interp_range_hi;
inline bool interp_in_slice_range(uint32_t phys) {
    return interp_range_hi > interp_range_lo && phys >= interp_range_lo && phys < interp_range_hi;
}

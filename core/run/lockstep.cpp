/*
 * Checks translated code against the interpreter. The memory accesses of a stretch of translated
 * code go into the journal; the interpreter then runs the same stretch on a copy of the registers
 * taken at its start, with the journal in replay, and the first difference is kept as a finding.
 * The block check covers the code between two block entries. The function check is armed by
 * lockstep_func_enter, takes its copy at the next lockstep_block_check and is judged by
 * lockstep_func_exit, so the calls must come in that order. Both share the one journal and work
 * only inside their frame windows.
 */
#include "core/run/lockstep.h"

#include <cstdio>
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/cpu/interp/interpreter.h"
#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/mem/track/journal.h"
#include "core/neighbours.h"

namespace {

constexpr uint32_t kTraceKept = 48;
constexpr uint32_t kBlockSteps = 512;
constexpr uint32_t kFuncSteps = 250000;

// Indexed by Finding::kind, so the order must match the numbers replay_block assigns. kFuncKinds
// has its own numbering for replay_function: read-addr is 5 here and 6 there.
const char* const kBlockKinds[] = {"none",      "reg",       "hi",         "lo", "write-val", "read-addr",
                                   "write-addr", "trace-exhausted", "compiled-extra-ops", "path-cap"};
const char* const kFuncKinds[] = {"none",      "gpr",        "hi",              "lo",
                                  "pc",        "write-val",  "read-addr",       "write-addr",
                                  "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};

// The first difference seen by a check. While found is set the check stays idle, until setting a
// window clears it.
struct Finding {
    int found;
    uint32_t kind;
    uint32_t frame, where, pc, addr, interp_expected, compiled_actual;
    int reg;
    int div_idx;
    uint32_t trace_ops, replay_ops, steps;
    JournalEntry trace[kTraceKept];
    uint32_t trace_count;
};

// An inclusive span of frames; last 0 turns the check off. With count_only set, stretches are
// recorded and counted but not replayed.
struct Window {
    uint32_t first, last;
    bool count_only;
};

Window block_window{}, func_window{};
Finding block_finding{}, func_finding{};
uint64_t blocks_checked = 0;
uint64_t segments_checked = 0, skipped_irq = 0, skipped_overflow = 0, skipped_unhandled = 0, skipped_conflict = 0,
         skipped_disabled = 0;

// The block being recorded.
bool block_recording = false;
uint32_t block_pc_recorded = 0;
CpuState block_copy{};

// The function check: armed at entry, its copy taken at the next block entry.
bool func_armed = false;
bool func_copy_pending = false;
bool func_copy_taken = false;
bool func_irq = false;
uint32_t func_entry = 0, func_frame = 0, func_replay_pc = 0;
CpuState func_copy{};

uint32_t frame_now() { return static_cast<uint32_t>(host_frame_counter()); }
bool in_window(const Window& w, uint32_t f) { return w.last != 0 && f >= w.first && f <= w.last; }

void keep_trace(Finding& f) {
    const uint32_t n = journal_entry_count() < kTraceKept ? journal_entry_count() : kTraceKept;
    std::memcpy(f.trace, journal_entries(), n * sizeof(JournalEntry));
    f.trace_count = n;
}

// One interpreter step of `c`; true when control changed (or it aborted).
bool step(CpuState* c, bool* aborted) {
    // Cleared first so that a flag found afterwards belongs to this step. The callers save and
    // restore interp_abort around the whole replay.
    interp_abort.flag = 0;
    const uint32_t pc = c->pc;
    uint32_t next = pc + 4;
    const bool changed = interp_step(c, pc, interp_fetch_word(pc), &next);
    *aborted = interp_abort.flag != 0;
    if (!changed) c->pc = next != 0 ? next : pc + 4;
    return changed;
}

inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

void start_block_recording(uint32_t block_pc, const CpuState* cpu) {
    const uint32_t p = phys(block_pc);
    if (p <= 0xFFFFu || p >= ram_size || journal_begin_record() != 1) return;
    block_copy = *cpu;
    block_copy.pc = block_pc;
    block_pc_recorded = block_pc;
    block_recording = true;
}

// Runs at the next block entry, current_pc, which is where the translated block ended up. The
// interpreter works on a scratch copy, so the live registers are untouched, and a block is judged
// by its memory accesses alone.
void replay_block(uint32_t current_pc) {
    CpuState scratch = block_copy;
    scratch.pc = block_pc_recorded;
    const InterpAbort saved_abort = interp_abort;
    journal_set_replay_pc(block_pc_recorded);
    if (journal_begin_replay() != 1) return;
    bool aborted = false;
    for (uint32_t i = 0; i < kBlockSteps; ++i) {
        // A block ends at its first control transfer, so the step that takes it is the last. The
        // line below ends a block that fell through into current_pc, or one already known to
        // differ.
        if (step(&scratch, &aborted) || aborted) break;
        if (phys(scratch.pc) == phys(current_pc) || journal_first_mismatch().kind != 0 || journal_overrun()) break;
    }
    uint32_t replayed = 0;
    JournalMismatch mm{};
    journal_end_replay(&replayed, &mm);
    interp_abort = saved_abort;
    ++blocks_checked;
    if (mm.kind == 0 && !journal_overrun()) return;
    Finding& f = block_finding;
    keep_trace(f);
    if (f.found) return;
    f.found = 1;
    // Translates the journal's numbers to the table's: 1 becomes 5, 2 becomes 6, 3 becomes 4. An
    // overrun without a mismatch becomes 7, trace-exhausted.
    f.kind = mm.kind == 1 ? 5 : mm.kind == 2 ? 6 : mm.kind == 3 ? 4 : 7;
    f.frame = frame_now();
    f.where = block_pc_recorded;
    f.pc = mm.kind != 0 ? mm.pc : scratch.pc;
    f.addr = mm.address;
    f.interp_expected = mm.expected;
    f.compiled_actual = mm.actual;
    f.reg = 0;
    f.div_idx = static_cast<int>(replayed);
}

// cpu is the translated code's state at the exit; its pc tells the interpreter where to stop.
// Unlike a block, the function is followed through its branches and calls, and at the end the
// registers are compared as well.
void replay_function(const CpuState* cpu) {
    CpuState scratch = func_copy;
    scratch.pc = func_replay_pc;
    const uint32_t expected_exit = cpu->pc;
    const InterpAbort saved_abort = interp_abort;
    journal_set_replay_pc(func_replay_pc);
    if (journal_begin_replay() != 1) {
        ++skipped_unhandled;
        return;
    }
    const uint32_t trace_ops = journal_entry_count();
    bool aborted = false;
    uint32_t steps = 0;
    while (steps < kFuncSteps) {
        // Tested before the step, so steps != 0 lets a function run whose exit address equals its
        // start.
        if (phys(scratch.pc) == phys(expected_exit) && steps != 0) break;
        if (journal_first_mismatch().kind != 0 || journal_overrun()) break;
        step(&scratch, &aborted);
        ++steps;
        if (aborted) break;
    }
    uint32_t replayed = 0;
    JournalMismatch mm{};
    journal_end_replay(&replayed, &mm);
    const bool overrun = journal_overrun();
    interp_abort = saved_abort;
    ++segments_checked;
    Finding& f = func_finding;
    if (f.found) return;
    uint32_t kind = 0;
    int reg = 0;
    uint32_t expected = 0, actual = 0, addr = 0;
    if (mm.kind != 0) {
        kind = mm.kind == 1 ? 6 : mm.kind == 2 ? 7 : 5;
        addr = mm.address;
        expected = mm.expected;
        actual = mm.actual;
    } else if (overrun) {
        kind = 8;
    } else if (steps >= kFuncSteps) {
        kind = 10;
    } else if (aborted) {
        kind = 11;
    } else if (replayed < trace_ops) {
        // The interpreter reached the exit with recorded accesses left over. The two value fields
        // then hold counts: 12 recorded and 10 replayed give expected 12 and actual 10.
        kind = 9;
        expected = trace_ops;
        actual = replayed;
    } else if (phys(scratch.pc) != phys(expected_exit)) {
        kind = 4;
        expected = scratch.pc;
        actual = expected_exit;
    } else {
        // Register 0 is constant zero on MIPS and is left out. The first differing register ends
        // the loop, and hi and lo are compared only when the others match.
        for (int r = 1; r < 32 && kind == 0; ++r) {
            if (scratch.gpr[r] != cpu->gpr[r]) {
                kind = 1;
                reg = r;
                expected = scratch.gpr[r];
                actual = cpu->gpr[r];
            }
        }
        if (kind == 0 && scratch.hi != cpu->hi) {
            kind = 2;
            expected = scratch.hi;
            actual = cpu->hi;
        } else if (kind == 0 && scratch.lo != cpu->lo) {
            kind = 3;
            expected = scratch.lo;
            actual = cpu->lo;
        }
    }
    if (kind == 0) return;
    f.found = 1;
    f.kind = kind;
    f.frame = func_frame;
    f.where = func_entry;
    f.pc = mm.kind != 0 ? mm.pc : scratch.pc;
    f.addr = addr;
    f.interp_expected = expected;
    f.compiled_actual = actual;
    f.reg = reg;
    f.div_idx = static_cast<int>(replayed);
    f.trace_ops = trace_ops;
    f.replay_ops = replayed;
    f.steps = steps;
    keep_trace(f);
}

// n is the length snprintf reported for the head, which may exceed size; then nothing is added and
// size - 1 is returned. An entry is begun only with 48 bytes free, more than it takes, so none is
// cut.
size_t append_trace(char* buffer, size_t size, size_t n, const Finding& f) {
    for (uint32_t i = 0; i < f.trace_count && size > n && size - n >= 48; ++i) {
        const JournalEntry& e = f.trace[i];
        n += static_cast<size_t>(std::snprintf(buffer + n, size - n, "%s\"%c%d:%08X=%08X\"", i ? "," : "",
                                               e.is_write ? 'W' : 'R', static_cast<int>(e.width), e.address,
                                               e.value));
    }
    if (size > n) n += static_cast<size_t>(std::snprintf(buffer + n, size - n, "]}"));
    return n < size ? n : (size ? size - 1 : 0);
}

}  // namespace

void lockstep_block_set_window(uint32_t first, uint32_t last) {
    block_window.first = first;
    block_window.last = last;
    block_finding = Finding{};
    blocks_checked = 0;
}
void lockstep_block_set_count_only(bool on) { block_window.count_only = on; }
void lockstep_func_set_window(uint32_t first, uint32_t last) {
    func_window.first = first;
    func_window.last = last;
    func_finding = Finding{};
    segments_checked = skipped_irq = skipped_overflow = skipped_unhandled = skipped_conflict = skipped_disabled = 0;
}
void lockstep_func_set_count_only(bool on) { func_window.count_only = on; }

void lockstep_block_check(uint32_t block_pc, const CpuState* cpu) {
    // The function check comes first: its recording starts here, and the return keeps the block
    // check from using the journal at the same entry. If recording is refused, func_copy_taken
    // stays false and the exit counts the function as unhandled.
    if (func_copy_pending) {
        func_copy_pending = false;
        if (cpu != nullptr && journal_begin_record() == 1) {
            func_copy = *cpu;
            func_replay_pc = block_pc | 0x80000000u;
            func_copy_taken = true;
        }
        return;
    }
    if (block_window.last == 0 || block_finding.found || journal_replaying() || cpu == nullptr) return;
    if (!in_window(block_window, frame_now())) {
        if (block_recording) {
            journal_abort();
            block_recording = false;
        }
        return;
    }
    // One call closes the previous block and opens the next, so the replay must finish before
    // start_block_recording takes the journal and overwrites the copy.
    if (block_recording) {
        block_recording = false;
        journal_end_record();
        if (block_window.count_only)
            ++blocks_checked;
        else
            replay_block(block_pc);
        if (block_finding.found) return;
    }
    start_block_recording(block_pc, cpu);
}

void lockstep_func_enter(uint32_t entry_pc, int enabled) {
    if (!enabled || func_window.last == 0 || func_finding.found) return;
    // One function at a time: a function entered inside an armed one is counted as a conflict and
    // leaves the outer one armed.
    if (journal_mode != JOURNAL_OFF || journal_capture != JOURNAL_OFF || func_armed) {
        ++skipped_conflict;
        return;
    }
    if (exc_in_handler()) {
        ++skipped_irq;
        return;
    }
    const uint32_t f = frame_now();
    if (!in_window(func_window, f)) {
        ++skipped_disabled;
        return;
    }
    const uint32_t p = phys(entry_pc);
    if (p < 0x10000u || p >= ram_size) return;
    func_armed = true;
    // The copy waits for the next block entry, where the register state is passed in; this call
    // has none.
    func_copy_pending = true;
    func_copy_taken = false;
    func_irq = false;
    func_entry = entry_pc;
    func_frame = f;
}

void lockstep_func_exit(uint32_t pc, const CpuState* cpu, int enabled) {
    if (!func_armed) return;
    func_armed = false;
    func_copy_pending = false;
    // Ended before the tests below, so that no early return leaves the journal recording.
    const bool complete = journal_recording() && journal_end_record() == 1;
    // The first exit after arming decides. If it belongs to another function, such as one called
    // from the armed one, the check is given up.
    if (pc != func_entry) {
        ++skipped_conflict;
        return;
    }
    if (!func_copy_taken || !enabled || cpu == nullptr) {
        ++skipped_unhandled;
        return;
    }
    // An interrupt in between can add the handler's accesses to the journal, and the replay would
    // not make them.
    if (func_irq) {
        ++skipped_irq;
        return;
    }
    if (!complete || journal_overflowed()) {
        ++skipped_overflow;
        return;
    }
    if (func_window.count_only) {
        ++segments_checked;
        return;
    }
    replay_function(cpu);
}

void lockstep_note_interrupt() {
    journal_note_interrupt();
    if (func_armed) func_irq = true;
}

size_t lockstep_block_json(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    const Finding& f = block_finding;
    const char* kind = f.kind < sizeof kBlockKinds / sizeof *kBlockKinds ? kBlockKinds[f.kind] : "none";
    int n = std::snprintf(buffer, size,
                          "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\","
                          "\"addr\":\"0x%08X\",\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\","
                          "\"reg\":%d,\"blocks_checked\":%llu,\"window\":[%u,%u],\"div_idx\":%d,\"trace\":[",
                          f.found, kind, f.frame, f.where, f.pc, f.addr, f.interp_expected, f.compiled_actual, 0,
                          static_cast<unsigned long long>(blocks_checked), block_window.first, block_window.last,
                          f.div_idx);
    if (n < 0) return 0;
    return append_trace(buffer, size, static_cast<size_t>(n), f);
}

size_t lockstep_func_json(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    const Finding& f = func_finding;
    const char* kind = f.kind < sizeof kFuncKinds / sizeof *kFuncKinds ? kFuncKinds[f.kind] : "none";
    int n = std::snprintf(
        buffer, size,
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
        "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
        "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
        "\"div_idx\":%d,\"trace\":[",
        f.found, kind, f.frame, f.where, f.pc, f.addr, f.interp_expected, f.compiled_actual, f.reg,
        static_cast<unsigned long long>(segments_checked), static_cast<unsigned long long>(skipped_irq),
        static_cast<unsigned long long>(skipped_overflow), static_cast<unsigned long long>(skipped_unhandled),
        static_cast<unsigned long long>(skipped_conflict), static_cast<unsigned long long>(skipped_disabled),
        func_window.first, func_window.last, f.trace_ops, f.replay_ops, f.steps, f.div_idx);
    if (n < 0) return 0;
    return append_trace(buffer, size, static_cast<size_t>(n), f);
}

void lockstep_reset() {
    lockstep_block_set_window(0, 0);
    lockstep_func_set_window(0, 0);
    // Setting a window leaves count_only as it was, so it is cleared here.
    block_window.count_only = func_window.count_only = false;
    block_recording = false;
    func_armed = func_copy_pending = func_copy_taken = func_irq = false;
}

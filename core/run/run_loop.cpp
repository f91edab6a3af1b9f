/*
 * Runs guest code under a setjmp point and turns abrupt transfers into a longjmp back to it. A
 * requester first stores what it wants in the file-scope state words, then jumps; the loop clears
 * what the skipped frames left behind, reads the state and leaves, stops fatally, resumes at a
 * given pc or reloads the current thread from its TCB. When guest code returns normally, the loop
 * either takes up a thread left by a system call or stops. A ring of thread switches and a hash
 * table of return sites are kept alongside for inspection.
 */
#include "core/run/run_loop.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "core/hooks/debug_hooks.h"
#include "core/hooks/mod_hooks.h"
#include "core/hooks/native_overlay.h"
#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/exc/exceptions.h"
#include "core/neighbours.h"
#include "core/exc/hle/tcb.h"
#include "core/run/dispatch/dispatch_miss.h"

namespace {
// The loop's words are touched across setjmp/longjmp, so they live at file
// scope rather than in the loop's frame.
std::jmp_buf run_loop_env;
volatile bool active = false;
volatile int state = RUN_LOOP_RUN;
volatile uint32_t resume_pc = 0;
bool exit_requested = false;
bool restore_pending = false;
bool resume_poll_pending = false;
uint32_t pending_switch_from = 0;
const char* exit_origin = nullptr;
CpuState* loop_cpu = nullptr;
uint32_t host_call_depth = 0;

ThreadSwitchRecord switch_ring[kThreadSwitchRing];
uint64_t switch_index = 0;

ReturnSiteEntry return_sites[kReturnSiteSlots];
uint32_t return_distinct = 0;
struct FirstNote {
    bool taken;
    uint32_t key1, value1, key2, value2, frame;
    bool in_handler;
} first_note;

// Callers test active first, as the frame that called setjmp must still be live. longjmp runs no
// destructors, so the frames it skips must hold nothing that needs one.
[[noreturn]] void jump_in() { std::longjmp(run_loop_env, 1); }

void record_switch(CpuState* cpu, uint32_t op, uint32_t v1, uint32_t v2, uint32_t v3) {
    // The mask matches the ring's 256 slots: switch 260 overwrites slot 4, while sequence keeps
    // the full number.
    ThreadSwitchRecord& r = switch_ring[switch_index & 0xFF];
    r.sequence = static_cast<uint32_t>(switch_index);
    r.frame = static_cast<uint32_t>(host_frame_counter());
    r.operation = op;
    r.value1 = v1;
    r.value2 = v2;
    r.value3 = v3;
    r.pc = cpu ? cpu->pc : 0;
    r.ra = cpu ? cpu->gpr[31] : 0;
    r.sp = cpu ? cpu->gpr[29] : 0;
    ++switch_index;
}

// The jump skipped the returns that would have counted these depths back down. in_run must fall
// too: left set by a jump out of the event runner, it would make sched_run_due_events return at
// once and the devices would stand still.
void reentry_cleanup() {
    exc_host_call_reset();
    guest_mod_context_clear();
    native_overlay_run_loop_reentry();
    dispatch_depth = 0;
    dispatch_nest = {};
    exc_code_pc = 0;   // the block end the jump left is not where the code stands
    // Cycles collected but not committed when the jump arrived are dropped.
    guest_clock.in_run = false;
    guest_clock.pending_hold = 0;
    guest_clock.pending = 0;
    guest_clock.pending_limit = 0;
}

// The post-run hook never supplies a PC.
uint32_t post_run_pc() { return 0; }
}  // namespace

void cpu_run_loop(CpuState* cpu) {
    loop_cpu = cpu;
    active = true;
    state = RUN_LOOP_RUN;
    for (;;) {
        // Armed again on each pass. A direct call yields 0, so the cleanup runs only after a jump,
        // not after a continue below.
        if (setjmp(run_loop_env) != 0) reentry_cleanup();
        int s = state;
        if (s == RUN_LOOP_STOPPED || s == RUN_LOOP_STOP_REQUESTED) {
            active = false;
            return;
        }
        if (s == RUN_LOOP_FATAL) {
            active = false;
            crash_file_fatal("scheduler: structured FATAL escape");
        }
        // A resume with a zero pc falls to the other branch, which takes the thread from its TCB.
        if (s == RUN_LOOP_RESUME && resume_pc != 0) {
            cpu->pc = resume_pc;
            state = RUN_LOOP_RUN;
            exc_set_hint_pc(cpu->pc);
            if (resume_poll_pending) {
                resume_poll_pending = false;
                exc_poll_unless_done(cpu, cpu->pc);
            }
        } else {
            // First entry and thread switches come through here. Without a valid TCB the CPU
            // record is used as it stands, starting at cpu->pc.
            uint32_t pc = cpu->pc;
            uint32_t tcb = hle_current_tcb(cpu);
            if (tcb_valid(cpu, tcb)) {
                pc = restore_context_from_tcb(cpu, tcb);
                if (!host_resume_pc_usable(pc)) {
                    char msg[128];
                    std::snprintf(msg, sizeof msg,
                                  "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb, pc);
                    active = false;
                    crash_file_fatal(msg);
                }
            }
            cpu->pc = pc;
            state = RUN_LOOP_RUN;
        }

        // Translated code runs from here on unless the interpreter or a
        // native overlay says otherwise (the profiler samples the word).
        exec_phase = EXEC_TRANSLATED;
        // Returns here only when guest code comes back normally; a jump lands at the setjmp
        // instead and passes over the lines below.
        bios_backend_dispatch(cpu, cpu->pc);
        exec_phase = EXEC_OTHER;

        // A system-call switch left a thread behind: take it up again.
        uint32_t from = pending_switch_from;
        if (from != 0 && tcb_valid(cpu, from)) {
            uint32_t ptr = cpu->read32(0x108);
            uint32_t current = hle_current_tcb(cpu);
            // The mark is cleared before looping, so one departure is taken up once. If the thread
            // left behind is already current and the pointer is set, nothing is switched and the
            // loop stops.
            if (ptr == 0 || from != current) {
                pending_switch_from = 0;
                if (ptr != 0) hle_set_current_tcb(cpu, from);
                state = RUN_LOOP_THREAD_SWITCH;
                record_switch(cpu, 1, hle_current_tcb(cpu), from, 0);
                continue;
            }
        }
        uint32_t next = post_run_pc();
        if (next != 0) {
            resume_pc = next;
            state = RUN_LOOP_RESUME;
            continue;
        }
        state = RUN_LOOP_STOPPED;
        active = false;
        return;
    }
}

bool run_loop_is_active() { return active; }
int run_loop_state() { return state; }
uint32_t run_loop_resume_pc() { return resume_pc; }
CpuState* run_loop_cpu() { return loop_cpu; }
void run_loop_attach_cpu(CpuState* cpu) { loop_cpu = cpu; }

void cpu_request_exit() {
    exit_requested = true;
    // With no loop running only the flag is left for the host to see; otherwise this call does not
    // return.
    if (!active) return;
    state = RUN_LOOP_STOP_REQUESTED;
    resume_pc = 0;
    jump_in();
}

bool cpu_exit_requested() { return exit_requested; }
void cpu_clear_exit_request() { exit_requested = false; }

void cpu_resume_at(uint32_t pc) {
    if (!host_resume_pc_usable(pc)) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
        crash_file_fatal(msg);
    }
    resume_pc = pc;
    state = RUN_LOOP_RESUME;
    restore_pending = true;
    resume_poll_pending = true;
    exc_set_hint_pc(pc);
    if (active) jump_in();
}

bool cpu_restore_pending() { return restore_pending; }
void cpu_clear_restore_pending() { restore_pending = false; }

// The resume path sets nothing but cpu->pc, so the thread's registers must already be in the CPU
// record. tcb goes only into the ring.
void cpu_switch_to(CpuState* cpu, uint32_t pc, uint32_t tcb) {
    resume_pc = pc;
    state = RUN_LOOP_RESUME;
    record_switch(cpu, 2, tcb, 0, pc);
    if (active) jump_in();
}

void run_loop_fatal_escape() {
    state = RUN_LOOP_FATAL;
    if (active) jump_in();
    crash_file_fatal("scheduler: structured FATAL escape");
}

// The loop reloads whichever TCB is current, so the new one must be set before this call. With no
// loop to land in, the switch is fatal.
void run_loop_thread_switch() {
    state = RUN_LOOP_THREAD_SWITCH;
    if (active) jump_in();
    crash_file_fatal("scheduler: structured FATAL escape");
}

void run_loop_set_pending_switch(uint32_t tcb) { pending_switch_from = tcb; }
uint32_t run_loop_pending_switch() { return pending_switch_from; }

void exc_set_exit_origin(const char* name) {
    // Only the pointer is kept, so the string must outlive its use; null leaves the earlier name
    // in place.
    if (name) exit_origin = name;
}
const char* exc_exit_origin() { return exit_origin; }

void crash_file_fatal(const char* text) {
    char path[1100];
    // The report is optional: if no path is given or the file does not open, the halt still
    // follows.
    if (std::FILE* f = machine_report_file_path("psx_crash.txt", path, sizeof path) ? std::fopen(path, "w") : nullptr) {
        std::fputs(text, f);
        std::fputc('\n', f);
        std::fclose(f);
    }
    machine_fatal_halt(text);
}

bool host_resume_pc_usable(uint32_t pc) { return pc != 0 && pc != kExceptionSentinel; }

void exc_host_call_enter() { ++host_call_depth; }
uint32_t exc_host_call_leave() {
    if (host_call_depth > 0) --host_call_depth;
    return host_call_depth;
}
uint32_t exc_host_call_depth() { return host_call_depth; }
void exc_host_call_set_depth(uint32_t depth) { host_call_depth = depth; }
void exc_host_call_reset() { host_call_depth = 0; }

uint64_t thread_switch_count() { return switch_index; }
const ThreadSwitchRecord* thread_switch_ring() { return switch_ring; }

void return_site_note(uint32_t key1, uint32_t value1, uint32_t key2, uint32_t value2) {
    uint32_t frame = static_cast<uint32_t>(host_frame_counter());
    if (!first_note.taken)
        first_note = {true, key1, value1, key2, value2, frame, exc_in_handler()};
    // Open addressing over at most 16 slots. For keys 1 and 2, 433 ^ 1134 is 1503, and modulo 1024
    // that starts the search at slot 479.
    uint32_t h = ((key1 * 433u) ^ (key2 * 567u)) % kReturnSiteSlots;
    for (uint32_t i = 0; i < 16; ++i) {
        ReturnSiteEntry& e = return_sites[(h + i) % kReturnSiteSlots];
        if (e.used && e.key1 == key1 && e.key2 == key2) {
            ++e.hits;
            return;
        }
        // Entries are only removed all together, so a free slot proves the pair is not stored
        // further on. Its values and frame stay those of the first sighting.
        if (!e.used) {
            e = {key1, key2, value1, value2, 1, frame, 1};
            ++return_distinct;
            return;
        }
    }
    // With all 16 slots held by other pairs, the hit is counted on the starting slot, whose total
    // can therefore include pairs that have no entry.
    ++return_sites[h].hits;
}

const ReturnSiteEntry* return_site_table() { return return_sites; }
uint32_t return_site_distinct() { return return_distinct; }
void return_site_reset() {
    std::memset(return_sites, 0, sizeof return_sites);
    return_distinct = 0;
    first_note = {};
}

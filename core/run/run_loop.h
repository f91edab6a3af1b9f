// The guest run loop: enters guest code through the active BIOS backend and
// is the landing point of every non-local transfer (thread switch, resume
// after a state load, stop request, structured fatal stop).
#pragma once

#include <cstdint>

struct CpuState;

enum RunLoopState : int {
    RUN_LOOP_RUN = 0,
    RUN_LOOP_THREAD_SWITCH = 1,
    RUN_LOOP_RESUME = 2,
    RUN_LOOP_STOPPED = 3,
    RUN_LOOP_STOP_REQUESTED = 4,
    RUN_LOOP_FATAL = 5,
};

void cpu_run_loop(CpuState* cpu);
bool run_loop_is_active();
int run_loop_state();
uint32_t run_loop_resume_pc();
CpuState* run_loop_cpu();              // the record of the current (or last) run
void run_loop_attach_cpu(CpuState* cpu);

void cpu_request_exit();
bool cpu_exit_requested();
void cpu_clear_exit_request();
void cpu_resume_at(uint32_t pc);
bool cpu_restore_pending();
void cpu_clear_restore_pending();
void cpu_switch_to(CpuState* cpu, uint32_t pc, uint32_t tcb);
// Jumps in with the structured fatal stop (state 5).
[[noreturn]] void run_loop_fatal_escape();
// Jumps in with a system-call thread switch (state 1); the new current TCB
// is restored at re-entry.
[[noreturn]] void run_loop_thread_switch();
void run_loop_set_pending_switch(uint32_t tcb);
uint32_t run_loop_pending_switch();

void exc_set_exit_origin(const char* name);
const char* exc_exit_origin();
[[noreturn]] void crash_file_fatal(const char* text);
bool host_resume_pc_usable(uint32_t pc);

void exc_host_call_enter();
uint32_t exc_host_call_leave();
uint32_t exc_host_call_depth();
void exc_host_call_set_depth(uint32_t depth);
void exc_host_call_reset();

struct ThreadSwitchRecord {
    uint32_t sequence, frame, operation, value1, value2, value3, pc, ra, sp;
};
inline constexpr uint32_t kThreadSwitchRing = 256;
uint64_t thread_switch_count();
const ThreadSwitchRecord* thread_switch_ring();

struct ReturnSiteEntry {
    uint32_t key1, key2, value1, value2;
    uint64_t hits;
    uint32_t first_frame;
    uint8_t used;
};
inline constexpr uint32_t kReturnSiteSlots = 1024;
void return_site_note(uint32_t key1, uint32_t value1, uint32_t key2, uint32_t value2);
const ReturnSiteEntry* return_site_table();
uint32_t return_site_distinct();
void return_site_reset();

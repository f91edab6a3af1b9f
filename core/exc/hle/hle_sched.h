// The HLE scheduler: the system calls the runtime performs itself
// (EnterCriticalSection, ExitCriticalSection, ChangeThread) over the BIOS
// kernel's thread control blocks, in two kinds: the deterministic one that
// hands thread switches to the run loop, and the LLE one with a host fiber
// per guest thread.
#pragma once

#include <cstdint>

struct CpuState;
struct HostFiber;

inline constexpr uint32_t kTcbInUse = 0x4000;
inline constexpr uint32_t kTcbFree = 0x1000;

// SYSCALL at cpu->pc. Nonzero: control was redirected, continue at cpu->pc;
// zero: continue after the SYSCALL.
int hle_syscall(CpuState* cpu);
bool hle_scheduler_enabled();
void hle_set_scheduler_default(bool on);
bool hle_scheduler_active(uint32_t pc);
uint32_t tcb_status(CpuState* cpu, uint32_t tcb);
const char* hle_scheduler_name();
// Tests: read the environment again.
void hle_scheduler_reread_env();

struct ContextSwitchRecord {
    uint32_t sequence, frame;
    uint8_t operation;   // 0 save, 1 restore
    uint32_t tcb, resume_pc, sp, ra, sr, epc;
};
inline constexpr uint32_t kContextSwitchRing = 256;
const ContextSwitchRecord* context_switch_ring(uint64_t* count);
void context_switch_note(CpuState* cpu, uint8_t op, uint32_t tcb, uint32_t resume_pc);

// 0 a fiber started its thread, 1 switch to the running thread, 2 a fiber
// switch returned, 3 a critical-section call, 4 an unknown dispatch skipped.
extern uint32_t syscall_outcome;

struct FiberSlot {
    uint32_t tcb;
    HostFiber* fiber;
    HostFiber* caller;
    uint32_t resume_tcb;
    CpuState* cpu;
    uint32_t in_use, owns_fiber, finished;
};
inline constexpr uint32_t kFiberSlots = 32;
void thread_fiber_entry(FiberSlot* slot);
const FiberSlot* fiber_slots();
// Drops every guest thread's fiber: after a reset no thread of the last run
// is resumed where it was suspended.
void hle_fibers_reset();
// The return site with the most hits (null when none) and the number of
// distinct sites.
struct ReturnSiteEntry;
const ReturnSiteEntry* return_site_top(uint32_t* distinct);

// Where an unwind that started on another fiber is delivered (exceptions.cpp).
HostFiber* exc_handler_fiber();
uint32_t exc_take_unwind_pending();
[[noreturn]] void exc_jump_to_handler(int code);

/*
 * Performs guest SYSCALLs in the host: codes 1 and 2 change interrupt bits in SR, code 3 switches
 * threads, and other codes enter the guest's exception vector or, with no handler there, stop the
 * run. A cached setting picks how threads switch. The HLE way saves the outgoing TCB and leaves
 * through the run loop; the LLE way parks the caller on its host fiber in the middle of the call
 * and finishes that call when a later switch comes back. The slot table ties TCB addresses to
 * fibers.
 */
#include "core/exc/hle/hle_sched.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/exc/cpu_exceptions.h"
#include "core/exc/exceptions.h"
#include "core/exc/hle/fibers.h"
#include "core/hooks/native_overlay.h"
#include "core/neighbours.h"
#include "core/run/run_loop.h"
#include "core/exc/hle/tcb.h"
#include "core/run/code_backend.h"

uint32_t syscall_outcome = 0;

namespace {

bool scheduler_default = true;
// -1 means the setting is not worked out yet; 0 is LLE and 1 is HLE.
int cached_mode = -1;

ContextSwitchRecord cs_ring[kContextSwitchRing];
uint64_t cs_count = 0;

FiberSlot slots[kFiberSlots];

// Worked out once, so later changes to the variable have no effect. Unset gives 1 MB, "512" gives
// 524288 bytes, and small values or text that is not a number give the 256 KB minimum.
size_t fiber_stack_bytes() {
    static size_t n = [] {
        const char* v = std::getenv("PSX_FIBER_STACK_KB");
        if (!v || !*v) return size_t{1024} * 1024;
        long kb = std::strtol(v, nullptr, 10);
        if (kb < 257) kb = 256;
        return static_cast<size_t>(kb) * 1024;
    }();
    return n;
}

[[noreturn]] void fatal(const char* text) { crash_file_fatal(text); }

// Puts the current thread back as its TCB holds it (every register, k0
// included) and continues at its resume PC.
int restore_current_thread(CpuState* cpu) {
    const uint32_t ptr = cpu->read32(0x108);
    const uint32_t tcb = ptr ? cpu->read32(ptr) : 0;
    if (ptr != 0 && tcb != 0) {
        for (uint32_t i = 1; i < 32; ++i) cpu->gpr[i] = cpu->read32(tcb + 8 + 4 * i);
        cpu->hi = cpu->read32(tcb + 0x8C);
        cpu->lo = cpu->read32(tcb + 0x90);
        const uint32_t sr = cpu->read32(tcb + 0x94);
        // Pops the interrupt and mode bits as RFE does: bits 2-5 move down to 0-3. SR 0x404
        // becomes 0x401, which enables interrupts again.
        cpu->cop0[COP0_SR] = (sr & ~0xFu) | ((sr / 4) & 0xFu);
        cpu->pc = cpu->read32(tcb + 0x88);
        if (!exc_in_handler()) return 1;
        exc_set_resume_kind(2);
        exc_set_rfe_seen(false);
        exc_abort_handler();
    }
    // With no current TCB there is no saved context, so the return is made from SR and EPC alone.
    const uint32_t sr = cpu->cop0[COP0_SR];
    cpu->cop0[COP0_SR] = (sr & ~0xFu) | ((sr / 4) & 0xFu);
    cpu->pc = cpu->cop0[COP0_EPC];
    return 1;
}

FiberSlot* slot_of(uint32_t tcb) {
    for (FiberSlot& s : slots)
        if (s.in_use && s.tcb == tcb) return &s;
    return nullptr;
}

// A slot is cleared and claimed in one step and stays taken until hle_fibers_reset, even after its
// thread finishes. The same TCB address finds it again through slot_of.
FiberSlot* free_slot() {
    for (FiberSlot& s : slots)
        if (!s.in_use) {
            s = FiberSlot{};
            s.in_use = 1;
            return &s;
        }
    fatal("BIOS thread fiber table full");
}

void fiber_entry_trampoline(void* arg) { thread_fiber_entry(static_cast<FiberSlot*>(arg)); }

int change_thread_hle(CpuState* cpu, uint32_t c, uint32_t n) {
    if (!tcb_valid(cpu, c) || !tcb_valid(cpu, n)) return restore_current_thread(cpu);
    if (n == c) {
        cpu->pc = 0;
        return 0;
    }
    if (tcb_status(cpu, n) != kTcbInUse) return restore_current_thread(cpu);
    const uint32_t cs = tcb_status(cpu, c);
    // The resume PC is ra, so the thread later goes on as if the routine holding the SYSCALL had
    // returned. A TCB with another status is left as it stands.
    if (cs == kTcbInUse || cs == kTcbFree) save_context_to_tcb(cpu, c, cpu->gpr[31]);
    hle_set_current_tcb(cpu, n);
    run_loop_set_pending_switch(c);
    // No value is returned after this call, so it must not come back; the run loop continues with
    // the new thread.
    run_loop_thread_switch();
}

// One call spans the whole suspension. It records the caller's fiber, saves its context, finds or
// makes a fiber for n and switches; psx_fiber_switch returns only when something switches back to
// this stack, perhaps after many other threads have run.
int change_thread_lle(CpuState* cpu, uint32_t c, uint32_t n) {
    if (!tcb_valid(cpu, c) || !tcb_valid(cpu, n)) return restore_current_thread(cpu);
    if (n == c) {
        syscall_outcome = 1;
        cpu->pc = 0;
        return 0;
    }
    // Comes before psx_fiber_current, which is null until the calling thread has been converted.
    HostFiber* main = psx_fiber_convert_thread();
    if (!main) fatal("psx_fiber_convert_thread failed");
    FiberSlot* cslot = slot_of(c);
    if (!cslot) cslot = free_slot();
    cslot->tcb = c;
    cslot->fiber = psx_fiber_current();
    cslot->cpu = cpu;
    // The main fiber is not owned, which keeps it from being deleted with a slot.
    cslot->owns_fiber = psx_fiber_current() != main;
    cslot->finished = 0;
    const uint32_t cs = tcb_status(cpu, c);
    bool c_saved = false;
    if (cs == kTcbInUse || cs == kTcbFree) save_context_to_tcb(cpu, c, cpu->gpr[31]);
    if (cs == kTcbInUse) c_saved = true;
    // A thread whose TCB is already free will not be resumed here. Marked finished, its slot gets
    // a new fiber when the TCB is used again.
    if (cs == kTcbFree) cslot->finished = 1;
    if (tcb_status(cpu, n) != kTcbInUse) return restore_current_thread(cpu);
    FiberSlot* nslot = slot_of(n);
    HostFiber* target = nullptr;
    if (nslot && nslot->fiber && !nslot->finished) {
        target = nslot->fiber;
    } else if (nslot && nslot->fiber && nslot->finished && nslot->owns_fiber &&
               nslot->fiber != psx_fiber_current()) {
        // The old thread's stack was still in use when it finished, so it is freed now, from
        // another fiber.
        psx_fiber_delete(nslot->fiber);
        nslot->fiber = nullptr;
    }
    if (!nslot) nslot = free_slot();
    if (!target) {
        nslot->tcb = n;
        nslot->cpu = cpu;
        nslot->caller = nullptr;
        nslot->resume_tcb = 0;
        nslot->owns_fiber = 1;
        nslot->finished = 0;
        // Nothing runs yet: the entry function reads the slot at the first switch to the fiber.
        nslot->fiber = psx_fiber_create(fiber_stack_bytes(), fiber_entry_trampoline, nslot);
        if (!nslot->fiber) fatal("psx_fiber_create failed for BIOS thread");
        target = nslot->fiber;
    }
    // Renewed on each switch, for resumed fibers too, so that a thread that ends goes back to
    // whoever switched to it last.
    nslot->caller = cslot->fiber;
    nslot->resume_tcb = c;
    hle_set_current_tcb(cpu, n);
    restore_context_from_tcb(cpu, n);
    psx_fiber_switch(target);
    // Another thread switched back to this one.
    if (c_saved && tcb_valid(cpu, c)) {
        hle_set_current_tcb(cpu, c);
        restore_context_from_tcb(cpu, c);
    }
    // An unwind left pending by another fiber can jump only once the stack that holds the handler
    // is running again.
    if (exc_handler_fiber() == psx_fiber_current()) {
        const uint32_t code = exc_take_unwind_pending();
        if (code != 0) exc_jump_to_handler(static_cast<int>(code));
    }
    syscall_outcome = 2;
    cpu->pc = 0;
    return 0;
}

}  // namespace

void hle_fibers_reset() {
    HostFiber* const running = psx_fiber_current();
    for (FiberSlot& s : slots) {
        // A reset made from inside a guest thread keeps that thread's stack
        // under its feet; every other fiber is dropped with its slot.
        if (s.in_use && s.owns_fiber && s.fiber != nullptr && s.fiber != running) psx_fiber_delete(s.fiber);
        s = FiberSlot{};
    }
}

// The environment wins over the default, and only its first character counts: "0" selects LLE,
// while "1" and even "off" select HLE. The answer is kept until the cache is cleared.
bool hle_scheduler_enabled() {
    if (cached_mode < 0) {
        const char* v = std::getenv("PSX_HLE_SCHEDULER");
        if (v && *v)
            cached_mode = v[0] == '0' ? 0 : 1;
        else
            cached_mode = scheduler_default ? 1 : 0;
    }
    return cached_mode == 1;
}

// Clearing the cache lets the new default show at the next query, unless the environment variable
// is set.
void hle_set_scheduler_default(bool on) {
    scheduler_default = on;
    cached_mode = -1;
}

void hle_scheduler_reread_env() { cached_mode = -1; }

const char* hle_scheduler_name() {
    return hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)";
}

bool hle_scheduler_active(uint32_t pc) {
    return run_loop_is_active() && hle_scheduler_enabled() && pc != 0 && pc != kExcSentinel;
}

// An invalid handle gives 0, which equals neither status constant, so comparisons by callers fail
// without a separate check.
uint32_t tcb_status(CpuState* cpu, uint32_t tcb) { return tcb_valid(cpu, tcb) ? cpu->read32(tcb) : 0; }

void context_switch_note(CpuState* cpu, uint8_t op, uint32_t tcb, uint32_t resume_pc) {
    // The mask matches the ring size of 256: record 256 overwrites record 0. Both must change
    // together.
    ContextSwitchRecord& r = cs_ring[cs_count & 0xFF];
    r.sequence = static_cast<uint32_t>(cs_count);
    r.frame = static_cast<uint32_t>(host_frame_counter());
    r.operation = op;
    r.tcb = tcb;
    r.resume_pc = resume_pc;
    r.sp = cpu->gpr[29];
    r.ra = cpu->gpr[31];
    r.sr = cpu->cop0[COP0_SR];
    r.epc = cpu->cop0[COP0_EPC];
    ++cs_count;
}

const ContextSwitchRecord* context_switch_ring(uint64_t* count) {
    if (count) *count = cs_count;
    return cs_ring;
}

const FiberSlot* fiber_slots() { return slots; }

int hle_syscall(CpuState* cpu) {
    // Bit 0 of pc marks a SYSCALL in a branch delay slot (EPC is then the branch).
    const bool in_slot = (cpu->pc & kDelaySlotTag) != 0;
    cpu->pc &= ~3u;
    const uint32_t code = cpu->gpr[4];
    switch (code) {
    case 1:
        // v0 returns the old enable bit: SR 0x401 gives 1 and becomes 0x400.
        cpu->gpr[2] = cpu->cop0[COP0_SR] & 1;
        cpu->cop0[COP0_SR] &= ~1u;
        syscall_outcome = 3;
        cpu->pc = 0;
        return 0;
    case 2:
        // Bit 0 enables interrupts and bit 10 unmasks the interrupt controller's line; both are
        // needed for one to get through.
        cpu->cop0[COP0_SR] |= 0x401u;
        syscall_outcome = 3;
        cpu->pc = 0;
        return 0;
    case 3: {
        native_overlay_shadow_request_abort();
        // Inside a handler the target in a1 is not used: the thread named by the kernel's
        // current-TCB word is resumed.
        if (exc_in_handler()) return restore_current_thread(cpu);
        const uint32_t c = hle_current_tcb(cpu);
        const uint32_t n = cpu->gpr[5];
        // Both schedulers switch exactly then: a data-shard capture cannot
        // follow its routine into another thread.
        if (tcb_valid(cpu, c) && tcb_valid(cpu, n) && n != c && tcb_status(cpu, n) == kTcbInUse)
            datashard_poison_thread();
        return hle_scheduler_enabled() ? change_thread_hle(cpu, c, n) : change_thread_lle(cpu, c, n);
    }
    default:
        break;
    }
    // A zero word at the general exception vector means that no handler is installed.
    if (cpu->read32(0x80000080u) != 0) {
        native_overlay_shadow_request_abort();
        // In a delay slot EPC is the branch, one instruction back: a SYSCALL at 0x80010008 gives
        // 0x80010004.
        exc_enter(cpu, EXC_SYSCALL, in_slot ? cpu->pc - 4 : cpu->pc, in_slot);
        // The handler runs from the vector as the console would enter it:
        // the caller continues there, so a handler that resumes another
        // thread than the caller's needs no nested dispatch to unwind.
        return 1;
    }
    char text[96];
    std::snprintf(text, sizeof text, "SYSCALL %u with no handler @ PC=0x%08X", code, cpu->pc);
    fatal(text);
}

// First code on a new fiber: it loads the thread's registers and runs guest code until the
// dispatch returns, which ends the thread.
void thread_fiber_entry(FiberSlot* slot) {
    CpuState* cpu = slot->cpu;
    hle_set_current_tcb(cpu, slot->tcb);
    const uint32_t pc = restore_context_from_tcb(cpu, slot->tcb);
    if (pc == kExcSentinel) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                      kExcSentinel, slot->tcb, "thread_fiber_entry dispatch");
        fatal(msg);
    }
    syscall_outcome = 0;
    if (pc != 0) bios_backend_dispatch(cpu, pc);
    // Set before leaving, since this stack must not be resumed: a switch back would run into the
    // fatal call below.
    slot->finished = 1;
    if (slot->caller) {
        if (tcb_valid(cpu, slot->resume_tcb)) {
            hle_set_current_tcb(cpu, slot->resume_tcb);
            restore_context_from_tcb(cpu, slot->resume_tcb);
        }
        psx_fiber_switch(slot->caller);
    }
    fatal("BIOS thread fiber returned with no scheduler target");
}

const ReturnSiteEntry* return_site_top(uint32_t* distinct) {
    const ReturnSiteEntry* table = return_site_table();
    const ReturnSiteEntry* best = nullptr;
    // The strict comparison keeps the lowest slot when hits are equal.
    for (uint32_t i = 0; i < kReturnSiteSlots; ++i)
        if (table[i].used && (!best || table[i].hits > best->hits)) best = &table[i];
    if (distinct) *distinct = return_site_distinct();
    return best;
}

// What translated code and the module dispatcher call in other subsystems.
// Plain declarations; each owner provides the definition.
#pragma once

#include <cstdint>

#include "gte/gte.h"

struct CpuState;

// --- guest machine core: runtime helpers of translated code ---------------
void rt_charge_cycles(uint32_t n);                       // core: charge n guest cycles at a block start
void rt_charge_instruction();                            // core: charge one instruction's cycle
void rt_flush_pending_cycles();                          // core: commit the pending cycles
uint32_t rt_read32(CpuState* cpu, uint32_t address);     // core: load with the RAM fast path
uint32_t rt_read16(CpuState* cpu, uint32_t address);     // core: 16-bit load, zero-extended
uint32_t rt_read8(CpuState* cpu, uint32_t address);      // core: 8-bit load, zero-extended
extern int32_t* const guest_clock_pending_hold;          // core: address of GuestClock.pending_hold

// --- guest machine core: exceptions, system calls, timing ------------------
void exc_poll_at(CpuState* cpu, uint32_t next_pc);       // core: interrupt poll at a block end
void exc_poll_interrupts(CpuState* cpu);                 // core: interrupt poll of the outermost dispatcher
void exc_return_from_handler(CpuState* cpu);             // core: after each dispatched body
void exc_address_error_load(CpuState* cpu, uint32_t address, uint32_t pc);  // core: misaligned load/store
void exc_break(CpuState* cpu, uint32_t code, uint32_t pc);                 // core: BREAK
void exc_overflow(CpuState* cpu);                        // core: ADD/ADDI/SUB overflow at cpu->pc
void exc_note_rfe();                                     // core: RFE was executed
void exc_handler_unwind();                               // core: after a handler-return routine's return
int hle_syscall(CpuState* cpu);                          // core: SYSCALL; nonzero = leave the body
uint32_t cpu_mult_latency(int32_t operand);              // core: MULT latency in cycles
uint32_t cpu_multu_latency(uint32_t operand);            // core: MULTU latency in cycles
void cpu_muldiv_issue(CpuState* cpu, uint32_t latency);  // core: HI/LO ready after latency
void cpu_hilo_interlock(CpuState* cpu);                  // core: stall until HI/LO are ready
void icache_fetch(CpuState* cpu, uint32_t pc);           // core: instruction-cache fetch check
void fail_fast_unknown_dispatch(CpuState* cpu, uint32_t address, uint32_t key);  // core: no code there
bool dispatch_miss(CpuState* cpu, uint32_t pc, uint32_t stop_pc);  // core: overlays, then the interpreter
void dispatch_call_hook(CpuState* cpu, uint32_t target); // core: run before every dispatched call
void dispatch_trace_segment_miss(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp,
                                 uint64_t frame, uint32_t kind);  // core: dispatch trace record
bool hle_bios_call_hook(CpuState* cpu, uint32_t phys_target);     // core: HLE BIOS call hook
void hle_bios_hooks_configure(uint32_t deliver_event_ret, uint32_t shell_entry_phys);  // core: (re)arm the HLE hooks
int override_dispatch(CpuState* cpu, uint32_t phys_address);      // core: guest function overrides
bool bus_kernel_bless_lookup(uint32_t phys);             // core: may this kernel block run natively
extern uint32_t ram_mask;                                // core: RAM mirror mask

// --- GTE: gte_command, gte_mfc2, gte_cfc2, gte_mtc2, gte_ctc2 (gte/gte.h) ----
// --- mods, host, debug -----------------------------------------------------
int mod_override_at_entry(CpuState* cpu, uint32_t address);  // modhost: mod function overrides (checks its armed flag)
extern uint64_t host_frame_counter;                      // host: frames presented so far
void dbg_dispatch_tap(uint32_t key);                     // debug: every dispatch table hit
uint32_t bios_tty_putchar(uint32_t c);                   // core: the BIOS's character output hook (tty capture)

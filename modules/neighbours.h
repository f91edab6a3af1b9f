// What translated code and the module dispatcher call in other subsystems.
// Plain declarations; each owner provides the definition.
#pragma once

#include <cstdint>

#include "core/exc/exceptions.h"
#include "core/cpu/timing/icache.h"
#include "core/cpu/timing/latency.h"
#include "core/neighbours.h"
#include "core/cpu/runtime.h"
#include "gte/gte.h"
#include "gte/pgxp/pgxp.h"
#include "gte/widescreen/widescreen.h"

struct CpuState;

// --- guest machine core: provided by its headers ----------------------------
// rt_charge_cycles, rt_charge_instruction, rt_flush_pending_cycles, rt_read32,
// rt_read16, rt_read8 (inline), guest_clock_pending_hold, ram_mask:
// core/cpu/runtime.h; exc_poll_at: core/exc/exceptions.h; cpu_mult_latency,
// cpu_multu_latency, cpu_muldiv_issue, cpu_hilo_interlock: core/cpu/timing/latency.h;
// icache_fetch: core/cpu/timing/icache.h; host_frame_counter: core/neighbours.h.

// --- guest machine core: exceptions, system calls, fault reports and the HLE
// BIOS hook (core/exc/exceptions.h, core/exc/hle/hle_sched.h, core/exc/fault_report.h,
// core/exc/hle/bios_hook.h)
void exc_poll_interrupts(CpuState* cpu);                 // core: interrupt poll of the outermost dispatcher
void exc_return_from_handler(CpuState* cpu);             // core: after each dispatched body
void exc_address_error_load(CpuState* cpu, uint32_t address, uint32_t pc);  // core: misaligned load/store (pc | 1: delay slot)
void exc_break(CpuState* cpu, uint32_t code, uint32_t pc);                 // core: BREAK
void exc_overflow(CpuState* cpu);                        // core: ADD/ADDI/SUB overflow at cpu->pc
bool exc_undefined(CpuState* cpu, uint32_t word, uint32_t pc);  // core: reserved/coprocessor trap; false = no-op
void exc_note_rfe();                                     // core: RFE was executed
void exc_handler_unwind();                               // core: after a handler-return routine's return
int hle_syscall(CpuState* cpu);                          // core: SYSCALL; nonzero = leave the body
void fail_fast_unknown_dispatch(CpuState* cpu, uint32_t address, uint32_t key);  // core: no code there
bool hle_bios_call_hook(CpuState* cpu, uint32_t phys_target);     // core: HLE BIOS call hook
void hle_bios_hooks_configure(uint32_t tier, uint32_t skip);      // core: (re)arm the HLE shortcuts
// --- guest machine core: dispatch miss, call hook, overrides (core/run/) and
// code tracking (core/mem/track/code_track.h)
bool dispatch_miss(CpuState* cpu, uint32_t pc, uint32_t stop_pc);  // core: overlays, then the interpreter
// core: a transfer with another in its delay slot, run by the interpreter
void interp_run_pair(CpuState* cpu, uint32_t pc, uint32_t load_reg, uint32_t load_value);
void dispatch_call_hook(CpuState* cpu, uint32_t target); // core: run before every dispatched call
void dispatch_trace_segment_miss(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp,
                                 uint64_t frame, uint32_t kind);  // core: dispatch trace record
int override_dispatch(CpuState* cpu, uint32_t phys_address);      // core: guest function overrides
int horizon_try(CpuState* cpu, uint32_t address);        // core: the keyed wait routine's skip-ahead
// core: the words that say whether those three hooks are armed
extern bool hle_bios_hooks_armed;
extern uint32_t override_table_size;
extern uint32_t horizon_routine_phys;
bool bus_kernel_bless_lookup(uint32_t phys);             // core: may this kernel block run natively
bool bus_text_range_native_ok(uint32_t phys, uint32_t length);  // core: game text here still as translated
extern bool bus_text_all_native;                         // core: while set, every body's range passes that check
extern uint32_t current_guest_function;                  // core: the guest function entered last

// --- GTE: gte_command, gte_mfc2, gte_cfc2, gte_mtc2, gte_ctc2 (gte/gte.h); the
// precise-vertex tracking table pgxp_tc_hooks (gte/pgxp/pgxp.h); the value
// hooks of widescreen patch sites (ws_x_margin, ws_edge_scale, ws_depth_scale,
// ws_plane_nx_scale, ws_xclip_value, ws_keep_result, ws_signed_edge,
// ws_masked_reject_value, ws_screen_x_correct, ws_scale_operand, ws_angle_widen,
// ws_aspect_cone_test, ws_activation_margin, ws_local_view_width_adjust:
// gte/widescreen/widescreen.h) ----
// --- mods, host, debug -----------------------------------------------------
int mod_override_at_entry(CpuState* cpu, uint32_t address);  // modhost: mod function overrides (checks its armed flag)
extern uint32_t mod_override_armed;                           // modhost: non-zero while mod overrides are armed
int dispatch_call_target(CpuState* cpu, uint32_t address);   // modhost: a mod call target ran (pc = ra)
bool function_entry_hooked(uint32_t address);                 // modhost: a mod hooks the function entry here
const uint32_t* mod_call_target_count();                      // modhost: call targets bound this session
// modhost: the guest hook dispatchers native overlay shards call (their services table)
bool dispatch_mod_function_entry_hook(CpuState* cpu, uint32_t address);
int dispatch_guest_address_hook(CpuState* cpu, uint32_t address);
void dispatch_mod_site_hook(CpuState* cpu, uint32_t pc, uint32_t word);
uint32_t dispatch_mod_instruction_site(CpuState* cpu, uint32_t address, uint32_t word, uint32_t effective);
void dbg_dispatch_tap(uint32_t key);                     // debug: every dispatch table hit
uint64_t dbg_host_now_us();                              // debug: host time for the starvation ring
void dbg_starv_record(uint32_t kind, uint64_t start_us, uint32_t value);  // debug: a long host operation
uint32_t bios_tty_putchar(uint32_t c);                   // core: the BIOS's character output hook (tty capture)

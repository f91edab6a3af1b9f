// What the interpreter, the dispatch miss, the call hook and the overrides
// call in neighbouring blocks and subsystems that other work provides. Plain
// declarations, one line each on what the owner provides.
#pragma once

#include <cstdint>

#include "core/run/dispatch/call_gate.h"

struct CpuState;
struct BiosBackend;

// ---- guest exceptions, system calls, fault reports (core/) ----
void exc_poll_interrupts(CpuState* cpu);          // take a pending, enabled interrupt now
void exc_return_from_handler(CpuState* cpu);      // after each body: finish an RFE-ended handler
void exc_note_rfe();                              // the guest executed RFE
[[noreturn]] void exc_abort_handler();            // end the innermost nested handler as completed
extern bool rfe_seen;                             // RFE executed since the last interrupt entry
extern uint32_t async_rfe_resume_pc;              // where an interrupted stint resumes after RFE (0 none)
int hle_syscall(CpuState* cpu);                   // SYSCALL at cpu->pc (| 1 in a delay slot); nonzero: continue at cpu->pc
void exc_break(CpuState* cpu, uint32_t code, uint32_t pc);  // BREAK (pc | 1 in a delay slot)
void exc_overflow(CpuState* cpu);                            // ADD/ADDI/SUB overflow at cpu->pc (| 1 likewise)

// ---- BIOS image, kernel windows and the text image (core/) ----
bool bus_must_interpret(uint32_t address);        // code here has no usable translation
void bus_set_text_image(uint32_t phys_start, uint8_t* bytes, uint32_t size);  // the game's translated text; the bus keeps the bytes
bool bus_is_patch_range_end(uint32_t address);    // end of one of the backend's patch ranges
bool bus_kernel_bless_lookup(uint32_t phys);      // the kernel block here may run natively
void bus_clear_text_image_pages();                // forget code writes over the game image
void bus_clear_low_ram();                         // zero guest RAM 0x0-0xF

// ---- recompiled code modules (modules/) ----
// dispatch_return_pending, dispatch_depth: core/run/dispatch/call_gate.h;
// the active backend and dispatch_return_pending_resumed: core/run/code_backend.h
// and core/run/dispatch/call_hook.h; native overlay code: core/hooks/native_overlay.h.

// ---- mod services (modhost/): core/hooks/mod_hooks.h ----

// ---- CD-ROM (cdrom/); save states (state/): core/hooks/savestate_hooks.h ----
void cdrom_apply_speed_divisor();                 // game-entry action: apply the disc speed setting

// ---- debug server and diagnostics (debug/): core/hooks/debug_hooks.h ----

// ---- PGXP and the widescreen engine (gte/) ----
bool pgxp_live();                                 // PGXP tracking on and not suspended
void pgxp_note_sxy_write(uint32_t value, uint32_t reg);   // SWC2 of a screen coordinate
void pgxp_on_alu(CpuState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void pgxp_on_muldiv(CpuState* cpu, uint32_t word, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b);
void pgxp_on_load(CpuState* cpu, uint32_t word, uint32_t address, uint32_t value);
void pgxp_on_store(uint32_t word, uint32_t address, uint32_t value);
void pgxp_on_cop2(CpuState* cpu, uint32_t word, uint32_t value, uint32_t address);
int32_t ws_x_margin();                            // extra width per side; 0 or less when inactive
// Site predicates: binary search of the engine's site lists by physical PC.
bool ws_is_screen_x_site(uint32_t pc);
bool ws_is_bias_site(uint32_t pc);
bool ws_is_range_value(uint32_t pc);
bool ws_is_slti_site(uint32_t pc);
bool ws_is_slti_lower_site(uint32_t pc);
bool ws_is_negsub_site(uint32_t pc);
bool ws_is_vxrange_site(uint32_t pc);
bool ws_is_depth_site(uint32_t pc);
bool ws_is_range_site(uint32_t pc);
bool ws_is_plane_nx_site(uint32_t pc);
bool ws_is_xclip_load_site(uint32_t pc);
bool ws_is_bltz_site(uint32_t pc);
bool ws_is_bgez_site(uint32_t pc);
bool ws_is_branch_keep_site(uint32_t pc);
bool ws_is_clip_edge_x_load_site(uint32_t pc);
bool ws_is_li_site(uint32_t pc, uint32_t word);
bool ws_is_sh_remap_site(uint32_t pc);
bool ws_address_list_contains(uint32_t pc);
// Value transforms (unchanged without a margin).
int32_t ws_native_wide_adjust(int32_t value);
int32_t ws_aspect_scale(int32_t value);
int32_t ws_aspect_scale_site(int32_t value);
int32_t ws_lift_x_limit(int32_t limit);
int32_t ws_scale_x_by_extra_width(int32_t value);
int32_t ws_push_out_x(int32_t value);
int32_t ws_remap_screen_x(int32_t value);
uint32_t ws_extend_clip_bound(uint32_t value, bool upper, int32_t magnitude);
bool ws_masked_reject(uint32_t pc, uint32_t word, uint32_t rs_value, bool taken);
bool ws_branch_site_override(uint32_t pc, uint32_t word, uint32_t rs_value, bool taken);
bool ws_compare_override(uint32_t pc, uint32_t word, uint32_t computed, uint32_t* out);   // site known
bool ws_compare_widen(uint32_t pc, uint32_t word, uint32_t a, uint32_t b, uint32_t* out);
bool ws_cull_site_compare(CpuState* cpu, uint32_t pc, uint32_t word, uint32_t computed, uint32_t* out);
bool ws_sltu_site(uint32_t pc, uint32_t word, uint32_t a, uint32_t b, uint32_t* out);
bool ws_addi_site(uint32_t pc, uint32_t word, uint32_t* out);
uint32_t ws_and_mask_count();                     // entries of the AND-mask table
uint32_t ws_and_mask_site(uint32_t pc, uint32_t word, uint32_t (*reader)(uint32_t));  // register or 0
uint32_t ws_and_mask_adjust(uint32_t operand, uint32_t mask);
int32_t ws_bias_amount();
bool ws_bltz_widened(int32_t v);
bool ws_bgez_widened(int32_t v);
bool ws_below_left_edge(int32_t v);
bool ws_slti_widen(int32_t v, int32_t imm);
bool ws_slti_lower(int32_t v, int32_t imm);
bool ws_screen_x_sltiu(uint32_t v, uint32_t imm);
bool ws_screen_x_sltu(uint32_t a, uint32_t b);
bool ws_vxrange_sltiu(uint32_t v, uint32_t imm);
uint32_t ws_lui_push_out(uint32_t imm);
int32_t ws_clip_edge_param();
int32_t ws_clip_edge_adjust(int32_t v, int32_t edge);
bool ws_is_quad_packet_code(uint32_t imm);
bool ws_scan_quad_words(const uint32_t* words, uint32_t count);
bool ws_scan_quad_branch(const uint32_t* words, uint32_t count, uint32_t index);
bool ws_auto_detect_enabled();
bool ws_clip_bound_detect_enabled();
void ws_clip_bound_diag(uint32_t pc, uint32_t cls, int32_t magnitude, uint32_t input, uint32_t result, int32_t n,
                        uint32_t x, uint32_t byte, uint32_t base, uint32_t s0);
extern bool ws_clip_bound_in_progress;            // set before ws_extend_clip_bound, cleared by it
extern uint32_t ws_clip_bound_window_lo, ws_clip_bound_window_hi;

// The interpreter's per-instruction hooks for the widescreen engine, PGXP
// and mods. Translated code reaches the same services through the services
// table; the interpreter consults them here so that both give the same
// results. Each hook gets the standard result first and may replace it.
//
// The hooks are called only while `interp_hook_flags` is non-zero, so the
// plain interpreter pays one test per instruction.
#pragma once

#include <cstdint>

struct CpuState;

enum InterpHookFlag : uint32_t {
    HOOK_WIDESCREEN = 1,   // widescreen margin > 0
    HOOK_PGXP = 2,         // PGXP follows values through the CPU
    HOOK_MOD_SITES = 4,    // mod instruction-site hooks are registered
    HOOK_CLIP_BOUND = 8,   // clip-bound detection of the widescreen engine
};
extern uint32_t interp_hook_flags;
extern int32_t interp_ws_margin;   // margin while HOOK_WIDESCREEN is set

// Reads the switches of the widescreen engine, PGXP and the mod layer again
// (at every dispatch-miss entry and after a configuration change).
void interp_hooks_refresh();

// Result hooks; each returns the value to write.
uint32_t interp_hook_alu(CpuState* cpu, uint32_t pc, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void interp_hook_muldiv(CpuState* cpu, uint32_t word, uint32_t a, uint32_t b);
bool interp_hook_branch(CpuState* cpu, uint32_t pc, uint32_t word, uint32_t rs_value, bool taken);
uint32_t interp_hook_load(CpuState* cpu, uint32_t pc, uint32_t word, uint32_t address, uint32_t value);
uint32_t interp_hook_store_value(uint32_t pc, uint32_t word, uint32_t value);
void interp_hook_store(uint32_t word, uint32_t address, uint32_t value);
void interp_hook_cop2(CpuState* cpu, uint32_t word, uint32_t value, uint32_t address);
// The clip-bound detector at ADDI/ADDIU/ADDU/OR: true when it completed
// the instruction itself.
bool interp_hook_clip_bound(CpuState* cpu, uint32_t pc, uint32_t word);

// Code-window detectors of the widescreen engine's automatic mode.
bool ws_detect_bltz_site(uint32_t pc);
bool ws_detect_slti_site(uint32_t pc);
uint32_t ws_clip_edge_load_hook(uint32_t pc, uint32_t value);
bool ws_trace_reg_constant(const uint32_t* window, int index, int low, uint32_t reg, int depth, uint32_t* out);
bool ws_trace_scratchpad_halfword(const uint32_t* window, int index, int low, uint32_t reg, int depth);

// The mod runtime (modhost/) as the machine reaches it: hooks a mod puts on
// guest function entries, call targets, guest addresses and instruction
// sites; the mod plan's patches at the game's entry call; the in-game text
// translation at calls; and the sandbox that refuses guest-state changes
// while a mod observer runs. The mod runtime registers these at start-up and
// as it arms them; with nothing registered no hook is armed, every dispatch
// finds none, a site's value goes through unchanged and nothing is patched.
//
// The call paths test the call_path_armed bits (kCallArmModPlan,
// kCallArmXlate, kCallArmCallTarget) and the interpreter its hook flags
// before they call any of these, so an unarmed hook costs nothing more.
#pragma once

#include <cstdint>

struct CpuState;

struct ModGuestHooks {
    void (*apply_mod_plan)(uint32_t target);
    void (*xlate_on_call)(CpuState* cpu, uint32_t target);
    bool (*function_entry_hooks_armed)();
    bool (*guest_address_hooks_armed)();
    bool (*site_hooks_armed)();
    bool (*function_entry_hook)(CpuState* cpu, uint32_t pc);       // a mod took this function entry
    int (*guest_address_hook)(CpuState* cpu, uint32_t pc);         // a mod hook ran at this address
    int (*call_target)(CpuState* cpu, uint32_t address);           // a mod call target ran (pc = ra)
    void (*site_hook)(CpuState* cpu, uint32_t pc, uint32_t word);  // before a site executes
    uint32_t (*instruction_site)(CpuState* cpu, uint32_t pc, uint32_t word, uint32_t value);
    bool (*read_hooks_active)();  // a sandboxed mod observer runs
    void (*context_clear)();      // the empty mod context after a guest unwind
};

extern ModGuestHooks mod_guest_hooks;

inline void guest_mod_apply_plan(uint32_t target) {
    if (mod_guest_hooks.apply_mod_plan != nullptr) mod_guest_hooks.apply_mod_plan(target);
}
inline void guest_mod_xlate_on_call(CpuState* cpu, uint32_t target) {
    if (mod_guest_hooks.xlate_on_call != nullptr) mod_guest_hooks.xlate_on_call(cpu, target);
}
inline bool guest_mod_function_entries_armed() {
    return mod_guest_hooks.function_entry_hooks_armed != nullptr && mod_guest_hooks.function_entry_hooks_armed();
}
inline bool guest_mod_guest_addresses_armed() {
    return mod_guest_hooks.guest_address_hooks_armed != nullptr && mod_guest_hooks.guest_address_hooks_armed();
}
inline bool guest_mod_sites_armed() {
    return mod_guest_hooks.site_hooks_armed != nullptr && mod_guest_hooks.site_hooks_armed();
}
inline bool guest_mod_function_entry(CpuState* cpu, uint32_t pc) {
    return mod_guest_hooks.function_entry_hook != nullptr && mod_guest_hooks.function_entry_hook(cpu, pc);
}
inline int guest_mod_guest_address(CpuState* cpu, uint32_t pc) {
    return mod_guest_hooks.guest_address_hook != nullptr ? mod_guest_hooks.guest_address_hook(cpu, pc) : 0;
}
inline int guest_mod_call_target(CpuState* cpu, uint32_t address) {
    return mod_guest_hooks.call_target != nullptr ? mod_guest_hooks.call_target(cpu, address) : 0;
}
inline void guest_mod_site(CpuState* cpu, uint32_t pc, uint32_t word) {
    if (mod_guest_hooks.site_hook != nullptr) mod_guest_hooks.site_hook(cpu, pc, word);
}
inline uint32_t guest_mod_instruction_site(CpuState* cpu, uint32_t pc, uint32_t word, uint32_t value) {
    return mod_guest_hooks.instruction_site != nullptr ? mod_guest_hooks.instruction_site(cpu, pc, word, value) : value;
}
inline bool guest_mod_read_hooks_active() {
    return mod_guest_hooks.read_hooks_active != nullptr && mod_guest_hooks.read_hooks_active();
}
inline void guest_mod_context_clear() {
    if (mod_guest_hooks.context_clear != nullptr) mod_guest_hooks.context_clear();
}

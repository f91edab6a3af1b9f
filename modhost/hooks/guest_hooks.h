// Guest hooks of admitted plugins: function entries, call targets,
// instruction sites and memory-address rewrites, looked up in tables sorted by
// physical address and rebuilt at each session start; game filters; the
// 64 guest-address hooks; and the guarded guest memory access plugin code
// uses. Main thread only.
#pragma once

#include <cstdint>

#include "core/cpu/interp_neighbours.h"
#include "modhost/registry/feature_registry.h"

struct CpuState;

extern "C" {
int mod_hook_function_entry(const char* id, uint32_t address, EntryObserver observer);
int mod_hook_function_entry_predicate(const char* id, uint32_t address, EntryPredicate predicate);
int mod_hook_call_target(const char* id, uint32_t address, CallTargetHandler handler);
int mod_hook_site(const char* id, uint32_t address, uint32_t word, SiteHandler handler);
int mod_hook_memory_address(const char* id, uint32_t address, uint32_t word, AddressHandler handler);

int consume_mod_call(CpuState* cpu);

int register_game_filter(uint32_t address, EntryObserver observer, EntryPredicate filter);
int register_game_filter_observer(uint32_t address, EntryObserver observer);
int register_game_filter_predicate(uint32_t address, EntryPredicate filter);

using GuestAddressHandler = int (*)(CpuState* cpu, uint32_t address);
int set_guest_address_hook(uint32_t address, GuestAddressHandler handler);
void clear_guest_address_hooks();

uint32_t mod_hooked_read8(uint32_t address);
uint32_t mod_hooked_read16(uint32_t address);
uint32_t mod_hooked_read32(uint32_t address);
void mod_hooked_write8(uint32_t address, uint32_t value);
void mod_hooked_write16(uint32_t address, uint32_t value);
void mod_hooked_write32(uint32_t address, uint32_t value);
// A word of guest code: translated code of that word is not reused.
void mod_hooked_write32_code(uint32_t address, uint32_t value);
uint32_t mod_alloc_exp1(uint32_t size, uint32_t alignment);
uint32_t mod_alloc_high(uint32_t size, uint32_t alignment);
bool mod_sandbox_active();
bool mod_write_suppressed();
}

// Dispatchers (translated code, the interpreter, the dispatch miss). The
// core reaches them through core/hooks/mod_hooks.h, which
// guest_hooks_register_machine_hooks fills.
bool mod_function_entry_hooks_armed();
bool mod_site_hooks_armed();
bool guest_address_hooks_armed();
bool dispatch_mod_function_entry_hook(CpuState* cpu, uint32_t address);
int dispatch_guest_address_hook(CpuState* cpu, uint32_t address);
void dispatch_mod_site_hook(CpuState* cpu, uint32_t pc, uint32_t word);
uint32_t dispatch_mod_instruction_site(CpuState* cpu, uint32_t address, uint32_t word, uint32_t effective);
bool mod_read_hooks_active();  // a sandboxed mod observer runs: refuse guest-state changes
void mod_context_clear();      // the empty mod context after a guest unwind
// Hands the machine these dispatchers and guest memory as mods see it; the
// program does it at start-up, building the hook tables or setting a guest
// address hook does it too.
void guest_hooks_register_machine_hooks();
int dispatch_call_target(CpuState* cpu, uint32_t address);
void dispatch_site_observer(CpuState* cpu, uint32_t address, uint32_t word);
int dispatch_game_filters(CpuState* cpu, uint32_t address);
bool function_entry_hooked(uint32_t address);
bool own_view_blocks_hooks();
// The call-target count, which the BIOS module tests before it calls.
const uint32_t* mod_call_target_count();

// Session start: empty the three tables (the function-entry count keeps the
// game filters), then fill them from the admitted plugins of the session view.
void reset_mod_hook_tables();
void build_mod_hook_tables();

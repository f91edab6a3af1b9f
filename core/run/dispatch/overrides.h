// Guest function overrides: host functions that replace guest functions by
// address, optionally guarded by the first words of the guest code. The
// module dispatcher asks before it enters a guest function and the
// interpreter before it follows a call; a handled call skips the guest
// function (pc becomes ra) and may charge a fixed number of guest cycles.
#pragma once

#include <cstdint>

struct CpuState;

using OverrideHook = int (*)(CpuState* cpu);
using OverrideWrapper = int (*)(CpuState* cpu, OverrideHook hook, void* user);

inline constexpr uint32_t kMaxOverrides = 128;

struct FunctionOverride {
    char name[64];
    uint32_t address;        // physical
    OverrideHook hook;
    OverrideWrapper wrapper; // optional
    void* user;
    uint64_t calls;
    uint64_t guard_misses;
    uint32_t guard[4];
    uint32_t guard_count;
    uint32_t transient;
    int32_t credit;          // guest cycles charged after a handled call; -1 or more
};

// Registration: 0 added, 1 table full, 2 bad arguments, 3 address taken.
int override_register(const char* name, uint32_t address, OverrideHook hook, int32_t credit);
int override_register_guarded(const char* name, uint32_t address, OverrideHook hook, const uint32_t* guard,
                              uint32_t guard_count, int32_t credit);
int override_register_transient(const char* name, uint32_t address, OverrideHook hook, const uint32_t* guard,
                                uint32_t guard_count, int32_t credit);
int override_register_wrapped(const char* name, uint32_t address, OverrideHook hook, const uint32_t* guard,
                              uint32_t guard_count, int32_t credit, OverrideWrapper wrapper, void* user);

void override_refresh_dispatch();
int override_compact();
int override_dispatch(CpuState* cpu, uint32_t phys_address);
// The same for a step that offers the address before its other hooks (the
// mod services' entry hook): an override that is found but does not take the
// call is not offered again by the override hook of that same step, the next
// override_dispatch of the address.
int override_dispatch_first(CpuState* cpu, uint32_t phys_address);
// The number of registered overrides: with none, override_dispatch takes no
// call, so the dispatcher tests this word before calling it.
extern uint32_t override_table_size;
int override_active();
void override_call_through(CpuState* cpu);
void override_call_guest(CpuState* cpu, uint32_t address, uint32_t return_address);

uint32_t override_count();
bool override_info(uint32_t index, const char** name, uint32_t* address, uint64_t* calls);
bool override_stats(uint32_t index, const char** name, uint32_t* address, uint64_t* calls, uint64_t* guard_misses,
                    uint32_t* guard_count, int32_t* credit);

// The installed dispatcher (null while the table is empty).
using OverrideDispatchFn = int (*)(CpuState* cpu, uint32_t phys_address);
extern OverrideDispatchFn override_dispatcher;
inline bool override_dispatch_installed() { return override_dispatcher != nullptr; }

// Tests: an empty table.
void override_reset();

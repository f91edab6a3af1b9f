/*
 * Keeps a table of host hooks keyed by physical guest address and lets a hook take the place of a
 * guest function. Registration checks the arguments and appends through one helper; a dispatch
 * looks the address up, compares the guard words with guest memory, runs the hook and charges its
 * credit if it took the call. Three address words carry state between dispatches: the hook now
 * running, the address to let through to the guest code, and the one just declined. Zero means
 * none in all three.
 */
#include "core/run/dispatch/overrides.h"

#include <cstring>

#include "core/mem/bus.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/interp_neighbours.h"
#include "core/run/code_backend.h"
#include "core/run/dispatch/call_hook.h"
#include "core/time/clock.h"

OverrideDispatchFn override_dispatcher = nullptr;
uint32_t override_table_size = 0;

namespace {
FunctionOverride table[kMaxOverrides];
// An alias of the exported word, so the dispatcher's test of it sees each registration and removal
// at once.
uint32_t& count = override_table_size;
uint32_t current_address = 0;      // non-zero while a hook runs
uint32_t pass_through_address = 0; // the next dispatch of this address runs the guest code
uint32_t declined_address = 0;     // offered first this step and not taken

int add(const char* name, uint32_t address, OverrideHook hook, const uint32_t* guard, uint32_t guard_count,
        int32_t credit, uint32_t transient, OverrideWrapper wrapper, void* user) {
    if (count >= kMaxOverrides) return 1;
    const uint32_t phys = address & 0x1FFFFFFFu;
    // Zero stands for none in the three address words above, so it cannot be a key.
    if (phys == 0) return 2;
    for (uint32_t i = 0; i < count; ++i)
        if (table[i].address == phys) return 3;
    FunctionOverride& e = table[count];
    e = FunctionOverride{};
    if (name) {
        std::strncpy(e.name, name, sizeof e.name - 1);
        e.name[sizeof e.name - 1] = 0;
    }
    e.address = phys;
    e.hook = hook;
    e.wrapper = wrapper;
    e.user = user;
    e.guard_count = guard_count;
    for (uint32_t j = 0; j < guard_count; ++j) e.guard[j] = guard[j];
    e.transient = transient;
    e.credit = credit;
    ++count;
    call_path_arm(kCallArmOverrides, true);
    return 0;
}
}  // namespace

int override_register(const char* name, uint32_t address, OverrideHook hook, int32_t credit) {
    if (!hook || credit < -1) return 2;
    return add(name, address, hook, nullptr, 0, credit, 0, nullptr, nullptr);
}

int override_register_guarded(const char* name, uint32_t address, OverrideHook hook, const uint32_t* guard,
                              uint32_t guard_count, int32_t credit) {
    if (!hook || credit < -1 || !guard || guard_count < 1 || guard_count > 4) return 2;
    return add(name, address, hook, guard, guard_count, credit, 0, nullptr, nullptr);
}

int override_register_transient(const char* name, uint32_t address, OverrideHook hook, const uint32_t* guard,
                                uint32_t guard_count, int32_t credit) {
    if (!hook || credit < -1 || guard_count > 4 || (guard_count > 0 && !guard)) return 2;
    return add(name, address, hook, guard, guard_count, credit, 1, nullptr, nullptr);
}

int override_register_wrapped(const char* name, uint32_t address, OverrideHook hook, const uint32_t* guard,
                              uint32_t guard_count, int32_t credit, OverrideWrapper wrapper, void* user) {
    if (!hook || !wrapper || !user || credit < -1 || guard_count > 4 || (guard_count > 0 && !guard)) return 2;
    return add(name, address, hook, guard, guard_count, credit, 1, wrapper, user);
}

// Registration does not install the dispatcher, so this must run after it for override_dispatcher
// to become non-null.
void override_refresh_dispatch() { override_dispatcher = count > 0 ? &override_dispatch : nullptr; }

namespace {
// The dispatcher asks the table only while it has entries.
void refresh_arm() { call_path_arm(kCallArmOverrides, count != 0); }
}  // namespace

int override_compact() {
    uint32_t kept = 0;
    // Packs in place and keeps the order: a permanent, a transient and a permanent entry become
    // two, and 1 is returned.
    for (uint32_t i = 0; i < count; ++i)
        if (!table[i].transient) table[kept++] = table[i];
    const int removed = static_cast<int>(count - kept);
    count = kept;
    refresh_arm();
    // The words may name a removed entry. After this, a hook still running sees override_active as
    // 0, and override_call_through returns at once.
    if (removed > 0) {
        current_address = 0;
        pass_through_address = 0;
        declined_address = 0;
        override_refresh_dispatch();
    }
    return removed;
}

int override_dispatch(CpuState* cpu, uint32_t a) {
    // The mark lasts for one dispatch, whatever its address: after a declined 0x10000, the next
    // dispatch of 0x10000 returns 0 and the one after that offers it again.
    if (declined_address != 0) {
        const bool declined = declined_address == a;
        declined_address = 0;
        if (declined) return 0;
    }
    FunctionOverride* e = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        if (table[i].address == a) {
            e = &table[i];
            break;
        }
    }
    if (!e) return 0;
    // Used up by a single dispatch, so a recursive call made by the guest function reaches the
    // hook again.
    if (a == pass_through_address) {
        pass_through_address = 0;
        return 0;
    }
    // Checked at each dispatch, so an override is passed over while other code occupies its
    // address and takes calls again once the words match.
    for (uint32_t j = 0; j < e->guard_count; ++j) {
        if (bus_read32_nojournal((a | 0x80000000u) + 4 * j) != e->guard[j]) {
            ++e->guard_misses;
            return 0;
        }
    }
    ++e->calls;
    const uint32_t previous = current_address;
    current_address = a;
    // The hook may register or compact; keep what the call needs.
    const int32_t credit = e->credit;
    const int handled = e->wrapper ? e->wrapper(cpu, e->hook, e->user) : e->hook(cpu);
    // Restoring the old value instead of clearing it keeps the outer hook current when hooks nest.
    current_address = previous;
    if (!handled) return 0;
    if (credit >= 1) sched_charge_unscaled(static_cast<uint32_t>(credit));
    return 1;
}

int override_dispatch_first(CpuState* cpu, uint32_t a) {
    declined_address = 0;
    const int handled = override_dispatch(cpu, a);
    if (!handled) declined_address = a;
    return handled;
}

int override_active() { return current_address != 0 ? 1 : 0; }

void override_call_through(CpuState* cpu) {
    if (!cpu || current_address == 0) return;
    // Saved and put back so that a pass not used up does not reach a later dispatch and a nested
    // call does not disturb the outer one.
    const uint32_t saved_pass = pass_through_address;
    const uint32_t ra = cpu->gpr[31];
    pass_through_address = current_address;
    bios_backend_dispatch_until(cpu, current_address | 0x80000000u, ra);
    // The guest code may have changed ra; the hook gets its own back, while the other registers
    // keep the guest's results.
    cpu->gpr[31] = ra;
    pass_through_address = saved_pass;
}

void override_call_guest(CpuState* cpu, uint32_t address, uint32_t return_address) {
    if (!cpu) return;
    const uint32_t ra = cpu->gpr[31];
    cpu->gpr[31] = return_address;
    bios_backend_dispatch_until(cpu, address, return_address);
    cpu->gpr[31] = ra;
}

uint32_t override_count() { return count; }

bool override_info(uint32_t i, const char** name, uint32_t* address, uint64_t* calls) {
    if (i >= count) return false;
    if (name) *name = table[i].name;
    if (address) *address = table[i].address;
    if (calls) *calls = table[i].calls;
    return true;
}

bool override_stats(uint32_t i, const char** name, uint32_t* address, uint64_t* calls, uint64_t* guard_misses,
                    uint32_t* guard_count, int32_t* credit) {
    if (!override_info(i, name, address, calls)) return false;
    if (guard_misses) *guard_misses = table[i].guard_misses;
    if (guard_count) *guard_count = table[i].guard_count;
    if (credit) *credit = table[i].credit;
    return true;
}

void override_reset() {
    count = 0;
    refresh_arm();
    current_address = 0;
    pass_through_address = 0;
    declined_address = 0;
    override_dispatcher = nullptr;
}

// Guest hook tables and their dispatchers.
//
// Each dispatcher returns after one comparison while its table is empty; the
// tables are sorted by physical address so a hit is a binary search, and no
// dispatch allocates.
#include "modhost/hooks/guest_hooks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "core/cpu/interp_neighbours.h"
#include "core/hooks/mod_hooks.h"
#include "core/hooks/mod_memory.h"
#include "core/mem/bus.h"
#include "core/mem/regions.h"
#include "core/run/dispatch/call_hook.h"
#include "gte/neighbours.h"
#include "modhost/diag/mod_commands.h"
#include "modhost/hooks/mod_context.h"
#include "modhost/hooks/session_view.h"

namespace {

// Runs plugin and game callbacks when the guest reaches a hooked address, and guards the guest
// memory access plugins use. build_mod_hook_tables copies the hooks of the committed session's
// plugins into sorted tables; the core reaches the dispatchers through mod_guest_hooks. A plugin
// dispatcher masks the address, finds the matching records and calls them inside a
// ModContextScope. In an own view plugin hooks are held back unless the resim watch is set, except
// that host-output observers run on a copied CPU record. sandbox_depth marks those runs, and the
// guarded reads and writes consult it.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kKseg2 = 0xBFFFFFFFu;   // addresses above lie in kseg2: never hooked
constexpr int kGuestAddressSlots = 64;

// One registered hook; either callback may be null. The plugin pointer refers to an element of the
// session view's plugin list, so the tables have to be rebuilt before use once that list changes.
struct EntryRecord {
    uint32_t address;
    EntryObserver observer;
    EntryPredicate predicate;
    const RuntimePlugin* plugin;
};
struct CallTargetRecord {
    uint32_t address;
    CallTargetHandler handler;
    const RuntimePlugin* plugin;
};
// The word is the instruction expected at the site. The two handler kinds share this table, and
// each of the two site dispatchers skips records that lack its own kind.
struct SiteRecord {
    uint32_t address;
    uint32_t word;
    SiteHandler site_handler;
    const RuntimePlugin* plugin;
    AddressHandler address_handler;
};
// Belongs to no plugin, so it runs without a plugin context and survives reset_mod_hook_tables.
struct GameFilter {
    uint32_t address;
    EntryObserver observer;
    EntryPredicate filter;
};
struct GuestAddressHook {
    uint32_t address;
    GuestAddressHandler handler;
};

std::vector<EntryRecord> entry_table;
std::vector<CallTargetRecord> call_table;
std::vector<SiteRecord> site_table;
std::vector<GameFilter> game_filters;
// Copies of the table sizes, to be refreshed after each table change. entry_count is the sum of
// entry_table and game_filters, so either one arms the function-entry dispatcher.
uint32_t entry_count = 0, call_count = 0, site_count = 0;
GuestAddressHook address_hooks[kGuestAddressSlots];
uint32_t address_hook_count = 0;
int32_t sandbox_depth = 0;

// Gives the first record at or above phys, so callers must test for the end and for an equal
// address. The table must be sorted. Records with equal addresses lie side by side, which lets the
// dispatchers walk on while the address matches.
template <typename T>
auto lower(const std::vector<T>& table, uint32_t phys) {
    return std::lower_bound(table.begin(), table.end(), phys,
                            [](const T& r, uint32_t a) { return r.address < a; });
}

bool own_view() { return mod_session_view().own_view; }

// Offline runs skip game filters unless PSX_GAME_FILTER_OFFLINE_PROBE is
// exactly "1"; read once.
bool offline_probe() {
    static const bool on = [] {
        const char* v = std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    return on;
}

// Side-effect-free reads and dropped writes for the sandboxed copy of the
// CPU record that own-view observers get.
uint32_t peek_word(uint32_t address) {
    uint32_t w = 0;
    // A failed peek reads as 0, so the observer gets a value instead of an error.
    return bus_peek32(address & ~3u, &w) ? w : 0;
}
uint32_t sandbox_read32(uint32_t address) { return peek_word(address); }
uint16_t sandbox_read16(uint32_t address) {
    // Little-endian selection from the aligned word: 0x11223344 gives 0x3344 at offset 0 and
    // 0x1122 at offset 2. The byte read works alike, giving 0x33 at offset 1.
    return static_cast<uint16_t>(peek_word(address) >> (8 * (address & 2)));
}
uint8_t sandbox_read8(uint32_t address) { return static_cast<uint8_t>(peek_word(address) >> (8 * (address & 3))); }
void sandbox_write(uint32_t, uint32_t) {}

void recount_entries() { entry_count = static_cast<uint32_t>(entry_table.size() + game_filters.size()); }

}  // namespace

// ---- registration ----

extern "C" {
// This and the four calls below leave the dispatch tables alone. A hook added during a session
// starts to fire only after the next build_mod_hook_tables.
int mod_hook_function_entry(const char* id, uint32_t address, EntryObserver observer) {
    return id && register_function_entry_observer(id, address, observer) ? 1 : 0;
}
int mod_hook_function_entry_predicate(const char* id, uint32_t address, EntryPredicate predicate) {
    return id && register_function_entry_predicate(id, address, predicate) ? 1 : 0;
}
int mod_hook_call_target(const char* id, uint32_t address, CallTargetHandler handler) {
    return id && register_call_target(id, address, handler) ? 1 : 0;
}
int mod_hook_site(const char* id, uint32_t address, uint32_t word, SiteHandler handler) {
    return id && register_site_hook(id, address, word, handler) ? 1 : 0;
}
int mod_hook_memory_address(const char* id, uint32_t address, uint32_t word, AddressHandler handler) {
    return id && register_memory_address_hook(id, address, word, handler) ? 1 : 0;
}

// Lets an entry observer replace the guest function: the dispatcher sees the flag and returns to
// the guest caller. Only the CPU record of the running context is accepted, and a sandboxed
// observer is refused because it must not alter the guest's path.
int consume_mod_call(CpuState* cpu) {
    if (sandbox_depth > 0 && own_view()) return 0;
    if (cpu == nullptr || cpu != current_mod_cpu() || current_mod_plugin() == nullptr) return 0;
    set_mod_call_consumed(true);
    return 1;
}

int register_game_filter(uint32_t address, EntryObserver observer, EntryPredicate filter) {
    if (address == 0 || (observer == nullptr && filter == nullptr)) return 0;
    const uint32_t phys = address & kPhysMask;
    // Registering the same triple again succeeds without a second record, which would run the
    // callbacks twice.
    for (const GameFilter& g : game_filters)
        if (g.address == phys && g.observer == observer && g.filter == filter) return 1;
    game_filters.push_back({phys, observer, filter});
    // Stable, so filters on one address keep their registration order. That order matters because
    // the first filter to return nonzero stops the rest.
    std::stable_sort(game_filters.begin(), game_filters.end(),
                     [](const GameFilter& a, const GameFilter& b) { return a.address < b.address; });
    recount_entries();
    return 1;
}
int register_game_filter_observer(uint32_t address, EntryObserver observer) {
    return observer == nullptr ? 0 : register_game_filter(address, observer, nullptr);
}
int register_game_filter_predicate(uint32_t address, EntryPredicate filter) {
    return filter == nullptr ? 0 : register_game_filter(address, nullptr, filter);
}

int set_guest_address_hook(uint32_t address, GuestAddressHandler handler) {
    if (address == 0 || (address & 3) != 0) return 0;
    // Drops the segment bits, so 0x80001000 and 0xA0001000 share the slot 0x00001000.
    const uint32_t key = address & 0x1FFFFFFCu;
    for (uint32_t i = 0; i < address_hook_count; ++i) {
        if (address_hooks[i].address != key) continue;
        if (handler != nullptr) {
            address_hooks[i].handler = handler;
        } else {
            // The last slot fills the gap to keep the used slots contiguous. Slot order carries no
            // meaning, as each address occurs once.
            address_hooks[i] = address_hooks[address_hook_count - 1];
            address_hooks[--address_hook_count] = {};
        }
        return 1;
    }
    // Removing a hook that is not there counts as success.
    if (handler == nullptr) return 1;
    // Reached only for a new address, so a full table still allows replacing and removing.
    if (address_hook_count == kGuestAddressSlots) return 0;
    guest_hooks_register_machine_hooks();
    address_hooks[address_hook_count++] = {key, handler};
    return 1;
}

// Lowering the count is enough: slots at or past it are not read, and a later registration
// overwrites them.
void clear_guest_address_hooks() { address_hook_count = 0; }
}

// ---- session tables ----

void reset_mod_hook_tables() {
    entry_table.clear();
    call_table.clear();
    site_table.clear();
    call_count = 0;
    site_count = 0;
    // Disarmed together with the emptied table, so the call path stops asking for targets. The
    // recount that follows keeps the entry hook armed if game filters remain.
    call_path_arm(kCallArmCallTarget, false);
    recount_entries();
}

void build_mod_hook_tables() {
    guest_hooks_register_machine_hooks();
    reset_mod_hook_tables();
    const ModSessionView& view = mod_session_view();
    // Without a committed plan the plugin tables stay empty, as the reset has just left them.
    if (!view.committed) return;
    for (const RuntimePlugin& p : view.plugins) {
        for (const FunctionEntryHook& h : feature_function_entry_hooks(p.plugin_id))
            entry_table.push_back({h.address & kPhysMask, h.observer, h.predicate, &p});
        // Call-target and site addresses are copied without the mask, yet lookups compare them
        // with a masked address. Only addresses that are already physical can match.
        for (const CallTarget& t : feature_call_targets(p.plugin_id)) call_table.push_back({t.address, t.handler, &p});
        for (const SiteHook& s : feature_site_hooks(p.plugin_id))
            site_table.push_back({s.address, s.word, s.site_handler, &p, s.address_handler});
    }
    // Stable sorting keeps plugin order, then registration order, among hooks of one address. For
    // entries this decides who may consume the call first, for call targets which single handler
    // runs.
    std::stable_sort(entry_table.begin(), entry_table.end(),
                     [](const EntryRecord& a, const EntryRecord& b) { return a.address < b.address; });
    std::stable_sort(call_table.begin(), call_table.end(),
                     [](const CallTargetRecord& a, const CallTargetRecord& b) { return a.address < b.address; });
    std::stable_sort(site_table.begin(), site_table.end(),
                     [](const SiteRecord& a, const SiteRecord& b) { return a.address < b.address; });
    call_count = static_cast<uint32_t>(call_table.size());
    site_count = static_cast<uint32_t>(site_table.size());
    // The dispatchers ask for call targets only while some are bound.
    call_path_arm(kCallArmCallTarget, call_count != 0);
    recount_entries();
}

const uint32_t* mod_call_target_count() { return &call_count; }

// While the resim bit is set in bus_watch.owners, hooks run on the real CPU record even in an own
// view.
bool own_view_blocks_hooks() { return own_view() && (bus_watch.owners & kBusWatchResim) == 0; }

// ---- dispatchers ----

bool mod_function_entry_hooks_armed() { return entry_count != 0; }
bool mod_site_hooks_armed() { return site_count != 0; }
bool guest_address_hooks_armed() { return address_hook_count != 0; }

// True means the function has been replaced: pc already holds the return address and the caller
// must not run the body. False lets the guest function run.
bool dispatch_mod_function_entry_hook(CpuState* cpu, uint32_t address) {
    if (cpu == nullptr || entry_count == 0) return false;
    const uint32_t phys = address & kPhysMask;
    if (own_view_blocks_hooks()) {
        // Only host-output plugins observe, on a copy whose reads have no side
        // effects and whose writes go nowhere; predicates do not run.
        for (auto it = lower(entry_table, phys); it != entry_table.end() && it->address == phys; ++it) {
            if (!it->plugin->netplay_host_output || it->observer == nullptr) continue;
            // A fresh copy for each observer, so register changes reach neither the guest nor the
            // next observer.
            CpuState copy = *cpu;
            copy.read32 = sandbox_read32;
            copy.read16 = sandbox_read16;
            copy.read8 = sandbox_read8;
            copy.write32 = sandbox_write;
            copy.write16 = sandbox_write;
            copy.write8 = sandbox_write;
            const int32_t depth = sandbox_depth++;
            // Restores the depth on every way out of the scope, exceptions included; a depth left
            // raised would keep turning guarded reads into peeks.
            struct Restore {
                int32_t d;
                ~Restore() { sandbox_depth = d; }
            } restore{depth};
            ModContextScope scope(it->plugin, &copy);
            it->observer(&copy, address);
            set_mod_call_consumed(false);
        }
        // Game filters are not sandboxed: they receive the real CPU record and can end the call
        // here too.
        return dispatch_game_filters(cpu, address) != 0;
    }
    for (auto it = lower(entry_table, phys); it != entry_table.end() && it->address == phys; ++it) {
        bool handled = false;
        {
            ModContextScope scope(it->plugin, cpu);
            raise_mod_callback_depth();
            if (it->observer != nullptr) {
                it->observer(cpu, address);
                handled = mod_call_consumed();
            }
            // The predicate is skipped once the observer of the same record has consumed the call.
            if (!handled && it->predicate != nullptr) handled = it->predicate(cpu, address) != 0;
        }
        if (handled) {
            // Register 31 is the MIPS return address, so this acts as if the function had just
            // returned. Later records of the address and the game filters do not run.
            cpu->pc = cpu->gpr[31];
            return true;
        }
    }
    return dispatch_game_filters(cpu, address) != 0;
}

int dispatch_game_filters(CpuState* cpu, uint32_t address) {
    if (game_filters.empty()) return 0;
    // Outside netplay the filters stay registered but idle unless the probe is on, although they
    // still count towards entry_count.
    if (!netplay_active() && !offline_probe()) return 0;
    const uint32_t phys = address & kPhysMask;
    for (auto it = lower(game_filters, phys); it != game_filters.end() && it->address == phys; ++it) {
        if (it->observer != nullptr) it->observer(cpu, address);
        if (it->filter != nullptr && it->filter(cpu, address) != 0) {
            cpu->pc = cpu->gpr[31];
            return 1;
        }
    }
    return 0;
}

bool function_entry_hooked(uint32_t address) {
    if (entry_count == 0) return false;
    const uint32_t phys = address & kPhysMask;
    auto e = lower(entry_table, phys);
    if (e != entry_table.end() && e->address == phys) return true;
    auto g = lower(game_filters, phys);
    // A filter counts as a hook only under the conditions in which dispatch_game_filters would run
    // it.
    if (g != game_filters.end() && g->address == phys) return netplay_active() || offline_probe();
    return false;
}

int dispatch_call_target(CpuState* cpu, uint32_t address) {
    // The kseg2 test must precede the mask, which would fold 0xC0001000 onto 0x00001000 and hit a
    // hook in RAM.
    if (address > kKseg2 || cpu == nullptr || call_count == 0 || own_view_blocks_hooks()) return 0;
    const uint32_t phys = address & kPhysMask;
    // Only the first record of an address is used, and its handler always stands in for the call:
    // it has no result with which to decline.
    auto it = lower(call_table, phys);
    if (it == call_table.end() || it->address != phys) return 0;
    {
        ModContextScope scope(it->plugin, cpu);
        it->handler(cpu, address);
    }
    cpu->pc = cpu->gpr[31];
    return 1;
}

void dispatch_site_observer(CpuState* cpu, uint32_t address, uint32_t word) {
    if (address > kKseg2 || cpu == nullptr || site_count == 0 || own_view_blocks_hooks()) return;
    const uint32_t phys = address & kPhysMask;
    for (auto it = lower(site_table, phys); it != site_table.end() && it->address == phys; ++it) {
        // Both the word the caller passes and the word now in memory must match the registered
        // one, so the hook stays quiet where other code has been loaded at that address.
        if (it->site_handler == nullptr || it->word != word || mod_hooked_read32(address) != word) continue;
        const uint32_t pc = cpu->pc;
        {
            ModContextScope scope(it->plugin, nullptr);
            it->site_handler(cpu, address);
        }
        // Translated code continues straight after the site: a handler that
        // moved pc would leave the guest in a state no path can follow.
        if (cpu->pc != pc) std::abort();
        // Register 0 reads as zero on MIPS; a value left there by the handler would corrupt later
        // guest code.
        cpu->gpr[0] = 0;
    }
}

void dispatch_mod_site_hook(CpuState* cpu, uint32_t pc, uint32_t word) { dispatch_site_observer(cpu, pc, word); }

uint32_t dispatch_mod_instruction_site(CpuState* cpu, uint32_t address, uint32_t word, uint32_t effective) {
    if (address > kKseg2 || cpu == nullptr || site_count == 0 || own_view_blocks_hooks()) return effective;
    const uint32_t phys = address & kPhysMask;
    // Handlers chain: each one receives the address the previous one produced.
    for (auto it = lower(site_table, phys); it != site_table.end() && it->address == phys; ++it) {
        if (it->address_handler == nullptr || it->word != word || mod_hooked_read32(address) != word) continue;
        uint32_t next;
        {
            ModContextScope scope(it->plugin, nullptr);
            next = it->address_handler(cpu, address, word, effective);
        }
        // A changed alignment would turn the access into an address error.
        if ((next & 3) == (effective & 3))
            effective = next;
        else
            count_named_event("mod.memory_address.bad_alignment", 1);
    }
    return effective;
}

int dispatch_guest_address_hook(CpuState* cpu, uint32_t address) {
    if (address_hook_count == 0 || cpu == nullptr) return 0;
    // The low two bits are kept, so an unaligned address finds nothing among the aligned keys.
    const uint32_t key = address & kPhysMask;
    for (uint32_t i = 0; i < address_hook_count; ++i) {
        if (address_hooks[i].address != key) continue;
        // Read before the handler runs, so the guest returns to its original caller even if the
        // handler changes register 31.
        const uint32_t ra = cpu->gpr[31];
        const int32_t depth = guest_address_hook_depth();
        set_guest_address_hook_depth(depth + 1);
        struct Restore {
            int32_t d;
            ~Restore() { set_guest_address_hook_depth(d); }
        } restore{depth};
        // Zero means the handler declined: pc is not set here and the caller goes on as if no hook
        // existed.
        if (address_hooks[i].handler(cpu, address) == 0) return 0;
        cpu->pc = ra;
        return 1;
    }
    return 0;
}

// ---- guarded guest memory ----

extern "C" {
bool mod_sandbox_active() { return sandbox_depth > 0 && own_view(); }
}

// The core refuses its own guest-state changes (high-region copies, timing
// switches) while a sandboxed observer runs.
bool mod_read_hooks_active() { return mod_sandbox_active(); }

// A guest unwind jumped back into the run loop past any hook call: nothing
// of a plugin runs any more.
void mod_context_clear() { restore_mod_context(ModContextSnapshot{}); }

// Stores the same pointers each time, so repeated calls from start-up, table builds and address
// hooks do no harm.
void guest_hooks_register_machine_hooks() {
    mod_guest_hooks.function_entry_hooks_armed = mod_function_entry_hooks_armed;
    mod_guest_hooks.guest_address_hooks_armed = guest_address_hooks_armed;
    mod_guest_hooks.site_hooks_armed = mod_site_hooks_armed;
    mod_guest_hooks.function_entry_hook = dispatch_mod_function_entry_hook;
    mod_guest_hooks.guest_address_hook = dispatch_guest_address_hook;
    mod_guest_hooks.call_target = dispatch_call_target;
    mod_guest_hooks.site_hook = dispatch_mod_site_hook;
    mod_guest_hooks.instruction_site = dispatch_mod_instruction_site;
    mod_guest_hooks.read_hooks_active = mod_read_hooks_active;
    mod_guest_hooks.context_clear = mod_context_clear;
    // Filled by position, so the order must follow the fields of mod_memory_hooks.
    mod_memory_hooks = {mod_hooked_read16, mod_hooked_read32, mod_hooked_write16, mod_hooked_write32};
}

extern "C" {

// Besides the sandbox this covers a host-output plugin whose hook runs normally in an own view, as
// during a resim: sandbox_depth is 0 there, yet its writes are still dropped.
bool mod_write_suppressed() {
    if (sandbox_depth > 0) return own_view();
    const RuntimePlugin* p = current_mod_plugin();
    return own_view() && p != nullptr && p->netplay_host_output;
}

uint32_t mod_hooked_read32(uint32_t address) {
    // A sandboxed observer peeks, because a normal bus read can have side effects on the device
    // behind the address.
    if (mod_sandbox_active()) return peek_word(address);
    return bus_read32(address);
}
uint32_t mod_hooked_read16(uint32_t address) {
    if (mod_sandbox_active()) return (peek_word(address) >> (8 * (address & 2))) & 0xFFFFu;
    return bus_read16(address);
}
uint32_t mod_hooked_read8(uint32_t address) {
    if (mod_sandbox_active()) return (peek_word(address) >> (8 * (address & 3))) & 0xFFu;
    return bus_read8(address);
}

void mod_hooked_write8(uint32_t address, uint32_t value) {
    // A suppressed write vanishes without any sign to the plugin; mod_write_suppressed tells in
    // advance.
    if (!mod_write_suppressed()) bus_write8(address, value);
}
void mod_hooked_write16(uint32_t address, uint32_t value) {
    if (!mod_write_suppressed()) bus_write16(address, value);
}
void mod_hooked_write32(uint32_t address, uint32_t value) {
    if (!mod_write_suppressed()) bus_write32(address, value);
}
void mod_hooked_write32_code(uint32_t address, uint32_t value) {
    if (mod_write_suppressed()) return;
    bus_write32(address, value);
    // The store landed at the mirror-folded RAM offset: that is where
    // translated code of the word lives.
    uint32_t phys = address & kPhysMask;
    // With a ram_mask of 0x1FFFFF, a store to 0x80210004 becomes 0x00210004 and folds to
    // 0x00010004. Addresses from 0x00800000 up are left unfolded.
    if (phys < 0x00800000u) phys &= ram_mask;
    bus_invalidate_code_range(phys & ~3u, 4);
}

uint32_t mod_alloc_exp1(uint32_t size, uint32_t alignment) {
    // Returns 0 in the sandbox so that an observer on a copied CPU record takes no memory from the
    // real machine. Callers must handle 0; mod_alloc_high follows the same rule.
    return mod_sandbox_active() ? 0 : bus_alloc_exp1(size, alignment);
}
uint32_t mod_alloc_high(uint32_t size, uint32_t alignment) {
    return mod_sandbox_active() ? 0 : bus_alloc_high(size, alignment);
}
}

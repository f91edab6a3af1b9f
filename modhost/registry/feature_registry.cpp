// The feature hook registry: one ordered map plugin id -> hooks, created on
// first use. An entry appears with the first successful registration of any
// kind for its id and stays; nothing is ever replaced.
#include "modhost/registry/feature_registry.h"

#include <map>

#include "host/neighbours.h"

namespace {

// Masking drops the top three address bits, so the cached and uncached views of one location
// compare equal: 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kEntryMask = 0x1FFFFFFFu;   // function-entry hooks compare the low 29 bits

// The table is a function-local static, so a registration made from another unit's static
// initialiser still finds it constructed. Adding ids to a std::map leaves references to existing
// entries valid; clear_feature_hooks ends them.
std::map<std::string, FeatureHooks>& registry() {
    static std::map<std::string, FeatureHooks> table;
    return table;
}

// Looks up without inserting. Using registry()[id] here would make a mere query create an empty
// entry.
FeatureHooks* find(const std::string& id) {
    auto& r = registry();
    auto it = r.find(id);
    return it == r.end() ? nullptr : &it->second;
}

// Fills the callback slot that the member pointer selects. The id and callback are checked before
// registry()[id], because that expression creates the entry. A filled slot refuses a second
// registration, even of the same function.
template <typename F>
bool set_once(const std::string& id, F f, F FeatureHooks::*field) {
    if (!plugin_id_valid(id) || f == nullptr) return false;
    FeatureHooks& h = registry()[id];
    if (h.*field != nullptr) return false;
    h.*field = f;
    return true;
}

// Observers and predicates share one list, so a plugin gets one hook per address of either kind:
// after an observer at 0x80010000, a predicate at 0xA0010000 is refused. Other plugins may still
// hook that address. The mask serves only the comparison; the address is stored as given.
bool entry_hook(const std::string& id, uint32_t address, EntryObserver observer, EntryPredicate predicate) {
    if (!plugin_id_valid(id) || (observer == nullptr && predicate == nullptr) || address == 0) return false;
    FeatureHooks& h = registry()[id];
    for (const FunctionEntryHook& e : h.function_entry_hooks)
        if ((e.address & kEntryMask) == (address & kEntryMask)) return false;
    h.function_entry_hooks.push_back({address, observer, predicate});
    return true;
}

// Instruction sites lie in the first 8 MiB, word-aligned, outside kseg2.
bool site_address_ok(uint32_t address) {
    // The upper bound is tested on the unmasked address, since masking would fold 0xC0010000 down
    // to 0x00010000 and let it pass.
    return (address & 3) == 0 && address <= 0xBFFFFFFFu && (address & kPhysMask) < 0x00800000u;
}

bool load_or_store(uint32_t word) {
    // The top six bits of a MIPS instruction are its opcode. For example 0x8C820000 gives 0x23,
    // lw, and is accepted; 0x32 and 0x3A are the coprocessor 2 load and store.
    const uint32_t op = word >> 26;
    return (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) || op == 0x2E || op == 0x32 || op == 0x3A;
}

bool any_callback(const FeatureHooks& h) {
    return h.on_state_restored || h.on_activate || h.on_reset || h.on_vblank || h.audio_observer ||
           !h.function_entry_hooks.empty() || !h.call_targets.empty() || !h.site_hooks.empty();
}

// An unknown id or an empty slot is a silent no-op, so callers need not ask first whether a plugin
// registered the callback.
void run(const std::string& id, FeatureCallback FeatureHooks::*field) {
    const FeatureHooks* h = find(id);
    if (h != nullptr && h->*field != nullptr) (h->*field)();
}

}  // namespace

bool plugin_id_valid(const std::string& id) {
    // The empty case must leave here, because front() and back() below need at least one
    // character.
    if (id.empty() || id.size() > 96) return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_')) return false;
    return id.front() != '.' && id.back() != '.';
}

bool register_feature_activation(const std::string& id, FeatureCallback f) {
    return set_once(id, f, &FeatureHooks::on_activate);
}
bool register_feature_reset(const std::string& id, FeatureCallback f) { return set_once(id, f, &FeatureHooks::on_reset); }
bool register_feature_vblank(const std::string& id, FeatureCallback f) {
    return set_once(id, f, &FeatureHooks::on_vblank);
}
bool register_feature_restore(const std::string& id, FeatureCallback f) {
    return set_once(id, f, &FeatureHooks::on_state_restored);
}
bool register_feature_audio_observer(const std::string& id, FeatureAudioObserver f) {
    return set_once(id, f, &FeatureHooks::audio_observer);
}

bool register_function_entry_observer(const std::string& id, uint32_t address, EntryObserver f) {
    return f != nullptr && entry_hook(id, address, f, nullptr);
}
bool register_function_entry_predicate(const std::string& id, uint32_t address, EntryPredicate f) {
    return f != nullptr && entry_hook(id, address, nullptr, f);
}

bool register_call_target(const std::string& id, uint32_t address, CallTargetHandler f) {
    if (!plugin_id_valid(id) || f == nullptr || address > 0xBFFFFFFFu || (address & 3) != 0) return false;
    // The masked form is what gets stored and compared, so 0x8F000010 and 0xAF000010 count as the
    // same target, 0x0F000010. The accepted range lies far above the 8 MiB open to instruction
    // sites.
    const uint32_t phys = address & kPhysMask;
    if (phys < 0x0F000000u || phys > 0x0FFFFFFFu) return false;
    // Call targets are unique across every plugin.
    for (const auto& [other, hooks] : registry())
        for (const CallTarget& t : hooks.call_targets)
            if (t.address == phys) return false;
    registry()[id].call_targets.push_back({phys, f});
    return true;
}

bool register_site_hook(const std::string& id, uint32_t address, uint32_t word, SiteHandler f) {
    if (!plugin_id_valid(id) || f == nullptr || !site_address_ok(address)) return false;
    const uint32_t phys = address & kPhysMask;
    FeatureHooks& h = registry()[id];
    // A hook of either kind already at this address in the plugin's own list blocks the new one,
    // whatever its instruction word.
    for (const SiteHook& s : h.site_hooks)
        if (s.address == phys) return false;
    h.site_hooks.push_back({phys, word, f, nullptr});
    return true;
}

bool register_memory_address_hook(const std::string& id, uint32_t address, uint32_t word, AddressHandler f) {
    // The handler supplies the effective address of a memory access, so any other kind of
    // instruction is refused.
    if (!load_or_store(word)) return false;
    if (!plugin_id_valid(id) || f == nullptr || !site_address_ok(address)) return false;
    const uint32_t phys = address & kPhysMask;
    FeatureHooks& h = registry()[id];
    // Only an address handler with the same address and the same word is a duplicate; one address
    // may carry handlers for several different words.
    for (const SiteHook& s : h.site_hooks)
        if (s.address_handler != nullptr && s.address == phys && s.word == word) return false;
    // Of the two handler pointers exactly one is set, and that tells the kinds of site hook apart.
    h.site_hooks.push_back({phys, word, nullptr, f});
    return true;
}

bool mark_function_overrides(const std::string& id) {
    if (!plugin_id_valid(id)) return false;
    FeatureHooks& h = registry()[id];
    // Returns true only for the call that first sets the flag; a repeat returns false and changes
    // nothing.
    const bool was = h.has_function_overrides;
    h.has_function_overrides = true;
    return !was;
}

// Runs the reset of every registered plugin in id order, whether or not it was activated. A
// callback may register more hooks, as map insertion keeps the iteration valid, but it must not
// clear the table.
void run_feature_resets() {
    for (const auto& [id, h] : registry())
        if (h.on_reset != nullptr) h.on_reset();
}
void run_feature_activation(const std::string& id) { run(id, &FeatureHooks::on_activate); }
void run_feature_vblank(const std::string& id) { run(id, &FeatureHooks::on_vblank); }
void run_feature_restore(const std::string& id) { run(id, &FeatureHooks::on_state_restored); }

FeatureAudioObserver feature_audio_observer(const std::string& id) {
    const FeatureHooks* h = find(id);
    return h != nullptr ? h->audio_observer : nullptr;
}
// This and the two list queries below return copies, so a caller can keep or walk its list while
// the registry changes.
std::vector<FunctionEntryHook> feature_function_entry_hooks(const std::string& id) {
    const FeatureHooks* h = find(id);
    return h != nullptr ? h->function_entry_hooks : std::vector<FunctionEntryHook>{};
}
std::vector<CallTarget> feature_call_targets(const std::string& id) {
    const FeatureHooks* h = find(id);
    return h != nullptr ? h->call_targets : std::vector<CallTarget>{};
}
std::vector<SiteHook> feature_site_hooks(const std::string& id) {
    const FeatureHooks* h = find(id);
    return h != nullptr ? h->site_hooks : std::vector<SiteHook>{};
}

// An id with only function overrides counts as known here, although builtin_feature_ids leaves it
// out.
bool feature_id_known(const std::string& id) {
    const FeatureHooks* h = find(id);
    return h != nullptr && (any_callback(*h) || h->has_function_overrides);
}

// An override alone does not list an id: the plugin audit counts only ids
// that offer callbacks or hooks.
void builtin_feature_ids(std::vector<std::string>& ids) {
    ids.clear();
    for (const auto& [id, h] : registry())
        if (any_callback(h)) ids.push_back(id);
}

// Drops callbacks, hook lists and override flags together. Since filled slots refuse replacement,
// this is the way to make them available again.
void clear_feature_hooks() { registry().clear(); }

extern "C" {
// The null test must come first in each of these wrappers, because building a std::string from a
// null pointer is undefined.
int feature_hooks_register(const char* id, void (*f)()) { return id && register_feature_activation(id, f) ? 1 : 0; }
int feature_hooks_register_reset(const char* id, void (*f)()) { return id && register_feature_reset(id, f) ? 1 : 0; }
int feature_hooks_register_vblank(const char* id, void (*f)()) { return id && register_feature_vblank(id, f) ? 1 : 0; }
int feature_hooks_register_restore(const char* id, void (*f)()) {
    return id && register_feature_restore(id, f) ? 1 : 0;
}
int feature_hooks_register_audio(const char* id, void (*f)(const int16_t*, uint64_t)) {
    return id && register_feature_audio_observer(id, f) ? 1 : 0;
}
}

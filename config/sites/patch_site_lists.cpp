/*
 * Holds two fixed tables of patch sites, filled by the load functions and kept sorted by physical
 * address. Each table pairs with a cached active flag that is true when the table has entries and
 * its switch is on: the enable call for clamps, any non-zero selector for mod immediates. Whatever
 * changes one of those inputs has to refresh the flag. Nothing here takes a lock.
 */
#include "config/sites/patch_site_lists.h"

#include <algorithm>
#include <cstdio>

ModImmediateState mod_immediate_state = {};
bool mod_immediate_active_flag = false;

namespace {
// The first clamp_count entries are valid and sorted; draw_distance_site_find depends on both.
DrawDistanceClamp clamps[kMaxDrawDistanceSites];
uint32_t clamp_count = 0;
bool clamps_enabled = false;
bool clamps_active = false;

ModImmediateEntry sites[kMaxModImmediateSites];
uint32_t site_count = 0;
}  // namespace

void draw_distance_sites_load(const DrawDistanceClamp* list, int count) {
    // A null list or a count of zero or less loads an empty table, which drops the earlier
    // entries.
    uint32_t n = (list && count > 0) ? static_cast<uint32_t>(count) : 0;
    if (n > kMaxDrawDistanceSites) {
        std::fprintf(stderr, "kestrelix: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n",
                     static_cast<int>(n), static_cast<int>(kMaxDrawDistanceSites));
        n = kMaxDrawDistanceSites;
    }
    for (uint32_t i = 0; i < n; ++i) {
        clamps[i] = list[i];
        // Drops the top three address bits, so 0x80012340 and 0xA0012340 both become 0x00012340.
        // The lookup masks pc the same way.
        clamps[i].address &= 0x1FFFFFFFu;
    }
    // Stable, so entries with equal addresses stay in list order and lower_bound lands on the
    // first of them.
    if (n >= 2)
        std::stable_sort(clamps, clamps + n,
                         [](const DrawDistanceClamp& a, const DrawDistanceClamp& b) { return a.address < b.address; });
    clamp_count = n;
    clamps_active = clamp_count > 0 && clamps_enabled;
}

uint32_t draw_distance_site_count() { return clamp_count; }

const DrawDistanceClamp* draw_distance_site_find(uint32_t pc, uint32_t word) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const DrawDistanceClamp* end = clamps + clamp_count;
    const DrawDistanceClamp* it =
        std::lower_bound(static_cast<const DrawDistanceClamp*>(clamps), end, phys, [](const DrawDistanceClamp& c, uint32_t a) { return c.address < a; });
    // The instruction word must match too, so a site does not apply while other code occupies its
    // address.
    if (it != end && it->address == phys && it->expected == word) return it;
    return nullptr;
}

void draw_distance_set_enabled(int flag) {
    clamps_enabled = flag != 0;
    clamps_active = clamps_enabled && clamp_count > 0;
}
int draw_distance_enabled() { return clamps_enabled ? 1 : 0; }
int draw_distance_active() { return clamps_active ? 1 : 0; }

uint32_t mod_immediate_sites_load(const ModImmediateSite* list, int count) {
    uint32_t n = (list && count > 0) ? static_cast<uint32_t>(count) : 0;
    if (n > kMaxModImmediateSites) {
        std::fprintf(stderr, "kestrelix: [[mod_immediate.sites]] lists %d sites; keeping the first %d\n",
                     static_cast<int>(n), static_cast<int>(kMaxModImmediateSites));
        n = kMaxModImmediateSites;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const ModImmediateSite& s = list[i];
        // Skips entries that would not fit: values holds 15 and selectors 64. The returned count
        // can therefore be lower than the one passed in.
        if (s.group < 0 || s.group > 63 || s.values.empty() || s.values.size() > 15) continue;
        ModImmediateEntry& e = sites[kept++];
        // Clears what an earlier load left, so values beyond value_count read as zero.
        e = ModImmediateEntry{};
        e.address = s.address & 0x1FFFFFFFu;
        e.expected = s.expected;
        e.group = static_cast<uint32_t>(s.group);
        e.value_count = static_cast<uint32_t>(s.values.size());
        for (uint32_t j = 0; j < e.value_count; ++j) e.values[j] = s.values[j];
    }
    if (kept > 1)
        std::stable_sort(sites, sites + kept, [](const ModImmediateEntry& a, const ModImmediateEntry& b) {
            // Ordering ties by expected puts entries for one address next to each other in a fixed
            // order.
            return a.address != b.address ? a.address < b.address : a.expected < b.expected;
        });
    site_count = kept;
    // Must follow the site_count update, because the flag is computed from it.
    mod_immediate_update_active();
    return site_count;
}

uint32_t mod_immediate_site_count() { return site_count; }
const ModImmediateEntry* mod_immediate_table() { return sites; }

uint32_t mod_immediate_value(uint32_t group) {
    // An out-of-range group reads as 0, the same as a group with no selection.
    return group < kModImmediateGroups ? mod_immediate_state.selectors[group] : 0;
}

void mod_immediate_update_active() {
    bool any = false;
    // Run this after changing a selector, or the flag keeps its old value.
    for (uint8_t s : mod_immediate_state.selectors) any = any || s != 0;
    mod_immediate_active_flag = site_count > 0 && any;
}

void mod_immediate_reset() {
    // Clears selectors, online, violation and armed together; the loaded sites stay.
    mod_immediate_state = ModImmediateState{};
    mod_immediate_active_flag = false;
}

void mod_immediate_reset_online(int online) {
    mod_immediate_reset();
    // Set after the reset, which would otherwise clear it again.
    mod_immediate_state.online = online != 0;
}

void mod_immediate_arm() { mod_immediate_state.armed = true; }
void mod_immediate_disarm() { mod_immediate_state.armed = false; }
int mod_immediate_offline_ok() { return mod_immediate_state.violation ? 0 : 1; }

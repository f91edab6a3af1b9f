// The session plan's reset to a session without mods, its queries, and the
// reading of the host's offer record.
#include "state/plan/session_plan.h"

#include <cstdio>
#include <cstring>

#include "mods/startup/session.h"
#include "state/plugins/title_profile.h"

using namespace KestrelixV4;

namespace {

int32_t word_at(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A NUL-terminated text that must end inside its field.
bool field_text(const uint8_t* field, size_t size, std::string& out) {
    const void* end = std::memchr(field, 0, size);
    if (end == nullptr) return false;
    out.assign(reinterpret_cast<const char*>(field), static_cast<const uint8_t*>(end) - field);
    return true;
}

}  // namespace

bool read_netplay_mod_plan_offer(const void* record, NetplayModPlanOffer& offer, std::string& error) {
    offer = NetplayModPlanOffer();
    if (record == nullptr) return true;
    const uint8_t* r = static_cast<const uint8_t*>(record);
    offer.present = word_at(r) != 0;
    offer.aspect_num = static_cast<uint32_t>(word_at(r + 4));
    offer.aspect_den = word_at(r + 8);
    if (!offer.present) return true;
    if (!field_text(r + 104, 72, offer.fingerprint)) {
        error = "Netplay mod plan offer is malformed: the fingerprint runs over its field";
        return false;
    }
    const int32_t count = word_at(r + 176);
    if (count < 0 || count > static_cast<int32_t>(kNetplayOfferEntries)) {
        error = "Netplay mod plan offer is malformed: " + std::to_string(count) + " entries (at most " +
                std::to_string(kNetplayOfferEntries) + ")";
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* e = r + 180 + 584 * static_cast<size_t>(i);
        NetplayOfferEntry entry;
        if (!field_text(e, 96, entry.package_id) || !field_text(e + 96, 96, entry.version) ||
            !field_text(e + 192, 392, entry.features)) {
            error = "Netplay mod plan offer is malformed: entry " + std::to_string(i + 1) +
                    " has a text that runs over its field";
            return false;
        }
        offer.entries.push_back(std::move(entry));
    }
    return true;
}

namespace {
void (*vanilla_runtime_reset)() = nullptr;
}  // namespace

void session_plan_set_runtime_reset(void (*reset)()) { vanilla_runtime_reset = reset; }

bool clear_mods_for_vanilla_netplay(std::string* error) {
    SessionPlan& s = init_mod_session_state();
    // The feature registry's activation pass and the mod runtime's hook
    // state belong to the mod services; the profile's session flags are
    // reset here.
    title_profile_set_active(false);
    title_profile_set_loading_option(false);
    title_profile_parse_digest("");
    if (s.mods_on) {
        // What the earlier plan's plugins left in the mod runtime goes
        // with it (the runtime hands in its reset when it is linked).
        if (vanilla_runtime_reset != nullptr) vanilla_runtime_reset();
        ModPlan empty;
        session_plan_move(s.plan, empty);
        s.committed = true;
        ModPlan empty_prepared;
        session_plan_move(s.pending_plan, empty_prepared);
        s.raw_writes.clear();
        s.user_writes.clear();
        s.raw_overlays.clear();
        s.user_overlays.clear();
        s.effective_disc_path.clear();
        s.disc_feed_live = false;
        s.own_view_mode = false;
        set_session_content_error("");
        if (error != nullptr) error->clear();
        std::printf("kestrelix: mods cleared for netplay (vanilla session)\n");
        std::fflush(stdout);
    } else if (error != nullptr) {
        error->clear();
    }
    return true;
}

bool session_plan_has_netplay_input() {
    const SessionPlan& s = init_mod_session_state();
    if (!s.own_view_mode || !s.plan.ok) return false;
    for (const PlanPlugin& p : s.plan.plugins)
        if (p.netplay_input != 0) return true;
    return false;
}

bool session_plan_active() {
    const SessionPlan& s = init_mod_session_state();
    return s.plan.ok && s.own_view_mode && !s.plan.plugins.empty();
}

// The resident cache's key: only a plan the session actually runs with names
// one, so packs prepared without mods never share a key with a modded run.
std::string session_plan_resident_spec() {
    const SessionPlan& s = init_mod_session_state();
    return s.mods_on && s.committed && s.plan.ok ? s.plan.plan_fingerprint : std::string();
}
std::string session_derived_disc_path() { return init_mod_session_state().effective_disc_path; }
std::string mods_root_path() { return init_mod_session_state().manager.mods_root; }

bool title_plugin_enabled(const char* name) {
    const SessionPlan& s = init_mod_session_state();
    if (name == nullptr || !s.mods_on || !s.plan.ok || s.own_view_mode) return false;
    const TitleNetplayProfile* profile = title_profile();
    if (profile != nullptr && title_profile_active()) return profile->id != nullptr && std::strcmp(name, profile->id) == 0;
    for (const PlanPackage& p : s.plan.order)
        if (p.id == name) return true;
    return false;
}

bool netplay_content_plan_requested() {
    return init_mod_session_state().mods_on && netplay_mods_switch_value() != 0;
}

// A netplay session without mods keeps, for each player, the features that
// only change what that player sees or hears; after the session the
// player's own mod state comes back.
#include <algorithm>
#include <cstdio>
#include <map>

#include "mods/content/content.h"
#include "mods/startup/session.h"
#include "state/plan/session_plan.h"
#include "state/plugins/title_profile.h"

using namespace KestrelixV4;

std::vector<std::string> own_view_candidates(const ModPlan& plan) {
    std::map<std::string, bool> marks;
    for (const PlanPlugin& p : plan.plugins) {
        const bool marked = p.netplay_local_view != 0 || p.netplay_input != 0 || p.netplay_host_output != 0 ||
                            p.netplay_host_only != 0;
        const auto [it, fresh] = marks.emplace(p.package_id + "/" + p.feature_id, marked);
        // One unmarked plugin disqualifies the feature, whatever order the plugins come in.
        if (!fresh) it->second = it->second && marked;
    }
    // These three loops must follow the plugin loop, as they overwrite a true mark with false.
    for (const PlanWrite& w : plan.writes) marks[w.package_id + "/" + w.feature_id] = false;
    for (const PlanOverlay& o : plan.overlays) marks[o.package_id + "/" + o.feature_id] = false;
    for (const PlanDerivedDisc& d : plan.derived_discs) marks[d.package_id + "/*"] = false;
    std::vector<std::string> out;
    for (const auto& [key, marked] : marks) {
        if (!marked) continue;
        const std::string package = key.substr(0, key.find('/'));
        if (marks.count(package + "/*") == 0) out.push_back(key);
    }
    return out;
}

// A package or feature that is not found, or a session without mods, gives false.
bool feature_is_host_only(const std::string& package_id, const std::string& feature_id) {
    const SessionPlan& s = init_mod_session_state();
    if (!s.mods_on) return false;
    const ModPackage* p = find_package(s.manager, package_id);
    const ModFeature* f = p != nullptr ? find_feature(*p, feature_id) : nullptr;
    return f != nullptr && f->host_only;
}

// Serves as the removal test in apply_own_view_mods: true means the entry is dropped, so host-only
// features are the ones that survive that filter.
bool own_view_entry_parse(const std::string& candidate) {
    const size_t slash = candidate.find('/');
    const std::string package = candidate.substr(0, slash);
    const std::string feature = slash == std::string::npos ? std::string() : candidate.substr(slash + 1);
    return !feature_is_host_only(package, feature);
}

// Starts from a cleared session, so each early return below leaves the player without mods and
// `error` untouched. The plan is resolved twice: first with the full selection to find the
// candidates, then with everything else switched off.
void apply_own_view_mods(const std::string& disc_path, std::string* error, bool host_only_filter) {
    std::string local;
    clear_mods_for_vanilla_netplay(&local);
    SessionPlan& s = init_mod_session_state();
    if (!s.mods_on) return;
    if (disc_path != s.disc_image_path || s.disc_fingerprint.empty()) {
        std::string fingerprint;
        // A failed read is stored as an empty fingerprint, which makes the next call read the disc
        // again.
        if (!fingerprint_disc_image(disc_path, fingerprint, nullptr)) fingerprint.clear();
        s.disc_image_path = disc_path;
        s.disc_fingerprint = fingerprint;
    }
    const ModPlan first = s.manager.resolve(s.game_id, s.image_fingerprint, s.disc_fingerprint, false);
    if (!first.ok) return;
    std::vector<std::string> candidates = own_view_candidates(first);
    if (host_only_filter)
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(), own_view_entry_parse),
                         candidates.end());
    if (candidates.empty()) return;

    // Every other feature is switched off explicitly in a copy of the
    // selection; the player's own selection comes back afterwards.
    const std::map<std::string, ModSelection> original = s.manager.selections;
    std::map<std::string, ModSelection> reduced = original;
    for (const auto& [id, versions] : s.manager.catalog) {
        const ModPackage* p = find_package(s.manager, id);
        if (p == nullptr) continue;
        for (const ModFeature& f : p->features) {
            if (f.implicit) continue;
            // The lookup adds an entry where the player has made no choice, so that an explicit
            // "off" can be recorded for it. Candidates keep their state.
            ModFeatureSelection& entry = reduced[id].features[f.id];
            if (std::find(candidates.begin(), candidates.end(), id + "/" + f.id) == candidates.end())
                entry.enabled = false, entry.explicit_choice = true;
        }
    }
    s.manager.selections = reduced;
    ModPlan second = s.manager.resolve(s.game_id, s.image_fingerprint, s.disc_fingerprint, false);
    // Put back straight after the resolve, before the preparation that may fail, so both outcomes
    // leave the player's selection intact.
    s.manager.selections = original;

    std::string prepare_error;
    if (prepare_derived_disc(second, false, false, &prepare_error)) {
        // Set after the clearing at the top, which resets it. session_plan_active and
        // session_plan_has_netplay_input depend on this flag.
        s.own_view_mode = true;
        for (const std::string& c : candidates)
            std::printf("kestrelix: netplay keeps %s for this player's own view only\n", c.c_str());
        std::fflush(stdout);
        if (error != nullptr) error->clear();
        return;
    }
    std::fprintf(stderr, "kestrelix: netplay own-view mods unavailable (%s)\n", prepare_error.c_str());
    // Drops whatever the failed preparation left in the session's plan. The cause goes to stderr
    // alone, since this call empties `error`.
    clear_mods_for_vanilla_netplay(error);
}

bool session_plan_apply(const std::string& disc_path, std::string* error) {
    if (title_profile() != nullptr) return check_title_netplay_plan(disc_path, error);
    apply_own_view_mods(disc_path, error, false);
    // Without a title profile this succeeds even when no own-view feature could be kept; the
    // session then runs without mods.
    return true;
}

void restore_mods_after_netplay() {
    // An active profile is switched off even when no offline state was saved, hence before the
    // test below.
    if (title_profile_active()) clear_mods_for_vanilla_netplay(nullptr);
    SessionPlan& s = init_mod_session_state();
    if (!s.saved_offline_state) return;
    // Has to come before the resolve at the end, because it empties pending_plan.
    clear_mods_for_vanilla_netplay(nullptr);
    s.manager = std::move(*s.saved_offline_state);
    // Moving out of the optional does not empty it. Without the reset, the next negotiation would
    // find a saved state and not store the player's current one.
    s.saved_offline_state.reset();
    s.expected_content_fingerprint.clear();
    ModPlan prepared = s.manager.resolve(s.game_id, s.image_fingerprint, s.disc_fingerprint, true);
    session_plan_move(s.pending_plan, prepared);
}

bool session_plan_apply(const std::string& disc_path, std::string& error) { return session_plan_apply(disc_path, &error); }

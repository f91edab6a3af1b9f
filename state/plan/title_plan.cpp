// A title with a trusted netplay profile plays every netplay session with a
// plan made from the profile alone: its simulation plugin, an optional
// renderer plugin, and either the shared values of one settings feature or
// one loading option, checked against the host's offer.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/shared/checksum.h"
#include "mods/startup/session.h"
#include "state/netplay/netplay_library.h"
#include "state/plan/session_plan.h"
#include "state/plugins/title_profile.h"

using namespace KestrelixV4;

namespace {

bool fail(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
}

std::string text_of(const char* field) { return field != nullptr ? field : ""; }
bool named(const char* field) { return field != nullptr && field[0] != 0; }

// Builds the plan's selection for the one settings feature and hashes its option values into
// identity. A profile without a settings package succeeds at once, with identity empty and plan
// untouched. The values come from the host's offer when it has entries, otherwise from the
// player's own selection.
bool check_title_netplay_settings(const TitleNetplayProfile& profile, const NetplayModPlanOffer* offer, ModPlan& plan,
                                  std::string& identity, std::string* error) {
    SessionPlan& s = init_mod_session_state();
    if (!s.mods_on) return fail(error, "Title netplay settings catalog is not initialized");
    identity.clear();
    if (!named(profile.settings_package)) return true;
    const std::string package_id = profile.settings_package, feature_id = text_of(profile.settings_feature);
    const ModPackage* p = find_package(s.manager, package_id);
    const ModFeature* feature = p != nullptr ? find_feature(*p, feature_id) : nullptr;
    if (feature == nullptr) return fail(error, "Title netplay settings feature is not installed");
    // All changes go to a copy, so the session's manager keeps the player's choices even when a
    // later option is refused.
    ModPackageManager copy = s.manager;
    std::string own;
    if (!set_feature_enabled_checked(copy, package_id, feature_id, true, &own)) return fail(error, own);

    // An offer that is present but has no entries counts as no offer, so the player's own values
    // are used and check_title_netplay_plan, seeing zero entries, compares no fingerprint.
    const bool use_offer = offer != nullptr && offer->present && !offer->entries.empty();
    std::string option_text;
    if (use_offer) {
        if (offer->entries.size() != 1 || offer->entries[0].package_id != package_id ||
            offer->entries[0].version != p->version)
            return fail(error, "Title netplay profile accepts only its declared settings package");
        const std::string& features = offer->entries[0].features;
        const auto [key, options] = parse_plan_option(features);
        if (key != feature_id || features.find(',') != std::string::npos)
            return fail(error, "Title netplay profile accepts only its declared settings feature");
        option_text = features;
    }
    const ModSelection& player = selection_of(s.manager.selections, package_id);
    std::vector<std::string> names;
    for (const ModOption& o : p->options) {
        if (o.feature != feature_id) continue;
        names.push_back(o.id);
        // With an offer, options start from the package defaults rather than the player's values,
        // so an option the host leaves out doesn't pick up a local choice that would change the
        // hash.
        const std::string value = use_offer ? o.default_value : option_current_value(*p, player, feature_id, o.id);
        if (!set_feature_option(copy, package_id, feature_id, o.id, value, &own)) return fail(error, own);
    }
    if (use_offer && !parse_netplay_mod_plan_options(copy, package_id, *feature, &option_text, error)) return false;

    const ModPackage* in_copy = find_package(copy, package_id);
    const ModSelection& chosen = selection_of(copy.selections, package_id);
    ModSelection record;
    record.enabled = true;
    record.version = p->version;
    ModFeatureSelection& f = record.features[feature_id];
    f.enabled = f.explicit_choice = true;
    for (const std::string& name : names)
        f.values[name] = in_copy != nullptr ? option_current_value(*in_copy, chosen, feature_id, name) : "";
    plan.selection[package_id] = record;

    // Sorting makes the hash independent of the order in which the package declares its options:
    // b=1 declared before a=0 still gives the lines a=0, then b=1.
    std::sort(names.begin(), names.end());
    std::string text = "kestrelix title netplay settings v1\n" + package_id + "\n" + p->version + "\n" + feature_id + "\n";
    for (const std::string& name : names) text += name + "=" + f.values[name] + "\n";
    uint8_t digest[32];
    sha256_oneshot(text.data(), text.size(), digest);
    identity = lowercase_hex(digest, sizeof digest);
    return true;
}

}  // namespace

// Overwrites whatever copy held with the session's manager, then narrows it down; without a
// profile it stays a plain copy. The session's manager is not changed, so the caller decides
// whether to keep the result.
void session_plan_profile_features(ModPackageManager& copy) {
    copy = init_mod_session_state().manager;
    const TitleNetplayProfile* profile = title_profile();
    if (profile == nullptr) return;
    // Every package off but the loading package, every feature off but the
    // loading feature (left as the player set it).
    const std::string package = text_of(profile->loading_package), feature = text_of(profile->loading_feature);
    for (const auto& [id, versions] : copy.catalog) {
        // Indexing creates the selection entry when the player has none, so packages never touched
        // before are switched off explicitly too.
        ModSelection& entry = copy.selections[id];
        if (id != package) entry.enabled = false;
        const ModPackage* p = find_package(copy, id);
        if (p == nullptr) continue;
        // For other packages the test holds for each feature. In the loading package it spares
        // one: with features x and y, where x is the loading feature, y alone is turned off.
        for (const ModFeature& f : p->features)
            if (id != package || f.id != feature) {
                ModFeatureSelection& state = entry.features[f.id];
                state.enabled = false;
                state.explicit_choice = true;
            }
    }
}

// Checks are made on a local plan and manager copy, which move into the session only in the commit
// block at the end. The clearing call runs first even when no profile is registered; in that case
// the function returns true without committing a plan.
bool check_title_netplay_plan(const std::string& disc_path, std::string* error) {
    clear_mods_for_vanilla_netplay(nullptr);
    const TitleNetplayProfile* profile = title_profile();
    if (profile == nullptr) return true;
    SessionPlan& s = init_mod_session_state();
    if (!s.mods_on || !feature_id_known(text_of(profile->id)))
        return fail(error, "Title netplay simulation plugin is not registered");

    ModPackageManager copy = s.manager;
    ModPlan plan;
    std::string identity, own;
    NetplayModPlanOffer offer;
    if (!read_netplay_mod_plan_offer(netplay_mod_plan_offer(), offer, own)) return fail(error, own);
    const size_t entries = offer.present ? offer.entries.size() : 0;

    const bool loading = named(profile->loading_plugin);
    bool loading_on = false;
    if (loading) {
        const std::string package = text_of(profile->loading_package), feature = text_of(profile->loading_feature);
        session_plan_profile_features(copy);
        // An offer decides the loading option: one entry turns it on, none turns it off. Only
        // without an offer does the player's own setting survive from the copy.
        if (offer.present) {
            if (entries > 1) return fail(error, "Unsupported mod in the title netplay loading plan");
            if (entries == 1) {
                const NetplayOfferEntry& e = offer.entries[0];
                if (e.package_id != package || e.features != feature)
                    return fail(error, "Unsupported mod in the title netplay loading plan");
                if (!select_package_version(copy, package, e.version, &own)) return fail(error, own);
            }
            if (!set_feature_enabled_checked(copy, package, feature, entries == 1, &own)) return fail(error, own);
        }
        loading_on = is_feature_enabled(copy, package, feature);
        std::string fingerprint;
        if (!fingerprint_disc_image(disc_path, fingerprint, &own)) return fail(error, own);
        s.disc_image_path = disc_path;
        s.disc_fingerprint = fingerprint;
        plan = copy.resolve(s.game_id, s.image_fingerprint, s.disc_fingerprint, false);
        // The resolved plan may contain nothing but the loading plugin: exactly one plugin with
        // the profile's name when the option is on, none when it is off. Testing the size first
        // also keeps plugins[0] from being read on an empty list.
        const bool native = plan.ok && plan.writes.empty() && plan.overlays.empty() && plan.derived_discs.empty() &&
                            plan.resources.empty() && plan.plugins.size() == (loading_on ? 1u : 0u) &&
                            (!loading_on || (plan.plugins[0].plugin_id == text_of(profile->loading_plugin) &&
                                             feature_id_known(plan.plugins[0].plugin_id)));
        if (!native) return fail(error, "Title loading option must resolve to its native plugin");
        if (entries == 1 && offer.fingerprint != plan.plan_fingerprint)
            return fail(error, "Title loading option differs from the host's verified plan");
        identity = plan.plan_fingerprint;
    } else if (!check_title_netplay_settings(*profile, &offer, plan, identity, error)) {
        return false;
    }
    // Covers the settings profiles, as profile_valid refuses a profile with both a settings
    // package and a loading plugin.
    if (named(profile->settings_package) && entries != 0 && offer.fingerprint != identity)
        return fail(error, "Title netplay settings fingerprint does not match the host offer");

    // Two ways lead to the renderer plugin: a variant other than 0, or the settings_extra option
    // holding settings_extra_value.
    bool renderer = title_profile_variant() != 0;
    if (named(profile->settings_extra)) {
        std::string value;
        const auto p = plan.selection.find(text_of(profile->settings_package));
        // A miss at any level leaves value empty, and profile_valid demands a filled
        // settings_extra_value beside settings_extra, so no match can come from a missing option.
        if (p != plan.selection.end()) {
            const auto f = p->second.features.find(text_of(profile->settings_feature));
            if (f != p->second.features.end()) {
                const auto v = f->second.values.find(profile->settings_extra);
                if (v != f->second.values.end()) value = v->second;
            }
        }
        renderer = renderer || value == text_of(profile->settings_extra_value);
    }
    if (renderer && named(profile->variant_label) && !feature_id_known(profile->variant_label))
        return fail(error, "Title netplay renderer plugin is not registered");
    if (!named(profile->settings_package) && !loading && entries != 0)
        return fail(error, "Title netplay profile does not accept package mod plans");
    // The digest and, below, the loading option must be stored before title_profile_fingerprint
    // runs, because it hashes both. An empty identity clears any digest left from an earlier
    // session.
    if (!title_profile_parse_digest(identity.c_str())) return fail(error, "Title netplay settings identity is invalid");
    if (loading) title_profile_set_loading_option(loading_on);

    // Commit.
    ModPlan committed;
    // Only the selection is taken over from the checked plan. Its plugin list and fingerprint are
    // replaced by ones built from the profile.
    committed.selection = std::move(plan.selection);
    committed.ok = true;
    committed.plan_fingerprint = text_of(profile->name);
    if (!identity.empty()) {
        char fingerprint[65] = {};
        if (!title_profile_fingerprint("", fingerprint)) return false;
        committed.plan_fingerprint = fingerprint;
    }
    committed.plugins.push_back({text_of(profile->id), text_of(profile->settings_package),
                                 text_of(profile->settings_feature), 0, 0, 0, 0});
    if (renderer && named(profile->variant_label)) committed.plugins.push_back({profile->variant_label, "", "", 0, 0, 0, 0});
    s.disc_image_path = disc_path;
    session_plan_move(s.plan, committed);
    s.committed = true;
    if (loading) {
        // Saved only when empty, and before the move: a second netplay session would otherwise
        // store the narrowed manager as the player's offline state.
        if (!s.saved_offline_state) s.saved_offline_state = s.manager;
        s.manager = std::move(copy);
        s.expected_content_fingerprint = identity;
        std::printf("kestrelix: title netplay loading = %s\n", loading_on ? "resident assets" : "original disc loader");
    } else {
        s.expected_content_fingerprint.clear();
    }
    title_profile_set_active(true);
    std::printf("kestrelix: title netplay profile %s (%s)\n", text_of(profile->name).c_str(),
                text_of(profile->id).c_str());
    std::fflush(stdout);
    return true;
}

// Runs the settings check for one offer without committing anything: the plan is discarded and
// only identity is handed back. The offer's fingerprint isn't compared here, so that is left to
// the caller.
bool check_title_settings_offer(const NetplayModPlanOffer& offer, std::string& identity, std::string* error) {
    identity.clear();
    const TitleNetplayProfile* profile = title_profile();
    if (profile == nullptr || !named(profile->settings_package) || !offer.present || offer.entries.size() != 1)
        return fail(error, "Title netplay settings offer is missing");
    ModPlan plan;
    return check_title_netplay_settings(*profile, &offer, plan, identity, error);
}

bool check_title_netplay_plan(const std::string& disc_path, std::string& error) {
    return check_title_netplay_plan(disc_path, &error);
}

// Netplay with mods: the host's offer reduces this machine's selection to
// what the host runs, the result is resolved, and the content fingerprints
// of both sides must match; a LAN host without an offer fingerprints its own
// selection for its guests.
#include <cstdio>

#include "mods/startup/session.h"
#include "mods/content/content.h"
#include "state/netplay/netplay_library.h"
#include "state/plan/session_plan.h"
#include "state/plugins/title_profile.h"

using namespace KestrelixV4;

namespace {

// Lets a caller fail in one expression: the result is false in each case, and a null `error` just
// drops the text.
bool fail(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
}

// Empty parts are kept, so "a+" gives "a" and "", and an empty text gives one empty part.
// parse_netplay_mod_plan_options relies on that to recognise a trailing "+".
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// Such a package has no feature choice of its own to negotiate, so the code below switches it as a
// whole through enable_mod_package.
bool only_implicit_feature(const ModPackage& p) { return p.features.size() == 1 && p.features[0].implicit; }

// The result points into `offer.entries` and holds while that vector is unchanged. When an id
// appears twice, the first entry wins.
const NetplayOfferEntry* entry_for(const NetplayModPlanOffer& offer, const std::string& package_id) {
    for (const NetplayOfferEntry& e : offer.entries)
        if (e.package_id == package_id) return &e;
    return nullptr;
}

// One reconciliation pass; true when it changed the selection.
bool reconcile_pass(ModPackageManager& manager, const NetplayModPlanOffer& offer, bool& changed, std::string* error) {
    changed = false;
    // The ids are gathered before anything is switched, so the loop does not walk the catalog
    // while the calls below work on the manager.
    std::vector<std::string> ids;
    for (const auto& [id, versions] : manager.catalog) ids.push_back(id);
    for (const std::string& id : ids) {
        const ModPackage* p = find_package(manager, id);
        if (p == nullptr) continue;
        const NetplayOfferEntry* entry = entry_for(offer, id);
        if (only_implicit_feature(*p)) {
            const bool listed = entry != nullptr;
            // package_any_feature_enabled reads the session's own manager, not the `manager`
            // argument. The comparison therefore needs the caller to pass the session's manager,
            // as check_netplay_mod_plan does.
            if (listed == package_any_feature_enabled(*p)) continue;
            std::string switch_error;
            if (enable_mod_package(manager, id, listed, &switch_error)) {
                changed = true;
            } else if (listed) {
                // Only a failed switch-on refuses the offer. A failed switch-off leaves `changed`
                // alone and is tried again if another pass runs.
                return fail(error, switch_error);
            }
            continue;
        }
        // Copied because the loop body hands the manager over for changes while `p` refers to a
        // package obtained from it.
        const std::vector<ModFeature> features = p->features;
        for (const ModFeature& f : features) {
            if (f.host_only) continue;
            // A package missing from the offer has its features switched off. One with an entry
            // but an empty feature text counts as fully listed, because match_plan_option accepts
            // everything for an empty text.
            const bool listed = entry != nullptr && match_plan_option(entry->features, f);
            if (listed == is_feature_enabled(manager, id, f.id)) continue;
            std::string switch_error;
            if (set_feature_enabled_checked(manager, id, f.id, listed, &switch_error)) {
                changed = true;
            } else if (listed) {
                return fail(error, switch_error);
            }
        }
    }
    return true;
}

// Works in three steps: select the host's versions, reconcile the whole catalog, then go through
// the offer again to enforce each entry and set its options. A failure can leave the manager half
// changed, so the caller must hold a copy to put back.
bool apply_offer_entries(ModPackageManager& manager, const NetplayModPlanOffer& offer, std::string* error) {
    for (const NetplayOfferEntry& e : offer.entries) {
        // An entry without a version keeps the version this machine has selected; whether the
        // package is installed is then checked in the last loop.
        if (e.package_id.empty() || e.version.empty()) continue;
        std::string select_error;
        if (!select_package_version(manager, e.package_id, e.version, &select_error))
            return fail(error, !select_error.empty() ? select_error
                                                     : e.package_id + " " + e.version + " is not installed");
    }
    // Starts true so that the first pass runs. If pass 1 switches something and pass 2 finds
    // nothing to do, the loop ends after two passes. The limit of 8 stops selections that keep
    // changing each other; reaching it is no error here, since the loop below sets the listed
    // features again.
    bool changed = true;
    for (int pass = 0; pass < 8 && changed; ++pass)
        if (!reconcile_pass(manager, offer, changed, error)) return false;
    for (const NetplayOfferEntry& e : offer.entries) {
        if (e.package_id.empty()) continue;
        if (!manager.catalog.count(e.package_id)) return fail(error, e.package_id + " is not installed");
        const ModPackage* p = find_package(manager, e.package_id);
        if (p == nullptr) return fail(error, e.package_id + " is not installed");
        std::string switch_error;
        if (only_implicit_feature(*p)) {
            if (!enable_mod_package(manager, e.package_id, true, &switch_error)) return fail(error, switch_error);
            continue;
        }
        if (!e.features.empty())
            for (const std::string& item : split(e.features, ',')) {
                // A name this package lacks would simply match no feature further down and go
                // unnoticed, so it is refused before the features are set.
                const std::string key = parse_plan_option(item).first;
                if (find_feature(*p, key) == nullptr)
                    return fail(error, e.package_id + ": unknown netplay feature " + key);
            }
        const std::vector<ModFeature> features = p->features;
        for (const ModFeature& f : features) {
            if (f.host_only) continue;
            const bool listed = match_plan_option(e.features, f);
            // A feature that cannot be switched off is let through here; a remaining difference is
            // left to the fingerprint comparison in netplay_content_check.
            if (!set_feature_enabled_checked(manager, e.package_id, f.id, listed, &switch_error) && listed)
                return fail(error, switch_error);
            // Options are applied after the feature has been switched on, and for listed features
            // alone.
            if (listed && !parse_netplay_mod_plan_options(manager, e.package_id, f, &e.features, error)) return false;
        }
    }
    return true;
}

// The content check of a netplay session, then the checks that make the
// committed content this machine's proof: verified resources and the host's
// fingerprint.
bool netplay_content_check(const std::string& disc_path, std::string* error) {
    SessionPlan& s = init_mod_session_state();
    // A local text is needed because `error` may be null while the session's content error must
    // still be recorded.
    std::string check_error;
    if (!check_selected_content(disc_path, check_error, false)) {
        set_session_content_error(check_error);
        return fail(error, check_error);
    }
    // `s` refers to the live session state, so this sees the plan as it stands after
    // check_selected_content. Without a committed, valid plan there are no resources to check.
    if (s.committed && s.plan.ok && !mod_plan_check_resources(s.plan, &check_error)) {
        set_session_content_error(check_error);
        return fail(error, check_error);
    }
    // Passes at once when no fingerprint is expected, which is how lan_mods_fingerprint uses this
    // function before it has computed its own.
    if (!compare_mod_resolution_with_host(&check_error)) {
        set_session_content_error(check_error);
        return fail(error, check_error);
    }
    return true;
}

}  // namespace

// Splits at the first "=": "gfx=size~2+mode~wide" gives "gfx" and "size~2+mode~wide", and plain
// "gfx" gives an empty second part. A later "=" stays in the value.
std::pair<std::string, std::string> parse_plan_option(const std::string& item) {
    const size_t at = item.find('=');
    if (at == std::string::npos) return {item, std::string()};
    return {item.substr(0, at), item.substr(at + 1)};
}

// An empty text means the host named no particular features, so each one matches. For
// "gfx=size~2,sound" the features gfx and sound match and others do not.
bool match_plan_option(const std::string& options, const ModFeature& feature) {
    if (options.empty()) return true;
    for (const std::string& item : split(options, ','))
        if (parse_plan_option(item).first == feature.id) return true;
    return false;
}

// Applies the assignments the host sent for one feature. They are set one by one, so those before
// a bad one remain in the manager until the caller restores its copy.
bool parse_netplay_mod_plan_options(ModPackageManager& manager, const std::string& package_id,
                                    const ModFeature& feature, const std::string* options, std::string* error) {
    if (options == nullptr || options->empty()) return true;
    for (const std::string& item : split(*options, ',')) {
        const auto [key, list] = parse_plan_option(item);
        // Items for other features, and items that name this feature without assignments, are
        // passed over.
        if (key != feature.id || list.empty()) continue;
        // Walk the assignments with their positions: a trailing "+" ends the list.
        const std::vector<std::string> parts = split(list, '+');
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string& assignment = parts[i];
            // For "size~2+mode~wide+" the parts are "size~2", "mode~wide" and "", and the last one
            // ends the loop here. An empty part in the middle, as in "size~2++mode~wide", has no
            // "~" and is refused as malformed.
            if (assignment.empty() && i + 1 == parts.size()) break;
            const size_t tilde = assignment.find('~');
            if (tilde == std::string::npos || tilde == 0)
                return fail(error, package_id + "/" + feature.id + ": malformed option in netplay mod plan");
            // The first "~" divides name from value, so the value may be empty or contain further
            // "~" characters.
            const std::string name = assignment.substr(0, tilde), value = assignment.substr(tilde + 1);
            std::string set_error;
            const bool ok = feature.implicit ? set_package_option(manager, package_id, name, value, &set_error)
                                             : set_feature_option(manager, package_id, feature.id, name, value,
                                                                  &set_error);
            if (!ok)
                return fail(error, !set_error.empty() ? set_error
                                                      : package_id + "/" + feature.id +
                                                            ": unsupported netplay option " + name);
        }
        // The first item with assignments for this feature settles it; a repeated item later in
        // the text is not read.
        return true;
    }
    return true;
}

bool package_any_feature_enabled(const ModPackage& package) {
    const ModPackageManager& manager = init_mod_session_state().manager;
    for (const ModFeature& f : package.features)
        if (is_feature_enabled(manager, package.id, f.id)) return true;
    return false;
}

bool plan_resource_verified(const PlanResource& r) {
    // No hash is computed here. The test is that bytes are present and that the hash text has 64
    // characters, the length of a SHA-256 in hex.
    return r.data != nullptr && !r.data->empty() && r.sha256.size() == 64;
}

bool mod_plan_check_resources(const ModPlan& plan, std::string* error) {
    for (const PlanResource& r : plan.resources)
        if (!plan_resource_verified(r))
            return fail(error, r.package_id + "/" + r.feature_id +
                                   ": netplay requires a verified size and SHA-256 for resource " + r.resource_id);
    return true;
}

// An empty `out` is the sign of failure, and callers must test for it: `error` is handed to the
// disc fingerprinting alone, so a failed resolve or an unverified resource leaves no text.
void session_plan_build(std::string& out, const std::string& disc_path, std::string* error) {
    out.clear();
    SessionPlan& s = init_mod_session_state();
    if (!s.mods_on) return;
    // The path and fingerprint are stored together and after success, so a failed read leaves the
    // earlier pair intact.
    const auto refresh_disc = [&](const std::string& disc) {
        std::string fingerprint;
        if (!fingerprint_disc_image(disc, fingerprint, error)) return false;
        s.disc_image_path = disc;
        s.disc_fingerprint = fingerprint;
        return true;
    };
    const TitleNetplayProfile* profile = title_profile();
    // A copy, so that reducing it to the profile's features does not touch the player's selection.
    ModPackageManager selection = s.manager;
    if (profile != nullptr && profile->loading_plugin != nullptr && profile->loading_plugin[0] != 0) {
        if (!refresh_disc(disc_path)) return;
        // The stored fingerprint is reused when the path is empty or unchanged, which saves
        // reading the disc again. A profile with a loading plugin takes the branch above and reads
        // it each time.
        session_plan_profile_features(selection);
    } else if ((!disc_path.empty() && disc_path != s.disc_image_path) || s.disc_fingerprint.empty()) {
        if (!refresh_disc(disc_path)) return;
    }
    const ModPlan plan = selection.resolve(s.game_id, s.image_fingerprint, s.disc_fingerprint, false);
    if (!plan.ok) return;
    for (const PlanResource& r : plan.resources)
        if (!plan_resource_verified(r)) return;
    out = plan.plan_fingerprint;
}

void session_content_fingerprint(std::string& out) {
    session_plan_build(out, init_mod_session_state().disc_image_path, nullptr);
}

bool compare_mod_resolution_with_host(std::string* error) {
    const SessionPlan& s = init_mod_session_state();
    const std::string expected = s.expected_content_fingerprint;
    if (expected.empty()) return true;
    std::string here;
    session_content_fingerprint(here);
    // An empty result counts as a mismatch, so a selection that cannot be resolved never passes as
    // equal to the host's.
    if (!here.empty() && here == expected) return true;
    std::string text = "this machine resolves the session's mods differently from the host";
    if (!here.empty()) text += " (host " + expected.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
    return fail(error, text);
}

bool lan_mods_fingerprint(const std::string& disc_path, std::string* error) {
    if (title_profile() != nullptr) return check_title_netplay_plan(disc_path, error);
    SessionPlan& s = init_mod_session_state();
    if (!s.mods_on) {
        s.expected_content_fingerprint.clear();
        return true;
    }
    ModPackageManager saved = s.manager;
    const std::string old_expected = s.expected_content_fingerprint;
    // This machine is the reference, so there is nothing to compare with yet. An old value left
    // here would make netplay_content_check measure the selection against an earlier session.
    s.expected_content_fingerprint.clear();
    const auto roll_back = [&] {
        s.manager = saved;
        s.expected_content_fingerprint = old_expected;
    };
    if (!netplay_content_check(disc_path, error)) {
        roll_back();
        return false;
    }
    std::string fingerprint;
    session_content_fingerprint(fingerprint);
    if (fingerprint.size() != 64) {
        roll_back();
        return fail(error, "LAN mods did not produce a verified content fingerprint.");
    }
    s.expected_content_fingerprint = fingerprint;
    // Kept from the first negotiation until restore_mods_after_netplay takes it, so a second
    // negotiation does not replace the player's offline selection with a session's.
    if (!s.saved_offline_state) s.saved_offline_state = std::move(saved);
    return true;
}

// Chooses by the offer: none leads to the LAN fingerprint, one without entries to the own-view
// plan, and one with entries to the host's selection. In the last case a failure puts the manager
// and the expected fingerprint back.
bool check_netplay_mod_plan(const std::string& disc_path, std::string* error) {
    if (title_profile() != nullptr) return check_title_netplay_plan(disc_path, error);
    NetplayModPlanOffer offer;
    std::string offer_error;
    // The offer comes from the other machine: a record that does not read
    // cleanly refuses the session instead of being guessed at.
    if (!read_netplay_mod_plan_offer(netplay_mod_plan_offer(), offer, offer_error)) return fail(error, offer_error);
    if (!offer.present) return lan_mods_fingerprint(disc_path, error);
    SessionPlan& s = init_mod_session_state();
    if (offer.entries.empty()) {
        s.expected_content_fingerprint.clear();
        apply_own_view_mods(disc_path, nullptr, true);
        return true;
    }
    // Refused before any session state is changed, because an empty expected fingerprint would
    // make the host comparison pass unchecked.
    if (offer.fingerprint.empty()) return fail(error, "Netplay mod plan is missing its fingerprint.");
    ModPackageManager saved = s.manager;
    const std::string old_expected = s.expected_content_fingerprint;
    // Must be set before netplay_content_check, whose last step compares against it. With mods
    // still off, this machine's fingerprint comes out empty and that step refuses the session.
    s.expected_content_fingerprint = offer.fingerprint;
    const bool ok = (!s.mods_on || apply_offer_entries(s.manager, offer, error)) &&
                    netplay_content_check(disc_path, error);
    if (!ok) {
        s.manager = std::move(saved);
        s.expected_content_fingerprint = old_expected;
        return false;
    }
    if (!s.saved_offline_state) s.saved_offline_state = std::move(saved);
    return true;
}

// ---- The host session's entries ----

bool check_netplay_mod_plan(const std::string& disc_path, std::string& error) {
    // Passing the address selects the pointer overload, so this does not call itself.
    return check_netplay_mod_plan(disc_path, &error);
}
bool lan_mods_fingerprint(const std::string& disc_path, std::string& error) {
    return lan_mods_fingerprint(disc_path, &error);
}

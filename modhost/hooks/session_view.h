// What the mod runtime needs of the session's committed mod plan: whether a
// plan is committed, own-view netplay, and the admitted plugins in plan
// order, their resources, and the option values of the selection. The host
// fills it at each session start from its session plan with
// mod_session_view_from (any plan type with `ok`, `plugins` and `resources`
// whose entries carry the fields below) and sets the three lookups from its
// package manager, so the runtime does not depend on the plan's headers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "modhost/hooks/mod_context.h"

struct RuntimeResource {
    std::string package_id, feature_id, resource_id, path;
};

struct ModSessionView {
    bool committed = false;   // the start-up selection was applied and the plan is ok
    bool own_view = false;    // netplay keeps this player's mods for the own view only
    std::vector<RuntimePlugin> plugins;
    std::vector<RuntimeResource> resources;
    // The selection's value of an option (package, feature, option); the
    // catalog's answers on a feature (host_only, the declared vsync switch).
    // Unset: no value, and no feature is host-only or declares vsync off.
    std::function<std::string(const std::string&, const std::string&, const std::string&)> option_value;
    std::function<bool(const std::string&, const std::string&)> feature_host_only;
    std::function<bool(const std::string&, const std::string&)> feature_declares_vsync_off;
    // Whether a package (by id) was shipped with the program; unset: none was.
    std::function<bool(const std::string&)> package_bundled;
};

// Replaces the view (before arm_mod_session at each session start). The
// plugin records live until the next call; the hook tables, audio observers
// and frame callback that point at the old records are dropped here.
void set_mod_session_view(ModSessionView view);
const ModSessionView& mod_session_view();
// After an arming failure the plan counts as not committed for the session.
void mod_session_drop_commit();

template <class Plan>
ModSessionView mod_session_view_from(const Plan& plan, bool mods_on, bool own_view) {
    ModSessionView v;
    v.committed = mods_on && plan.ok;
    v.own_view = own_view;
    for (const auto& p : plan.plugins) {
        RuntimePlugin r;
        r.plugin_id = p.plugin_id;
        r.package_id = p.package_id;
        r.feature_id = p.feature_id;
        r.netplay_local_view = p.netplay_local_view != 0;
        r.netplay_input = p.netplay_input != 0;
        r.netplay_host_output = p.netplay_host_output != 0;
        r.netplay_host_only = p.netplay_host_only != 0;
        v.plugins.push_back(std::move(r));
    }
    for (const auto& res : plan.resources)
        v.resources.push_back({res.package_id, res.feature_id, res.resource_id, res.path});
    return v;
}

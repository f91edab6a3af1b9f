// What the mod runtime needs of the session's committed mod plan: whether a
// plan is committed, own-view netplay, and the admitted plugins in plan
// order. The host fills it at each session start from its session plan with
// mod_session_view_from (any plan type with `ok` and `plugins` whose entries
// carry the plugin fields below), so the runtime does not depend on the
// plan's own headers.
#pragma once

#include <vector>

#include "modhost/hooks/mod_context.h"

struct ModSessionView {
    bool committed = false;   // the start-up selection was applied and the plan is ok
    bool own_view = false;    // netplay keeps this player's mods for the own view only
    std::vector<RuntimePlugin> plugins;
};

// Replaces the view; the plugin records live until the next call, so context
// pointers handed out for them stay valid for the session.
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
    return v;
}

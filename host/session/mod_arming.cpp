// The session's committed mod plan handed to the mod runtime.
#include "host/session/mod_arming.h"

#include <cstdio>
#include <string>

#include "debug/server/server.h"
#include "gte/widescreen/widescreen.h"
#include "host/session/host_state.h"
#include "host/session/session.h"
#include "host/speed/loading_boost.h"
#include "modhost/debugsrv/debug_switch.h"
#include "modhost/disc/disc_plan_overlay.h"
#include "modhost/hooks/feature_menu.h"
#include "modhost/hooks/session_view.h"
#include "modhost/plan/guest_plan.h"
#include "modhost/policy/session_policy.h"
#include "modhost/presentation.h"
#include "modhost/runtime/mod_runtime.h"
#include "mods/selection/selection.h"
#include "mods/startup/session.h"
#include "render_gl/present/present.h"
#include "render_gl/present/temporal_blend.h"
#include "render_gl/present/timing/present_cadence.h"
#include "state/plan/session_plan.h"

namespace {

using namespace KestrelixV4;

ModPackageManager& manager() { return init_mod_session_state().manager; }

const ModFeature* catalog_feature(const std::string& package_id, const std::string& feature_id) {
    const ModPackage* p = find_package(manager(), package_id);
    return p ? find_feature(*p, feature_id) : nullptr;
}

// The menu's edits, through the selection's own checks.
bool edit_option(const char* package, const char* feature, const char* option, const char* value) {
    if (!package || !feature || !option || !value) return false;
    std::string error;
    if (set_feature_option(manager(), package, feature, option, value, &error)) return true;
    std::fprintf(stderr, "kestrelix: mod option not changed: %s\n", error.c_str());
    return false;
}

bool edit_enabled(const char* package, const char* feature, bool on) {
    if (!package || !feature) return false;
    std::string error;
    if (set_feature_enabled_checked(manager(), package, feature, on, &error)) return true;
    std::fprintf(stderr, "kestrelix: mod feature not switched: %s\n", error.c_str());
    return false;
}

bool save_selection() {
    std::string error;
    if (manager().write_mod_state(&error)) return true;
    std::fprintf(stderr, "kestrelix: mod selection not saved: %s\n", error.c_str());
    return false;
}

}  // namespace

void arm_session_mods() {
    SessionPlan& s = init_mod_session_state();
    ModSessionView view = mod_session_view_from(s.plan, s.mods_on && s.committed, s.own_view_mode);
    view.option_value = [](const std::string& package, const std::string& feature, const std::string& option) {
        return feature_option_value(manager(), manager().selections, package, feature, option);
    };
    view.feature_host_only = [](const std::string& package, const std::string& feature) {
        return feature_is_host_only(package, feature);
    };
    view.feature_declares_vsync_off = [](const std::string& package, const std::string& feature) {
        const ModFeature* f = catalog_feature(package, feature);
        return f != nullptr && f->vsync_off;
    };
    // Packages of the folder shipped with the program.
    view.package_bundled = [](const std::string& package) {
        const ModPackage* p = find_package(manager(), package);
        return p != nullptr && p->source == 0;
    };
    set_mod_session_view(std::move(view));
    set_disc_plan_view(disc_plan_view_from(s, kTargetDiscRaw, kTargetDiscUser));
    set_disc_layer_enabled(true);
    set_guest_plan_view(guest_plan_view_from(s, kTargetMainExe));
    set_mod_feature_editor({edit_option, edit_enabled, save_selection});
    set_debug_server_requested(false);   // the activations ask again
    // Netplay kept only this player's own-view mods, and some of them run:
    // the display aspect must leave the shared picture's projection alone.
    ws_set_own_view(session_plan_active() ? 1 : 0);
    arm_mod_session();
    if (const char* error = mod_arming_error()) std::fprintf(stderr, "kestrelix: mods not armed: %s\n", error);
}

void apply_mod_temporal_blending() {
    const ModSessionPolicy& policy = mod_session_policy();
    // The mods number their blends 0 linear crossfade, 1 motion-adaptive,
    // 2 hold; the renderer 1 linear, 2 change-adaptive, 0 hold.
    static const int kRendererBlend[3] = {1, 2, 0};
    set_interpolation_blend(kRendererBlend[policy.interpolation_blend < 3 ? policy.interpolation_blend : 0]);
    set_interpolation_source(static_cast<int>(policy.interpolation_source));
    PresentPathState& p = present_path;
    const bool on = policy.temporal_blending || p.host_frame_interpolation;
    const int32_t fps =
        policy.temporal_blending ? static_cast<int32_t>(policy.interpolated_fps) : p.host_frame_interpolation_fps;
    const bool changed = on != p.frame_interpolation || fps != p.frame_interpolation_fps;
    p.frame_interpolation = on;
    p.frame_interpolation_fps = fps;
    if (changed && p.gl_present_active) rearm_temporal_blending();
}

void apply_session_mod_choices(SessionContext& context, bool netplay) {
    apply_mod_display_aspect(netplay);
    apply_mod_temporal_blending();
    const ModSessionPolicy& policy = mod_session_policy();
    if (policy.controller_mode_override >= 0) {
        context.mod_controller_mode = policy.controller_mode_override;
        mod_controller_mode = policy.controller_mode_override;
    }
    if (policy.load_accel_multiplier >= 0) {
        LoadAcceleration& a = load_acceleration();
        a.on = true;
        a.multiplier = policy.load_accel_multiplier;
        a.release_frames = policy.load_accel_release_frames;
        if (a.multiplier > 0)
            std::printf("kestrelix: mod selected %dx load acceleration (%d release frames)\n", int(a.multiplier),
                        int(a.release_frames));
        else
            std::printf("kestrelix: mod selected uncapped load acceleration (%d release frames)\n",
                        int(a.release_frames));
    }
}

void apply_session_debug_server(int port, bool asked) {
    dbg_server_feature_apply(port, asked);
    // Without --debug-port the features' request decides (the environment
    // override still wins).
    if (!asked) apply_debug_server_request(port);
}

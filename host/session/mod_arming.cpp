// The session's committed mod plan handed to the mod runtime.
#include "host/session/mod_arming.h"
#include "config/shared/file_kind.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cdrom/drive/drive.h"
#include "debug/server/server.h"
#include "gte/widescreen/widescreen.h"
#include "hdtex/image/texture_image.h"
#include "host/display/osd.h"
#include "host/session/host_state.h"
#include "host/session/session.h"
#include "host/speed/loading_boost.h"
#include "host/speed/movie_skip.h"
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
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/present/present.h"
#include "render_gl/present/temporal_blend.h"
#include "render_gl/present/timing/present_cadence.h"
#include "state/plan/session_plan.h"
#include "state/plugins/title_profile.h"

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

// What the first session start found before any mod chose: the title's
// movie skipping, the blending the host started with and the guest frame
// periods. The player's vsync is the presentation settings' own value, which
// the in-game menu also changes.
struct PacingSnapshot {
    bool taken = false;
    bool temporal_blending = false;
    uint32_t interpolated_fps = 0;
    uint32_t auto_skip_fmv = 0;
    double guest_period_ms = 0, pacer_period_ms = 0;
};
PacingSnapshot pacing_snapshot;
bool mod_vsync_off = false;
bool bezel_drawn = false;

// A netplay session that a title profile with display variants governs shows
// the variant every peer agreed on: 4:3, 16:9 or 21:9.
void apply_title_profile_aspect() {
    const TitleNetplayProfile* profile = title_profile();
    if (profile == nullptr || !title_profile_active() || profile->variants == 0) return;
    static const uint32_t aspects[3][2] = {{4, 3}, {16, 9}, {21, 9}};
    const uint32_t variant = title_profile_variant();
    if (variant < 3) mod_select_fixed_display_aspect(aspects[variant][0], aspects[variant][1]);
}

bool read_whole_file(const std::filesystem::path& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || !std::filesystem::is_regular_file(path, ec)) {
        *error = "cannot read " + path.string();
        return false;
    }
    // The decoder refuses anything larger: such a file is not read at all.
    if (size > kTextureImageMaxBytes) {
        *error = path.string() + " is too large for an image";
        return false;
    }
    std::ifstream in;
    if (!open_input_stream(in, path.string())) {
        *error = "cannot read " + path.string();
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        *error = "cannot read " + path.string();
        return false;
    }
    return true;
}

// The host's per-frame hook as the mods' disc reads see it: nothing of the
// host needs to run between their sectors here.
void mods_disc_keepalive() {}

const char* listed_disc_path() { return cdrom_disc_list_path(cdrom_disc_list_current()); }
int listed_disc_number() { return cdrom_disc_list_current(); }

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
    set_guest_plan_view(guest_plan_view_from(s, kTargetMainExe));
    set_mod_feature_editor({edit_option, edit_enabled, save_selection});
    set_debug_server_requested(false);   // the activations ask again
    // Netplay kept only this player's own-view mods, and some of them run:
    // the display aspect must leave the shared picture's projection alone.
    ws_set_own_view(session_plan_active() ? 1 : 0);
    arm_mod_session();
    if (const char* error = mod_arming_error()) std::fprintf(stderr, "kestrelix: mods not armed: %s\n", error);
}

void register_disc_keepalive() { set_disc_read_keepalive_hook(mods_disc_keepalive); }

void arm_session_disc() {
    mod_plan_arm_disc();
    if (cdrom_disc_list_count() >= 2) set_disc_list_callbacks(listed_disc_path, listed_disc_number);
}

void reset_session_mod_policy(int32_t player_vsync, bool title_skip_fmv) {
    PresentPathState& present = present_path;
    PacingSnapshot& saved = pacing_snapshot;
    const ModSessionPolicy& before = mod_session_policy();
    if (!saved.taken) {
        saved = {true,
                 before.temporal_blending,
                 before.interpolated_fps,
                 title_skip_fmv ? 1u : 0u,
                 present.guest_period_ms,
                 present.pacer_period_ms};
        present_config().vsync_mode = player_vsync;
    } else if (native_pacing_selected) {
        present.guest_period_ms = saved.guest_period_ms;
        present.pacer_period_ms = saved.pacer_period_ms;
    }
    native_pacing_selected = false;
    const int32_t vsync = present_config().vsync_mode;
    if (mod_vsync_off && present.vsync_mode != vsync) {
        present.vsync_mode = vsync;
        if (present.window != nullptr) gl_apply_swap_interval();
    }
    mod_vsync_off = false;
    movie_skip_settings().enabled = saved.auto_skip_fmv != 0;
    reset_mod_session_policy(vsync != 0, saved.interpolated_fps, saved.temporal_blending, saved.auto_skip_fmv);
    reset_native_vblank_fps();
    if (bezel_drawn) set_bezel(nullptr, 0, 0);
    bezel_drawn = false;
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
    if (netplay) apply_title_profile_aspect();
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
    // Vsync off: the session swaps without it; the settings keep the
    // player's value, which the next session starts from.
    PresentPathState& present = present_path;
    if (!policy.vsync && present_config().vsync_mode != 0) {
        mod_vsync_off = true;
        present.vsync_mode = 0;
        if (present.window != nullptr) gl_apply_swap_interval();
    }
    // The guest's own pacing: the periods stay where the mod put them
    // whatever video standard the guest switches to (0: uncapped).
    if (policy.native_pacing) {
        native_pacing_selected = true;
        present.guest_period_ms = policy.native_frame_ms[0];
        present.pacer_period_ms = policy.native_frame_ms[1];
    }
    movie_skip_settings().enabled = policy.auto_skip_fmv != 0;
}

void start_session_mods(SessionContext& context, bool netplay) {
    arm_session_mods();
    apply_session_mod_choices(context, netplay);
}

bool session_mod_vsync_off() { return mod_vsync_off; }

void apply_session_window_mods(const std::string& program_dir) {
    // The window took the player's presentation settings: a mod's vsync off
    // and its temporal blending go over them, and its bezel is drawn.
    PresentPathState& present = present_path;
    if (mod_vsync_off && present.vsync_mode != 0) {
        present.vsync_mode = 0;
        if (present.window != nullptr) gl_apply_swap_interval();
    }
    apply_session_bezel(program_dir);
    apply_mod_temporal_blending();
}

void apply_session_bezel(const std::string& program_dir) {
    const std::string& chosen = mod_session_policy().bezel_artwork;
    if (chosen.empty() || !gl_context_exists()) return;
    std::filesystem::path path(chosen);
    if (path.is_relative()) path = std::filesystem::path(program_dir) / path;
    std::vector<uint8_t> bytes;
    TextureImageRgba image;
    std::string error;
    if (read_whole_file(path, &bytes, &error) &&
        texture_image_decode_rgba(bytes.data(), bytes.size(), kTextureImageMaxBytes, &image, &error)) {
        if (set_bezel(image.pixels.data(), int(image.width), int(image.height)) == 1) {
            bezel_drawn = true;
            std::printf("kestrelix: bezel artwork %dx%d from %s\n", int(image.width), int(image.height),
                        path.string().c_str());
            return;
        }
        error = "the renderer cannot draw it";
    }
    std::printf("kestrelix: bezel artwork not loaded: %s\n", error.c_str());
}

void apply_session_debug_server(int port, bool asked) {
    // "host_osd_shot" writes the message image the presenters draw.
    dbg_set_host_osd_image_source(osd_render_text_image);
    dbg_server_feature_apply(port, asked);
    // Without --debug-port the features' request decides (the environment
    // override still wins).
    if (!asked) apply_debug_server_request(port);
}

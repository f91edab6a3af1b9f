// The launcher as main() runs it: the settings it edits come from
// settings.toml and go back there, launcher-window.ini sits beside that file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/display/osd.h"
#include "config/settings/settings.h"
#include "host/frame/enhancements.h"
#include "mods/selection/selection.h"
#include "mods/startup/session.h"
#include "host/neighbours.h"
#include "host/session/host_state.h"
#include "host/speed/audio_mode.h"
#include "host/startup/startup_config.h"
#include "input/sio.h"
#include "launcher/model/host_config.h"
#include "launcher/shell/entry.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/players.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/shell/bindings.h"
#include "launcher/shell/platform.h"

namespace {

// settings.toml's vsync (1 on, 0 immediate, -1 adaptive, 2 variable
// refresh) against the launcher's (1 On, 2 Off, 3 Adaptive, 4 VRR).
int vsync_to_launcher(int v) { return v == 0 ? 2 : v == -1 ? 3 : v == 2 ? 4 : 1; }
// Inverse of vsync_to_launcher for its four values: -1 from the file shows as 3 and goes back as
// -1. Anything outside 2 to 4 becomes 1, plain vsync.
int vsync_to_player(int v) { return v == 2 ? 0 : v == 3 ? -1 : v == 4 ? 2 : 1; }

struct Aspect {
    int w, h;
};
// The index is the value stored in aspect_ratio, so the order must hold. The loop in
// launcher_settings_from_player and the 0 to 2 check in launcher_settings_to_player both rely on
// three entries.
constexpr Aspect kAspects[] = {{4, 3}, {16, 9}, {21, 9}};  // the launcher's 0, 1, 2

// snprintf cuts text that is too long and still ends it with a zero byte, so a long path or name
// cannot run past the fixed arrays of LauncherSettings.
void copy_text(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

// A path from the file: relative ones lie in the file's folder.
std::string resolved(const std::string& settings_path, const std::string& value) {
    // An empty value means unset and must stay empty; joined to the folder below it would turn
    // into the folder's own path.
    if (value.empty()) return value;
    const std::filesystem::path p(value);
    if (p.is_absolute()) return value;
    // The path is tidied as text alone, so the file need not exist: "../cards/a.mcd" beside
    // "/home/p/settings.toml" gives "/home/cards/a.mcd".
    return (std::filesystem::path(settings_path).parent_path() / p).lexically_normal().string();
}

// Player 1's controller type as the launcher shows it: no input, the
// keyboard or a gamepad, with the gamepad's own name when the type is one.
void controller_to_launcher(const std::string& type, LauncherSettings* s) {
    // Cleared first so that a name is left just for a type that is one. An empty name tells
    // controller_to_player that no particular device was picked.
    s->player_device[0][0] = '\0';
    if (type.empty() || type == "none") {
        s->player_source[0] = 0;
    } else if (type == "keyboard") {
        s->player_source[0] = 1;
    } else {
        s->player_source[0] = 2;
        if (type != "auto" && type != "gamepad" && type != "controller")
            copy_text(s->player_device[0], sizeof s->player_device[0], type);
    }
}

// And back: a gamepad keeps the type's own name unless the launcher chose a
// particular device.
std::string controller_to_player(const LauncherSettings& s, const std::string& current) {
    if (s.player_source[0] == 0) return "none";
    if (s.player_source[0] == 1) return "keyboard";
    // strnlen bounds the read to the array, so a name that fills it without a zero byte is still
    // read correctly.
    const std::string device(s.player_device[0], strnlen(s.player_device[0], sizeof s.player_device[0]));
    if (!device.empty()) return device;
    // Keeps a general word such as "auto", which the launcher shows as a gamepad with no name. A
    // current type of "none" or "keyboard" cannot stand for a gamepad, so those fall through to
    // "gamepad".
    if (!current.empty() && current != "none" && current != "keyboard") return current;
    return "gamepad";
}

// Expects lo <= hi; the lower bound is tested first.
int32_t clamp_to(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The shipped enhancement features the settings rows stand for.
constexpr const char* kResolutionPackage = "psx.enhancement.internal-resolution";
constexpr const char* kResolutionFeature = "internal-resolution";
constexpr const char* kPostPackage = "psx.enhancement.post-processing";
constexpr const char* kPostFeature = "post-processing";
constexpr const char* kRewindPackage = "psx.feature.rewind";
constexpr const char* kRewindFeature = "rewind";

// A reference into the session's own state: selections changed through it are the ones
// write_mod_state later saves.
KestrelixV4::ModPackageManager& mod_manager() { return KestrelixV4::init_mod_session_state().manager; }

// Guards the reads and writes of a settings row. When the package or the feature is absent, its
// rows keep what they held and nothing is stored for them.
bool shipped(const char* package, const char* feature) {
    const KestrelixV4::ModPackage* p = KestrelixV4::find_package(mod_manager(), package);
    return p != nullptr && KestrelixV4::find_feature(*p, feature) != nullptr;
}

// Reads the option from the current selections without asking whether the feature is on; callers
// for whom that matters test is_feature_enabled first.
std::string feature_value(const char* package, const char* feature, const char* option) {
    KestrelixV4::ModPackageManager& m = mod_manager();
    return KestrelixV4::feature_option_value(m, m.selections, package, feature, option);
}

// The whole text must be a number: "15" gives 15, "15 frames" the fallback. The empty test is
// needed because strtol on "" also stops at the zero byte and would pass as 0.
int32_t whole_number(const std::string& text, int32_t fallback) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end != nullptr && *end == 0 ? static_cast<int32_t>(v) : fallback;
}

// The preset word of a resolution code ("4x", "1080p", "display"), "" for
// a code no preset has.
std::string resolution_word(int32_t code) {
    for (const InternalResolutionPreset& p : internal_resolution_presets)
        if (p.code == code) return p.key;
    return {};
}

}  // namespace

// Fills the rows that live in the mod selections instead of settings.toml. A disabled feature
// reads as the row's off value, and a feature that is not shipped leaves its fields untouched.
void launcher_settings_from_features(LauncherSettings* s) {
    KestrelixV4::ModPackageManager& m = mod_manager();
    if (shipped(kResolutionPackage, kResolutionFeature)) {
        // Off is the console's own resolution.
        s->internal_resolution = 1;
        int32_t code = 0;
        // Both must hold, the feature on and its word readable as a code; otherwise the 1 set
        // above stays.
        if (KestrelixV4::is_feature_enabled(m, kResolutionPackage, kResolutionFeature) &&
            parse_internal_resolution(feature_value(kResolutionPackage, kResolutionFeature, "resolution").c_str(),
                                      &code))
            s->internal_resolution = code;
    }
    if (shipped(kPostPackage, kPostFeature)) {
        // Emptied first, so a feature that runs for its antialiasing or bloom with the shader off
        // shows no preset.
        s->shader_preset[0] = '\0';
        if (KestrelixV4::is_feature_enabled(m, kPostPackage, kPostFeature) &&
            feature_value(kPostPackage, kPostFeature, "shader") == "on")
            copy_text(s->shader_preset, sizeof s->shader_preset,
                      KestrelixV4::effective_resource_path(m, kPostPackage, kPostFeature, "shader"));
    }
    if (shipped(kRewindPackage, kRewindFeature)) {
        s->rewind_enabled = KestrelixV4::is_feature_enabled(m, kRewindPackage, kRewindFeature) ? 1 : 0;
        // Buffer and interval are read even while rewind is off, so the rows show the stored
        // choice; 50 and 15 stand in for text that is not a number.
        s->rewind_buffer = whole_number(feature_value(kRewindPackage, kRewindFeature, "buffer"), 50);
        s->rewind_interval = whole_number(feature_value(kRewindPackage, kRewindFeature, "interval"), 15);
    }
}

// b is the record handed to the launcher and a the one it gave back. Rows that differ are applied
// to the selections one by one, and a single write at the end saves them all.
void launcher_settings_to_features(const LauncherSettings& b, const LauncherSettings& a) {
    using namespace KestrelixV4;
    ModPackageManager& m = mod_manager();
    std::string error;
    bool changed = false, kept = true;
    // kept turns false at the first failure and stays so. changed is set even by a failed step,
    // because the first call of a chain may already have altered the selections before a later one
    // was refused.
    const auto step = [&](bool ok) {
        kept = kept && ok;
        changed = true;
    };
    if (a.internal_resolution != b.internal_resolution && shipped(kResolutionPackage, kResolutionFeature)) {
        // Code 1 is the console's own resolution and is stored by switching the feature off, which
        // launcher_settings_from_features reads back as 1. A code without a preset gives an empty
        // word, and the selection is left alone.
        const std::string word = a.internal_resolution == 1 ? "native" : resolution_word(a.internal_resolution);
        if (word == "native") {
            step(set_feature_enabled_checked(m, kResolutionPackage, kResolutionFeature, false, &error));
        } else if (!word.empty()) {
            // The option is set after the feature could be enabled; a refusal skips it and leaves
            // its message in error.
            step(set_feature_enabled_checked(m, kResolutionPackage, kResolutionFeature, true, &error) &&
                 set_feature_option(m, kResolutionPackage, kResolutionFeature, "resolution", word, &error));
        }
    }
    if (std::strcmp(a.shader_preset, b.shader_preset) != 0 && shipped(kPostPackage, kPostFeature)) {
        if (a.shader_preset[0] == '\0') {
            // The preset off; the feature goes off with it unless its
            // antialiasing or bloom still work.
            const bool others = feature_value(kPostPackage, kPostFeature, "antialiasing") != "off" ||
                                feature_value(kPostPackage, kPostFeature, "bloom") != "off";
            // The shader option goes off first. If that fails the feature is not disabled either,
            // and with others true the second call is skipped and the step still succeeds.
            step(set_feature_option(m, kPostPackage, kPostFeature, "shader", "off", &error) &&
                 (others || set_feature_enabled_checked(m, kPostPackage, kPostFeature, false, &error)));
        } else {
            // The shader is turned on last, so a preset that cannot be selected does not switch it
            // on.
            step(set_feature_enabled_checked(m, kPostPackage, kPostFeature, true, &error) &&
                 select_feature_resource(m, kPostPackage, kPostFeature, "shader", a.shader_preset, &error) &&
                 set_feature_option(m, kPostPackage, kPostFeature, "shader", "on", &error));
        }
    }
    if (shipped(kRewindPackage, kRewindFeature)) {
        // Compared as on or off, since any non-zero value counts as on: 1 against 2 is no change.
        if ((a.rewind_enabled != 0) != (b.rewind_enabled != 0))
            step(set_feature_enabled_checked(m, kRewindPackage, kRewindFeature, a.rewind_enabled != 0, &error));
        if (a.rewind_buffer != b.rewind_buffer)
            step(set_feature_option(m, kRewindPackage, kRewindFeature, "buffer", std::to_string(a.rewind_buffer),
                                    &error));
        // Rewind snaps its interval to 1, 4, 8, 12 or 15 frames: the row's
        // 30 keeps the longest.
        if (a.rewind_interval != b.rewind_interval)
            step(set_feature_option(m, kRewindPackage, kRewindFeature, "interval",
                                    std::to_string(a.rewind_interval >= 15 ? 15 : a.rewind_interval), &error));
    }
    if (!kept) std::fprintf(stderr, "kestrelix: launcher setting not kept: %s\n", error.c_str());
    // Runs even after a failed step so that the steps that worked are saved; with no row changed
    // nothing is written.
    if (changed && !m.write_mod_state(&error))
        std::fprintf(stderr, "kestrelix: launcher settings not saved: %s\n", error.c_str());
}

// Must follow launcher_settings_from_player: it replaces some of that record with the values of
// this run, and its card paths fill just the slots the file left empty.
void launcher_settings_from_run(const LauncherRunChoices& run, LauncherSettings* s) {
    s->frame_interpolation = run.frame_interpolation ? 1 : 0;
    s->presentation_target = run.frame_interpolation_fps;
    controller_to_launcher(run.controller_type, s);
    s->pad_type[0] = run.pad_mode;
    // The raw range 0 to 32767 becomes a percentage, rounded: 8000 is 24.4 and shows as 24.
    s->stick_deadzone[0] = static_cast<int32_t>(std::lround(run.port1_deadzone * 100.0 / 32767.0));
    s->multitap_option_b = run.multitap_analog ? 1 : 0;
    // Stays 0, the first entry, when the run's language is not in the list.
    s->language = 0;
    for (size_t i = 0; i < run.languages.size(); ++i)
        if (run.languages[i] == run.language) s->language = static_cast<int32_t>(i);
    s->disc_number = run.current_disc;
    // The cards the game would use: the dashboard reads what they hold.
    if (s->card1_path[0] == '\0') copy_text(s->card1_path, sizeof s->card1_path, run.card_file[0]);
    if (s->card2_path[0] == '\0') copy_text(s->card2_path, sizeof s->card2_path, run.card_file[1]);
}

// Fills the launcher's record from the loaded file. Fields it has no value for, such as unset
// shortcut codes, keep what the caller put there, so the defaults must be in place before the
// call.
void launcher_settings_from_player(const UserSettings& u, const std::string& settings_path, LauncherSettings* s) {
    s->skip_launcher = u.has_skip_launcher && u.skip_launcher ? 1 : 0;
    s->renderer = u.renderer == 0 ? 0 : 1;  // Vulkan is not offered: OpenGL
    s->window_width = u.window_width;
    s->fullscreen_mode = u.fullscreen >= 0 && u.fullscreen <= 2 ? u.fullscreen : 0;
    s->vsync_mode = vsync_to_launcher(u.vsync);
    // A ratio outside the table, such as 16:10, shows as 0. The file keeps its own value unless
    // the player changes the row, because unchanged rows are not written back.
    s->aspect_ratio = 0;
    for (int i = 0; i < 3; i++)
        if (u.aspect_w == kAspects[i].w && u.aspect_h == kAspects[i].h) s->aspect_ratio = i;
    s->adaptive_aspect = u.adaptive_view ? 1 : 0;
    s->render_thread = u.render_thread ? 1 : 0;
    s->present_thread = u.present_thread ? 1 : 0;
    // Smooth motion without the render thread does not run: not shown on.
    s->smooth_motion = u.frame_generation && s->render_thread != 0 ? 1 : 0;
    s->multitap = u.multitap ? 1 : 0;
    // Fast-forward: the speed in tenths, and the shortcut's hold or toggle.
    s->fast_forward_x10 = static_cast<int32_t>(std::lround(u.fast_forward_speed * 10.0));
    s->fast_forward_mode = u.fast_forward_mode != 0 ? 1 : 0;
    // The four host shortcuts' controller codes (rewind, save-state menu,
    // fast-forward, fast-forward toggle); unset ones keep the host's defaults.
    const bool has_pad[4] = {u.has_rewind_pad, u.has_save_state_menu_pad, u.has_fast_forward_pad,
                             u.has_fast_forward_toggle_pad};
    // Same order as has_pad above and as the slots of hotkey_pads; launcher_settings_to_player
    // uses this order too.
    const int32_t pad[4] = {u.rewind_pad, u.save_state_menu_pad, u.fast_forward_pad, u.fast_forward_toggle_pad};
    for (int i = 0; i < 4; ++i)
        if (has_pad[i]) s->hotkey_pads[i] = pad[i];
    copy_text(s->player_name, sizeof s->player_name, u.player_name);
    copy_text(s->bios_path, sizeof s->bios_path, resolved(settings_path, u.bios_path));
    copy_text(s->card1_path, sizeof s->card1_path, resolved(settings_path, u.memcard_card1));
    copy_text(s->card2_path, sizeof s->card2_path, resolved(settings_path, u.memcard_card2));
    s->card1_enabled = u.memcard_enable1 ? 1 : -1;
    s->card2_enabled = u.memcard_enable2 ? 1 : -1;
    // Sound: on, at the sound chip's rate, at the program's master volume.
    s->audio_enabled = 1;
    s->sample_rate = 44100;
    // The live volume, not the file's, so the later comparison tells whether the player moved it
    // in the launcher.
    s->volume = osd_volume();
}

// Applies volume and multitap analog to the running program first, then edits the settings record.
// Most fields are touched just when a differs from b, and each value is stored together with its
// has_ flag.
bool launcher_settings_to_player(const std::string& path, const LauncherSettings& b, const LauncherSettings& a,
                                 const LauncherRunChoices& run, bool played) {
    if (a.volume != b.volume) osd_set_volume(a.volume);
    // Multitap analog takes effect at once; a lock on a digital pad keeps it
    // off and keeps the game's own file as it is.
    const bool locked_digital = digital_lock(run.lock_mode, run.game_pad_mode);
    const bool multitap_analog = a.multitap_option_b != 0 && !locked_digital;
    // Compares the effective value, not the row: under a digital lock a row that came in on counts
    // as changed, and false goes to settings.toml.
    const bool multitap_analog_changed = multitap_analog != (b.multitap_option_b != 0);
    sio_set_multitap_analog(multitap_analog ? 1 : 0);
    if (multitap_analog_changed && !locked_digital && !host_game_config_path.empty())
        write_controller_settings(host_game_config_path, "multitap_analog", a.multitap_option_b != 0);
    // Port 1's pad mode: the launcher's, the game's under its lock, a mod's
    // above both.
    int32_t pad_mode = run.lock_mode ? run.game_pad_mode : a.pad_type[0] == 2 ? 2 : 1;
    // Other values mean no mod decides, and the mode worked out above stands.
    if (run.mod_controller_mode == 1 || run.mod_controller_mode == 2) pad_mode = run.mod_controller_mode;
    // Without a settings file there is nothing to store, which counts as success; the live changes
    // above are already made.
    if (path.empty()) return true;
    return update_user_settings(path, [&](UserSettings& u) {
        u.has_skip_launcher = true;
        u.skip_launcher = a.skip_launcher != 0;
        if (a.volume != b.volume) {
            u.has_volume = true;
            // Held to 0 to 100 for the file: 120 is stored as 100.
            u.volume = a.volume < 0 ? 0 : a.volume > 100 ? 100 : a.volume;
        }
        if (a.renderer != b.renderer) {
            u.has_renderer = true;
            u.renderer = a.renderer == 0 ? 0 : 1;
        }
        // The size the launcher shows is the game's window after PLAY, also
        // when the player left it at what the launcher opened with.
        if (a.window_width != b.window_width || (played && a.window_width > 0)) {
            u.has_window_width = true;
            u.window_width = a.window_width;
        }
        if (a.fullscreen_mode != b.fullscreen_mode) {
            u.has_fullscreen = true;
            u.fullscreen = a.fullscreen_mode;
        }
        if (a.vsync_mode != b.vsync_mode) {
            u.has_vsync = true;
            u.vsync = vsync_to_player(a.vsync_mode);
        }
        // The range check protects the index into kAspects.
        if (a.aspect_ratio != b.aspect_ratio && a.aspect_ratio >= 0 && a.aspect_ratio <= 2) {
            u.has_aspect_ratio = true;
            u.aspect_w = kAspects[a.aspect_ratio].w;
            u.aspect_h = kAspects[a.aspect_ratio].h;
        }
        if ((a.adaptive_aspect != 0) != (b.adaptive_aspect != 0)) {
            u.has_adaptive_view = true;
            u.adaptive_view = a.adaptive_aspect != 0;
        }
        if ((a.render_thread != 0) != (b.render_thread != 0)) {
            u.has_render_thread = true;
            u.render_thread = a.render_thread != 0;
        }
        if ((a.present_thread != 0) != (b.present_thread != 0)) {
            u.has_present_thread = true;
            u.present_thread = a.present_thread != 0;
        }
        if ((a.smooth_motion != 0) != (b.smooth_motion != 0)) {
            u.has_frame_generation = true;
            u.frame_generation = a.smooth_motion != 0;
        }
        // Frame interpolation goes back whatever it is: the launcher opened
        // at the run's value, not the file's (start-up ignores the file's).
        u.has_frame_interpolation = true;
        u.frame_interpolation = a.frame_interpolation != 0;
        u.has_frame_interpolation_fps = true;
        u.frame_interpolation_fps = a.presentation_target;
        if ((a.multitap != 0) != (b.multitap != 0)) {
            u.has_multitap = true;
            u.multitap = a.multitap != 0;
        }
        if (multitap_analog_changed) {
            u.has_multitap_analog = true;
            u.multitap_analog = multitap_analog;
        }
        // The device name is compared too, since switching from one gamepad to another leaves the
        // source at 2.
        if (a.player_source[0] != b.player_source[0] ||
            std::strncmp(a.player_device[0], b.player_device[0], sizeof a.player_device[0]) != 0) {
            u.has_port_device[0] = true;
            u.port_device[0] = controller_to_player(a, run.controller_type);
        }
        // Measured against the run's mode instead of b, because a lock or a mod may have decided
        // the mode without the row moving.
        if (pad_mode != run.pad_mode) {
            u.has_port_pad_mode[0] = true;
            u.port_pad_mode[0] = pad_mode;
        }
        // The stick dead zone of port 1 is also the general one.
        if (a.stick_deadzone[0] != b.stick_deadzone[0]) {
            // 24 percent gives 24 * 32767 / 100 = 7864. On the next start 7864 is 23.9994 percent,
            // which lround turns back into 24, so the row does not drift.
            const int32_t deadzone = clamp_to(a.stick_deadzone[0], 0, 100) * 32767 / 100;
            u.has_port_deadzone[0] = true;
            u.port_deadzone[0] = deadzone;
            u.has_deadzone = true;
            u.deadzone = deadzone;
        }
        const int32_t languages = static_cast<int32_t>(run.languages.size());
        // The index is checked against this run's list before use; an empty list therefore stores
        // nothing.
        if (a.language != b.language && a.language >= 0 && a.language < languages) {
            u.has_language = true;
            u.language = run.languages[static_cast<size_t>(a.language)];
        }
        // The disc is kept only after PLAY and only for a game of two or more discs; closing the
        // launcher drops the choice.
        if (played && run.disc_count >= 2 && a.disc_number >= 1 && a.disc_number != b.disc_number) {
            u.has_disc_selected = true;
            u.disc_selected = clamp_to(a.disc_number, 1, run.disc_count);
        }
        if (a.fast_forward_x10 != b.fast_forward_x10) {
            u.has_fast_forward_speed = true;
            // Back from tenths: 25 is stored as 2.5.
            u.fast_forward_speed = a.fast_forward_x10 / 10.0;
        }
        if ((a.fast_forward_mode == 1) != (b.fast_forward_mode == 1)) {
            u.has_fast_forward_mode = true;
            u.fast_forward_mode = a.fast_forward_mode == 1 ? 1 : 0;
        }
        bool* has_pad[4] = {&u.has_rewind_pad, &u.has_save_state_menu_pad, &u.has_fast_forward_pad,
                            &u.has_fast_forward_toggle_pad};
        int32_t* pad[4] = {&u.rewind_pad, &u.save_state_menu_pad, &u.fast_forward_pad, &u.fast_forward_toggle_pad};
        // An unset shortcut holds the host's default in both records, so it stays unset in the
        // file and goes on following that default.
        for (int i = 0; i < 4; ++i)
            if (a.hotkey_pads[i] != b.hotkey_pads[i]) {
                *has_pad[i] = true;
                *pad[i] = a.hotkey_pads[i];
            }
        if (std::strcmp(a.player_name, b.player_name) != 0) {
            u.has_player_name = true;
            u.player_name = a.player_name;
        }
        // Both records hold the resolved path, so a path the player did not touch stays in the
        // file in the form it had there.
        if (std::strcmp(a.bios_path, b.bios_path) != 0) {
            u.has_bios_path = true;
            u.bios_path = settings_path_value(path, a.bios_path);
        }
        // A card path filled in from the run is in both records, so merely showing it does not
        // write it to the file.
        if (std::strcmp(a.card1_path, b.card1_path) != 0) {
            u.has_memcard_card1 = true;
            u.memcard_card1 = settings_path_value(path, a.card1_path);
        }
        if (std::strcmp(a.card2_path, b.card2_path) != 0) {
            u.has_memcard_card2 = true;
            u.memcard_card2 = settings_path_value(path, a.card2_path);
        }
        // Enabled: 1 as handed in, any positive value once the launcher
        // has the record; off is -1 handed in, 0 afterwards.
        if ((a.card1_enabled > 0) != (b.card1_enabled > 0)) {
            u.has_memcard_enable1 = true;
            u.memcard_enable1 = a.card1_enabled > 0;
        }
        if ((a.card2_enabled > 0) != (b.card2_enabled > 0)) {
            u.has_memcard_enable2 = true;
            u.memcard_enable2 = a.card2_enabled > 0;
        }
    });
}

// Builds the launcher's record from the host's defaults, the file, the mod selections and the run,
// shows the window and hands the edits back. choices goes both ways: it seeds the record and
// receives what the player chose.
int run_window(const char* window_title, const char*, const char* current_disc, char* disc_buffer,
               size_t disc_buffer_size, LauncherRunChoices* choices) {
    const LauncherHostConfig& host = launcher_host_config();
    LauncherSettings settings{};
    // The host shortcuts start at the host's defaults.
    std::memcpy(settings.hotkey_keys, host.default_hotkey_keys, sizeof settings.hotkey_keys);
    std::memcpy(settings.hotkey_pads, host.default_hotkey_pads, sizeof settings.hotkey_pads);
    const std::string& path = host_settings_path;
    UserSettings saved;
    // Set before the load, so that without a file, or when loading throws, saved is still a
    // complete record.
    user_settings_defaults(saved);
    if (!path.empty()) {
        try {
            saved = load_user_settings(path);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kestrelix: settings.toml ignored by the launcher: %s\n", e.what());
        }
        // A file that could not be parsed is replaced as a whole by the defaults, so half-read
        // values do not reach the launcher.
        if (saved.parse_failed) user_settings_defaults(saved);
    }
    launcher_settings_from_player(saved, path, &settings);
    launcher_settings_from_features(&settings);
    launcher_settings_from_run(*choices, &settings);
    // Copied after all the fills above and before the window opens, so any difference found later
    // comes from the launcher and not from start-up.
    const LauncherSettings before = settings;
    // main() brought SDL up before the launcher and shuts it down itself.
    launcher_set_host_sdl(true);
    const int result = run_launcher_window(window_title, &settings, &host,
                                           path.empty() ? nullptr : path.c_str(), current_disc, disc_buffer,
                                           disc_buffer_size);
    launcher_hand_back(result, path, before, settings, choices);
    return result;
}

// Result 0 is PLAY and 1 closing without playing: both keep the edits. With any other result the
// choices and stored settings stay as they were.
void launcher_hand_back(int result, const std::string& settings_path, const LauncherSettings& before,
                        const LauncherSettings& after, LauncherRunChoices* choices) {
    if (result == 0)
        launcher_netplay_block.assign(after.netplay_handoff, after.netplay_handoff + sizeof after.netplay_handoff);
    if (result == 0 || result == 1) {
        choices->frame_interpolation = after.frame_interpolation != 0;
        choices->frame_interpolation_fps = after.presentation_target;
        const char* const card_before[2] = {before.card1_path, before.card2_path};
        const char* const card_after[2] = {after.card1_path, after.card2_path};
        for (int i = 0; i < 2; ++i) {
            // The flag is set either way, and the path is replaced just when the player changed
            // it. A card that was only shown thus does not count as chosen.
            choices->card_path_chosen[i] = std::strcmp(card_after[i], card_before[i]) != 0;
            if (choices->card_path_chosen[i]) choices->card_path[i] = resolved(settings_path, card_after[i]);
        }
        choices->bios_path_chosen = std::strcmp(after.bios_path, before.bios_path) != 0;
        if (choices->bios_path_chosen) choices->bios_path = resolved(settings_path, after.bios_path);
        launcher_settings_to_player(settings_path, before, after, *choices, result == 0);
        // These rows are saved with the mod selections, apart from settings.toml, and so need
        // their own call.
        launcher_settings_to_features(before, after);
    }
}

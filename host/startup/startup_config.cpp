/*
 * Builds the run's options in layers, where a later layer overrides an earlier one: the title's
 * game.toml, then the player's settings.toml, then environment variables, with command line values
 * held in StartupOptions and tested where they outrank the settings. The order of calls matters:
 * apply_game_configuration fills the run from the title, apply_player_settings lays settings and
 * environment over it and picks the writable-state folder, and arm_game_options needs both the
 * configuration path and that folder. After PLAY, apply_launcher_choices reads settings.toml again
 * and repeats the shared steps, so a choice the launcher also makes belongs in those steps. The
 * two configuration passes return -1 to go on or an exit status for main.
 */
#include "cdrom/boot/disc_probe.h"
#include "config/shared/file_kind.h"
#include "host/startup/startup_config.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "config/options/game_options_decl.h"
#include "config/options/game_options_store.h"
#include "config/launch/regional.h"
#include "core/exc/fault_report.h"
#include "gte/widescreen/ws_config.h"
#include "host/startup/command_line.h"
#include "host/display/osd.h"
#include "host/glue/host_glue.h"
#include "host/session/host_state.h"
#include "host/neighbours.h"
#include "host/session/paths.h"
#include "host/session/shutdown.h"
#include "input/sio.h"
#include "modhost/policy/session_policy.h"

namespace fs = std::filesystem;

namespace {

// PSX_IDLE_SKIP-style switches: on exactly when the value begins with "1".
bool env_begins_with_1(const char* name, bool& value) {
    // The return value tells whether the variable exists, not whether it is on. When it is unset,
    // value is left untouched and callers keep what game.toml gave; when it is set but empty, its
    // first character is the terminator, so the switch is off.
    const char* v = std::getenv(name);
    if (v == nullptr) return false;
    value = v[0] == '1';
    return true;
}

bool regular_file(const fs::path& p) {
    // The error_code overload answers false for a path that cannot be examined instead of throwing
    // out of start-up.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

void apply_controller_values(RunOptions& run) {
    const GameRuntimeOptions& rt = run.game.runtime;
    if (rt.experimental_jogcon_force_feedback)
        std::printf("kestrelix: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the "
                    "player setting overrides)\n");
    // The defaults are cleared along with the codes because normalise_hotkey falls back to them:
    // otherwise an unusable code in settings.toml would bring the shortcut back. The direct
    // shortcut below is set after this, so it survives even when the title turns the select
    // shortcuts off.
    if (!rt.select_shortcuts)
        for (int k = 0; k < 4; k++) run.hotkeys[k] = run.hotkey_defaults[k] = 0;
    if (!rt.direct_shortcut.empty()) {
        set_direct_shortcut(rt.direct_shortcut.c_str(), rt.direct_shortcut_button.c_str());
        const DirectShortcutState& s = direct_shortcut_state();
        // The kind is used as an index into both hotkey arrays, so a negative one must be stopped
        // here. Code and default are set together, which lets an unusable player code fall back to
        // the title's own shortcut.
        if (s.kind >= 0) run.hotkeys[s.kind] = run.hotkey_defaults[s.kind] = s.codes[s.kind];
    }
    if (rt.has_pad_modes) run.pad_mode = rt.p1_mode;
    if (rt.has_p1_device) run.controller_type = rt.p1_device;
    if (rt.has_deadzone) {
        run.deadzone = run.port1_deadzone = static_cast<int32_t>(rt.deadzone);
    } else {
        run.deadzone = -1;
        run.port1_deadzone = 3277;
    }
    // Taken before the player's settings are applied, so it holds the title's pad mode.
    // apply_play_choices puts it back over the player's choice when the lock is on, and
    // digital_lock judges by it.
    run.game_pad_mode = run.pad_mode;
    run.jogcon_ffb = rt.experimental_jogcon_force_feedback;
    run.lock_mode = rt.lock_mode;
    run.lock_device = rt.lock_device;
    run.multitap = rt.has_multitap ? rt.multitap : true;
    run.multitap_analog = rt.has_multitap_analog ? rt.multitap_analog : true;
}


void apply_game(RunOptions& run) {
    GameConfig& g = run.game;
    // A reference into run.game, not a copy: the environment overrides written through it below
    // stay in the run's configuration for later readers, such as the launcher and the overlay
    // set-up.
    GameRuntimeOptions& rt = g.runtime;
    required_disc_sha256() = g.required_disc_sha256;
    required_disc_fps() = g.required_disc_fps;
    // What netplay asks of the mounted disc: [netplay]'s requirements, and a
    // TOC fingerprint per disc when the list pairs with [game] discs.
    DiscMountOptions& mount = disc_mount_default_options();
    // The record is process-wide, so it is reset before being filled; a field not assigned below
    // then holds its default rather than an earlier value.
    mount = DiscMountOptions{};
    mount.require_full_cue = g.netplay_require_cue;
    mount.required_track_count = g.netplay_required_tracks;
    mount.check_leadout = g.has_required_leadout_lba;
    mount.required_leadout = static_cast<uint32_t>(g.required_leadout_lba);
    mount.required_toc_fingerprint = g.netplay_required_disc_fp;
    disc_mount_option_overrides().clear();
    // Fingerprints belong to discs by position, so lists of different length cannot be paired and
    // no per-disc entry is made. The key is the upper-cased file name without its folder:
    // "/games/Disc1.cue" is entered as "DISC1.CUE".
    if (!g.netplay_required_disc_fps.empty() && g.netplay_required_disc_fps.size() == g.discs.size())
        for (size_t i = 0; i < g.discs.size(); ++i) {
            std::string name = fs::path(g.discs[i]).filename().string();
            // toupper is undefined for negative values other than EOF, which a plain char can hold
            // for non-ASCII bytes, hence the cast to unsigned char first.
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            disc_mount_option_overrides().emplace_back(name, g.netplay_required_disc_fps[i]);
        }
    if (!g.discs.empty()) run.disc_path = g.discs.front();
    run.discs = g.discs;
    // Code the translation missed is to be listed there.
    fail_fast_name_seeds_file(g.seeds_path);
    if (rt.has_memcard_dir) run.game_memcard_dir = rt.memcard_dir.string();
    if (rt.has_window_title) run.window_title = rt.window_title;
    if (rt.has_debug_port) run.debug_port = rt.debug_port;
    run.language = rt.language;
    if (rt.has_turbo_loads || rt.has_offer_turbo_loads)
        std::printf("kestrelix: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off "
                    "unless the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from "
                    "game.toml.\n",
                    rt.has_turbo_loads ? "turbo_loads" : "",
                    rt.has_turbo_loads && rt.has_offer_turbo_loads ? " / " : "",
                    rt.has_offer_turbo_loads ? "offer_turbo_loads" : "");
    if (rt.turbo_audio_sink) std::printf("kestrelix: turbo_audio_sink enabled (opt-in)\n");

    // Shared by the switches below. It holds a switch's value only right after a call that
    // returned true, so it must be read under that condition.
    bool env_value = false;
    const bool idle_env = env_begins_with_1("PSX_IDLE_SKIP", env_value);
    if (idle_env) rt.idle_skip = env_value;
    const bool ext_env = env_begins_with_1("PSX_IDLE_SKIP_EXT", env_value);
    if (ext_env) rt.idle_skip_store_counters = env_value;
    std::printf("kestrelix: idle_skip %s%s\n", rt.idle_skip ? "enabled" : "disabled",
                idle_env ? " (environment override)" : "");
    if (rt.idle_skip && rt.idle_skip_store_counters) {
        const size_t sites = rt.idle_skip_store_counter_sites.size();
        std::printf("kestrelix: idle_skip store-counter loops on%s, %zu audited site(s)%s\n",
                    ext_env ? " (environment override)" : "", sites,
                    sites == 0 ? " -- none listed, so nothing is skipped" : "");
    }

    if (env_begins_with_1("PSX_GCS_BATCH", env_value)) rt.guest_cycle_scale_batch = env_value;
    const char* scale = std::getenv("PSX_GUEST_CYCLE_SCALE");
    if (scale != nullptr) {
        char* end = nullptr;
        const long v = std::strtol(scale, &end, 10);
        // end equals scale when no digits were found, so text without a number keeps the title's
        // divisor, as do zero and negative numbers. Trailing text is tolerated: "3x" gives 3.
        if (end != scale && v > 0) rt.guest_cycle_scale = static_cast<uint32_t>(v);
    }
    sched_set_scale_read_callback(guest_ram_read_le);
    for (const CycleScaleGate& gate : rt.cycle_scale_gates)
        sched_add_scale_condition(gate.addr, gate.size, gate.mask, gate.value);
    sched_set_batch_profile(rt.guest_cycle_scale_batch);
    sched_set_cycle_divisor(rt.guest_cycle_scale);
    if (rt.guest_cycle_scale != 1)
        std::fprintf(stderr,
                     "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                     "VBlank/timers/CD/SPU/DMA unchanged)\n",
                     rt.guest_cycle_scale, rt.cycle_scale_gates.empty() ? "" : ", RAM gate",
                     rt.guest_cycle_scale_gated ? ", mod gate" : "", rt.guest_cycle_scale);

    // The title's own pacing and video values; the player's settings and the
    // environment may still change them.
    run.low_latency_input = rt.low_latency_input;
    run.vsync = rt.vsync;
    run.frame_interpolation = rt.frame_interpolation;
    run.frame_interpolation_fps = rt.frame_interpolation_fps;

    apply_controller_values(run);
    apply_overlay_region(run);
    std::printf("kestrelix: loaded game config %s (%s, %s)\n", g.config_path.c_str(), g.name.c_str(), g.id.c_str());
}

}  // namespace

// Derives two physical addresses from the game's text: the floor, where it ends, and the low
// bound, where it starts. For a load address of 0x80020000 and a size of 0x30000 the end is
// 0x80050000, masked to 0x50000; the floor becomes 0x50000 and the low bound 0x20000. A title
// loaded at 0x80010000 keeps a low bound of 0, because its physical base 0x10000 is just below the
// 0x10001 test.
void apply_overlay_region(RunOptions& run) {
    const uint32_t base = run.game.load_address;
    // The mask strips the MIPS segment bits, so the same RAM reached through KSEG0 or KSEG1 gives
    // one physical address. Without a text end above 0x10000 the floor stays 0 unless an override
    // below supplies one.
    const uint32_t end = (base + run.game.text_size) & 0x1FFFFFFFu;
    uint32_t floor = 0, lo = 0;
    if (end > 0x10000u) floor = end;
    const uint32_t base_phys = base & 0x1FFFFFFFu;
    // Compared with the floor computed from the text, before the overrides below. Moving this
    // after them would let an override change the low bound too.
    if (base_phys >= 0x10001u && base_phys <= floor) lo = base_phys;
    const GameRuntimeOptions& rt = run.game.runtime;
    if (rt.has_overlay_region_floor && rt.overlay_region_floor >= 0x10000u) floor = rt.overlay_region_floor;
    const char* env = std::getenv("PSX_OVERLAY_REGION_FLOOR");
    if (env != nullptr && *env != 0) {
        // Base 0 accepts hexadecimal with 0x, octal with a leading 0, or decimal. A segment
        // address works as well: 0x80090000 becomes 0x90000. Text that is not a number parses as
        // 0, fails the bound below and leaves the floor as it was. This is read after game.toml's
        // value, so it wins over it.
        const uint32_t v = static_cast<uint32_t>(std::strtoul(env, nullptr, 0)) & 0x1FFFFFFFu;
        if (v > 0xFFFFu) floor = v;
    }
    run.overlay_region_floor = floor;
    run.text_image_lo = lo;
    std::printf("kestrelix: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n", floor, lo);
}

// Chooses one configuration: the file named on the command line, else the one beside a backend the
// disc was routed to, else a game.toml that the search finds. Running without a configuration is
// allowed; it ends start-up with status 1 just when the named file does not load or the routed
// backend has none.
int apply_game_configuration(StartupOptions& o, RunOptions& run, const char* argv0) {
    const RegionalCatalogState& regional = regional_state();
    if (o.disc_path == nullptr && !regional.remembered_disc.empty()) {
        // kept_paths is a list, so adding later paths does not move this string and the pointer
        // taken from it stays valid. From here on the remembered disc counts as one named on the
        // command line: the settings' disc path no longer applies, and decide_launcher sees a game
        // already chosen.
        o.kept_paths.push_back(regional.remembered_disc);
        o.disc_path = o.kept_paths.back().c_str();
    }

    std::string path;
    if (o.game_config_path != nullptr) {
        path = o.game_config_path;
        if (!fs::path(path).is_absolute()) {
            const std::string found = find_config_file(path.c_str(), argv0);
            // A relative name that the search does not find is kept as typed, so the load below is
            // still attempted and its error message shows what the player wrote.
            if (!found.empty()) path = found;
        }
    } else if (!regional.profiles.empty() && !regional.remembered_disc.empty()) {
        // The disc was routed to this backend: its game.toml sits beside it.
        const fs::path backend_toml = fs::path(executable_dir(argv0)) / "game.toml";
        if (!regular_file(backend_toml)) {
            std::fprintf(stderr, "Missing regional backend game.toml\n");
            return 1;
        }
        path = backend_toml.string();
    } else {
        path = find_config_file("game.toml", argv0);
    }

    if (!path.empty()) {
        // Set before loading, so it stands even when the load fails; arm_game_options later looks
        // for game_options.toml in this file's folder.
        host_game_config_path = path;
        try {
            run.game = load_game_config(path);
            run.game_loaded = true;
        } catch (const std::exception& e) {
            // The file the player named must load: running without it would
            // play something else than was asked for.
            if (o.game_config_path != nullptr) {
                std::fprintf(stderr, "kestrelix: failed to load --game %s: %s\n", path.c_str(), e.what());
                return 1;
            }
            // A configuration found by search may fail: the run goes on with game_loaded false, so
            // none of the title's values are applied and main starts no overlay worker.
            std::fprintf(stderr, "kestrelix: game config %s not loaded: %s\n", path.c_str(), e.what());
            std::fflush(stderr);
        }
        if (run.game_loaded) {
            apply_game(run);
            // The widescreen sites and switches stay idle until a mode is configured.
            ws_apply_game_config(run.game);
        }
    }
    if (run.game_loaded && !run.game.name.empty()) host_window_title = run.game.name;
    std::fflush(stdout);
    return -1;
}

// Returns the code when it lies in an accepted range, else the fallback. Zero is kept rather than
// replaced, which lets a player clear a shortcut that the title has set by default. For example 26
// and 1001 are kept, while 50 and 1000 give the fallback.
int32_t normalise_hotkey(int32_t code, int32_t fallback) {
    if (code == 0) return 0;
    if ((code >= 1 && code <= 26) || (code >= 100 && code <= 111) || code > 1000) return code;
    return fallback;
}

double normalise_fast_forward_speed(double speed) {
    // Tested before the clamps because NaN compares false with both bounds and would pass through
    // them. The rest is held to 1.0 to 5.0 and rounded to tenths: 2.34 becomes 23.4, then 23, then
    // 2.3, while 9 becomes 5.0.
    if (!std::isfinite(speed)) return 4.0;
    if (speed < 1.0) speed = 1.0;
    if (speed > 5.0) speed = 5.0;
    return std::round(speed * 10.0) / 10.0;
}

std::string resolve_memcard_dir(const char* argv0, const std::string& dir) {
    fs::path p(dir);
    // Relative folders are taken from the program's folder, not the one it was started from. The
    // normalisation works on the text alone, so the folder need not exist yet.
    if (p.is_relative()) p = fs::path(executable_dir(argv0)) / p;
    return p.lexically_normal().string();
}

namespace {

void report_broken_settings(const std::string& path, const std::string& read_error) {
    // A file that could not be read (a folder, a FIFO, no permission) was
    // never found broken: it is left where it is, and the player told why.
    if (!read_error.empty()) {
        std::error_code ec;
        // rfind with position 0 is a starts-with test. A reason beginning "is not " already reads
        // on from "settings.toml", so it is used as it is; other reasons are wrapped in "cannot be
        // read (...)".
        const std::string why = fs::is_directory(path, ec)          ? "is a folder, not a file"
                                : read_error.rfind("is not ", 0) == 0 ? read_error
                                                                      : "cannot be read (" + read_error + ")";
        const std::string msg = "settings.toml " + why + ", so no settings were read this run.\n\nIt was left as it "
                                "is at:\n" + path + "\n\nMake it a file this program can read, or move it away and "
                                "set your options again from the launcher (a fresh settings.toml will be written).";
        host_warning_dialog("Settings file ignored", msg.c_str());
        return;
    }
    // Each broken file is kept: the first as settings.toml.bad, later ones
    // as .bad.1, .bad.2, ... (a link fails rather than replace a name).
    std::string bad;
    bool renamed = false;
    for (int n = 0; n <= 1000; ++n) {
        bad = n == 0 ? path + ".bad" : path + ".bad." + std::to_string(n);
        // Link followed by unlink serves as a rename that cannot overwrite. EEXIST moves on to the
        // next number; another error, such as a file system without hard links, ends the search
        // with the file in place. If the link succeeds but the unlink fails, renamed stays false
        // and the player is told the file is still at its old path.
        if (::link(path.c_str(), bad.c_str()) == 0) {
            renamed = ::unlink(path.c_str()) == 0;
            break;
        }
        if (errno != EEXIST) break;
    }
    std::string msg = "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run "
                      "(renderer, BIOS/disc paths, everything).\n\n";
    msg += renamed ? "The broken file was preserved as:\n" + bad : "The broken file was left at:\n" + path;
    msg += "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
           "settings.toml will be written).";
    host_warning_dialog("Settings file ignored", msg.c_str());
}

// The choices the launcher also makes: applied at start-up and again from
// what the launcher wrote when the player presses PLAY, in three steps so
// the start-up messages keep their order.
void apply_renderer_choice(const UserSettings& s, RunOptions& run) {
    if (s.has_renderer) {
        run.renderer = s.renderer;
        // Vulkan is mapped to OpenGL here, where both start-up and the pass after PLAY go through,
        // so a value of 2 from settings.toml does not reach the run.
        if (run.renderer == 2) {
            std::printf("kestrelix: settings requested Vulkan, but this game does not offer Vulkan in the "
                        "launcher; using OpenGL.\n");
            run.renderer = 1;
        }
    }
    if (s.has_window_width) {
        run.window_width = s.window_width;
        run.window_width_chosen = true;
    }
}

// The has_ flags mark keys present in settings.toml: an absent key leaves the title's value or
// default standing. The controller lock is applied after the port values so that it overrides the
// player's pad mode, and the final multitap state is then handed to the serial port, on start-up
// and again after PLAY.
void apply_play_choices(const UserSettings& s, RunOptions& run) {
    if (s.has_memcard_enable1) run.card1_enabled = s.memcard_enable1;
    if (s.has_memcard_enable2) run.card2_enabled = s.memcard_enable2;
    if (s.has_multitap) run.multitap = s.multitap;
    if (s.has_fast_boot) run.boot_skip = s.fast_boot;
    if (s.has_bios_hle) run.hle_kernel_calls = s.bios_hle;
    if (s.has_fullscreen) run.fullscreen = s.fullscreen;
    if (s.has_aspect_ratio) {
        run.aspect_w = s.aspect_w;
        run.aspect_h = s.aspect_h;
    }
    // Both arrays follow the index order of run.hotkeys: rewind, save-state menu, fast forward,
    // fast-forward toggle. The two must stay in step, or a key's value would land on another
    // shortcut.
    const bool has_hotkey[4] = {s.has_rewind_pad, s.has_save_state_menu_pad, s.has_fast_forward_pad,
                                s.has_fast_forward_toggle_pad};
    const int32_t hotkey[4] = {s.rewind_pad, s.save_state_menu_pad, s.fast_forward_pad, s.fast_forward_toggle_pad};
    for (int k = 0; k < 4; k++)
        if (has_hotkey[k]) run.hotkeys[k] = normalise_hotkey(hotkey[k], run.hotkey_defaults[k]);
    if (s.has_fast_forward_speed) run.fast_forward_speed = normalise_fast_forward_speed(s.fast_forward_speed);
    if (s.has_fast_forward_mode) run.fast_forward_mode = s.fast_forward_mode;
    if (s.has_multitap_analog) run.multitap_analog = s.multitap_analog;
    if (s.has_language) run.language = s.language;
    if (s.has_port_device[0]) run.controller_type = s.port_device[0];
    if (s.has_port_pad_mode[0]) run.pad_mode = s.port_pad_mode[0];
    if (s.has_port_deadzone[0]) run.port1_deadzone = s.port_deadzone[0];
    if (s.has_deadzone) run.deadzone = s.deadzone;
    if (s.has_vsync) run.vsync = s.vsync;
    // The player's choice of render and present threads over the title's.
    if (s.has_render_thread) run.game.runtime.render_thread = s.render_thread;
    if (s.has_present_thread) run.game.runtime.present_thread = s.present_thread;
    if (s.has_frame_generation) run.game.runtime.frame_generation = s.frame_generation;
    // settings.toml's frame interpolation is not taken: the title's own
    // (game.toml [video]) stands, and after PLAY the launcher's choice.
    // The game's controller lock keeps its pad mode; a digital lock keeps
    // multitap analog off for the whole run.
    if (run.lock_mode) run.pad_mode = run.game_pad_mode;
    // Tests the title's pad mode, not the player's. The locked-off flag is set but not cleared
    // here, so the pass after PLAY cannot lift it.
    if (digital_lock(run.lock_mode, run.game_pad_mode)) {
        run.multitap_analog = false;
        run.multitap_analog_locked_off = true;
    }
    sio_set_multitap_analog(run.multitap_analog ? 1 : 0);
}

// The aspects the launcher offers stand (the widescreen engine widens the
// 3D picture at the game's entry); any other goes back to 4:3.
void clamp_display_aspect(RunOptions& run) {
    // Ratios are compared by cross-multiplying, so multiples match exactly without division:
    // 1920:1080 gives 17280 on both sides of the 16:9 test. The 64-bit type keeps large sizes from
    // overflowing in the products.
    const int64_t w = run.aspect_w, h = run.aspect_h;
    if (w * 3 == h * 4 || w * 9 == h * 16 || w * 9 == h * 21) return;
    std::printf("kestrelix: display aspect %d:%d is not offered; using 4:3\n", run.aspect_w, run.aspect_h);
    run.aspect_w = 4;
    run.aspect_h = 3;
}

void apply_run_choices(const UserSettings& s, RunOptions& run) {
    apply_renderer_choice(s, run);
    apply_play_choices(s, run);
    clamp_display_aspect(run);
}

// The master volume the player left (volume keys, launcher) is the next
// start's: written back to settings.toml when the run ends with another
// value than it started with. Written once at the end rather than at each
// step, so that a held volume key never waits on the disk.
int volume_at_start = 100;

void apply_settings(const UserSettings& s, StartupOptions& o, RunOptions& run, const char* argv0) {
    const std::string exe_dir = executable_dir(argv0);
    if (s.has_volume) osd_set_volume(s.volume);
    // Read back after the settings' volume is set, so the baseline is the volume in force at
    // start. Taken earlier, the saved value itself would look like a change when the run ends.
    volume_at_start = osd_volume();
    static bool kept = false;
    // The static flag keeps the exit handler from being registered twice; if registration fails it
    // stays false and a later call tries again.
    if (!kept && std::atexit(keep_master_volume) == 0) kept = true;
    if (s.has_skip_launcher) run.skip_launcher = s.skip_launcher;
    apply_renderer_choice(s, run);
    if (s.has_fov_scale) {
        // Written as the accepted range with the rejection in the else branch, so a NaN, which
        // fails both comparisons, is refused too. The environment variable below is read
        // afterwards and wins when it parses; when it does not, the settings' value stands.
        if (s.fov_scale > 0.0 && s.fov_scale <= 8.0) {
            run.fov_scale = s.fov_scale;
            run.has_fov_scale = true;
        } else {
            std::fprintf(stderr, "kestrelix: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n",
                         s.fov_scale);
        }
    }
    if (const char* env = std::getenv("PSX_GTE_FOV_SCALE")) {
        double v = 0;
        if (parse_strict_double(env, &v)) {
            run.fov_scale = v;
            run.has_fov_scale = true;
        } else {
            std::fprintf(stderr, "kestrelix: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", env);
        }
    }
    if (s.has_turbo_loads && s.turbo_loads)
        std::printf("kestrelix: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the "
                    "\"Fast Loading (host pacing)\" mod instead. The stale key is dropped on the next settings "
                    "save.\n");
    // A BIOS from the command line keeps precedence. Setting bios_given makes later code treat
    // this image as a chosen one, including the launcher decision, whereas the disc path below
    // goes into run and leaves o.disc_path null.
    if (s.has_bios_path && !o.bios_given && !s.bios_path.empty()) {
        o.bios_path = host_path_beside_executable(argv0, s.bios_path);
        o.bios_given = true;
    }
    if (s.has_disc_path && o.disc_path == nullptr && !s.disc_path.empty())
        run.disc_path = host_resolve_relative_disc_path(s.disc_path, exe_dir);
    // Follows the disc path because the selection by number is passed the path chosen so far. Disc
    // numbers start at 1, list positions at 0: without a stored number, a path found at position 2
    // makes current_disc 3, and a path not in the list leaves it unchanged.
    if (s.has_disc_selected) {
        run.current_disc = s.disc_selected;
        run.disc_path = select_disc_by_number(run.discs, s.disc_selected, run.disc_path);
    } else {
        const int index = find_disc_by_stem(run.discs, run.disc_path);
        if (index >= 0) run.current_disc = index + 1;
    }
    if (s.has_memcard_dir && !s.memcard_dir.empty())
        run.settings_memcard_dir = host_path_beside_executable(argv0, s.memcard_dir);
    if (s.has_memcard_card1) run.card1_path = host_path_beside_executable(argv0, s.memcard_card1);
    if (s.has_memcard_card2) run.card2_path = host_path_beside_executable(argv0, s.memcard_card2);
    if (s.has_jogcon_force_feedback) run.jogcon_ffb = s.jogcon_force_feedback;
    if (s.has_low_latency_input) run.low_latency_input = s.low_latency_input;
    apply_play_choices(s, run);

    // Values that mods own on this system.
    if (s.has_auto_skip_fmv)
        std::printf("kestrelix: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
    if (s.has_turbo_loads)
        std::printf("kestrelix: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
    // The launcher writes these keys back on every close: only a value that
    // differs from the run's own is ignored here, and said so.
    if ((s.has_frame_interpolation && s.frame_interpolation != run.frame_interpolation) ||
        (s.has_frame_interpolation_fps && s.frame_interpolation_fps != run.frame_interpolation_fps))
        std::printf("kestrelix: Frame interpolation is mod-owned for this title; ignoring the legacy Settings "
                    "value\n");
    clamp_display_aspect(run);
}

// Runs after the settings, at start-up and again after PLAY, so the environment overrides what
// settings.toml says. The numeric switches go through strtol, where text without a number counts
// as 0.
void apply_environment(RunOptions& run) {
    if (const char* v = std::getenv("PSX_LOW_LATENCY_INPUT")) run.low_latency_input = std::strtol(v, nullptr, 10) != 0;
    if (const char* v = std::getenv("PSX_VSYNC")) run.vsync = static_cast<int32_t>(std::strtol(v, nullptr, 10));
    // This one can turn interpolation on but not off. PSX_FRAME_INTERPOLATION is read next and
    // decides either way, so with 1 here and 0 there it ends off.
    if (const char* v = std::getenv("PSX_SMOOTH_60FPS"))
        if (std::strtol(v, nullptr, 10) != 0) run.frame_interpolation = true;
    if (const char* v = std::getenv("PSX_FRAME_INTERPOLATION"))
        run.frame_interpolation = std::strtol(v, nullptr, 10) != 0;
    if (const char* v = std::getenv("PSX_FRAME_INTERPOLATION_FPS")) {
        const long fps = std::strtol(v, nullptr, 10);
        // Rates from 1 to 89 and negative ones are ignored and the previous rate stays: 60 changes
        // nothing, 120 is taken, and 0 is accepted as a value of its own.
        if (fps == 0 || fps >= 90) run.frame_interpolation_fps = static_cast<int32_t>(fps);
    }
}

}  // namespace

void keep_master_volume() {
    const int volume = osd_volume();
    if (volume == volume_at_start || host_settings_path.empty()) return;
    update_user_settings(host_settings_path, [&](UserSettings& u) {
        u.has_volume = true;
        u.volume = volume;
    });
    // Moves the baseline to the saved value, so a second call without a further change does not
    // write the file again.
    volume_at_start = volume;
}

bool digital_lock(bool lock_mode, int32_t game_pad_mode) { return lock_mode && game_pad_mode == 2; }

// A snapshot of the run that seeds the launcher's window. It is taken once settings and
// environment are in, so the launcher opens with the values the game would otherwise start with.
LauncherRunChoices launcher_run_choices(const RunOptions& run) {
    LauncherRunChoices c;
    c.frame_interpolation = run.frame_interpolation;
    c.frame_interpolation_fps = run.frame_interpolation_fps;
    c.controller_type = run.controller_type;
    c.pad_mode = run.pad_mode;
    c.port1_deadzone = run.port1_deadzone;
    c.multitap_analog = run.multitap_analog;
    c.lock_mode = run.lock_mode;
    c.game_pad_mode = run.game_pad_mode;
    c.mod_controller_mode = mod_session_policy().controller_mode_override;
    for (const LanguageEntry& l : run.game.runtime.languages) c.languages.push_back(l.code);
    c.language = run.language;
    c.disc_count = static_cast<int32_t>(run.discs.size());
    c.current_disc = run.current_disc;
    // Card files resolve in order: the path set for that slot, else a default name in the state
    // folder, else empty. With a state folder of /saves, slot 2 without its own path becomes
    // /saves/card2.mcd.
    const std::string* chosen[2] = {&run.card1_path, &run.card2_path};
    for (int i = 0; i < 2; ++i)
        c.card_file[i] = !chosen[i]->empty() ? *chosen[i]
                         : run.state_dir.empty()
                             ? std::string()
                             : (fs::path(run.state_dir) / ("card" + std::to_string(i + 1) + ".mcd")).string();
    return c;
}

// Takes the launcher's decisions from two places: what it wrote to settings.toml, and the choices
// record for values that do not come back through the file. If the file cannot be read or parsed,
// the run keeps its start-up settings and the record is still applied.
void apply_launcher_choices(RunOptions& run, const LauncherRunChoices& choices) {
    UserSettings s;
    bool read = true;
    try {
        s = load_user_settings(host_settings_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrelix: settings.toml not read after the launcher: %s\n", e.what());
        read = false;
    }
    if (read && !s.parse_failed) {
        apply_run_choices(s, run);
        apply_environment(run);
        // The disc itself comes from the launcher's disc buffer; its number
        // counts for a game of several discs.
        const int32_t discs = static_cast<int32_t>(run.discs.size());
        // The stored number is held to the discs there are: with three discs, 0 becomes 1 and 5
        // becomes 3.
        if (s.has_disc_selected && discs >= 2)
            run.current_disc = s.disc_selected < 1 ? 1 : s.disc_selected > discs ? discs : s.disc_selected;
    }
    // Set after apply_environment, so the launcher's choice is final. The record was seeded from a
    // run that already had the environment applied, so an unchanged choice keeps that value.
    run.frame_interpolation = choices.frame_interpolation;
    run.frame_interpolation_fps = choices.frame_interpolation_fps;
    // A mod's controller mode for port 1 wins over the lock and the launcher.
    if (choices.mod_controller_mode == 1 || choices.mod_controller_mode == 2) run.pad_mode = choices.mod_controller_mode;
    // Only the card paths the player changed; the others stay as start-up
    // resolved them (a late --memcard-dir still sets both aside).
    if (choices.card_path_chosen[0]) run.card1_path = choices.card_path[0];
    if (choices.card_path_chosen[1]) run.card2_path = choices.card_path[1];
}

int apply_player_settings(StartupOptions& o, RunOptions& run, const char* argv0) {
    // Set even when no such file exists yet: the launcher hand-off and the volume saved at exit
    // write through this path.
    host_settings_path = (fs::path(executable_dir(argv0)) / "settings.toml").string();
    UserSettings s;
    try {
        s = load_user_settings(host_settings_path);
    } catch (const std::exception& e) {
        // A throw and a parse_failed flag are both answered by resetting to defaults, so values
        // from a half-read file do not reach the run.
        user_settings_defaults(s);
        std::fprintf(stderr, "kestrelix: settings.toml ignored: %s\n", e.what());
    }
    if (s.parse_failed) {
        report_broken_settings(host_settings_path, s.read_error);
        user_settings_defaults(s);
    }
    apply_settings(s, o, run, argv0);
    apply_environment(run);

    // Picks the writable-state folder: --memcard-dir, then the settings, then the title, then the
    // program's own folder. It has to follow apply_settings, which fills in the settings' folder.
    if (o.memcard_dir != nullptr) {
        const std::string dir = resolve_memcard_dir(argv0, o.memcard_dir);
        // Both card paths from the settings are dropped, so the cards follow the folder named on
        // the command line instead of staying where the settings put them.
        run.card1_path.clear();
        run.card2_path.clear();
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir)) {
            // When creation reported no error but the path is still not a folder, ec is empty; a
            // reason is put in so the message does not end in a success text.
            if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
            std::fprintf(stderr, "kestrelix: cannot create --memcard-dir %s: %s\n", dir.c_str(), ec.message().c_str());
            return 1;
        }
        run.state_dir = dir;
        std::printf("kestrelix: CLI writable-state directory = %s\n", dir.c_str());
    } else if (!run.settings_memcard_dir.empty()) {
        run.state_dir = run.settings_memcard_dir;
    } else if (!run.game_memcard_dir.empty()) {
        run.state_dir = run.game_memcard_dir;
    } else {
        run.state_dir = executable_dir(argv0);
    }
    std::fflush(stdout);
    return -1;
}

// Must run after the configuration and the player's settings, since it uses the configuration's
// folder and the state folder. A missing configuration path, an unreadable options file or an
// empty list leaves persistence unarmed, and start-up continues.
void arm_game_options(RunOptions& run) {
    if (host_game_config_path.empty()) return;
    const std::string file = (fs::path(host_game_config_path).parent_path() / "game_options.toml").string();
    std::vector<GameOptionSpec> specs;
    try {
        specs = load_game_options(file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrelix: game_options.toml ignored: %s\n", e.what());
        return;
    }
    if (specs.empty()) return;
    // Parallel arrays: entry i in each describes the same option, so one pass fills them together.
    // The name pointers refer to strings inside specs, which must not be changed before the call
    // that uses them.
    std::vector<uint32_t> addresses;
    std::vector<int> sizes;
    std::vector<const char*> names;
    std::vector<int32_t> minimums, maximums;
    for (const GameOptionSpec& option : specs) {
        addresses.push_back(option.addr);
        sizes.push_back(option.size);
        names.push_back(option.name.c_str());
        // An option without a range gets the full 32-bit span. Bounds are compared as 64-bit
        // numbers before narrowing, so a maximum of 3000000000 becomes 2147483647 instead of
        // wrapping to a negative number.
        const int64_t lo = option.has_range ? option.min : INT32_MIN;
        const int64_t hi = option.has_range ? option.max : INT32_MAX;
        minimums.push_back(static_cast<int32_t>(lo < INT32_MIN ? INT32_MIN : lo));
        maximums.push_back(static_cast<int32_t>(hi > INT32_MAX ? INT32_MAX : hi));
    }
    // The id goes into a file name: game_options_file_path keeps it to
    // [A-Za-z0-9._-].
    const std::string path = game_options_file_path(run.state_dir, run.game.id);
    const int armed = load_game_options_file(path.c_str(), addresses.data(), sizes.data(), names.data(),
                                             minimums.data(), maximums.data(), static_cast<int>(specs.size()));
    std::printf("kestrelix: game options persistence armed (%d field(s)) -> %s\n", armed, path.c_str());
    std::fflush(stdout);
}

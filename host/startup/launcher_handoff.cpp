#include "host/startup/launcher_handoff.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/controls/menu_bridge.h"
#include "host/display/front_end_window.h"
#include "host/frame/enhancements.h"
#include "host/startup/command_line.h"
#include "host/glue/host_glue.h"
#include "host/session/host_state.h"
#include "host/neighbours.h"
#include "host/session/paths.h"
#include "host/startup/startup_config.h"
#include "core/run/game_entry.h"
#include "host/session/shutdown.h"
#include "launcher/model/bios_choice.h"
#include "modhost/catalog/catalog_api.h"
#include "launcher/model/bios_files.h"
#include "launcher/model/build_host.h"
#include "launcher/model/disc_checks.h"
#include "launcher/model/setup_host.h"
#include "modules/bios_backend.h"
#include "mods/selection/selection.h"
#include "mods/startup/session.h"
#include "config/settings/settings.h"

void publish_launcher_checks(const RunOptions& run, const char* argv0) {
    // The BIOS checks: where BIOS modules are built (beside the program),
    // whether the player can be asked, the game's title and the player's
    // dialogs. Without a chosen BIOS this program plays on its built-in open
    // BIOS: the built-in-BIOS mode, whenever the open BIOS is part of the
    // program and the game configuration does not turn it off.
    BiosChoiceState& bios = bios_choice_state();
    bios.module_dir = executable_dir(argv0);
    bios.headless = headless;
    bios.builtin_mode = run.game.runtime.openbios && bios_backend_find_bundled() != nullptr;
    if (!run.game.name.empty()) bios.game_title = run.game.name;
    bios.package_dir = !run.game.project_root.empty() ? run.game.project_root : bios.module_dir;
    bios.info_dialog = host_info_dialog;
    bios.warning_dialog = host_warning_dialog;
    // The disc identification the launcher asks for: the game's own identity.
    launcher_disc_check_config() = disc_check_config_for(run.game);
}

int run_launcher_disc_check(StartupOptions& o, RunOptions& run, const char* argv0) {
    (void)argv0;
    const std::string disc = o.disc_path != nullptr ? host_resolve_disc_path(o.disc_path) : run.disc_path;
    DiscCheckConfig config = disc_check_config_for(run.game);
    config.game_entered = dispatch_game_entry_reached() != 0;
    DiscIdentity id{};
    const int ran = check_launcher_disc(disc.c_str(), config, &id);
    std::printf("launcher-disc-check expected=%s serial=%s verdict=%d iso=%d handoff=%d crc_required=%d config=%s\n",
                run.game.id.c_str(), id.serial, id.verdict, id.region_known, id.regional_switch,
                run.game.has_disc_crc ? 1 : 0, host_game_config_path.c_str());
    std::fflush(stdout);
    return ran != 0 && id.verdict == 1 && id.region_known != 0 && id.regional_switch == 0 ? 0 : 1;
}

namespace {

// The disc a player chose last: the settings' disc (written when PLAY
// started it), else the one disc.cfg beside the program remembers; empty
// when neither names a file that is there.
std::string remembered_disc(const RunOptions& run, const char* argv0) {
    if (host_path_exists(run.disc_path)) return run.disc_path;
    const std::string exe_dir = executable_dir(argv0);
    const std::string cfg = read_cfg_path(exe_dir, "disc.cfg");
    if (cfg.empty()) return {};
    const std::string path = host_resolve_relative_disc_path(cfg, exe_dir);
    return host_path_exists(path) ? path : std::string();
}

bool shipped_feature(const char* package, const char* feature) {
    const KestrelixV4::ModPackage* p = KestrelixV4::find_package(KestrelixV4::init_mod_session_state().manager, package);
    return p != nullptr && KestrelixV4::find_feature(*p, feature) != nullptr;
}

}  // namespace

void offer_launcher_video_rows(LauncherHostConfig& h, bool probe_opengl) {
    // Internal resolution: the console's own, whole multiples, output
    // heights and the display's; the ids are the resolution codes.
    static const char* const kOffered[] = {"native", "2x",    "3x",    "4x", "5x",      "6x",  "8x",
                                           "720p",   "1080p", "1440p", "4k", "display", "auto"};
    static std::vector<const char*> labels;
    static std::vector<int32_t> ids;
    labels.clear();
    ids.clear();
    for (const char* key : kOffered)
        for (const InternalResolutionPreset& p : internal_resolution_presets)
            if (std::strcmp(p.key, key) == 0) {
                labels.push_back(p.label);
                ids.push_back(p.code);
            }
    if (shipped_feature("psx.enhancement.internal-resolution", "internal-resolution")) {
        h.internal_resolution_available = 1;
        h.internal_resolution_labels = labels.data();
        h.internal_resolution_ids = ids.data();
        h.internal_resolution_count = static_cast<int32_t>(ids.size());
        h.internal_resolution_hint = "Drawn by the OpenGL renderer; the software renderer keeps the console's own.";
    }
    // The post-processing preset (the Shader row, over assets/shaders) and
    // rewind, each while its shipped package is installed.
    h.shader_presets_available = shipped_feature("psx.enhancement.post-processing", "post-processing") ? 1 : 0;
    h.rewind_available = shipped_feature("psx.feature.rewind", "rewind") ? 1 : 0;
    // Widescreen: 4:3, 16:9 and 21:9. Without the game's own patch sites
    // the 3D picture is squashed and the present stretched; 2D art stays as
    // it was drawn, and what the game culls at the old edges pops in.
    h.aspect_flags = 2 | 4;
    h.aspect_experimental = 1;
    h.aspect_row_help = "Widescreen for 3D games: the scene is drawn wider and the picture stretched to the "
                        "window.\nA game's own widescreen patches, when its files list them, widen it without "
                        "stretching.\n2D art keeps its shape, and objects may appear late at the edges.\nApplies "
                        "when the game starts.";
    // The in-game menu's key among the host shortcuts (Open launcher, 16).
    h.extra_hotkey_bits |= 1u;
    // The render and present threads, and frame generation beside them
    // ("Smooth motion").
    h.render_thread_available = 1;
    h.smooth_motion_hidden = 0;
    // OpenGL that the CPU draws is left for the software renderer; the
    // player reads why under the renderer choice.
    static std::string note;
    note.clear();
    std::string gl_name;
    if (probe_opengl && opengl_drawn_by_cpu(&gl_name))
        note = "OpenGL on this display is drawn by the CPU (" + gl_name.substr(0, gl_name.find(" (")) +
               "): the software renderer draws the game instead. Start with --renderer opengl to keep OpenGL.";
    h.renderer_note = note.empty() ? nullptr : note.c_str();
}

int decide_launcher(StartupOptions& o, RunOptions& run, const char* argv0) {
    GameModeEnvironment env{std::getenv("PSX_GAME_MODE"), std::getenv("XDG_CURRENT_DESKTOP"),
                            std::getenv("GAMESCOPE_WAYLAND_DISPLAY"), std::getenv("SteamGamepadUI"), o.game_mode};
    const char* reason = nullptr;
    if (game_mode_detect(&env, &reason) != 0 && !headless && !hidden_window) {
        const bool disc_known = o.disc_path != nullptr || host_path_exists(run.disc_path);
        const char* note = "launcher first (no disc set up yet)";
        if (o.no_launcher || (!o.launcher_requested && disc_known)) {
            run.fullscreen = 1;
            o.no_launcher = true;
            note = "no launcher";
        }
        std::printf("kestrelix: game mode (%s): fullscreen, %s\n", reason, note);
    }

    // The launcher is where a player without a game starts: a disc or BIOS
    // named on the command line is a game chosen already, which starts
    // straight away unless --launcher asks for the launcher first.
    const bool game_named = o.disc_path != nullptr || o.bios_given;
    bool runs = o.launcher_requested;
    if (!runs)
        runs = !game_named && std::getenv("PSX_NO_LAUNCHER") == nullptr && !o.no_launcher && !run.skip_launcher;
    // Skipped by "Skip launcher on boot" alone: the disc the player chose
    // last starts; without one the launcher opens and says why.
    static std::string skip_notice;
    skip_notice.clear();
    if (!runs && !game_named && !o.no_launcher && std::getenv("PSX_NO_LAUNCHER") == nullptr && run.skip_launcher) {
        const std::string disc = remembered_disc(run, argv0);
        if (!disc.empty()) {
            run.disc_path = disc;
            o.kept_paths.push_back(disc);
            o.disc_path = o.kept_paths.back().c_str();
            std::printf("kestrelix: launcher skipped (Skip launcher on boot): starting %s\n", disc.c_str());
        } else {
            skip_notice = "Skip launcher on boot is on, but no disc has been chosen yet: pick a disc and press PLAY.";
            std::printf("kestrelix: %s\n", skip_notice.c_str());
            runs = true;
        }
    }
    if (!runs) return -1;

    launcher_boot_mark("host:before_sdl_init");
    const bool video = !headless && SDL_Init(SDL_INIT_GAMECONTROLLER) == 0 && video_init_on_display();
    if (video) launcher_boot_mark("host:after_sdl_init");
    // The launcher's host record: the build pipeline adds its jobs, their
    // texts and game.toml's disc set.
    LauncherHostConfig& host_config = launcher_host_config();
    host_config = LauncherHostConfig{};
    const std::string title = (run.game.name.empty() ? std::string("PSX") : run.game.name) + " - Launcher";
    // The language row lists the game's languages by their labels; the
    // launcher's choice is an index into this list. A controller lock keeps
    // the game's pad mode in the pad-type row.
    static std::vector<std::string> language_labels;
    static std::vector<const char*> language_list;
    language_labels.clear();
    language_list.clear();
    for (const LanguageEntry& l : run.game.runtime.languages) language_labels.push_back(l.label);
    for (const std::string& l : language_labels) language_list.push_back(l.c_str());
    launcher_host_defaults(&host_config, run.game.name.empty() ? nullptr : run.game.name.c_str(), nullptr, 2,
                           run.lock_mode, 0, run.game_pad_mode, language_list.data(),
                           static_cast<int>(language_list.size()));
    // A BIOS is chosen in the launcher when one is configured or a retail
    // backend is part of the program.
    host_config.window_icon_path = *find_window_icon_path(argv0) != 0 ? find_window_icon_path(argv0) : nullptr;
    host_config.bios_required = host_config.bios_required || o.bios_given;
    host_config.bios_prepare = prepare_bios_backend;
    // The mod catalog: the launcher reads and edits the player's mods
    // through its table.
    host_config.mod_provider = mod_catalog_api();
    // The dashboard's memory-card cells show what each card file holds.
    host_config.inspect_card = launcher_card_summary;
    host_config.quick_mods_available = 1;
    // The disc conversion tool, when its script sits beside the program or
    // above it (the build pipeline's generate action takes the button's
    // texts when it is linked).
    if (!find_dir_containing(executable_dir(argv0), "tools/prepare_disc.py").empty()) {
        host_config.tool_action = run_prepare_disc_tool;
        host_config.tool_label = "Convert 2448-byte dump\u2026";
        host_config.tool_help = "If you have a 2448-byte/sector Vosk ISO dump, convert it to a MODE2/2352 .bin/.cue "
                                "under vosk/ (same as tools/prepare_disc.py).";
    }
    offer_launcher_video_rows(host_config, video && o.renderer < 0);
    host_config.opening_notice = skip_notice.empty() ? nullptr : skip_notice.c_str();
    setup_host_configure(&host_config, linked_codegen_host_config());
    host_config.bios_required = host_config.bios_required || host_config.setup_host;
    bios_choice_state().rebuild_possible = host_config.generate != nullptr || bios_backend_count() == 0;
    launcher_boot_mark("host:setup_checks_done");
    if (!video) {
        // No display (or --headless): one line says why the launcher asked
        // for does not open, and the run goes on without it.
        if (headless)
            std::fprintf(stderr, "kestrelix: the launcher needs a display; --headless runs without it\n");
        else
            std::fprintf(stderr, "kestrelix: the launcher needs a display (%s); starting without it\n",
                         SDL_GetError());
        return -1;
    }
    launcher_boot_mark("host:before_run_window");
    char disc_buffer[1024] = {};
    const std::string exe_dir = executable_dir(argv0);
    // The disc the command line names is the one the launcher starts with.
    const std::string current = o.disc_path != nullptr ? host_resolve_disc_path(o.disc_path) : run.disc_path;
    LauncherRunChoices choices = launcher_run_choices(run);
    const int result = run_window(title.c_str(), exe_dir.c_str(), current.c_str(), disc_buffer,
                                  sizeof disc_buffer, &choices);
    launcher_boot_mark("host:after_run_window");
    const int status = take_launcher_result(result, run, choices, disc_buffer);
    if (result == 0 && disc_buffer[0] != 0) {
        // The disc PLAY starts is the one the launcher shows, also when the
        // command line named another; it is remembered for the next start.
        o.kept_paths.push_back(run.disc_path);
        o.disc_path = o.kept_paths.back().c_str();
        if (!host_settings_path.empty())
            update_user_settings(host_settings_path, [&](UserSettings& u) {
                u.has_disc_path = true;
                u.disc_path = run.disc_path;
            });
    }
    if (result == 0 && choices.bios_path_chosen) {
        // The image the player picked runs now; none picked is the open BIOS.
        o.bios_given = !choices.bios_path.empty();
        o.bios_path = o.bios_given ? choices.bios_path : kDefaultBiosPath;
    }
    return status;
}

int take_launcher_result(int result, RunOptions& run, const LauncherRunChoices& choices, const char* disc_buffer) {
    switch (result) {
    case 1:
        std::printf("kestrelix: launcher closed; exiting.\n");
        SDL_Quit();
        return 0;
    case 3:
        std::printf("kestrelix: relaunch after generate/rebuild\n");
        SDL_Quit();
        if (disc_buffer[0] != 0) run.disc_path = disc_buffer;
        return kLauncherRelaunch;
    case 4:
        SDL_Quit();
        return 1;
    default:
        if (result == 0) {
            apply_launcher_choices(run, choices);
            if (disc_buffer[0] != 0) run.disc_path = host_resolve_disc_path(disc_buffer);
        }
        return -1;
    }
}

#include "host/startup/launcher_handoff.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/display/front_end_window.h"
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

#include "host/startup/launcher_handoff.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/startup/command_line.h"
#include "host/glue/host_glue.h"
#include "host/session/host_state.h"
#include "host/neighbours.h"
#include "host/session/paths.h"
#include "host/startup/startup_config.h"
#include "core/run/game_entry.h"
#include "launcher/model/build_host.h"
#include "launcher/model/disc_checks.h"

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

    bool runs = o.launcher_requested;
    if (!runs) runs = std::getenv("PSX_NO_LAUNCHER") == nullptr && !o.no_launcher && !run.skip_launcher;
    if (!runs) return -1;

    launcher_boot_mark("host:before_sdl_init");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) return -1;  // no display: the launcher is skipped
    launcher_boot_mark("host:after_sdl_init");
    // The launcher's host record: the build pipeline adds its jobs, their
    // texts and game.toml's disc set.
    LauncherHostConfig& host_config = launcher_host_config();
    host_config = LauncherHostConfig{};
    setup_host_configure(&host_config, linked_codegen_host_config());
    launcher_boot_mark("host:setup_checks_done");
    launcher_boot_mark("host:before_run_window");
    char disc_buffer[1024] = {};
    const std::string title = (run.game.name.empty() ? std::string("PSX") : run.game.name) + " - Launcher";
    const std::string exe_dir = executable_dir(argv0);
    const int result = run_window(title.c_str(), exe_dir.c_str(), run.disc_path.c_str(), disc_buffer,
                                  sizeof disc_buffer);
    launcher_boot_mark("host:after_run_window");
    switch (result) {
    case 1:
        std::printf("kestrelix: launcher closed; exiting.\n");
        SDL_Quit();
        return 0;
    case 3:
        std::printf("kestrelix: relaunch after generate/rebuild\n");
        relaunch_product(disc_buffer[0] != 0 ? disc_buffer : run.disc_path.c_str());
        SDL_Quit();
        return 1;  // the rebuilt program did not replace this process
    case 4:
        SDL_Quit();
        return 1;
    default:
        if (result == 0 && disc_buffer[0] != 0) run.disc_path = host_resolve_disc_path(disc_buffer);
        return -1;
    }
}

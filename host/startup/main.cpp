// kestrelix-game: the runtime into which translated guest code is linked.
// main runs the fixed start-up order on the main thread, hands control to the
// guest run loop once and tears down when it returns. There is no host-side
// frame loop: the GPU's VBlank handler calls the host hook every frame.
#include <cstdio>
#include <cstring>
#include <exception>

#include "config/launch/regional.h"
#include "host/startup/build_identity.h"
#include "host/startup/command_line.h"
#include "host/glue/host_hooks.h"
#include "host/session/host_state.h"
#include "host/startup/launcher_handoff.h"
#include "host/startup/machine_hooks.h"
#include "host/session/paths.h"
#include "host/neighbours.h"
#include "host/session/session.h"
#include "host/startup/startup_config.h"
#include "config/game/fingerprint.h"
#include "modules/overlay/overlay.h"

namespace {

bool report_on_return = false;

int run_program(int argc, char** argv)
{
    host_argc = argc;
    host_argv = argv;
    register_machine_hooks();

    const int regional = run_regional_cli(argc, argv);
    if (regional >= 0) return regional;

    // The whole command line is checked before anything starts: a wrong
    // argument ends the run with one line naming it and status 2.
    NetplayConfig net;
    netplay_config_defaults(&net);
    netplay_config_from_env(&net);
    StartupOptions options;
    const CommandLineVerdict verdict = parse_command_line(argc, argv, options, net);
    switch (verdict.kind) {
    case CommandLineVerdict::kHelp:
        std::fputs(command_line_usage().c_str(), stdout);
        return 0;
    case CommandLineVerdict::kVersion:
        std::printf("kestrelix-game %s (build %s)\n", kx_build_version(), kx_build_identity());
        return 0;
    case CommandLineVerdict::kRefused:
        std::fprintf(stderr, "kestrelix: %s\n", verdict.error.c_str());
        return 2;
    case CommandLineVerdict::kRun:
        break;
    }
    // Seat and player numbers index the library's tables: refuse them here,
    // before anything starts, like any other wrong argument.
    char net_error[160];
    if (net.enabled != 0 && !netplay_config_check(&net, net_error, sizeof net_error)) {
        std::fprintf(stderr, "kestrelix: %s\n", net_error);
        return 2;
    }

    static char out_buf[8192], err_buf[8192];
    std::setvbuf(stdout, out_buf, _IOLBF, sizeof out_buf);
    std::setvbuf(stderr, err_buf, _IOLBF, sizeof err_buf);
    host_verbose = options.verbose;
    if (host_verbose) {
        std::fprintf(stderr, "kestrelix: main() entered\n");
        std::fprintf(stderr, "kestrelix: execution=%s identity=%s\n", "ENHANCED", kx_build_identity());
        std::fflush(stderr);
    }
    launcher_boot_mark("host:main_enter");

    set_host_pause_veto(netplay_active_callback);

    const int audit = run_mod_plugin_audit(argc, argv);
    if (audit >= 0) return audit;

    setup_selfcheck_or_forward(argc, argv);
    crash_install_handlers();
    report_on_return = true;
    launcher_boot_mark("host:crash_handlers");

    headless = options.headless;
    headless_opengl = options.headless_opengl;
    hidden_window = options.hidden_window;
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    // The run's reports go beside the program until the settings name the
    // writable-state folder, then there: never into the folder it was
    // started from.
    report_folder_set(executable_dir(argv0).c_str());
    adopt_binding_files_from_working_dir(argv0);

    RunOptions run;
    int status = apply_game_configuration(options, run, argv0);
    if (status >= 0) return status;
    launcher_boot_mark("host:game_config_done");
    publish_launcher_checks(run, argv0);
    status = apply_player_settings(options, run, argv0);
    if (status >= 0) return status;
    if (!run.state_dir.empty()) report_folder_set(run.state_dir.c_str());
    arm_game_options(run);

    std::string mods_error;
    if (!apply_startup_mod_selection(host_path_beside_executable(argv0, "mods"), run.game.id, run.game.entry_pc,
                                     run.game.exe_path, mods_error))
        std::fprintf(stderr, "kestrelix: mods unavailable: %s\n", mods_error.c_str());
    launcher_boot_mark("host:pre_overlay_worker");

    // The overlay pipeline is set up beside the rest of start-up and joined
    // before the guest runs (or a disc check or relaunch happens).
    OverlayWorkerArgs overlay_args;
    bool overlay_worker = false;
    if (run.game_loaded && run.game.runtime.overlay_cache) {
        const GameRuntimeOptions& rt = run.game.runtime;
        overlay_args.executable_location = argv0 ? argv0 : "";
        overlay_args.project_root = run.game.project_root;
        overlay_args.game_id = run.game.id;
        overlay_args.capture_history = rt.overlay_capture_history;
        overlay_args.capture_persist_dir = rt.overlay_capture_persist_dir;
        overlay_args.config_fingerprint = compute_config_fingerprint(run.game);
        overlay_args.native_block = rt.overlay_native_block;
        overlay_args.backend = rt.overlay_backend;
        overlay_args.game_config_path = run.game.config_path;
        overlay_args.has_gcc_cmd = rt.has_overlay_autocompile_cmd;
        overlay_args.gcc_cmd = rt.overlay_autocompile_cmd;
        overlay_args.has_tcc_cmd = rt.has_overlay_autocompile_cmd_tcc;
        overlay_args.tcc_cmd = rt.overlay_autocompile_cmd_tcc;
        try {
            start_overlay_worker(overlay_args);
            overlay_worker = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kestrelix: overlay worker not started: %s\n", e.what());
            return 1;
        }
    }
    auto join_worker = [&]() {
        if (!overlay_worker) return true;
        overlay_worker = false;
        try {
            join_overlay_worker();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kestrelix: overlay pipeline set-up failed: %s\n", e.what());
            return false;
        }
        return true;
    };

    if (options.launcher_disc_check) {
        if (!join_worker()) return 1;
        return run_launcher_disc_check(options, run, argv0);
    }

    status = decide_launcher(options, run, argv0);
    if (!join_worker()) return 1;
    if (status == kLauncherRelaunch) relaunch_product(run.disc_path.c_str());
    if (status >= 0) return status;
    // The launcher's netplay hand-off is the last layer of the record; its
    // seat numbers are checked like the command line's.
    if (!launcher_netplay_block.empty() &&
        netplay_config_from_launcher(&net, launcher_netplay_block.data(), launcher_netplay_block.size()) &&
        !netplay_config_check(&net, net_error, sizeof net_error)) {
        std::fprintf(stderr, "kestrelix: %s\n", net_error);
        return 2;
    }
    return run_session(options, run, net, argv0);
}

}  // namespace

int main(int argc, char** argv)
{
    const int status = run_program(argc, argv);
    // Every exit from here on rewrites the last-run report with its origin.
    if (report_on_return) {
        const char* origin = exc_exit_origin();
        run_report_write(origin != nullptr ? origin : "exit");
    }
    return status;
}

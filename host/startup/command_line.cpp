#include "host/startup/command_line.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <SDL.h>

#include "host/controls/host_keymap.h"
#include "host/neighbours.h"
#include "host/input/bindings.h"
#include "host/session/paths.h"

bool env_switch_on(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != 0 && v[0] != '0';
}

namespace {

void copy_field(char* field, size_t size, const char* value) { std::snprintf(field, size, "%s", value); }

}  // namespace

namespace {

// A number option's value must be the whole text in base 10.
bool read_number(const char* text, long long lo, long long hi, long long& out) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || v < lo || v > hi) return false;
    out = v;
    return true;
}

CommandLineVerdict refuse(std::string text) { return {CommandLineVerdict::kRefused, std::move(text)}; }

// The options that take a value; the loop refuses them when the value is
// missing (the last argument, or an argument that is itself an option).
constexpr const char* kValueOptions[] = {
    "--bios",      "--game",        "--disc",           "--debug-port", "--memcard-dir", "--renderer",
    "--window-title", "--netplay-query", "--net-slot",  "--net-input-player", "--net-bind", "--net-peer",
    "--net-delay", "--net-session-id"};

bool takes_value(const char* a) {
    for (const char* o : kValueOptions)
        if (std::strcmp(a, o) == 0) return true;
    return false;
}

// Options read by the passes before the loop (the regional probes, the
// set-up self-check) or that need nothing from it.
constexpr const char* kPassOptions[] = {"--setup-selfcheck", "--regional-probe", "--regional-exec-probe",
                                        "--regional-select-only", "--regional-ui-route-probe"};

bool pass_option(const char* a) {
    for (const char* o : kPassOptions)
        if (std::strcmp(a, o) == 0) return true;
    return false;
}

}  // namespace

CommandLineVerdict parse_command_line(int argc, char** argv, StartupOptions& o, NetplayConfig& net) {
    const std::string see = " (kestrelix-game --help lists the options)";
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) return {CommandLineVerdict::kHelp, {}};
        if (std::strcmp(a, "--version") == 0) return {CommandLineVerdict::kVersion, {}};
        if (takes_value(a) && (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0))
            return refuse(std::string(a) + " needs a value" + see);
        long long n = 0;
        auto number = [&](long long lo, long long hi) { return read_number(argv[++i], lo, hi, n); };
        if (std::strcmp(a, "--bios") == 0) {
            o.bios_path = read_path_argument(i, argc, argv, o.kept_paths);
            o.bios_given = o.positional_taken = true;
        } else if (std::strcmp(a, "--game") == 0) {
            o.game_config_path = read_path_argument(i, argc, argv, o.kept_paths);
        } else if (std::strcmp(a, "--disc") == 0) {
            o.disc_path = read_path_argument(i, argc, argv, o.kept_paths);
        } else if (std::strcmp(a, "--debug-port") == 0) {
            if (!number(0, 65535))
                return refuse(std::string("--debug-port ") + argv[i] +
                              " refused: the port must be a number from 0 to 65535");
            o.debug_port = static_cast<int32_t>(n);
        } else if (std::strcmp(a, "--memcard-dir") == 0) {
            o.memcard_dir = read_path_argument(i, argc, argv, o.kept_paths);
        } else if (std::strcmp(a, "--renderer") == 0) {
            const char* w = argv[++i];
            if (std::strcmp(w, "software") == 0) o.renderer = 0;
            else if (std::strcmp(w, "opengl") == 0) o.renderer = 1;
            else if (std::strcmp(w, "vulkan") == 0) o.renderer = 2;
            else return refuse(std::string("--renderer ") + w + ": the renderer must be software or opengl");
        } else if (std::strcmp(a, "--window-title") == 0) {
            o.window_title = argv[++i];
        } else if (std::strcmp(a, "--netplay-query") == 0) {
            ++i;
            o.launcher_requested = true;
        } else if (std::strcmp(a, "--launcher-disc-check") == 0) {
            o.launcher_disc_check = true;
        } else if (std::strcmp(a, "--launcher") == 0) {
            ::setenv("VESPER_LAUNCHER_PREGAME", "1", 1);
            o.launcher_requested = true;
        } else if (std::strcmp(a, "--no-launcher") == 0 || std::strcmp(a, "--skip-launcher") == 0) {
            o.no_launcher = true;
        } else if (std::strcmp(a, "--game-mode") == 0) {
            o.game_mode = 1;
        } else if (std::strcmp(a, "--no-game-mode") == 0) {
            o.game_mode = 0;
        } else if (std::strcmp(a, "--headless-opengl") == 0) {
            o.headless = o.headless_opengl = o.no_launcher = true;
        } else if (std::strcmp(a, "--headless") == 0) {
            o.headless = o.no_launcher = true;
        } else if (std::strcmp(a, "--hidden-window") == 0) {
            o.hidden_window = o.no_launcher = true;
        } else if (std::strcmp(a, "--verbose") == 0) {
            o.verbose = true;
        } else if (std::strcmp(a, "--netplay") == 0) {
            net.enabled = 1;
        } else if (std::strcmp(a, "--net-bind") == 0) {
            net.enabled = 1;
            copy_field(net.bind, sizeof net.bind, argv[++i]);
        } else if (std::strcmp(a, "--net-peer") == 0) {
            net.enabled = 1;
            copy_field(net.peer, sizeof net.peer, argv[++i]);
        } else if (std::strcmp(a, "--net-slot") == 0 || std::strcmp(a, "--net-input-player") == 0 ||
                   std::strcmp(a, "--net-delay") == 0 || std::strcmp(a, "--net-session-id") == 0) {
            const bool id = std::strcmp(a, "--net-session-id") == 0;
            if (!number(id ? 0 : INT32_MIN, id ? UINT32_MAX : INT32_MAX))
                return refuse(std::string(a) + " " + argv[i] + ": the value must be a whole number");
            net.enabled = 1;
            if (id) net.session_id = static_cast<uint32_t>(n);
            else if (std::strcmp(a, "--net-slot") == 0) net.slot = static_cast<int32_t>(n);
            else if (std::strcmp(a, "--net-input-player") == 0) net.input_player = static_cast<int32_t>(n);
            else net.delay = static_cast<int32_t>(n);
        } else if (std::strcmp(a, "--audit-mod-plugins") == 0) {
            // Its package folders follow it up to the next option.
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) ++i;
        } else if (pass_option(a)) {
        } else if (a[0] == '-' && a[1] != 0) {
            return refuse(std::string("unknown option ") + a + see);
        } else if (!o.positional_taken) {
            o.bios_path = a;
            o.bios_given = o.positional_taken = true;
        } else {
            return refuse(std::string("unexpected argument ") + a + ": the BIOS image is already " + o.bios_path + see);
        }
    }
    if (env_switch_on("PSX_HEADLESS")) o.headless = o.no_launcher = true;
    if (env_switch_on("PSX_HIDDEN_WINDOW")) o.hidden_window = true;
    return {};
}

std::string command_line_usage() {
    std::string t =
        "Usage: kestrelix-game [OPTIONS] [BIOS]\n"
        "Runs a PlayStation game around its translated code; without options, the built-in open BIOS\n"
        "and its demo program.\n"
        "\n"
        "Options:\n"
        "  --bios PATH             BIOS image (default: bios/openbios.bin beside the program)\n"
        "  --disc IMAGE            boot a disc image (.cue, .chd, .iso or a track .bin)\n"
        "  --game PATH             the title's game.toml\n"
        "  --memcard-dir DIR       folder of the memory-card files\n"
        "  --renderer NAME         software or opengl\n"
        "  --window-title TEXT     title of the game window\n"
        "  --headless              run without a window\n"
        "  --headless-opengl       run without a window, drawing through a hidden OpenGL context\n"
        "  --hidden-window         open the game window hidden\n"
        "  --debug-port N          start the debug server on 127.0.0.1 port N\n"
        "  --verbose               also print the start-up's and the run's own lines\n"
        "  --launcher, --no-launcher      open or skip the launcher (--skip-launcher: the same as --no-launcher)\n"
        "  --game-mode, --no-game-mode    ask for the desktop's game mode, or not\n"
        "  --netplay, --net-slot N, --net-input-player N, --net-bind ADDR, --net-peer ADDR,\n"
        "  --net-delay N, --net-session-id N, --netplay-query TEXT    netplay\n"
        "  -h, --help              print this text\n"
        "  --version               print the version\n"
        "\n"
        "Pad keys (player 1; keybinds.ini beside the program rebinds them):\n";
    std::string line = " ";
    const int digital = 16;
    for (int row = 0; row < digital; ++row) {
        std::string item = std::string(" ") + keybind_control_label(row) + ": " +
                           SDL_GetScancodeName(static_cast<SDL_Scancode>(keybind_get_primary(1, row)));
        if (row + 1 < digital) item += ",";
        if (line.size() + item.size() > 96) {
            t += line + "\n";
            line = " ";
        }
        line += item;
    }
    t += line + "\n";
    t += "Hotkeys (the [KeyMap] section of config.ini beside the program rebinds them):\n";
    static const char* const kWhat[kHostKeyActionCount] = {
        "full screen on/off", "fast forward while held", "volume up", "volume down", "frame-rate readout",
        "rewind menu", "save-state menu", "scanlines on/off", "fast forward on/off", "capture mark (debug builds)",
        "in-game menu", "quick save", "quick load", "pad analog mode", "pause on/off"};
    for (int a = 0; a < kHostKeyActionCount; ++a) {
        if (a == kKeyCaptureMark) continue;  // a developer's key: listed with the tools below
        char row[128];
        std::snprintf(row, sizeof row, "  %-15s %-20s %s\n", host_keymap_action_name(a),
                      host_keymap_default_keys(a).c_str(), kWhat[a]);
        t += row;
    }
    // Probes and audits used while developing and testing the program; a player needs none of them.
    t += "\n"
         "Tools for developers (checks and probes; not needed to play):\n"
         "  --launcher-disc-check, --setup-selfcheck, --audit-mod-plugins [DIR...]\n"
         "  --regional-probe, --regional-exec-probe, --regional-select-only, --regional-ui-route-probe\n";
    char mark[128];
    std::snprintf(mark, sizeof mark, "  %-15s %-20s %s\n", host_keymap_action_name(kKeyCaptureMark),
                  host_keymap_default_keys(kKeyCaptureMark).c_str(), kWhat[kKeyCaptureMark]);
    t += mark;
    return t;
}

int run_mod_plugin_audit(int argc, char** argv) {
    int at = -1;
    for (int i = 0; i < argc; i++)
        if (std::strcmp(argv[i], "--audit-mod-plugins") == 0) {
            at = i;
            break;
        }
    if (at < 0) return -1;
    std::vector<std::string> folders;
    for (int i = at + 1; i < argc && std::strncmp(argv[i], "--", 2) != 0; i++) folders.emplace_back(argv[i]);
    ModScanResult scan;
    scan_mod_packages(scan, folders);
    std::vector<std::string> registered;
    builtin_feature_ids(registered);
    std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n", scan.manifests,
                scan.declared_ids.size(), registered.size());
    for (const std::string& e : scan.manifest_errors) std::printf("  manifest error: %s\n", e.c_str());
    // A registered feature that no manifest declares as a plugin can never run.
    size_t undeclared = 0;
    for (const std::string& id : registered) {
        bool found = false;
        for (const std::string& d : scan.declared_ids) found = found || d == id;
        if (!found) {
            std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
            undeclared++;
        }
    }
    const bool pass = !folders.empty() && scan.manifest_errors.empty() && undeclared == 0;
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass ? 0 : 1;
}

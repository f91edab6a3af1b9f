// Command line of kestrelix-game: the mod plug-in audit pass and the option
// loop, plus the two environment switches read right after it.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "host/session/host_state.h"

struct NetplayConfig;

struct StartupOptions {
    std::string bios_path = kDefaultBiosPath;
    bool bios_given = false;
    bool positional_taken = false;
    const char* game_config_path = nullptr;
    const char* disc_path = nullptr;
    int32_t debug_port = -1;          // -1: not given
    const char* memcard_dir = nullptr;
    int32_t renderer = -1;            // -1 not given, 0 software, 1 opengl, 2 vulkan
    const char* window_title = nullptr;
    bool launcher_requested = false;
    bool launcher_disc_check = false;
    bool no_launcher = false;
    int32_t game_mode = -1;           // -1 decide, 1 on, 0 off
    bool headless = false;
    bool headless_opengl = false;
    bool hidden_window = false;
    bool verbose = false;
    std::list<std::string> kept_paths;  // owns the values of the path options
};

// A switch variable is on when it exists, is not empty and does not begin
// with "0".
bool env_switch_on(const char* name);

// What the command line asks for: a run, the usage text, the version, or
// nothing because an argument is wrong (`error` names it, on one line).
struct CommandLineVerdict {
    enum Kind { kRun, kHelp, kVersion, kRefused } kind = kRun;
    std::string error;
};

// Reads argv[1..] into options and the netplay record, then PSX_HEADLESS and
// PSX_HIDDEN_WINDOW. "--help"/"-h" and "--version" win where they stand; an
// unknown option, an option without its value, a value the option cannot
// take and a second positional argument refuse the whole command line.
CommandLineVerdict parse_command_line(int argc, char** argv, StartupOptions& options, NetplayConfig& net);

// The usage text of --help: the options and the default keys.
std::string command_line_usage();

// The mod plug-in audit: -1 when "--audit-mod-plugins" is not among the
// arguments; otherwise prints the report and returns 0 (PASS) or 1 (FAIL).
int run_mod_plugin_audit(int argc, char** argv);

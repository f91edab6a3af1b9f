// Process-wide host values that several parts of the session read: the saved
// command line, the run's front-end switches, the chosen configuration files
// and the defaults the host sets up before main runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The BIOS image the program boots when nothing else is chosen: the open BIOS
// shipped beside the executable. One spelling, used everywhere.
inline constexpr const char* kDefaultBiosPath = "bios/openbios.bin";

// Saved first thing in main, for re-execution and the launcher.
extern int host_argc;
extern char** host_argv;

// Front-end switches of the command line (and PSX_HEADLESS / PSX_HIDDEN_WINDOW).
extern bool headless;
extern bool headless_opengl;
extern bool hidden_window;
// --verbose: the start-up and run loop's own lines (build identity, the
// backends chosen, where execution starts and ends), which a player does
// not need, are printed too.
extern bool host_verbose;

// The game.toml chosen at start-up (empty when none) and settings.toml beside
// the executable.
extern std::string host_game_config_path;
extern std::string host_settings_path;

// Title used by the disc picker, the setup host and the in-game menu;
// "Kestrelix" until game.toml names the game.
extern std::string host_window_title;

// The netplay block of the launcher's settings when the launcher last
// returned to play a disc (all zeros when nothing was handed over); empty
// when the launcher did not run.
extern std::vector<uint8_t> launcher_netplay_block;

// A controller mode chosen by a mod for port 1; -1 when none.
extern int32_t mod_controller_mode;

// Rises with every guest session started (session_start); what a state-load
// result and the readiness receipt belong to.
extern uint64_t session_load_generation;

// Disc acceptance lists of the game configuration: full-image SHA-256 digests
// and layout fingerprints. Both empty accept any disc.
std::vector<std::string>& required_disc_sha256();
std::vector<std::string>& required_disc_fps();

// One row of the pad control table: a control name, the console pad bit it
// drives, the d-pad bit a stick direction also drives, and the sources bound
// to it by the input binding code.
struct PadBindingSource {
    int32_t kind;
    int32_t code;
};
struct PadControlBinding {
    uint16_t pad_bit;
    const char* name;
    std::vector<PadBindingSource> sources;
    uint16_t dpad_alias;
};
inline constexpr int kPadControlCount = 24;
std::vector<PadControlBinding>& pad_control_table();

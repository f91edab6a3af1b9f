// Start-up configuration: game.toml, then settings.toml, then the
// environment, on top of the values compiled into the program. The per-run
// options live in one record that main keeps for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/game/game_config.h"
#include "config/settings/settings.h"

struct StartupOptions;

struct RunOptions {
    // Values main keeps (defaults before any file is read).
    std::string window_title;  // empty: the game's name (see game_window_title)
    int32_t debug_port = 4370;
    std::string controller_type = "keyboard";
    bool card1_enabled = true;
    bool card2_enabled = true;
    int32_t current_disc = 1;
    int32_t pad_mode = 1;  // 1 analog, 2 digital
    std::string language = "en";
    int32_t audio_latency = 180;
    int32_t port1_deadzone = 3277;
    int32_t deadzone = -1;
    bool jogcon_ffb = false;        // JogCon force feedback on a wheel: the title's default, the player's setting
    std::string state_dir;          // the writable-state directory
    std::string game_memcard_dir;   // [runtime] memcard_dir of game.toml
    std::string settings_memcard_dir;
    bool multitap = true;
    bool multitap_analog = true;
    bool multitap_analog_locked_off = false;
    std::vector<std::string> discs;
    std::string card1_path;
    std::string card2_path;
    std::string disc_path;          // the current disc path
    int32_t hotkeys[4] = {1272, 2040, 1528, 0};  // rewind, save-state menu, fast forward, toggle
    int32_t hotkey_defaults[4] = {1272, 2040, 1528, 0};
    int32_t renderer = 1;
    bool skip_launcher = false;
    int32_t fullscreen = 0;
    int32_t aspect_w = 4;
    int32_t aspect_h = 3;
    double fast_forward_speed = 4.0;
    int32_t fast_forward_mode = 0;
    int32_t window_width = 1280;
    bool window_width_chosen = false;  // settings.toml names it: it wins over game.toml's
    bool boot_skip = false;
    bool hle_kernel_calls = true;
    bool keep_intro = false;
    bool low_latency_input = true;
    int32_t vsync = 1;
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    double fov_scale = 1.0;
    bool has_fov_scale = false;

    // The game configuration, when one was read.
    bool game_loaded = false;
    GameConfig game;
    int32_t game_pad_mode = 1;
    bool lock_mode = false;
    bool lock_device = false;
    uint32_t overlay_region_floor = 0;
    uint32_t text_image_lo = 0;
};

// The game's text range for the code tracking (overlay_region_floor,
// text_image_lo), from the configuration's layout.
void apply_overlay_region(RunOptions& run);

// Disc path, game.toml path and the game configuration. Returns -1 to go on,
// or the exit status (a regional backend without its game.toml).
int apply_game_configuration(StartupOptions& options, RunOptions& run, const char* argv0);

// settings.toml, the values mods own, the environment overrides and the
// writable-state directory. Returns -1 to go on, or the exit status (a
// --memcard-dir that cannot be created).
int apply_player_settings(StartupOptions& options, RunOptions& run, const char* argv0);
// What the launcher hands over in memory: the run's frame interpolation and
// its rate (0: the display's refresh) when the launcher opens, the player's
// choice when it closes. settings.toml keeps the choice too, but start-up
// ignores that value (mod-owned), so PLAY takes it from here.
// The rest is the run as the launcher opens on it and never changes: port 1's
// controller, pad mode and dead zone, multitap analog, language and disc as
// game.toml and settings.toml left them, and what decides how the launcher's
// choices of those go back (the controller lock, a mod's controller mode,
// the game's languages and disc count).
struct LauncherRunChoices {
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;

    std::string controller_type = "keyboard";
    int32_t pad_mode = 1;  // 1 analog, 2 digital
    int32_t port1_deadzone = 3277;
    bool multitap_analog = true;
    bool lock_mode = false;  // the game's pad mode stands
    int32_t game_pad_mode = 1;
    int32_t mod_controller_mode = -1;    // port 1's mode chosen by a mod; -1 none
    std::vector<std::string> languages;  // the game's language codes, the launcher's list order
    std::string language = "en";
    int32_t disc_count = 0;
    int32_t current_disc = 1;

    // The card files the run would use: settings.toml's, else card1.mcd and
    // card2.mcd in the writable-state directory. The launcher opens on them.
    std::string card_file[2];
    // Card paths the player changed in the launcher (empty: the card's
    // default name), taken by the run PLAY starts.
    bool card_path_chosen[2] = {false, false};
    std::string card_path[2];
    // Likewise the BIOS image (empty: the open BIOS), which start-up's
    // options hold.
    bool bios_path_chosen = false;
    std::string bios_path;
};

// A lock on a digital pad keeps multitap analog off for the whole run.
bool digital_lock(bool lock_mode, int32_t game_pad_mode);
LauncherRunChoices launcher_run_choices(const RunOptions& run);

// After PLAY: the display, input, controller, language, disc and speed
// choices the launcher wrote to settings.toml take effect in this run (the
// environment still wins over those, the game's controller lock over the
// pad mode and multitap analog), then the launcher's frame interpolation,
// which opened at the run's value with the environment already applied, and
// a mod's controller mode for port 1, and the card paths the launcher changed.
void apply_launcher_choices(RunOptions& run, const LauncherRunChoices& choices);

// game_options.toml beside game.toml, and its persistence file.
void arm_game_options(RunOptions& run);

// The master volume the player left (volume keys, launcher) is the next
// start's: written to settings.toml when it differs from the value the run
// started with. Runs at exit, and before the program starts itself again
// (Return to launcher, a restart for a setting), which skips the exit.
void keep_master_volume();

// A hotkey code as settings give it: 1..26, 100..111 and above 1000 kept, 0
// stays 0, anything else becomes the default.
int32_t normalise_hotkey(int32_t code, int32_t fallback);

// A fast-forward speed: not finite gives 4.0, else clamped to 1.0..5.0 and
// rounded to one decimal.
double normalise_fast_forward_speed(double speed);

// The --memcard-dir rule: relative to the executable's folder, normalised.
std::string resolve_memcard_dir(const char* argv0, const std::string& dir);

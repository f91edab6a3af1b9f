// settings.toml: the player's own choices, above game.toml and below the
// command line. The reader is lenient (a key of the wrong type or out of
// range is skipped; only a syntax error marks the file broken); the writer
// rewrites the whole file from the record in a fixed layout.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

constexpr int kSettingsPorts = 5;

// Every field but parse_failed and read_error carries a presence flag: a consumer applies
// exactly the keys the player set.
struct UserSettings {
    bool parse_failed = false;  // the file exists but is not valid TOML, or could not be read
    // Why the file that exists could not be read ("Permission denied", "Is a
    // directory", not a regular file); empty when it was read (a parse
    // failure then means its text is broken).
    std::string read_error;

    // [video]
    bool has_renderer = false;
    int32_t renderer = 1;  // 0 software, 1 OpenGL, 2 Vulkan
    bool has_window_width = false;
    int32_t window_width = 1280;
    bool has_fov_scale = false;
    double fov_scale = 1.0;
    bool has_auto_skip_fmv = false;
    bool auto_skip_fmv = false;
    bool has_turbo_loads = false;
    bool turbo_loads = false;  // read, never written back
    bool has_fast_boot = false;
    bool fast_boot = false;
    bool has_bios_hle = false;
    bool bios_hle = false;
    bool has_fullscreen = false;
    int32_t fullscreen = 0;  // 0 windowed, 1 desktop, 2 exclusive
    bool has_low_latency_input = false;
    bool low_latency_input = true;
    bool has_render_thread = false;
    bool render_thread = false;
    bool has_present_thread = false;
    bool present_thread = false;
    bool has_frame_generation = false;
    bool frame_generation = false;
    bool has_vsync = false;
    int32_t vsync = 1;  // 1 on, 0 immediate, 2 variable refresh, -1 adaptive
    bool has_frame_interpolation = false;
    bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false;
    int32_t frame_interpolation_fps = 0;

    // [audio]: the master volume in percent, as the volume keys and the
    // launcher leave it
    bool has_volume = false;
    int32_t volume = 100;

    // [launcher]
    bool has_skip_launcher = false;
    bool skip_launcher = false;

    // [netplay]
    bool has_player_name = false;
    std::string player_name;
    bool has_lobby_url = false;
    std::string lobby_url;

    // [video] aspect_ratio and adaptive_view
    bool has_aspect_ratio = false;
    int32_t aspect_w = 4;
    int32_t aspect_h = 3;
    bool has_adaptive_view = false;
    bool adaptive_view = false;

    // [hotkeys]: 0 no binding; 1000 + m the chord of gamepad buttons in mask m
    bool has_rewind_pad = false;
    int32_t rewind_pad = 1272;
    bool has_save_state_menu_pad = false;
    int32_t save_state_menu_pad = 2040;
    bool has_fast_forward_pad = false;
    int32_t fast_forward_pad = 1528;
    bool has_fast_forward_speed = false;
    double fast_forward_speed = 4.0;
    bool has_fast_forward_mode = false;
    uint8_t fast_forward_mode = 0;  // 0 hold, 1 toggle
    bool has_fast_forward_toggle_pad = false;
    int32_t fast_forward_toggle_pad = 0;

    // [bios], [disc], [memcard]
    bool has_bios_path = false;
    std::string bios_path;
    bool has_disc_path = false;
    std::string disc_path;
    bool has_disc_selected = false;
    int32_t disc_selected = 1;  // 1-based
    bool has_memcard_dir = false;
    std::string memcard_dir;
    bool has_memcard_card1 = false;
    std::string memcard_card1;
    bool has_memcard_card2 = false;
    std::string memcard_card2;
    bool has_memcard_enable1 = false;
    bool memcard_enable1 = true;
    bool has_memcard_enable2 = false;
    bool memcard_enable2 = true;

    // [controller]
    std::array<bool, kSettingsPorts> has_port_device{};
    std::array<std::string, kSettingsPorts> port_device{"keyboard", "none", "none", "none", "none"};
    std::array<bool, kSettingsPorts> has_port_pad_mode{};
    std::array<int32_t, kSettingsPorts> port_pad_mode{1, 1, 1, 1, 1};  // 1 analog, 2 digital
    std::array<bool, kSettingsPorts> has_port_deadzone{};
    std::array<int32_t, kSettingsPorts> port_deadzone{3277, 3277, 3277, 3277, 3277};
    bool has_deadzone = false;
    int32_t deadzone = 3277;  // one tenth of the 0..32767 stick range
    bool has_multitap = false;
    bool multitap = true;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_jogcon_force_feedback = false;
    bool jogcon_force_feedback = false;

    // [localization], [wimble_timing]
    bool has_language = false;
    std::string language = "en";
    bool has_timing_mode = false;
    std::string timing_mode = "stock";
    bool has_timing_extra_early = false;
    int32_t timing_extra_early = 0;
    bool has_timing_extra_late = false;
    int32_t timing_extra_late = 0;
};

// Every field at its default, every flag clear.
void user_settings_defaults(UserSettings& s);

// Reads settings.toml. A missing file or an empty path gives the defaults; a
// file that cannot be parsed gives the defaults with parse_failed set, and one
// that cannot be read at all (a folder, no permission) also read_error. A
// section bound to something other than a table raises the TOML library's
// type error.
UserSettings load_user_settings(const std::string& path);

// Rewrites the whole file from the record: the flagged keys only, in a fixed
// order and layout. The new text goes to a temporary file in the same folder,
// which is synced and renamed over the old one, so the old file survives any
// failure. False when anything failed.
bool write_user_settings(const std::string& path, const UserSettings& s);

// Read, change, write as one step: calls change on the file's current record
// and writes the result, with every other read-modify-write of this process
// held off meanwhile. False, and nothing written, when the file exists but
// cannot be parsed (the player's broken file is not replaced) or the write
// fails.
bool update_user_settings(const std::string& path, const std::function<void(UserSettings&)>& change);

// Sets one boolean key of a TOML file's [controller] section by editing its
// text: every other line stays as written. A missing file starts empty; a file
// that exists but cannot be read is left alone (false). Written like
// write_user_settings, through a synced temporary file.
bool write_controller_settings(const std::string& path, const std::string& key, bool value);

// A path inside the settings file's folder, written relative to it.
std::string settings_path_value(const std::string& settings_path, const std::string& value);

// path relative to base when path is absolute and lies inside base (after
// resolving links and dot components); otherwise path unchanged.
std::string path_relative_to(const std::string& path, const std::string& base);

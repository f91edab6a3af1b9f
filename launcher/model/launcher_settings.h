// The player's launcher-visible settings: `main()` fills the record from its
// own configuration before the launcher opens, the launcher edits a private
// copy and hands it back when it closes. Plain data, fixed-width fields;
// booleans are 32-bit, 0 false. No file or wire format: nothing outside the
// process depends on the layout.
#pragma once

#include <cstdint>

inline constexpr int kLauncherPlayers = 8;
inline constexpr int kLauncherButtons = 24;
inline constexpr int kLauncherAccessories = 4;
inline constexpr int kLauncherHotkeys = 16;

struct LauncherSettings {
    int32_t video_mode;
    int32_t window_scale;     // 1..6
    int32_t fullscreen_mode;  // 0 Off, 1 Borderless, 2 Exclusive
    int32_t linear_filter;
    int32_t widescreen;
    int32_t widescreen_initial;
    int32_t audio_enabled;
    int32_t sample_rate;  // 32040, 32000, 44100 or 48000
    int32_t volume;       // 0..100
    int32_t player_source[kLauncherPlayers];   // 0 none, 1 keyboard, 2 gamepad
    int32_t stick_deadzone[kLauncherPlayers];  // percent 0..100
    int32_t skip_launcher;
    int32_t msu1_music;
    char msu1_folder[512];
    int32_t pad_type[kLauncherPlayers];
    int32_t aspect_ratio;  // 0 4:3, 1 16:9, 2 21:9
    int32_t window_width;  // 960, 1280, 1600 or 1920
    int32_t renderer;
    int32_t supersampling;  // 1..4
    int32_t antialiasing;   // 0, 2, 4 or 8
    int32_t texture_filter;
    int32_t screen_model;
    int32_t frame_interpolation;
    int32_t presentation_target;  // 0 display refresh, 90, 120, 144, 165 or 240
    int32_t hq_spu;
    int32_t skip_fmvs;
    int32_t fmv_option_b;
    int32_t language;
    char bios_path[512];  // "" means OpenBIOS
    char card1_path[512];
    char card2_path[512];
    int32_t card1_enabled;
    int32_t card2_enabled;
    char audio_device[128];
    char accessory_cart_path[kLauncherAccessories][512];
    char accessory_save_path[kLauncherAccessories][512];
    int32_t pak_state[kLauncherAccessories];
    int32_t cells_per_row;  // 1..16; 0 counts as 8
    int32_t adaptive_aspect;
    char player_name[64];
    uint8_t netplay_handoff[248];
    char player_device[kLauncherPlayers][40];
    int32_t keyboard_mouse;
    float mouse_sensitivity;  // 0.01..0.5
    int32_t mouse_invert_x;
    int32_t mouse_invert_y;
    int32_t mouse_buttons[3];  // -1 none
    int32_t integer_scaling;
    int32_t hd_textures;
    char hd_texture_folder[512];
    float gyro_sensitivity;  // 0.25..4
    int32_t sharp_filter;
    int32_t affine_smoothing;
    char solar_zip[16];
    char solar_country[8];
    int32_t solar_fixed;
    int32_t solar_level;     // 0..8
    int32_t solar_full_sun;  // 300..1200 W/m2
    int32_t screen_layout;
    int32_t multitap;
    int32_t multitap_option_b;
    int32_t assist_tools_enabled;
    int32_t key_bindings[kLauncherPlayers][kLauncherButtons];
    int32_t pad_bindings[kLauncherPlayers][kLauncherButtons];
    int32_t fast_forward_x10;
    int32_t fast_forward_mode;  // the shortcut: 0 hold, 1 toggle
    int32_t hotkey_keys[kLauncherHotkeys];
    int32_t hotkey_pads[kLauncherHotkeys];
    int32_t rewind_buffer;    // 50, 100, 150 or 200
    int32_t rewind_interval;  // 1, 4, 8, 12 or 15
    char online_name[64];
    char shader_preset[512];
    int32_t fmv_filter;  // 1..4
    int32_t vsync_mode;  // 1 On, 2 Off, 3 Adaptive, 4 VRR
    int32_t rom_patch_enabled;
    char rom_patch_path[512];
    char rom_patch_source_path[512];  // the ROM the patch was applied to
    char rom_patch_result_sha1[41];
    char rom_patch_crc32[9];  // "%08x" of the patched ROM
    int32_t rewind_enabled;
    int32_t disc_number;     // 1-based disc of the set
    int32_t virtual_stylus;  // 0 or more on, negative off
    int32_t frame_blending;
    int32_t run_ahead;  // 0..4
    char renderer_name[64];
    int32_t player_gamepad[kLauncherPlayers];  // SDL instance id + 1; 0 none
    int32_t scanlines;
    int32_t scanline_strength;  // 1..100
    int32_t netplay_choice;
    int32_t internal_resolution;
    int32_t light_gun_mouse;      // 1 on, -1 off
    int32_t light_gun_crosshair;  // 1 on, -1 off
    int32_t render_thread;
    int32_t present_thread;
    int32_t smooth_motion;
    int32_t launcher_option_d;
};

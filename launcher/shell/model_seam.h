// The part of the launcher model the shell draws and drives: the views, the
// exit request, the content chosen for play, the players' bindings and the
// captures that fill them, the assist-tools table and the main screen's
// dialog flags. The full model (content and BIOS checks, jobs, the setup
// flow) grows in launcher/model/ and takes this record's place; the fields
// and operations here keep its names so the screens need no change then.
#pragma once

#include <cstdint>

struct LauncherHostConfig;

enum LauncherView : int32_t {
    kViewDashboard = 0,
    kViewSettings = 1,
    kViewController = 2,
    kViewNetplay = 3,
    kViewMods = 4,
    kViewAssistTools = 5,
    kViewCredits = 6,
    kViewLobby = 7,
    kViewNetplayMode = 8,
    kViewSignIn = 9,
};

// A console the launcher serves: its id, the panel ids of the dashboard,
// the settings view and the controller view (null-terminated lists) and its
// pictures.
struct ConsoleProfile {
    const char* id;
    const char* system_name;
    const char* const* panels_left;
    const char* const* panels_right;
    const char* const* panels_extra;
    const char* brand_image;
    const char* wordmark_image;
    const char* pad_image;
    int32_t disc_based;
    int32_t max_players;
};

// The PlayStation profile, the only one this program reaches.
const ConsoleProfile& psx_console_profile();

constexpr int kLauncherPlayers = 8;
constexpr int kLauncherButtons = 24;  // pad buttons a player binds (16..23: the stick directions)
constexpr int kLauncherHotkeys = 20;

// The settings block the launcher edits and hands back to main().
struct LauncherSettings {
    int32_t skip_launcher;
    char bios_path[512];
    int32_t rom_patch_enabled;
    int32_t assist_tools_enabled;
    int32_t fast_forward_x10;
    int32_t hotkey_keys[kLauncherHotkeys];
    int32_t hotkey_pads[kLauncherHotkeys];
    int32_t player_source[kLauncherPlayers];  // 1 keyboard, 2 gamepad
    char player_device[kLauncherPlayers][40];
    // Per player and button, two slots each: keyboard scancodes (512 + n: mouse
    // button n) and gamepad bindings (kind << 16 | index << 1 | negative).
    int32_t key_bindings[kLauncherPlayers][kLauncherButtons][2];
    int32_t pad_bindings[kLauncherPlayers][kLauncherButtons][2];
    // The assist tools' keyboard shortcuts as written to the key map.
    int32_t keymap_shortcuts[kLauncherHotkeys];
};

struct LauncherModel {
    // Host copies.
    char title[128];
    char system_name[64];
    char credits_text[1024];
    int32_t setup_host;
    int32_t netplay_enabled;
    int32_t has_mod_provider;
    int32_t resume_mode;
    int32_t assist_tools_available;
    char assist_tools_text[512];
    int32_t fast_forward_min, fast_forward_max, fast_forward_gate;
    int32_t hotkeys_editable;
    const char* const* hotkey_table;
    int32_t hotkey_count;
    const int32_t* default_hotkey_keys;
    const int32_t* default_hotkey_pads;
    int32_t generate_offered;  // the host offers generate or a tool action
    const ConsoleProfile* profile;

    // Content.
    int32_t content_loaded;
    char content_path[512];
    char content_name[128];
    char content_size_text[48];
    char content_message[1024];
    char content_noun[32];
    char companion_name[32];
    int32_t disc_verdict;  // 0 unknown, 1 accepted, 2 warned, 3 rejected
    int32_t regional_switch;
    int32_t bios_required, bios_usable;
    char bios_message[256];
    char bios_pending_path[512];
    int32_t rom_patch_available;

    LauncherSettings settings;
    LauncherSettings initial_settings;
    int32_t has_initial_settings;
    int32_t settings_saved_on_exit;

    // UI state.
    int32_t view;
    int32_t selected_player;
    int32_t exit_request;  // 0 none, 1 play, 2 close without playing, 3 relaunch
    char status_text[256];
    int32_t skip_launcher_confirm;
    int32_t settings_reset_pending;
    int32_t bios_switch_prompt_open;
    int32_t bios_not_ready_open;
    int32_t fmv_optimize_confirm_open;
    int32_t fmv_timing_confirm_open;
    int32_t setup_wizard_open;
    int32_t lobby_connect_started;
    int32_t script_mod_index;

    // Jobs.
    int32_t job_running;
    char relaunch_exe_path[512];

    // Devices.
    int32_t gamepad_instance_id[kLauncherPlayers];
    char gamepad_names[kLauncherPlayers][64];
    int32_t gyro_available;

    // Binding capture.
    int32_t capture_active;
    int32_t capture_index;
    int32_t capture_slot;
    int32_t capture_pad;
    int32_t capture_sequence;
    int32_t capture_wait_release;
    int32_t capture_mouse_ok;
    int32_t capture_assist;
    int32_t capture_code;  // the last code an assist capture took (0 cleared)
    int32_t hotkey_capture_active, hotkey_capture_index;
    int32_t keymap_capture_active, keymap_capture_index;
    int32_t hotkey_mods[kLauncherHotkeys];
};

// Builds the model for one launcher run: the PlayStation profile, the
// host's offers, the disc main() would play (null or "" for none) and the
// settings (null: defaults). A disc that is a readable file is the content.
void launcher_model_init(LauncherModel* model, const LauncherSettings* settings, const LauncherHostConfig* host,
                         const char* current_disc);
// Sets the content to the disc image at path; false (content cleared, the
// reason in content_message) when it cannot be read.
bool launcher_select_content(LauncherModel* model, const char* path);
void launcher_model_commit(const LauncherModel* model, LauncherSettings* settings);
void launcher_settings_defaults(LauncherSettings* settings);

// Every view change goes through here; values above 9 are ignored.
void launcher_set_view(LauncherModel* model, int32_t view);
bool launcher_can_play(const LauncherModel* model);
bool launcher_bios_blocks_play(const LauncherModel* model);
bool launcher_content_ready(const LauncherModel* model);
const char* launcher_play_path(const LauncherModel* model);
int launcher_player_count(const LauncherModel* model);
void restore_defaults_apply(LauncherModel* model);
void reset_host_shortcuts(LauncherModel* model);

// Binding capture.
void binding_capture_begin(LauncherModel* model, int32_t index, bool pad);  // the assist table
void binding_capture_begin_key(LauncherModel* model, int32_t index);
void binding_capture_begin_pad(LauncherModel* model, int32_t index);
void binding_capture_begin_hotkey(LauncherModel* model, int32_t index);
void binding_capture_cancel(LauncherModel* model);
void binding_capture_advance(LauncherModel* model);  // next button of a sequence, or the end
void binding_capture_apply(LauncherModel* model, int32_t code);
void binding_capture_set_key(LauncherModel* model, int32_t code);
int32_t binding_capture_pad_code(int32_t index, int32_t button);
void hotkey_capture_clear(LauncherModel* model);
void keymap_capture_clear(LauncherModel* model);
void binding_set_keyboard(LauncherModel* model, int player, int index, int slot, int32_t code);
void binding_set_gamepad(LauncherModel* model, int player, int index, int slot, int kind, int number, int direction);
void set_hotkey_key(LauncherModel* model, int index, int32_t key, int32_t mods);
void keymap_shortcut_set(LauncherModel* model, int index, int32_t scancode);
void set_primary_key_binding(LauncherModel* model, int player, int index, int32_t code);
// A pad event during a capture: kind 0 button, 1 axis; button b is code
// b + 1, axis a is 100 + 2a (+1 positive).
void binding_capture_on_pad_event(LauncherModel* model, int kind, int number, int direction);

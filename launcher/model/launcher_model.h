// The launcher's whole state for one run of its window: a copy of the
// host's offers, the console profile, the chosen disc and its verdict, the
// disc set, the settings being edited and the BIOS (companion) choice with
// its verdict. One flat record without heap memory: texts are fixed arrays
// cut at their size minus one. Every operation takes the model first and
// accepts a null model (then does nothing or returns its neutral value).
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/model/host_config.h"
#include "launcher/model/launcher_settings.h"
#include "launcher/netplay/netplay_model.h"

inline constexpr int kProfileButtonsMax = 24;

struct VesperLauncherCModProvider;  // modhost/catalog/catalog_api.h

struct ProfilePadType {
    int32_t id;
    const char* label;
    int32_t button_count;
};

struct ProfileButton {
    const char* label;
    int32_t index;
};

// What the launcher knows about one console (static, read-only).
struct ConsoleProfile {
    const char* id{};    // "psx"
    const char* name{};  // matched against the host's system_name
    const char* asset_id{};
    const char* content_noun{};  // "Disc" or "ROM"
    const ProfileButton* buttons{};
    int32_t button_count{};
    int32_t max_players{};
    int32_t native_ports{};
    const ProfilePadType* pad_types{};
    int32_t pad_type_count{};
    int32_t save_kind{};  // 0 none, 1 battery save, 2 memory cards
    int32_t memory_card_slots{};
    int32_t disc_based{};  // identification goes through the host's disc callback
    int32_t cells_setting{};       // the "%d cells" setting applies
    int32_t player_accessories{};  // every local player (at most 4) has an accessory port
    const char* const* screen_models{};
    int32_t screen_model_count{};
    const char* const* renderer_names{};  // two labels, or null
    // Decides a slot's used blocks when the host cannot inspect cards.
    bool (*default_card_flags)(const struct LauncherModel* m, int slot) = nullptr;
    uint32_t hotkey_mask{};
    const char* const* file_patterns{};
    int32_t file_pattern_count{};
    const char* filter_label{};
    const char* brand_image{};
    const char* wordmark_image{};
    const char* pad_image{};
    const char* pad_analog_image{};   // the pad picture for the analog pad type, or none
    const char* pad_digital_image{};  // and for the digital one
    // The panel ids of the dashboard, the settings view and the controller
    // view (null-terminated lists).
    const char* const* panels_left{};
    const char* const* panels_right{};
    const char* const* panels_extra{};
};

// The launcher's views (`view`).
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

// The PlayStation profile, the only one this program reaches.
const ConsoleProfile* psx_console_profile();

// content_verdict values.
enum ContentVerdict : int32_t {
    kContentNone = 0,
    kContentVerified = 1,
    kContentNotVerified = 2,
    kContentWrong = 3,
    kContentNotRecognized = 4,
    kContentArchive = 5,
    kContentUnreadable = 6,
};

// The binding capture: which button, host shortcut or named hotkey waits
// for the next input.
struct BindingCapture {
    int32_t capture_active;
    int32_t capture_index;
    int32_t capture_slot;  // 0 primary, 1 alternate
    int32_t capture_pad;   // a controller input is wanted
    int32_t capture_sequence;  // "Map All Bindings"
    int32_t capture_wait_release;
    int32_t capture_sequence_step;
    int32_t capture_mouse_ok;
    int32_t keymap_capture_active;
    int32_t keymap_capture_index;
    int32_t capture_assist;  // the host shortcut tables are the target
    int32_t hotkey_capture_active;
    int32_t hotkey_capture_index;
};

inline constexpr int kAccessoryRecordBytes = 152;

struct LauncherModel {
    // Host copies.
    char title[128];
    char subtitle[128];
    const LauncherHostConfig* host;  // the offers, read-only; null without a host
    int32_t bios_required;
    int32_t setup_host;
    // The host's texts and offers the screens read, under the host's names.
    char system_name[64];
    char content_noun[32];
    char companion_name[32];
    char credits_text[1024];
    char assist_tools_text[512];
    int32_t resume_mode;
    int32_t netplay_enabled;  // netplay is offered (the flag and the operations)
    int32_t has_mod_provider;
    const VesperLauncherCModProvider* mod_provider;  // the host's mod catalog, or null
    int32_t assist_tools_available;
    int32_t fast_forward_min, fast_forward_max, fast_forward_gate;
    int32_t hotkeys_editable;
    const char* const* hotkey_table;
    int32_t hotkey_count;  // 0..16
    int32_t generate_offered;  // the host offers generate or a tool action
    int32_t gyro_available;
    int32_t settings_saved_on_exit;

    const ConsoleProfile* profile;

    // Content (the chosen disc image or ROM).
    int32_t content_loaded;
    char content_path[512];
    char content_name[128];
    char content_size_text[48];
    int32_t content_verdict;
    int32_t crc_match;
    int32_t sha256_match;
    int32_t sha1_match;
    char content_sha256[65];
    char content_sha1[41];
    char content_crc32[9];
    char content_identified_as[128];
    char content_message[1024];
    char disc_serial[16];
    char disc_region[8];
    int32_t disc_region_known;
    int32_t disc_verdict;
    int32_t disc_verdict_detail;
    int32_t disc_netplay_ok;
    char disc_title[65];
    char disc_note[160];
    int32_t disc_extra;
    int32_t regional_switch;

    // Disc set.
    const LauncherDiscEntry* discs;
    int32_t disc_count;  // 0..8
    int32_t current_disc;  // -1 without a set
    char disc_paths[8][512];  // located or chosen path of each disc
    char disc_label_buffers[8][32];

    int32_t content_locked;

    LauncherSettings settings;  // the live values every setter changes

    // UI state.
    int32_t view;
    int32_t selected_player;  // the player the controller pages edit
    int32_t player_count;
    int32_t lobby_connect_started;
    int32_t script_mod_index;  // the mod catalog feature the automation script chose
    // The mods page: 0 feature view, 1 package view; the search text both
    // views share; the selected feature and package (catalog indices).
    int32_t mods_view;
    char mods_search[96];
    int32_t mods_selected_feature;
    int32_t mods_selected_package;
    int32_t skip_launcher_confirm;
    int32_t settings_reset_pending;
    LauncherSettings initial_settings;
    int32_t has_initial_settings;
    int32_t default_hotkey_keys[kLauncherHotkeys];
    int32_t default_hotkey_pads[kLauncherHotkeys];
    int32_t light_gun_mouse_on;
    int32_t light_gun_crosshair_on;
    // Player devices, the binding capture and the accessory records.
    int32_t gamepad_instance_id[kLauncherPlayers];  // SDL instance id; 0 none
    char gamepad_names[kLauncherPlayers][64];
    BindingCapture capture;
    // The keyboard alternates (slot 1) of each player's buttons.
    int32_t alt_key_bindings[kLauncherPlayers][kLauncherButtons];
    // Display texts of each button's bindings: keyboard primary, controller
    // primary and the two alternate tables; the named shortcuts' labels.
    char binding_texts[4][kProfileButtonsMax][32];
    // The same four tables for every player (the binding model fills them;
    // binding_texts follows the selected player).
    char player_binding_labels[kLauncherPlayers][4][kProfileButtonsMax][32];
    char hotkey_labels[20][32];
    char camera_labels[12][32];  // the NES free camera's keys
    uint8_t accessory_info[kLauncherAccessories][kAccessoryRecordBytes];
    int32_t accessory_valid[kLauncherAccessories];
    // Memory cards, one of each per slot.
    uint16_t card_block_usage[2];  // bit i: block i of 15 in use
    int32_t card_created[2];
    int32_t card_formatted[2];
    int32_t card_inspected[2];
    int32_t exit_request;  // 0 none, 1 play, 2 close without playing, 3 relaunch
    int32_t setup_wizard_open;
    int32_t setup_requested;
    char status_message[256];

    // Companion (BIOS).
    int32_t bios_usable;
    int32_t bios_crc_mismatch;
    int32_t bios_action_offered;
    int32_t bios_builtin;
    char bios_message[256];
    int32_t bios_unusable_pick;
    int32_t bios_switch_prompt_open;
    char bios_pending_path[512];
    int32_t bios_switch_tentative;
    char bios_previous_path[512];

    // Jobs and the first-run setup.
    int32_t build_ready;
    char relaunch_exe_path[512];
    int32_t bios_not_ready_open;
    int32_t job_running;
    float job_elapsed;   // animation phase 0..1
    float job_progress;  // -1 = unknown
    char job_title[128];
    char job_progress_text[256];
    char status_text[256];  // last message of a play request or mod operation
    int32_t toolchain_step_done;
    int32_t toolchain_download;
    int32_t toolchain_installed;
    int32_t toolchain_update_available;
    int32_t toolchain_keep;
    char toolchain_installed_version[64];
    char toolchain_latest_version[64];
    char toolchain_zip[512];
    int32_t fmv_optimize_confirm_open;
    int32_t fmv_timing_confirm_open;

    // ROM patches and the MSU-1 offer (cartridge consoles).
    char patched_rom_path[512];
    char patched_rom_sha1[41];
    char patch_status_text[256];
    int32_t msu1_offer;
    int32_t msu1_done;

    // Title password and battery save.
    char password_text[128];
    int32_t has_battery_save;

    // Netplay: the lobby browser, its dialogs and the room.
    NetplayModel np;
};

// The model's life: built once from the host's offers, the settings
// record and an initial content path (each may be null), and committed
// back into the caller's settings (and rom.cfg when allowed).
void launcher_model_init(LauncherModel* m, const LauncherSettings* settings, const LauncherHostConfig* host,
                         const char* content);
void launcher_model_commit(LauncherModel* m, LauncherSettings* out);
// The profile the host's system name selects (whole name, any ASCII case).
const ConsoleProfile* console_profile_for(const LauncherHostConfig* host);
// The model's console profile has this id ("psx", ...); false without one.
bool launcher_profile_is(const LauncherModel* m, const char* id);

// Views: 0 Dashboard .. 9; values above 9 are ignored.
void launcher_set_view(LauncherModel* m, int view);
const char* view_name(int view);
void launcher_select_player(LauncherModel* m, int index);

// The disc set.
int launcher_disc_count(const LauncherModel* m);
int launcher_current_disc(const LauncherModel* m);
int launcher_disc_number(const LauncherModel* m, int index);
const char* launcher_disc_label(LauncherModel* m, int index);
const char* launcher_disc_path(const LauncherModel* m, int index);
const char* launcher_disc_file_name(const LauncherModel* m, int index);
bool launcher_disc_present(const LauncherModel* m, int index);
int launcher_discs_present(const LauncherModel* m);
void launcher_select_disc(LauncherModel* m, int index);
int launcher_find_other_discs(LauncherModel* m);

// Content identification.
void content_load_and_identify(LauncherModel* m, const char* path);
void identify_rom(LauncherModel* m, const uint8_t* data, size_t size);
size_t content_verdict_text(const LauncherModel* m, char* out, size_t capacity);
size_t content_details_text(const LauncherModel* m, char* out, size_t capacity);
// What the game needs, at most 640 bytes.
void required_content_text(const LauncherModel* m, char out[640]);
bool content_requirement_known(const LauncherModel* m);
const char* content_path_text(const LauncherModel* m);
const char* launcher_play_path(const LauncherModel* m);
bool content_verified(const LauncherModel* m);
// Appends formatted text behind what the buffer holds; returns the length.
size_t append_format(char* buffer, size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Companion (BIOS) checks.
void companion_check(LauncherModel* m);
void launcher_set_bios_path(LauncherModel* m, const char* path);
void verify_bios(LauncherModel* m, const char* path);
void bios_switch_confirm(LauncherModel* m);
void bios_switch_cancel(LauncherModel* m);
void bios_switch_revert(LauncherModel* m);
void bios_switch_finalize(LauncherModel* m);
bool companion_needs_file(const LauncherModel* m);
bool companion_missing(const LauncherModel* m);
bool bios_needs_prepare(const LauncherModel* m);
bool bios_prepare_offered(const LauncherModel* m);
bool launcher_bios_blocks_play(const LauncherModel* m);
const char* bios_prepare_title_text(const LauncherModel* m);
const char* bios_prepare_help_text(const LauncherModel* m);
const char* bios_prepare_button_label(const LauncherModel* m);

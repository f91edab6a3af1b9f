// What the host offers the launcher for one run: `main()` zeroes the record,
// adds its own entries and lets the build host configuration add the build
// pipeline's jobs, their texts and the disc set; the launcher only reads it.
// Plain data with raw pointers and function pointers, passed by pointer
// within the process; everything it points to stays valid until the
// launcher returns. A null text or callback means "not offered"; booleans
// are 32-bit, 0 false.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/model/codegen_process.h"

// One disc of a multi-disc game: number (1-based; 0 = use the position), a
// label or none, and the image path.
struct LauncherDiscEntry {
    int32_t number;
    const char* label;
    const char* path;
};

// A background job of the build pipeline: (disc path, result text, its size,
// error text, its size, progress, user data) -> 1 done, 0 failed with one
// line in the error text.
using LauncherJobFn = int (*)(const char* disc, char* result, size_t result_size, char* error, size_t error_size,
                              ProgressFn progress, void* user);

struct LauncherSettings;
struct LauncherModel;

// One dump the game knows: name, SHA-256 (64 hex digits), SHA-1 (40),
// CRC-32 (8), whether it is the one required, and a note. Empty or null
// texts count as not given.
struct LauncherKnownDump {
    const char* name;
    const char* sha256;
    const char* sha1;
    const char* crc32;
    int32_t required;
    const char* note;
};

// What the host's disc identification fills (the model keeps the same
// fields with the prefix disc_).
struct DiscIdentity {
    char serial[16];
    char region[8];
    int32_t region_known;
    int32_t verdict;  // 0 unknown, 1 accepted, 3 rejected; other values are not rejections
    int32_t verdict_detail;
    int32_t netplay_ok;
    char title[65];
    char note[160];
    int32_t extra;
    int32_t regional_switch;  // the identification chose another regional build
};

// The verdict on a BIOS choice.
struct BiosCheckResult {
    int32_t usable;
    int32_t crc_mismatch;
    char message[160];
    int32_t action_offered;  // a build step can add this BIOS
    int32_t builtin;         // the companion is built into the program
};

// The accessory record a host's query_accessory fills for a Game Boy
// cartridge in a Transfer Pak: its title, a second line (the save's state),
// an id text, and its state 0..4 (the cartridge picture: 0 empty, 1 red,
// 2 blue, 3 yellow, 4 green). Texts need not end in NUL within their field.
struct AccessoryInfo {
    char title[64];
    char detail[64];
    char id[16];
    int32_t state;
    uint8_t reserved[4];
};
static_assert(sizeof(AccessoryInfo) == 152, "the accessory record is 152 bytes");

struct LauncherHostConfig {
    // Identity and content.
    const char* title;     // "Unknown Game" when null
    const char* subtitle;  // "" when null
    uint32_t built_from_crc32;
    int32_t has_built_from_crc32;
    const uint8_t (*built_from_sha256)[32];
    uint64_t built_from_sha256_count;
    const char* const* built_from_sha1;  // 40-digit hex texts
    uint64_t built_from_sha1_count;
    int32_t widescreen_available;
    int32_t player_count;  // 0 means 2, else 1..8
    const char* system_name;
    const char* system_id;
    const char* content_noun;      // "ROM" when null
    const char* content_cfg_name;  // "rom.cfg" when null
    int32_t skip_cfg_files;        // picks go to the host only
    int32_t content_locked;
    const char* artwork_dir;
    const char* bindings_path;     // config.ini beside the program, or none
    const char* input_path;        // keybinds.ini beside the program, or none
    const char* window_icon_path;  // the window icon near the program, or none
    const char* companion_name;  // "BIOS"
    const char* box_art_path;  // the box-art picture, or none for the built-in one
    const char* const* content_patterns;  // replace the profile's content picker patterns and label
    int32_t content_pattern_count;
    const char* content_filter_label;
    const char* const* bios_patterns;  // the BIOS picker's patterns and label
    int32_t bios_pattern_count;
    const char* bios_filter_label;
    int32_t player_tab_flag;  // the controller panel gives way to the Transfer Pak panel
    int32_t identity_available;  // the identity panel: the name other players see online
    const char* identity_note;   // a note under its name field, or none
    const LauncherKnownDump* known_dumps;
    int32_t known_dump_count;
    const char* identify_note;
    // (context, data, size, out text of 256) -> 1 with a text
    int (*identify_hook)(void* context, const uint8_t* data, size_t size, char* out, size_t out_size);
    void* identify_hook_context;

    // Callbacks into the host.
    int (*identify_disc)(const char* path, DiscIdentity* out);
    int (*read_bios_choice)(const char* path, BiosCheckResult* out);
    int (*check_companion)(void* context, const char* bios, const char* content, BiosCheckResult* out);
    void* check_companion_context;

    // Memory cards: (card image path, out record: formatted flag in byte 0,
    // one in-use flag per block in bytes 8..22) -> 1 read.
    int (*inspect_card)(const char* path, uint8_t* record);
    int32_t card_slot_count;
    const struct CardService* card_service;  // the memory-card manager's editing service, or null

    // Settings rows and their choice lists.
    int32_t pad_types_enabled;
    int32_t pad_type_selectable;
    int32_t default_pad_type;
    int32_t aspect_flags;  // bit 1: "16:9 fixed" allowed; bit 2: a third aspect
    const char* const* aspect_labels;
    int32_t aspect_label_count;
    const char* const* screen_layouts;
    int32_t screen_layout_count;
    const char* const* languages;
    int32_t language_count;
    const char* const* renderer_names;
    int32_t renderer_count;
    const char* const* renderer_ids;
    const char* renderer_note;
    const char* const* internal_resolution_labels;
    const int32_t* internal_resolution_ids;
    int32_t internal_resolution_count;
    const char* internal_resolution_hint;
    const char* const* texture_filter_labels;
    const int32_t* texture_filter_ids;
    int32_t texture_filter_count;
    int32_t texture_filter_available;
    int32_t sharp_filter_available;
    int32_t affine_smoothing_available;
    int32_t frame_blend_available;
    int32_t run_ahead_available;
    int32_t fmv_filter_available;
    int32_t shader_presets_available;
    int32_t screen_model_available;
    int32_t scanlines_available;
    int32_t render_thread_available;
    int32_t solar_available;
    int32_t integer_scaling_available;
    int32_t hd_textures_available;
    int32_t light_gun_available;
    int32_t virtual_stylus_available;
    int32_t hotkeys_editable;
    int32_t bindings_hidden;  // the controller page leaves its key-binding section out
    int32_t mouse_available;
    int32_t coarse_deadzone;  // deadzones in steps of 5 within 0..50
    int32_t gyro_available;
    int32_t hotkey_count;    // host shortcut rows, 0..16
    const char* const* hotkey_table;  // their names
    int32_t default_hotkey_keys[16];  // per-shortcut defaults, keyboard and controller
    int32_t default_hotkey_pads[16];
    int32_t fast_forward_min;  // fast-forward speed range in tenths
    int32_t fast_forward_max;
    int32_t fast_forward_gate;  // the speed slider shows while it is 1 (0 or above 1000 count as 1)
    int32_t assist_tools_available;
    const char* assist_tools_text;  // the Assist Tools page's description
    const char* credits_text;
    int32_t settings_saved_on_exit;  // the settings view says when changes are kept
    int32_t resume_mode;  // the launcher was opened over a running game
    int32_t netplay_enabled;
    const void* netplay_ops;  // netplay counts as available only with both
    // The player's own view sizes offered during netplay (count 0..16; a
    // list of one or none shows no choice).
    const char* const* netplay_display_names;
    int32_t netplay_display_count;
    const void* mod_provider;  // the mod catalog, or null
    int32_t quick_mods_available;  // the save panel's Quick Mods cell and the mods page's Quick Mods choice
    int32_t chord_shortcut;  // 1-based host shortcut whose controller code is a chord
    // (cartridge path, save path or null, out 152-byte record, laid out as
    // AccessoryInfo) -> 1 read.
    int (*query_accessory)(const char* cart, const char* save, uint8_t* record);
    int32_t accessory_slots;
    int32_t window_size_available;
    int32_t renderer_choice_available;
    int32_t internal_resolution_available;
    int32_t antialiasing_available;
    int32_t frame_interpolation_available;  // "Frame interpolation" and "Presentation target"
    int32_t hq_spu_available;
    int32_t skip_fmvs_available;
    int32_t aspect_experimental;   // the aspect row carries "EXPERIMENTAL"
    const char* aspect_row_label;  // the aspect row's label and tooltip, or none
    const char* aspect_row_help;
    int32_t linear_filter_hidden;  // no "Linear filtering" checkbox
    int32_t smooth_motion_hidden;  // no "Smooth motion" checkbox
    uint32_t extra_hotkey_bits;  // further host shortcuts shown, as bits 16 and up of the shortcut mask
    const char* const* audio_devices;  // output device names of the "Output device" row
    int32_t audio_device_count;
    int32_t rewind_available;
    int32_t vsync_available;
    int32_t vrr_available;
    int32_t adaptive_aspect_available;
    int32_t bios_required;
    int32_t bios_quiet;  // a usable OpenBIOS goes without a message
    int32_t rom_patch_available;
    const char* rom_patch_cache_dir;
    const char* rom_patch_expected_sha1;  // 40 lower-case hex digits or empty
    int32_t msu1_available;
    const char* msu1_offer_text;
    const char* msu1_patch_path;  // the IPS file of the MSU-1 offer

    // Battery save and title password.
    const char* sram_path;
    const char* (*sram_path_query)(void* context, const char* content);
    void* sram_path_context;
    const char* password_text_path;
    const char* password_label;
    const char* password_save_path;
    const char* password_label_override;
    int32_t password_record_size;
    int32_t password_offset;
    const LauncherSettings* initial_settings;

    // BIOS preparation offer (a job of the build host).
    int (*bios_prepare)(const char* bios, char* error, size_t error_size, ProgressFn progress, void* user);
    const char* bios_prepare_title;
    const char* bios_prepare_help;
    const char* bios_prepare_button;
    const char* bios_prepare_progress;
    const char* bios_prepare_done_text;

    // Disc set: at most 8 entries are used.
    const LauncherDiscEntry* discs;
    int32_t disc_count;
    // Told the disc set chosen in the launcher (paths in disc order, count,
    // the BIOS choice: "" for none).
    int (*disc_set_changed)(void* context, const char* const* discs, int count, const char* bios);

    // Setup and build jobs.
    int32_t setup_required;  // the first-run setup must run before Play
    const char* tool_label;  // setup action button
    const char* tool_help;   // and its tooltip
    // Stores the chosen disc and BIOS (either may be null: not given).
    int (*persist_picks)(void* context, const char* disc, const char* bios);
    void* persist_picks_context;
    int32_t generate_offered;
    const char* generate_title;
    const char* generate_progress;
    const char* generate_done_text;
    LauncherJobFn generate;
    LauncherJobFn rebuild;
    int32_t rebuild_offered;
    int32_t relaunch_after_rebuild;
    const char* rebuild_progress;
    const char* rebuild_done_text;
    LauncherJobFn fmv_optimize;
    const char* fmv_optimize_progress;
    const char* fmv_optimize_done_text;
    LauncherJobFn fmv_timing_apply;
    const char* fmv_timing_progress;
    const char* fmv_timing_done_text;
    int32_t toolchain_required;
    int32_t toolchain_offered;
    int (*toolchain_probe)();
    int (*toolchain_ensure)(int mode, const char* archive, char* error, size_t error_size, ProgressFn progress,
                            void* user);
    int32_t setup_host;  // the program is a build host
    // (disc path, result text, its size, error text, its size) -> 1 done
    int (*tool_action)(const char* disc, char* result, size_t result_size, char* error, size_t error_size);
    int (*toolchain_update_query)(char* text, size_t text_size, char* second, size_t second_size);
    const char* (*toolchain_status)();
    // A line the launcher shows as it opens: why it opened although the
    // player asked to skip it.
    const char* opening_notice;
};

// The record of this process's launcher run: `main()` fills it before the
// launcher opens.
LauncherHostConfig& launcher_host_config();

// The runtime sections of game.toml: [localization], [runtime],
// [wimble_timing], [timing], [video], [launcher], [audio] and [controller].
// One reader fills one record, GameRuntimeOptions, that the game
// configuration keeps; the runtime, the renderers, the audio output and the
// pad layer read their switches from it.
//
// The readers are strict: a key of the wrong TOML type raises the TOML
// library's own error, a value out of range raises std::runtime_error with a
// message that names the section and key, and the first failure ends the load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/shared/toml_fwd.h"

struct LanguageEntry {
    std::string code;
    std::string label;
};

// A warm CD route: when the drive reaches arm_lba, the sectors in lbas are
// served instantly, at most instant_max_per_frame per frame.
struct WarmCdRoute {
    uint32_t arm_lba = 0;
    std::vector<uint32_t> lbas;
    uint32_t instant_max_per_frame = 32;
};

// One memory predicate that gates the guest cycle scale: the scale applies
// while (read(addr, size) & mask) == value.
struct CycleScaleGate {
    uint32_t addr = 0;
    uint32_t size = 4;
    uint32_t mask = 0xFFFFFFFFu;
    uint32_t value = 0;
};

// Pad-mode codes of p1_mode / p2_mode.
constexpr int32_t kPadModeAnalog = 1;
constexpr int32_t kPadModeDigital = 2;

struct GameRuntimeOptions {
    // [runtime] and [localization]
    bool has_debug_port = false;
    uint16_t debug_port = 0;
    std::string language = "en";
    std::vector<LanguageEntry> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    uint32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hide_hidden_mod_features = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    bool turbo_loads = false;
    bool has_turbo_loads = false;
    bool offer_turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool idle_skip_store_counters = false;
    std::vector<uint32_t> idle_skip_store_counter_sites;
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool has_overlay_region_floor = false;
    uint32_t overlay_region_floor = 0;
    std::vector<uint32_t> overlay_native_block;

    // [wimble_timing]
    bool has_wimble_timing = false;
    std::string wimble_timing_mode = "stock";
    uint32_t wimble_extra_early = 0;
    uint32_t wimble_extra_late = 0;

    // [video]
    uint32_t supersampling = 1;
    uint32_t depth24_trailing_margin = 8;
    int32_t internal_resolution = 0;  // resolution code, 0 = not set
    bool dynamic_resolution = false;
    int32_t dynamic_resolution_min = 720;
    uint32_t resolution_reference_lines = 240;
    uint32_t match_display_max_lines = 0;
    uint32_t supersample_disable_at_lines = 0;
    uint32_t window_width = 0;  // 0 = not set
    bool antialiasing = true;
    int32_t antialiasing_mode = 0;
    float bloom = 0.0f;
    std::filesystem::path post_shader;
    int32_t supersample = 1000;  // thousandths
    int32_t texture_filtering = 0;
    int32_t fmv_filter = 0;
    int32_t renderer = 1;
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;
    bool has_pgxp_tolerance = false;
    bool pgxp_position_fallback = true;
    bool has_pgxp_position_fallback = false;
    bool pgxp_preserve_projection = false;
    bool pgxp_depth_buffer = false;
    bool fmv_chroma_smoothing = false;
    int32_t texture_lod = 0;
    int32_t anisotropic_filtering = 1;
    bool accurate_blending = true;
    int32_t dithering = 1;
    bool pgxp_color_correction = false;
    int32_t pgxp_seam = 0;
    double pgxp_depth_threshold = 4096.0;
    bool pgxp_mod_only = false;
    bool offer_vulkan = false;
    bool offer_render_pipeline = true;
    bool quick_controls = false;  // [launcher]
    bool texture_window_batching = false;
    bool render_thread = false;
    bool frame_generation = false;
    int32_t frame_generation_method = 0;

    // [timing]
    uint32_t guest_cycle_scale = 1;
    bool guest_cycle_scale_gated = false;
    bool guest_cycle_scale_batch = false;
    std::vector<CycleScaleGate> cycle_scale_gates;

    // [video], continued
    bool present_thread = false;
    bool low_latency_input = true;
    int32_t vsync = 1;
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    bool offer_frame_interpolation = true;
    int32_t crt_filter = 0;
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    int32_t fmv_skip_total_table = 0;
    int32_t fmv_skip_movie_id = 0;
    int32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    int32_t fmv_skip_no_xa_hold = 4;
    int32_t aspect_ratio_w = 4;
    int32_t aspect_ratio_h = 3;

    // [audio]
    uint32_t buffer_ms = 180;
    bool spu_hq = false;

    // [controller]
    bool has_pad_modes = false;
    int32_t p1_mode = kPadModeAnalog;
    int32_t p2_mode = kPadModeAnalog;
    bool has_p1_device = false;
    bool has_p2_device = false;
    std::string p1_device;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    bool has_deadzone = false;
    uint32_t deadzone = 0;
    bool has_multitap_port = false;
    int32_t multitap_port = 1;
    std::string direct_shortcut;
    std::string direct_shortcut_button;
    bool select_shortcuts = true;
    bool experimental_jogcon_force_feedback = false;
    bool experimental_jogcon_force_feedback_invert = false;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_multitap = false;
    bool multitap = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    uint32_t anti_deadzone = 0;
};

// The game configuration reader knows the record by this name as well.
using GameRuntimeSettings = GameRuntimeOptions;

// Resets out to its defaults, then reads the eight sections of root in their
// fixed order. project_root anchors relative memcard_dir and post_shader
// values. Throws std::runtime_error on the first bad value; the TOML library's
// type and lookup errors pass through unchanged. Returns out.
GameRuntimeOptions& load_runtime_video_audio_controller_sections(
    GameRuntimeOptions& out, const toml::value& root, const std::filesystem::path& project_root);

// Number-typed keys: a TOML float as is, a TOML integer converted to double;
// any other type raises the library's as_floating() type error. The key must
// be present.
double read_toml_number(const toml::value& table, const std::string& key);

// "W:H" with 1 <= W, H <= 99, no narrower than 4:3 and no wider than 32:9.
// Writes both outputs and returns true on success; leaves them alone and
// returns false otherwise. Never throws.
bool parse_aspect_ratio(const std::string& text, int32_t& out_w, int32_t& out_h);

// Resolution codes shared by [video] internal_resolution and
// dynamic_resolution_min.
constexpr int32_t kResolutionNotSet = 0;
constexpr int32_t kResolutionNative = 1;
constexpr int32_t kResolutionDisplay = -1;
constexpr int32_t kResolutionAuto = -2;
constexpr int32_t resolution_multiple_code(int n) { return -(100 + n); }  // n = 1..32


// One field of a [timing] guest_cycle_scale_gate predicate: a TOML integer
// in 0..0xFFFFFFFF. A missing key raises the library's missing-key error.
uint32_t read_gate_u32(const toml::value& gate, const std::string& key);

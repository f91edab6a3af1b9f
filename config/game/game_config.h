// The per-title configuration: game.toml read into one GameConfig record.
//
// load_game_config finds, parses and validates the file and returns the whole
// record by value. Every rule that fails raises std::runtime_error carrying one
// message (the TOML library's own lookup and type errors pass through as they
// are); nothing is collected and no partial record is returned.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/sites/hash_lists.h"
#include "config/launch/psx_exe.h"
#include "config/runtime/runtime_options.h"

// One [[recompiler.patch]] entry. Addresses are kept as written (KSEG bits).
struct RecompilerPatch {
    std::string id;
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

// One [[widescreen.signed_x_bound]] entry: a LUI, ADDIU or ORI that loads a
// signed horizontal screen bound.
struct SignedXBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct MaskedRejectSite {
    uint32_t address = 0;
    uint32_t expected = 0;  // BNE rs,$zero or BLTZ rs
    uint32_t reject_mask = 0;
};

struct PackedXSite {
    uint32_t address = 0;
    uint32_t expected = 0;  // SLTU rd,rs,rt
};

struct CullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;  // SLT/SLTU/SLTI/SLTIU
    uint32_t result = 0;    // 0 or 1
};

struct CullScaleSite {
    uint32_t address = 0;
    uint32_t expected = 0;     // SLT/SLTU
    uint32_t operand = 0;      // 0 = rs, 1 = rt
    uint32_t half_extent = 0;  // 1..1024
};

struct CullAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;  // ADDI/ADDIU rt,$zero,imm
};

// An AND fold of three (tri) or four (quad) vertex screen-XY words into one
// register, tested against zero by one branch.
struct SxyFoldSite {
    int32_t kind = 0;  // 3 or 4
    std::vector<uint32_t> fold_addresses;
    std::vector<uint32_t> fold_expected;
    std::vector<uint32_t> vertex_regs;
    uint32_t consumer_address = 0;
    uint32_t consumer_expected = 0;
};

struct AspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;  // SLTI or SLT
    uint32_t cosine_threshold = 0;
    uint32_t object_reg = 0;
    uint32_t x_reg = 0;
    uint32_t z_reg = 0;
    uint32_t y_reg = 0;
    bool queue_guard = true;
};

struct AspectConeConfig {
    uint32_t forward_addr = 0;
    std::array<uint32_t, 3> forward_offsets{0, 2, 4};  // X, Z, Y
    uint32_t object_type_offset = 0;
    uint32_t object_reg = 0;
    uint32_t x_reg = 0;
    uint32_t z_reg = 0;
    uint32_t y_reg = 0;
    uint32_t hysteresis_pixels = 0;
    uint32_t queue_reserve = 0;
    std::array<uint32_t, 3> queue_count_addrs{0, 0, 0};
    std::array<uint32_t, 3> queue_capacities{0, 0, 0};
    std::array<uint32_t, 3> queue_type_masks{0, 0, 0};
};

struct Bg2dConfig {
    uint32_t count_site = 0;
    uint32_t startcol_site = 0;
    uint32_t startx_site = 0;
    uint32_t stream_left_site = 0;
    uint32_t stream_right_site = 0;
    uint32_t bufbase_site = 0;
    uint32_t cap_site = 0;
    uint32_t layer_base = 0x800971F8u;
    uint32_t ring_base = 0x800A21B8u;
    uint32_t map_size_addr = 0x800CD338u;
    uint32_t layer_stride_addr = 0x8008EC10u;
    uint32_t ring_cols = 64;
    uint32_t layer_count = 3;
    uint32_t layer_struct_stride = 84;
    uint32_t init_func = 0;
    uint32_t packet_cap = 1000;
};

struct DrawDistanceClamp {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t reg = 0;  // 1..31
    int32_t max = 0;
};

struct ModImmediateSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t group = 0;  // 0..63
    std::vector<uint16_t> values;  // 1..15
};

struct GameConfig {
    // File
    std::string config_path;
    std::string project_root;
    // [game]
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 1;
    std::string exe_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;
    std::vector<std::string> discs;
    std::vector<std::string> disc_serials;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;
    std::vector<std::string> required_disc_sha256;
    std::vector<std::string> required_disc_fps;
    // [netplay]
    bool netplay_require_cue = false;
    int32_t netplay_required_tracks = 0;
    bool has_required_leadout_lba = false;
    int32_t required_leadout_lba = 0;
    std::string netplay_required_disc_fp;
    std::vector<std::string> netplay_required_disc_fps;
    std::string local_viewport;
    std::string local_viewport_aspect;
    std::string local_viewport_renderer;
    std::vector<uint32_t> local_viewport_width;
    uint32_t local_viewport_state_addr = 0;
    std::vector<uint32_t> local_viewport_state_values;
    bool content_negotiation = false;
    // [recompiler]
    std::string seeds_path;
    std::string bios_thunks_path;
    std::string bios_config_path;
    std::string out_dir;
    bool strict = true;
    std::string discovery = "reachable";
    std::string out_stem;
    std::vector<RecompilerPatch> patches;
    // Runtime sections ([runtime], [timing], [video], [audio], [controller])
    GameRuntimeSettings runtime;
    // [widescreen] sprites
    std::vector<uint32_t> sprite_tag_funcs;
    uint32_t sprite_anchor_addr = 0;
    bool hud_sprt_squash = false;
    bool auto_ui_squash = false;
    uint8_t auto_ui_anchor = 0;  // 0 "edges", 1 "in_place"
    uint8_t auto_ui_size = 0;    // 0 "original", 1 "proportional"
    // Code lists
    std::vector<uint32_t> data_shard_funcs;
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> mod_instruction_sites;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;
    // [load_accel.vsync_query]
    uint32_t vsync_query_func = 0;
    uint32_t vsync_query_counter_addr = 0;
    uint32_t vsync_query_gpustat_ptr_addr = 0;
    uint32_t vsync_query_timer1_ptr_addr = 0;
    uint32_t vsync_query_timer1_cache_addr = 0;
    std::vector<uint32_t> event_horizon_sites;
    std::vector<uint32_t> event_horizon_extra_sites;
    bool event_horizon_any = false;
    // [widescreen.cull] site lists
    std::vector<uint32_t> cull_bias;
    std::vector<uint32_t> cull_bias_lower;
    std::vector<uint32_t> cull_range;
    std::vector<uint32_t> cull_a1;
    std::vector<uint32_t> cull_screen_x;
    std::vector<uint32_t> cull_slti;
    std::vector<uint32_t> cull_slti_lower;
    std::vector<uint32_t> cull_bltz;
    std::vector<uint32_t> cull_negsub;
    std::vector<uint32_t> cull_vxrange;
    std::vector<uint32_t> cull_depth;
    std::vector<uint32_t> cull_plane_nx;
    std::vector<uint32_t> cull_xclip_load;
    std::vector<uint32_t> cull_nclip_keep;
    std::vector<uint32_t> cull_nclip_exact;
    std::vector<uint32_t> cull_branch_keep;
    // Cull records
    std::vector<CullKeepSite> cull_keep;
    std::vector<SxyFoldSite> cull_sxy;
    std::vector<CullScaleSite> cull_scale;
    std::vector<CullAngleSite> cull_angle;
    std::vector<AspectConeSite> aspect_cone_sites;
    AspectConeConfig aspect_cone;
    uint32_t cull_guard_pixels = 0;
    uint32_t cull_activation_guard_pixels = 0;
    std::vector<uint32_t> cull_w_imms{0x140, 0x141};
    std::vector<uint32_t> cull_h_imms{0xE0, 0xF1};
    std::vector<uint32_t> backdrop_x;
    std::vector<uint32_t> backdrop_unsquash;
    std::vector<uint32_t> dome_call_sites;
    bool cull_auto_screen_x = false;
    bool cull_auto_backdrop = false;
    // [widescreen] switches
    bool full_2d = false;
    bool gte_game_mode = false;
    bool precise_nclip = false;
    uint32_t gameplay_state_addr = 0;
    std::vector<uint32_t> gameplay_state_values;
    bool native_wide = true;
    bool nw_hud_corners = false;
    uint32_t nw_left_hud_packet_lo = 0;
    uint32_t nw_left_hud_packet_hi = 0;
    bool nw_backdrop = false;
    bool clear_reveal = false;
    bool nw_flat_backdrop = false;
    bool nw_phase_backdrop = false;
    bool nw_textured_edges = false;
    uint32_t nw_textured_edge_scale = 0;
    bool nw_full_mirror = false;
    std::vector<SignedXBoundSite> signed_x_bounds;
    bool widescreen_offer = true;
    bool offer_vulkan = false;
    bool adaptive_view = false;
    bool offer_ultrawide = false;
    // Tail
    Bg2dConfig bg2d;
    std::vector<uint32_t> cull_bgez;
    std::vector<uint32_t> cull_clip_edge_x_load;
    uint32_t cull_clip_edge_width = 0;
    std::vector<MaskedRejectSite> masked_reject;
    std::vector<DrawDistanceClamp> draw_distance_clamps;
    std::vector<ModImmediateSite> mod_immediate_sites;
    std::vector<PackedXSite> packed_x;
};

// Reads game.toml at path (relative paths are taken against the current
// directory) into a GameConfig.
GameConfig load_game_config(const std::string& path);

// The widescreen engine: modes and aspect, display geometry and the per-frame
// decisions (game mode, present as 4:3), per-game patch sites with their
// instruction rules and value hooks, screen-x correction and backdrop x
// adjustment, cull geometry rules, packet tags and classes, the display-list
// walk with its automatic UI groups, and the status record.
//
// Everything runs on the main thread; state is static and lives for the run.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuState;
struct DisplayGeometry;

// ---- modes, aspect and configuration (ws_state.cpp) ----
enum WsMode : int32_t { kWsOff = 0, kWsProjection = 1, kWsNativeWide = 2 };

void ws_configure(int32_t aspect_num, int32_t aspect_den, uint32_t sprite_anchor_addr, int hud_sprt_squash,
                  int mode);
void ws_set_force_game_mode(int on);
void ws_set_3d_detection(int on);
void ws_set_nclip_widening(int on);
void ws_set_gameplay_state(uint32_t address, const uint32_t* values, int count);
void ws_set_guard_pixels(int32_t pixels);
void ws_set_activation_guard_pixels(int32_t pixels);
void ws_set_x_margin_override(int32_t value);
void ws_set_local_view(int enabled, int side);
void ws_set_local_view_gate(int on);
void ws_set_local_view_state(uint32_t address, const uint32_t* values, int count);
// The title's local-view state word (when configured) holds an accepted
// value, so the own view and the tags made for it may apply.
bool ws_tag_source_check();
// Netplay keeps this player's mods for the own view only (set by the host at
// session start); the display aspect then leaves the engine at 4:3.
void ws_set_own_view(int on);
bool ws_own_view();
// The margin of the patch sites (the x margin): automatic (on, the power-on
// state) or 0 (off), for a mod that widens the picture without them.
void ws_set_auto_site_margin(int on);
bool ws_auto_site_margin();
void ws_set_margin_suppressed(int on);
void ws_set_pass_margin(int on);
void ws_set_veto_callback(int (*callback)());
void ws_set_gameplay_callback(int (*callback)());
void ws_set_mod_callback(int (*callback)());
// Restores every setting and all history to the power-on state (widescreen off).
void ws_reset();

int ws_mode();
void ws_aspect(int32_t* num, int32_t* den);
void ws_squash(int32_t* num, int32_t* den);
bool ws_configured();                 // the squash pair is not 1:1
bool ws_aspect_wider();               // the aspect is wider than 4:3
uint32_t ws_sprite_anchor_addr();
int ws_hud_sprt_squash();

// ---- queries ----
int32_t ws_display_width();            // visible width from the display range (<= 640)
int32_t ws_x_margin();
int32_t ws_x_margin_scaled();
int32_t ws_activation_margin();
bool ws_nclip_widening_active();
int ws_game_mode();
int ws_present_native_43();
bool ws_native_wide_present_active();
int32_t ws_nw_extra_per_side();
int32_t ws_nw_extra();
struct WsLocalView {
    int32_t x, half_width, wide_width, extra_per_side;
    bool applies;
};
bool ws_local_view_query(WsLocalView* out);
bool ws_local_view_active();
bool ws_local_view_enabled();
// The local view is on outside native-wide mode and the split display is live.
bool ws_local_view_split_shown();
int32_t ws_local_view_x();
int32_t ws_local_view_wide_width();
int32_t ws_local_view_width();
int32_t ws_projected_width();
int32_t ws_local_view_width_adjust(int32_t v);
bool ws_margin_suppressed();
bool ws_3d_detection();
int32_t ws_guard_pixels();

// Per-frame input from the GTE and the GPU core.
void ws_note_gte_vertices(int count);
void ws_note_tag_frame();              // a sprite tag was recorded this frame
void ws_note_3d_phase_frame();         // the GPU drew a shaded polygon this frame
struct WsFrameHistory {
    uint32_t count_frame, count, gte_verts;
    uint32_t last_3d_frame, last_world3d_frame, prev_world3d_frame;
    uint32_t last_busy_frame, prev_busy_frame;
    uint32_t last_ovh_frame, prev_ovh_frame;  // kept by the GPU core's overhang counting
    uint32_t last_tag_frame;
    uint32_t ovh_prims;                       // overlapping 3D primitives in the current frame
    // The GPU core's backdrop veto: set, and the two frames it was seen on.
    int32_t backdrop_veto;
    uint32_t backdrop_veto_frame_a, backdrop_veto_frame_b;
};
WsFrameHistory& ws_frame_history();
uint32_t ws_frame();                   // the VBlank frame counter

// ---- native-wide surface and view anchor (ws_view.cpp) ----
struct WsView {
    int32_t left, right;  // extra columns on each side
    int32_t shift;        // displacement from the symmetric view
    int32_t padding[2];
};
void ws_configure_backend();
bool ws_view_anchor_source();  // the margin override is on or a camera address is set
int ws_view_anchor();
void ws_view_update();
WsView ws_view_current();
void ws_set_nw_margin_override(int on, int32_t shift);
void ws_set_view_anchor_addresses(uint32_t camera, uint32_t lo, uint32_t hi, uint32_t enable);
void ws_set_view_bounds(int on, int32_t lo, int32_t hi);
void ws_view_reset();

// ---- 2D background layers in native-wide mode (ws_bg2d.cpp) ----
// The layer description of [widescreen.bg2d]: layer 0's record and the
// record stride, the tile ring (ring_cols 16-pixel columns a layer, 32 rows),
// the map-size byte and layer-stride halfword addresses, the layer count and
// the packet cap used while extra columns exist.
void ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                       uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap);
void ws_bg2d_reset();
// Title code's layer set-up: begin returns index x 32 (1 without the view
// anchor, 0 for an index of 8 or more); finish stores the layer's view.
int32_t ws_bg2d_begin_layer(int32_t index, uint32_t address, uint32_t bounds_mask);
void ws_bg2d_finish_layer(int32_t index, uint32_t address);
// The layer's view; returns the width it was made for (0 outside
// native-wide presentation or above 384 pixels).
int32_t ws_bg2d_layer_view(int32_t index, WsView* out);
// Column entry points: the first call of a frame of columns/wrap updates the
// view and refreshes the rings.
int32_t ws_bg2d_columns(int32_t n);
int32_t ws_bg2d_wrap(int32_t n, int32_t mask);
int32_t ws_bg2d_wrap64(int32_t n);
int32_t ws_bg2d_left_x(int32_t x);
int32_t ws_bg2d_right_x(int32_t x);
int32_t ws_bg2d_below_cap(int32_t n, int32_t limit);
int32_t ws_bg2d_below_cap1000(int32_t n);
int32_t ws_bg2d_identity(int32_t x);
void ws_set_bg2d_parent_offsets(int on);
// The ring refresh switch (on at power-on) and the columns it last refilled.
void ws_refill_fix_set(int on);
int ws_refill_fix_get();
int32_t ws_refill_last_cols();
uint32_t ws_bg2d_generations();
// game.toml's clear_reveal: once a frame (before its first drawing packet),
// native-wide and without a packet stream, both wide margins of every tracked
// display start are cleared over 512 lines in colour 0.
void ws_set_nw_margin_clear(int on);
int ws_nw_margin_clear();
void ws_clear_margins_per_frame();
// Compares every layer's ring columns with the map: cells checked, and the
// mismatches through `mismatches`.
int32_t ws_refill_validate(int32_t* mismatches);

// ---- patch sites and instruction rules (ws_sites.cpp) ----
struct WsSiteTable {
    uint32_t addr[256];
    int32_t count;
};
int ws_sort_sites(WsSiteTable* table, const uint32_t* list, int count, const char* name);
void ws_set_screen_x_sites(const uint32_t* a, int n);
void ws_set_slti_lower_sites(const uint32_t* a, int n);
void ws_set_negsub_sites(const uint32_t* a, int n);
void ws_set_vxrange_sites(const uint32_t* a, int n);
void ws_set_depth_sites(const uint32_t* a, int n);
void ws_set_plane_nx_sites(const uint32_t* a, int n);
void ws_set_xclip_load_sites(const uint32_t* a, int n);
void ws_set_bias_slti_range_sites(const uint32_t* bias, int nb, const uint32_t* slti, int ns, const uint32_t* range,
                                  int nr);
void ws_set_branch_sites(const uint32_t* bltz, int nl, const uint32_t* bgez, int ng, const uint32_t* keep, int nk);
void ws_set_clip_edge_x_load_sites(const uint32_t* a, int n, int32_t edge_width);
void ws_set_bias_lower_sites(const uint32_t* a, int n);
void ws_set_masked_reject_sites(const uint32_t* a, const uint32_t* expected, const uint32_t* masks, int n);
void ws_set_packed_x_sites(const uint32_t* a, const uint32_t* expected, int n);
void ws_set_keep_sites(const uint32_t* a, const uint32_t* expected, const uint32_t* results, int n);
void ws_set_signed_x_bound_sites(const uint32_t* a, const uint32_t* expected, int n);
void ws_set_nclip_keep_zero_sites(const uint32_t* a, const uint32_t* words, int n);
void ws_set_nclip_exact_sites(const uint32_t* a, const uint32_t* words, int n);
void ws_nclip_exact_mark_seen(uint32_t address, uint32_t word);
void ws_set_local_view_width_sites(const uint32_t* a, int n);
void ws_set_backdrop_x_sites(const uint32_t* a, int n);
void ws_set_auto_screen_x_imms(const uint32_t* widths, int nw, const uint32_t* heights, int nh);
void ws_set_auto_screen_x(int on, int backdrop_on);
void ws_clear_sites();

// Value hooks (services slots 13, 34, 36..39, 44, 47, 48).
int32_t ws_edge_scale(int32_t v);
int32_t ws_depth_scale(int32_t v);
int32_t ws_plane_nx_scale(int32_t v);
int32_t ws_xclip_value(int32_t v);
int32_t ws_keep_result(int32_t vanilla, int32_t forced);
int32_t ws_signed_edge(int32_t v);
int32_t ws_masked_reject_value(uint32_t value, uint32_t mask);
bool ws_nclip_branch(uint32_t address, uint32_t word, uint32_t value, bool taken);
uint32_t ws_nclip_rescues();

// ---- backdrop stretch settings (ws_stretch.cpp) ----
// The stretch switch (1) and percentage (0: the wide surface's own ratio)
// that the renderers read.
extern int32_t ws_backdrop_stretch_on;
extern int32_t ws_backdrop_stretch_pct;
struct WsStretchSettings {
    int32_t threshold = 24, mode = 1;
    // Debug selection of stretch candidates: mode, guest address range (29
    // bits), CLUT.
    int32_t debug_mode = 0;
    uint32_t debug_lo = 0, debug_hi = 0;
    uint16_t debug_clut = 0;
    // Left by a stretch stage: the last stretch applied and the selection's hits.
    int32_t applied = 0, prims = 0, wide_cur = 0, base = 0, wide_w = 0, off = 0;
    uint32_t bd_lo = 0, bd_hi = 0, src_lo = 0, src_hi = 0;
    int32_t matched = 0, matched_tagged = 0;
};
WsStretchSettings& ws_stretch_settings();
// Power-on values: stretch on, automatic percentage, threshold 24, mode 1.
void ws_stretch_reset();

// ---- screen x, backdrop x and the GTE position map (ws_position.cpp) ----
int32_t ws_screen_x_correct(int32_t x);
int32_t ws_backdrop_x_adjust(int32_t a, int right, int32_t magnitude);
bool ws_backdrop_x_active();
bool ws_auto_backdrop();
void ws_set_backdrop_margin_mode(int on);
void ws_set_backdrop_margin_value(int32_t mode);
int32_t ws_backdrop_margin_mode();
void ws_backdrop_ring_log(uint32_t pc, int kind, uint32_t magnitude, int32_t before, int32_t after, int32_t ext,
                          int32_t cam, int32_t cnt, uint32_t base, uint32_t display_list);
struct WsBackdropRingEntry {
    uint32_t f, pc;
    int32_t k;
    uint32_t wc;
    int16_t o, fin;
    int32_t ext, cam, cnt;
    uint32_t base, dl;
};
uint32_t ws_backdrop_ring_read(const WsBackdropRingEntry** entries);  // returns the sequence counter
void ws_set_gte_position_map(int on);
void ws_note_gte_position(int32_t x, int32_t y);
int ws_gte_position_recent(int32_t x, int32_t y);

// ---- cull geometry rules (ws_cull.cpp) ----
struct WsSxyFoldRecord {
    int32_t kind;                 // 3 or 4
    uint32_t fold_addr[4], fold_word[4], vertex_reg[4];
    uint32_t consumer_addr, consumer_word;
};
void ws_set_sxy_fold_sites(const WsSxyFoldRecord* records, int count);
uint32_t ws_sxy_fold_match(uint32_t address, uint32_t word, uint32_t (*reader)(uint32_t));
uint32_t ws_sxy_fold_and(uint32_t mask_operand, uint32_t vertex_value);
uint32_t ws_sxy_fold_count();
void ws_set_scale_sites(const uint32_t* a, const uint32_t* words, const uint32_t* operands,
                        const int32_t* half_extents, int n);
int ws_scale_rule(uint32_t address, uint32_t word, uint32_t rs, uint32_t rt, uint32_t* result);
int32_t ws_scale_operand(int32_t v, int32_t half_extent);
void ws_set_angle_sites(const uint32_t* a, const uint32_t* words, int n);
int ws_angle_rule(uint32_t address, uint32_t word, uint32_t* result);
int32_t ws_angle_widen(int32_t angle);
struct WsAngleStats {
    uint32_t calls, identity_43;
    int32_t max_vanilla, max_widened;
};
WsAngleStats ws_angle_stats();
struct WsAspectConeSite {
    uint32_t address, word;
    int32_t cosine_threshold;
    uint8_t object_reg, x_reg, z_reg, y_reg;
    uint8_t queue_check;
};
struct WsAspectConeQueue {
    uint32_t count_addr;
    int32_t capacity;
    uint32_t type_mask;
};
struct WsAspectConeParams {
    uint32_t forward_addr;
    int16_t forward_offsets[3];  // X, Z, Y
    uint32_t object_type_offset;
    int32_t hysteresis_pixels, queue_reserve;
    WsAspectConeQueue queues[3];
};
struct WsAspectConeCounters {
    uint32_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
};
void ws_set_aspect_cone(const WsAspectConeSite* sites, int n, const WsAspectConeParams* params);
int ws_aspect_cone_rule(const CpuState* cpu, uint32_t address, uint32_t word, uint32_t vanilla, uint32_t* result);
int ws_aspect_cone_test(uint32_t site, uint32_t vanilla, uint32_t object, int32_t x, int32_t z, int32_t y);
WsAspectConeCounters ws_aspect_cone_counters(uint32_t queue_highwater[3]);
// 0 when the address is not a site; else the address with bit 31 set.
uint32_t ws_aspect_cone_site_info(uint32_t address, WsAspectConeCounters* out);

// ---- packet tags and classes (ws_packets.cpp) ----
// The guest address of the packet being drawn; false when it did not come
// from guest memory by DMA.
bool ws_packet_source(uint32_t* source);
void ws_sprite_tag(CpuState* cpu);
struct WsSpriteTag {
    uint32_t address, frame;
    int16_t anchor;
    int32_t v1, v2, v3;
    uint8_t with_content;
    uint32_t count;
    uint64_t hash;
    int32_t range_lo, range_hi, range_value, range_extra;
};
WsSpriteTag* ws_tag_packet_values(uint32_t address, int32_t a, int32_t b, int32_t c);
WsSpriteTag* ws_tag_packet_value(uint32_t address, int32_t v);
WsSpriteTag* ws_tag_packet_range(uint32_t address, int32_t lo, int32_t hi, int32_t v, int32_t extra);
WsSpriteTag* ws_tag_packet_sized(uint32_t address, int32_t v, int32_t c, int32_t d);
bool ws_read_packet(uint32_t address, uint32_t* words, uint32_t* count);
void ws_set_packet_side(uint32_t address, int side);
void ws_set_packet_flag(uint32_t address, uint32_t flag);
uint32_t ws_packet_class();
bool ws_packet_is_tagged();
bool ws_backdrop_tag_recent();
int ws_hud_tagging_active();
int ws_tag_backdrop(uint32_t address);
uint32_t ws_packet_flagged();
// Side (-1 left, +1 right, 0) of the packet being drawn in the per-packet table.
int ws_packet_side();
// The game's packet stream buffer (packets in 32-byte slots): the wide packet
// buffer the GPU core places packets from. The base is masked to 29 bits; the
// size is kept only for a 32-byte aligned base and at least 32 bytes, else
// there is no buffer (size 0).
void ws_set_packet_stream(uint32_t base, uint32_t bytes);
// The HUD address range and the native-wide HUD auto-anchor switch.
void ws_set_hud_range(uint32_t start, uint32_t end);
bool ws_in_hud_range(uint32_t address);
void ws_set_nw_hud_anchor(int on);
bool ws_nw_hud_anchor();
void ws_note_draw_opcode(int opcode);
void ws_set_phase_backdrop(int on);
void ws_set_textured_edges(int on, int32_t scale);
// The edge-stretch percentage of textured-quad batches (below 1: automatic).
int32_t ws_textured_edge_scale();
void ws_set_hud_corners(int on);
void ws_set_left_hud_range(uint32_t lo, uint32_t hi);
void ws_set_nw_backdrop(int on);
void ws_set_hud_tag_switch(int on);
int ws_hud_tag_switch();
int ws_hud_mode(int set, int value);
void ws_set_debug_filter(int mode, uint32_t lo, uint32_t hi, uint32_t value);
void ws_frame_counters_roll();
void ws_reset_tags();

// ---- display-list walk and automatic UI groups (ws_display_list.cpp) ----
void ws_set_auto_ui(int on);
void ws_set_auto_ui_in_place(int on);
void ws_set_sprite_scaling(int on);
bool ws_auto_ui();
bool ws_auto_ui_in_place();
bool ws_sprite_scaling();
void ws_walk_display_list(uint32_t address);
void ws_check_list_header(uint32_t address, uint32_t header);
void ws_check_list_packet(uint32_t address, uint32_t word_count);
struct WsUiItem {
    uint32_t key;
    int32_t x, w, y, h;
    uint32_t index, address;
    uint16_t rank;
    int32_t draw_offset;          // drawing offset x relative to the buffer base
    uint8_t opcode, full_width, marked, non_axis;
    uint32_t count;
    uint64_t hash;
    int32_t anchor_x, anchor_y;
    uint8_t centre;
    uint32_t root;
};
// The kept items of the last walk (none after a stale event).
const WsUiItem* ws_ui_items(uint32_t* count);
// The kept item drawn by the packet at this resolved address, or null.
const WsUiItem* ws_ui_item_for(uint32_t resolved_address);
// Drops the analysis (a drawn packet differs from its item: reason 1).
void ws_ui_invalidate(uint32_t address, int reason);
int32_t ws_ui_rank();
bool ws_ui_dense();
void ws_ui_count_transform();
uint32_t ws_ui_candidates();
uint32_t ws_ui_transforms();
size_t ws_ui_groups_json(char* buffer, size_t size);

// ---- status and diagnostics (ws_status.cpp) ----
struct WsStatus {
    int32_t configured, active;
    int32_t game_mode, present_native_43, x_margin, activation_margin;
    int32_t squash_num, squash_den, mode;
    int32_t nw_extra;
    int32_t view_anchor, view_left, view_right, view_shift, view_padding[2];
    uint32_t bg2d_generations;
    uint64_t cur_frame;
    uint32_t last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame, ovh_prims, last_ovh_frame;
    int32_t auto_ui_configured, auto_ui_in_place, auto_ui_dense, auto_ui_ot_rank;
    uint32_t auto_ui_candidates, auto_ui_transforms;
    WsAspectConeCounters aspect_cone;
    uint32_t queue_highwater[3];
    WsAngleStats terrain_angle;
    int32_t backdrop_veto;
};
void ws_status(WsStatus* out);
size_t ws_backdrop_ring_json(char* buffer, size_t size);
struct WsTagStatsHud {
    uint32_t calls, rejections, last_tag_frame;
};
struct WsTagStatsBackdrop {
    uint32_t calls, rejections, hits, stale, guard_mismatch, last_tag_frame, last_hit_frame;
};
void ws_tag_stats(WsTagStatsHud* hud, WsTagStatsBackdrop* backdrop);

// ---- tags from the mod services (ws_mod_tags.cpp; ws_packets.cpp) ----
// Each names the link word of a DMA list node. The packet tags below need
// native-wide mode with an aspect wider than 4:3, a word-aligned address
// and a readable packet after the link word (ws_mod_tag_packet reads it);
// they return 1 when the tag was recorded.
bool ws_mod_tag_packet(uint32_t address, uint32_t* words, uint32_t* count);
// Side (sign of anchor) or flag in the per-packet table; 0 when the link word
// is not in guest memory.
int ws_tag_packet_anchor(uint32_t address, int32_t anchor);
int ws_tag_packet_flag(uint32_t address, uint32_t flag);
// A signature of the packet's words with the value and mode (0 or 1).
void ws_tag_packet_site(uint32_t address, int32_t value, int mode);
// GP0 0x64..0x67: left as drawn.
int ws_tag_textured_rectangle(uint32_t address);
// A 5-word flat quad (0x28, 0x2A): a full-width bar or panel.
int ws_tag_flat_quad(uint32_t address);
// A quad (5-word 0x28..0x2B, or 9-word 0x2C..0x2F stretching one texel)
// extended into the left (1), right (2) or both (3) margins.
int ws_tag_quad_side(uint32_t address, uint32_t side);
// A quad (5-word 0x28/0x2A, 8-word 0x38/0x3A) scaled about the picture centre
// by 1..64.
int ws_tag_quad_scale(uint32_t address, float scale);

// ---- VRAM write recency (view/ws_vram_writes.cpp) ----
// Returns on as 0 or 1; the stamps are dropped when switched off.
int ws_set_vram_write_tracking(int on);
extern bool ws_vram_tracking_on;
void ws_note_vram_write(int x, int y, int w, int h);
// Tracking is on and the pixel was written within the last 8 frames.
bool ws_vram_recently_written(int x, int y);
void ws_tag_stats_clear(WsTagStatsHud* hud, WsTagStatsBackdrop* backdrop);

// Hands game.toml's widescreen sections to the engine at start-up: the
// switches of [widescreen], the site lists and records of [widescreen.cull],
// the backdrop x sites, the 2D layer description of [widescreen.bg2d] and the
// local viewport's width sites and state word.
// The mode and the aspect come from the session's display aspect (ws_configure).
#include "gte/widescreen/ws_config.h"

#include <vector>

#include "gte/widescreen/widescreen.h"

namespace {

// Copies one parsed configuration into the widescreen engine through a straight run of setter
// calls. Plain address lists go out directly from the configuration's vectors as pointer and
// count. Record lists are first split into parallel arrays, one per field, so that entry i of each
// array describes the same site. Those arrays are locals that get cleared and refilled between
// tables, so a pointer handed to a setter describes its table only during that call.
int count_of(const std::vector<uint32_t>& v) { return int(v.size()); }

}  // namespace

// Every setter runs unconditionally. An empty table still goes out, with a count of 0, instead of
// being skipped.
void ws_apply_game_config(const GameConfig& c)
{
    ws_set_force_game_mode(c.full_2d);
    ws_set_3d_detection(c.gte_game_mode);
    ws_set_nclip_widening(c.precise_nclip);
    // At most 16 values are kept by the receiver. The state word counts only when the address is
    // non-zero and the list is non-empty.
    ws_set_gameplay_state(c.gameplay_state_addr, c.gameplay_state_values.data(), count_of(c.gameplay_state_values));
    ws_set_auto_ui(c.auto_ui_squash);
    // The anchor and size options are numbers here, and only the value 1 turns the switch on;
    // other values leave it off.
    ws_set_auto_ui_in_place(c.auto_ui_anchor == 1);
    ws_set_sprite_scaling(c.auto_ui_size == 1);
    ws_set_phase_backdrop(c.nw_phase_backdrop);
    ws_set_textured_edges(c.nw_textured_edges, int32_t(c.nw_textured_edge_scale));
    ws_set_hud_corners(c.nw_hud_corners);
    ws_set_left_hud_range(c.nw_left_hud_packet_lo, c.nw_left_hud_packet_hi);
    ws_set_nw_backdrop(c.nw_backdrop);
    ws_set_hud_tag_switch(c.nw_flat_backdrop);
    ws_set_nw_margin_clear(c.clear_reveal);

    // Both guards are clamped to 0..256 on arrival, so 300 becomes 256.
    ws_set_guard_pixels(int32_t(c.cull_guard_pixels));
    ws_set_activation_guard_pixels(int32_t(c.cull_activation_guard_pixels));
    ws_set_screen_x_sites(c.cull_screen_x.data(), count_of(c.cull_screen_x));
    ws_set_slti_lower_sites(c.cull_slti_lower.data(), count_of(c.cull_slti_lower));
    ws_set_negsub_sites(c.cull_negsub.data(), count_of(c.cull_negsub));
    ws_set_vxrange_sites(c.cull_vxrange.data(), count_of(c.cull_vxrange));
    ws_set_depth_sites(c.cull_depth.data(), count_of(c.cull_depth));
    ws_set_plane_nx_sites(c.cull_plane_nx.data(), count_of(c.cull_plane_nx));
    ws_set_xclip_load_sites(c.cull_xclip_load.data(), count_of(c.cull_xclip_load));
    // Three lists share this call, in the order bias, slti, range, each with its own count.
    ws_set_bias_slti_range_sites(c.cull_bias.data(), count_of(c.cull_bias), c.cull_slti.data(),
                                 count_of(c.cull_slti), c.cull_range.data(), count_of(c.cull_range));
    ws_set_bias_lower_sites(c.cull_bias_lower.data(), count_of(c.cull_bias_lower));
    ws_set_branch_sites(c.cull_bltz.data(), count_of(c.cull_bltz), c.cull_bgez.data(), count_of(c.cull_bgez),
                        c.cull_branch_keep.data(), count_of(c.cull_branch_keep));
    ws_set_clip_edge_x_load_sites(c.cull_clip_edge_x_load.data(), count_of(c.cull_clip_edge_x_load),
                                  int32_t(c.cull_clip_edge_width));

    // Scratch columns: a holds addresses, w the expected words, and v the table's third field
    // where it has one (reject mask, result or operand).
    std::vector<uint32_t> a, w, v;
    // Has to run before each refill, or the previous table's sites would be sent again at the head
    // of the next one.
    auto reset = [&] {
        a.clear();
        w.clear();
        v.clear();
    };
    for (const MaskedRejectSite& s : c.masked_reject) {
        a.push_back(s.address);
        w.push_back(s.expected);
        v.push_back(s.reject_mask);
    }
    ws_set_masked_reject_sites(a.data(), w.data(), v.data(), int(a.size()));
    reset();
    // These records have no third field, so v stays empty and is not passed.
    for (const PackedXSite& s : c.packed_x) {
        a.push_back(s.address);
        w.push_back(s.expected);
    }
    ws_set_packed_x_sites(a.data(), w.data(), int(a.size()));
    reset();
    for (const CullKeepSite& s : c.cull_keep) {
        a.push_back(s.address);
        w.push_back(s.expected);
        v.push_back(s.result);
    }
    ws_set_keep_sites(a.data(), w.data(), v.data(), int(a.size()));
    reset();
    for (const SignedXBoundSite& s : c.signed_x_bounds) {
        a.push_back(s.address);
        w.push_back(s.expected);
    }
    ws_set_signed_x_bound_sites(a.data(), w.data(), int(a.size()));

    std::vector<WsSxyFoldRecord> folds;
    for (const SxyFoldSite& s : c.cull_sxy) {
        WsSxyFoldRecord r{};
        r.kind = s.kind;
        // Copies a slot only while all three lists have an entry for it, four at most. With 3
        // addresses, 3 expected words and 2 registers, slots 0 and 1 are filled and the rest keep
        // the zeros from r{}.
        for (size_t k = 0; k < 4 && k < s.fold_addresses.size() && k < s.fold_expected.size() &&
                           k < s.vertex_regs.size();
             ++k) {
            r.fold_addr[k] = s.fold_addresses[k];
            r.fold_word[k] = s.fold_expected[k];
            r.vertex_reg[k] = s.vertex_regs[k];
        }
        r.consumer_addr = s.consumer_address;
        r.consumer_word = s.consumer_expected;
        folds.push_back(r);
    }
    ws_set_sxy_fold_sites(folds.data(), int(folds.size()));

    reset();
    // Fourth column, used by this table alone, so reset() does not need to know about it.
    std::vector<int32_t> extents;
    for (const CullScaleSite& s : c.cull_scale) {
        a.push_back(s.address);
        w.push_back(s.expected);
        v.push_back(s.operand);
        extents.push_back(int32_t(s.half_extent));
    }
    ws_set_scale_sites(a.data(), w.data(), v.data(), extents.data(), int(a.size()));
    reset();
    for (const CullAngleSite& s : c.cull_angle) {
        a.push_back(s.address);
        w.push_back(s.expected);
    }
    ws_set_angle_sites(a.data(), w.data(), int(a.size()));

    std::vector<WsAspectConeSite> cone;
    for (const AspectConeSite& s : c.aspect_cone_sites)
        cone.push_back({s.address, s.expected, int32_t(s.cosine_threshold), uint8_t(s.object_reg),
                        uint8_t(s.x_reg), uint8_t(s.z_reg), uint8_t(s.y_reg), uint8_t(s.queue_guard)});
    WsAspectConeParams p{};
    const AspectConeConfig& ac = c.aspect_cone;
    p.forward_addr = ac.forward_addr;
    for (int k = 0; k < 3; ++k) {
        // The cast keeps 16 signed bits, so an offset of 0xFFF0 becomes -16.
        p.forward_offsets[k] = int16_t(ac.forward_offsets[size_t(k)]);
        // Queue k is assembled from element k of three separate arrays, which therefore have to
        // list the queues in the same order.
        p.queues[k] = {ac.queue_count_addrs[size_t(k)], int32_t(ac.queue_capacities[size_t(k)]),
                       ac.queue_type_masks[size_t(k)]};
    }
    p.object_type_offset = ac.object_type_offset;
    p.hysteresis_pixels = int32_t(ac.hysteresis_pixels);
    p.queue_reserve = int32_t(ac.queue_reserve);
    ws_set_aspect_cone(cone.data(), int(cone.size()), &p);

    ws_set_backdrop_x_sites(c.backdrop_x.data(), count_of(c.backdrop_x));
    ws_set_auto_screen_x_imms(c.cull_w_imms.data(), count_of(c.cull_w_imms), c.cull_h_imms.data(),
                              count_of(c.cull_h_imms));
    ws_set_auto_screen_x(c.cull_auto_screen_x, c.cull_auto_backdrop);
    const Bg2dConfig& b = c.bg2d;
    ws_bg2d_configure(b.layer_base, b.ring_base, b.map_size_addr, b.layer_stride_addr, b.ring_cols, b.layer_count,
                      b.layer_struct_stride, b.packet_cap);
    ws_set_local_view_width_sites(c.local_viewport_width.data(), count_of(c.local_viewport_width));
    // An empty value list makes the receiver store address 0, and the split check then passes
    // without looking at a state word.
    ws_set_local_view_state(c.local_viewport_state_addr, c.local_viewport_state_values.data(),
                            count_of(c.local_viewport_state_values));
}

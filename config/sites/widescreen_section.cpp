// game.toml: the [widescreen] switches, [[widescreen.signed_x_bound]], the
// plain [widescreen.cull] site lists, and the 2D background, backdrop and
// dome tables.
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "config/game/game_config_read.h"

using namespace gcread;

namespace {

// Accepts only instructions that load a constant, checking each entry's expected word before
// storing it. Entries stored before a failing one remain in cfg.
void read_signed_x_bounds(const toml::value& ws, GameConfig& cfg) {
    if (!ws.contains("signed_x_bound")) return;
    const std::string& path = cfg.config_path;
    // Holds the addresses met so far in phys() form, for the duplicate test below.
    std::set<uint32_t> seen;
    for (const auto& entry : toml::find<toml::array>(ws, "signed_x_bound")) {
        SignedXBoundSite s;
        s.address = hex(entry, "address", "widescreen.signed_x_bound.address");
        s.expected = hex(entry, "expected", "widescreen.signed_x_bound.expected");
        // The second mask leaves out bit 27, the one opcode bit in which ORI (0x34000000) and LUI
        // (0x3C000000) differ, so one comparison accepts both.
        const uint32_t w = s.expected;
        // ADDIU (0x09), ORI (0x0D) or LUI (0x0F).
        if ((w & 0xFC000000u) != 0x24000000u && (w & 0xF4000000u) != 0x34000000u)
            throw std::runtime_error(
                fmt::format("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", path));
        // Under this mask ADDIU and ORI both give 0x24000000 while LUI gives 0x2C000000, so LUI
        // skips the operand checks.
        if ((w & 0x2C000000u) == 0x24000000u) {  // ADDIU or ORI
            // With $zero as source the result is the immediate alone; another register would make
            // it depend on run-time contents.
            if (rs_of(w) != 0)
                throw std::runtime_error(
                    fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", path));
            // MIPS discards writes to $zero, so such an instruction would load nothing.
            if (rt_of(w) == 0)
                throw std::runtime_error(
                    fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", path));
            // The low 16 bits are the immediate, here the screen edge itself.
            if ((w & 0xFFFF) == 0)
                throw std::runtime_error(fmt::format(
                    "{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge",
                    path));
        }
        // insert reports false when the address is already present. Addresses are compared after
        // phys(), but the message shows the address as written in the file.
        if (!seen.insert(phys(s.address)).second)
            throw std::runtime_error(
                fmt::format("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", path, s.address));
        cfg.signed_x_bounds.push_back(s);
    }
}

void read_cull_site_lists(const toml::value& cull, GameConfig& cfg) {
    // Pairs each key with the vector it fills; a new plain site list needs one more row here. The
    // pointers refer into cfg, which outlives the table.
    const std::pair<const char*, std::vector<uint32_t>*> lists[] = {
        {"bias_sites", &cfg.cull_bias},
        {"bias_lower_sites", &cfg.cull_bias_lower},
        {"range_sites", &cfg.cull_range},
        {"a1_sites", &cfg.cull_a1},
        {"screen_x_sites", &cfg.cull_screen_x},
        {"slti_sites", &cfg.cull_slti},
        {"slti_lower_sites", &cfg.cull_slti_lower},
        {"bltz_sites", &cfg.cull_bltz},
        {"negsub_sites", &cfg.cull_negsub},
        {"vxrange_sites", &cfg.cull_vxrange},
        {"depth_sites", &cfg.cull_depth},
        {"plane_nx_sites", &cfg.cull_plane_nx},
        {"xclip_load_sites", &cfg.cull_xclip_load},
        {"nclip_keep_sites", &cfg.cull_nclip_keep},
        {"nclip_exact_sites", &cfg.cull_nclip_exact},
        {"branch_keep_sites", &cfg.cull_branch_keep},
        {"bgez_sites", &cfg.cull_bgez},
        {"clip_edge_x_load_sites", &cfg.cull_clip_edge_x_load},
    };
    // Appends to each list and leaves it as it is when the key is absent, so all the keys are
    // optional.
    for (const auto& [key, list] : lists) read_cull_site_list(cull, key, *list);
}

// Makes an absent key equal to an empty list, for callers that assign the result outright.
std::vector<uint32_t> optional_hex_list(const toml::value& t, const char* key, const char* field) {
    return t.contains(key) ? hex_list(t, key, field) : std::vector<uint32_t>{};
}

}  // namespace

// Without a [widescreen] table cfg keeps the values it came with. With one, absent switches are
// set to the defaults given here. cfg.config_path must already be set, since the error messages
// begin with it. A throw can leave cfg partly filled.
void read_widescreen_section(const toml::value& root, GameConfig& cfg) {
    if (!root.contains("widescreen")) return;
    const toml::value& ws = toml::find(root, "widescreen");
    const std::string& path = cfg.config_path;

    cfg.sprite_tag_funcs = optional_hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
    if (ws.contains("sprite_anchor_addr"))
        cfg.sprite_anchor_addr = hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
    // Tested once both keys have been read. Address 0 counts as not set, so tag functions with an
    // explicit 0 fail as well; an address without tag functions is accepted.
    if (cfg.sprite_anchor_addr == 0 && !cfg.sprite_tag_funcs.empty())
        throw std::runtime_error(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", path));
    cfg.hud_sprt_squash = flag(ws, "hud_sprt_squash", false);
    cfg.auto_ui_squash = flag(ws, "auto_ui_squash", false);

    const std::string anchor = text(ws, "auto_ui_anchor", "edges");
    // Checked before the mapping to 0 or 1, because a misspelt word would otherwise silently count
    // as "edges". The same holds for auto_ui_size below.
    if (anchor != "edges" && anchor != "in_place")
        throw std::runtime_error(fmt::format(
            "{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", path, anchor));
    cfg.auto_ui_anchor = anchor == "in_place" ? 1 : 0;
    const std::string size = text(ws, "auto_ui_size", "original");
    if (size != "original" && size != "proportional")
        throw std::runtime_error(fmt::format(
            "{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"", path, size));
    cfg.auto_ui_size = size == "proportional" ? 1 : 0;

    cfg.full_2d = flag(ws, "full_2d", false);
    cfg.gte_game_mode = flag(ws, "gte_game_mode", false);
    cfg.precise_nclip = flag(ws, "precise_nclip", false);

    const bool has_state_addr = ws.contains("gameplay_state_addr");
    // Unequal results mean exactly one of the two keys is present; both or neither passes.
    if (has_state_addr != ws.contains("gameplay_state_values"))
        throw std::runtime_error(fmt::format(
            "{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", path));
    if (has_state_addr) {
        cfg.gameplay_state_addr = hex(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr");
        cfg.gameplay_state_values = hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values");
        // The pair test above looks at presence alone, so an empty array gets this far.
        if (cfg.gameplay_state_values.empty())
            throw std::runtime_error(fmt::format("{}: [widescreen] gameplay_state_values must not be empty", path));
    }

    cfg.native_wide = flag(ws, "native_wide", true);
    cfg.nw_hud_corners = flag(ws, "nw_hud_corners", false);
    const bool has_lo = ws.contains("nw_left_hud_packet_lo");
    // Same pairing rule as for the gameplay state: one bound without the other is an error.
    if (has_lo != ws.contains("nw_left_hud_packet_hi"))
        throw std::runtime_error(fmt::format(
            "{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", path));
    if (has_lo) {
        cfg.nw_left_hud_packet_lo = hex(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
        cfg.nw_left_hud_packet_hi = hex(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
        // Equal bounds are refused too, so a configured range always has lo below hi.
        if (cfg.nw_left_hud_packet_lo >= cfg.nw_left_hud_packet_hi)
            throw std::runtime_error(fmt::format("{}: [widescreen] nw_left_hud_packet range is empty or reversed", path));
    }
    cfg.nw_backdrop = flag(ws, "nw_backdrop", false);
    cfg.clear_reveal = flag(ws, "clear_reveal", false);
    cfg.nw_flat_backdrop = flag(ws, "nw_flat_backdrop", false);
    cfg.nw_phase_backdrop = flag(ws, "nw_phase_backdrop", false);
    cfg.nw_textured_edges = flag(ws, "nw_textured_edges", false);
    if (ws.contains("nw_textured_edge_scale"))
        cfg.nw_textured_edge_scale = static_cast<uint32_t>(integer(ws, "nw_textured_edge_scale"));
    // Runs even when the key is absent, so the value already in cfg is held to the same rule. 0 is
    // exempt from the range, while 99 and 401 fail. A negative such as -1 becomes 4294967295 in
    // the cast and fails as too large.
    if (cfg.nw_textured_edge_scale != 0 && (cfg.nw_textured_edge_scale < 100 || cfg.nw_textured_edge_scale > 400))
        throw std::runtime_error(
            fmt::format("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", path));
    cfg.nw_full_mirror = flag(ws, "nw_full_mirror", false);
    read_signed_x_bounds(ws, cfg);
    cfg.widescreen_offer = flag(ws, "offer", true);
    cfg.offer_ultrawide = flag(ws, "offer_ultrawide", false);
    cfg.adaptive_view = flag(ws, "adaptive_view", false);

    // Both readers get the same table: the plain address lists first, then the structured records.
    if (ws.contains("cull")) {
        const toml::value& cull = toml::find(ws, "cull");
        read_cull_site_lists(cull, cfg);
        read_widescreen_cull_records(cull, cfg);
    }
    // Stands outside the cull test, so these tables are read whether or not [widescreen.cull]
    // exists.
    read_widescreen_2d_tables(ws, cfg);
}

// Takes the [widescreen] table, not the root. Its three sub-tables are independent, and an absent
// one leaves its part of cfg unchanged.
void read_widescreen_2d_tables(const toml::value& ws, GameConfig& cfg) {
    if (ws.contains("bg2d")) {
        const toml::value& t = toml::find(ws, "bg2d");
        Bg2dConfig& b = cfg.bg2d;
        // The site fields are assigned without a presence test, so a key missing from an existing
        // bg2d table sets its site to 0.
        b.count_site = read_bg2d_hex(t, "count_site");
        b.startcol_site = read_bg2d_hex(t, "startcol_site");
        b.startx_site = read_bg2d_hex(t, "startx_site");
        b.stream_left_site = read_bg2d_hex(t, "stream_left_site");
        b.stream_right_site = read_bg2d_hex(t, "stream_right_site");
        b.bufbase_site = read_bg2d_hex(t, "bufbase_site");
        b.cap_site = read_bg2d_hex(t, "cap_site");
        // Tested for presence first, because the reader returns 0 for an absent key and would
        // overwrite the value b already holds. The next three fields need the same guard.
        if (t.contains("layer_base")) b.layer_base = read_bg2d_hex(t, "layer_base");
        if (t.contains("ring_base")) b.ring_base = read_bg2d_hex(t, "ring_base");
        if (t.contains("map_size_addr")) b.map_size_addr = read_bg2d_hex(t, "map_size_addr");
        if (t.contains("layer_stride_addr")) b.layer_stride_addr = read_bg2d_hex(t, "layer_stride_addr");
        // These defaults apply when bg2d exists but lacks the key; an explicit 0 is an error, not
        // a request for the default.
        b.ring_cols = read_bg2d_count(t, "ring_cols", 64);
        b.layer_count = read_bg2d_count(t, "layer_count", 3);
        b.layer_struct_stride = read_bg2d_count(t, "layer_struct_stride", 84);
        b.packet_cap = read_bg2d_count(t, "packet_cap", 1000);
        // Clearing the lowest set bit leaves nothing of a power of two: 64 & 63 is 0, but 48 & 47
        // is 32. Zero would pass this test, but read_bg2d_count has already refused it.
        if ((b.ring_cols & (b.ring_cols - 1)) != 0)
            throw std::runtime_error("widescreen.bg2d.ring_cols must be a power of two");
        b.init_func = read_bg2d_hex(t, "init_func");
    }
    if (ws.contains("backdrop")) {
        const toml::value& t = toml::find(ws, "backdrop");
        // Assigns rather than appends, so a backdrop table without this key empties the list.
        cfg.backdrop_x = optional_hex_list(t, "x_sites", "widescreen.backdrop.x_sites");
        cfg.backdrop_unsquash = optional_hex_list(t, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
    }
    if (ws.contains("dome"))
        cfg.dome_call_sites = optional_hex_list(toml::find(ws, "dome"), "call_sites", "widescreen.dome.call_sites");
}

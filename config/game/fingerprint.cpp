/*
 * Feeds the translation settings of a GameConfig, one field after another, into a running 32-bit
 * hash and returns the final state. Named address lists go through Fnv::site_list, which sorts
 * them and drops repeats, while lists of records pass through sorted and are then fed field by
 * field. Both work on copies, so the config is left as it was. Since each byte is mixed into the
 * state left by the bytes before it, the sequence of labels, counts and fields is itself part of
 * the result.
 */
#include "config/game/fingerprint.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "config/game/game_config.h"

namespace {

class Fnv {
public:
    uint32_t value = kConfigFingerprintStart;

    // XOR comes before the multiply, as in FNV-1a, and the product wraps modulo 2^32.
    void byte(uint8_t b) { value = (value ^ b) * kConfigFingerprintPrime; }
    // The closing zero byte marks where a label ends, so its last letters can't run together with
    // the data after it.
    void name(const char* s) {
        for (; *s; s++) byte(static_cast<uint8_t>(*s));
        byte(0);
    }
    // Shifting out the low byte first gives the same result on any host byte order: 0x80012340
    // feeds 40, 23, 01, 80.
    void u32(uint32_t v) {
        for (int i = 0; i < 4; i++) byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    // Dropping the top three bits makes the mirrors of one address hash alike: 0x80012340 and
    // 0xA0012340 both feed 0x00012340.
    void phys(uint32_t a) { u32(a & 0x1FFFFFFFu); }
    void flag(bool f) { u32(f ? 1u : 0u); }
    void count(size_t n) { u32(static_cast<uint32_t>(n)); }
    // Takes the list by value because it sorts and trims it. {8, 4, 8} feeds the label, count 2,
    // then 4 and 8. An empty list still feeds its label and a zero count. Addresses go in
    // unmasked, unlike those fed through phys.
    void site_list(const char* label, std::vector<uint32_t> list) {
        name(label);
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        count(list.size());
        for (uint32_t v : list) u32(v);
    }
};

// Returns a sorted copy and keeps repeats, so a count taken from the original list still matches
// what the loop feeds.
template <typename T, typename Key>
std::vector<T> sorted(std::vector<T> v, Key key) {
    std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    return v;
}

}  // namespace

// Moving, renaming or adding an unconditional step changes the value for every config, and with it
// the shard folder names.
uint32_t compute_config_fingerprint(const GameConfig& c) {
    Fnv h;
    h.site_list("sprite_tag_funcs", c.sprite_tag_funcs);
    h.site_list("mod_function_entry_funcs", c.mod_function_entry_funcs);
    // A section guarded like this feeds nothing when empty, not even its label, so a config that
    // doesn't use it hashes as if the section did not exist.
    if (!c.packed_x.empty()) {
        h.name("cull_packed_x");
        h.count(c.packed_x.size());
        for (const auto& s : sorted(c.packed_x, [](const PackedXSite& s) { return s.address & 0x1FFFFFFFu; })) {
            h.phys(s.address);
            h.u32(s.expected);
        }
    }
    if (!c.masked_reject.empty()) {
        h.name("cull_masked_reject");
        h.count(c.masked_reject.size());
        for (const auto& s : sorted(c.masked_reject, [](const MaskedRejectSite& s) { return s.address & 0x1FFFFFFFu; })) {
            h.phys(s.address);
            h.u32(s.expected);
            h.u32(s.reject_mask);
        }
    }
    h.site_list("mod_instruction_sites", c.mod_instruction_sites);
    if (!c.mod_immediate_sites.empty()) {
        h.name("mod_immediate_sites");
        h.count(c.mod_immediate_sites.size());
        for (const auto& s : sorted(c.mod_immediate_sites, [](const ModImmediateSite& s) {
                 return std::make_tuple(s.address & 0x1FFFFFFFu, s.expected);
             })) {
            h.phys(s.address);
            h.u32(s.expected);
            h.u32(static_cast<uint32_t>(s.group));
            h.count(s.values.size());
            // The values keep their listed order, since only the sites are sorted; each 16-bit
            // value is widened to four bytes.
            for (uint16_t v : s.values) h.u32(v);
        }
    }
    h.site_list("cull_bias", c.cull_bias);
    if (!c.cull_bias_lower.empty()) h.site_list("cull_bias_lower", c.cull_bias_lower);
    h.site_list("cull_range", c.cull_range);
    h.site_list("cull_a1", c.cull_a1);
    h.site_list("cull_screen_x", c.cull_screen_x);
    h.site_list("cull_slti", c.cull_slti);
    h.site_list("cull_slti_lower", c.cull_slti_lower);
    h.site_list("cull_bltz", c.cull_bltz);
    h.site_list("cull_negsub", c.cull_negsub);
    h.site_list("cull_vxrange", c.cull_vxrange);
    h.site_list("cull_depth", c.cull_depth);
    h.site_list("cull_plane_nx", c.cull_plane_nx);
    h.site_list("cull_xclip_load", c.cull_xclip_load);
    h.site_list("cull_nclip_keep", c.cull_nclip_keep);
    h.site_list("cull_nclip_exact", c.cull_nclip_exact);
    h.site_list("cull_branch_keep", c.cull_branch_keep);
    h.site_list("cull_w_imms", c.cull_w_imms);
    h.site_list("cull_h_imms", c.cull_h_imms);
    h.site_list("backdrop_x", c.backdrop_x);
    h.site_list("backdrop_unsquash", c.backdrop_unsquash);
    if (!c.cull_bgez.empty()) h.site_list("cull_bgez", c.cull_bgez);
    if (!c.cull_clip_edge_x_load.empty()) {
        h.site_list("cull_clip_edge_x_load", c.cull_clip_edge_x_load);
        // Hashes the width that results, not the raw setting: an explicit width wins, then the
        // first cull_w_imms entry as stored, then 320. With width 0 and cull_w_imms {400, 320}
        // this feeds 400.
        h.u32(c.cull_clip_edge_width != 0 ? c.cull_clip_edge_width
              : !c.cull_w_imms.empty()    ? c.cull_w_imms[0]
                                          : 320u);
    }
    if (!c.local_viewport_width.empty()) h.site_list("local_viewport_width", c.local_viewport_width);
    h.name("flags");
    h.flag(c.cull_auto_screen_x);
    h.flag(c.cull_auto_backdrop);
    h.u32(c.bg2d.init_func);
    h.u32(c.cull_guard_pixels);
    h.u32(c.cull_activation_guard_pixels);

    h.name("signed_x_bounds");
    h.count(c.signed_x_bounds.size());
    // From here through the cone sites, addresses are sorted and fed unmasked, so 0x80010000 and
    // 0x00010000 count as different.
    for (const auto& s : sorted(c.signed_x_bounds,
                                [](const SignedXBoundSite& s) { return std::make_tuple(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
    }
    h.name("cull_keep");
    h.count(c.cull_keep.size());
    for (const auto& s : sorted(c.cull_keep, [](const CullKeepSite& s) {
             return std::make_tuple(s.address, s.expected, s.result);
         })) {
        h.u32(s.address);
        h.u32(s.expected);
        h.u32(s.result);
    }
    if (!c.cull_sxy.empty()) {
        h.name("cull_sxy");
        h.count(c.cull_sxy.size());
        for (const auto& s : sorted(c.cull_sxy, [](const SxyFoldSite& s) { return s.fold_addresses.at(0); })) {
            h.u32(static_cast<uint32_t>(s.kind));
            // The numeric value of kind is also the number of folds: a kind of 2 feeds two
            // address, word and register triples. The three arrays must hold at least that many
            // entries.
            for (size_t i = 0; i < static_cast<size_t>(s.kind); i++) {
                h.u32(s.fold_addresses[i]);
                h.u32(s.fold_expected[i]);
                h.u32(s.vertex_regs[i]);
            }
            h.u32(s.consumer_address);
            h.u32(s.consumer_expected);
        }
    }
    if (!c.cull_scale.empty()) {
        h.name("cull_scale");
        h.count(c.cull_scale.size());
        for (const auto& s : sorted(c.cull_scale, [](const CullScaleSite& s) { return s.address; })) {
            h.u32(s.address);
            h.u32(s.expected);
            h.u32(s.operand);
            h.u32(s.half_extent);
        }
    }
    h.name("cull_angle");
    h.count(c.cull_angle.size());
    for (const auto& s :
         sorted(c.cull_angle, [](const CullAngleSite& s) { return std::make_tuple(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
    }
    h.name("aspect_cone");
    h.count(c.aspect_cone_sites.size());
    for (const auto& s : sorted(c.aspect_cone_sites,
                                [](const AspectConeSite& s) { return std::make_tuple(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
        h.u32(s.cosine_threshold);
        h.u32(s.object_reg);
        h.u32(s.x_reg);
        h.u32(s.z_reg);
        h.u32(s.y_reg);
        h.flag(s.queue_guard);
    }
    const AspectConeConfig& a = c.aspect_cone;
    h.u32(a.forward_addr);
    // The default offsets 0, 2, 4 add nothing. Other offsets go in behind four marker bytes, which
    // set them apart from the fields that follow.
    if (a.forward_offsets != std::array<uint32_t, 3>{0, 2, 4}) {
        for (uint8_t b : {0x53, 0x49, 0x58, 0x41}) h.byte(b);
        for (uint32_t v : a.forward_offsets) h.u32(v);
    }
    for (uint32_t v : {a.object_type_offset, a.object_reg, a.x_reg, a.z_reg, a.y_reg, a.hysteresis_pixels,
                       a.queue_reserve})
        h.u32(v);
    // The queue lists are fed in stored order, so swapping two entries changes the bytes hashed.
    for (uint32_t v : a.queue_count_addrs) h.u32(v);
    for (uint32_t v : a.queue_capacities) h.u32(v);
    for (uint32_t v : a.queue_type_masks) h.u32(v);

    h.name("instruction_patches");
    h.count(c.patches.size());
    // The key covers all three hashed fields, so patches that tie feed identical bytes and their
    // order can't matter.
    for (const auto& p : sorted(c.patches, [](const RecompilerPatch& p) {
             return std::make_tuple(p.address & 0x1FFFFFFFu, p.expected, p.replacement);
         })) {
        h.phys(p.address);
        h.u32(p.expected);
        h.u32(p.replacement);
    }
    h.name("load_charge_batch");
    h.flag(c.load_charge_batch);
    // Sorted but not trimmed, unlike site_list: {4, 4} feeds count 2 and both entries. The list is
    // hashed even when the flag above is off.
    std::vector<uint32_t> batch = c.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    h.count(batch.size());
    for (uint32_t v : batch) h.u32(v);
    return h.value;
}

// game.toml: the patch records of [widescreen.cull]. Each record names a guest
// instruction and the word the title has there; the word is checked for the
// shape the widescreen engine's treatment needs, so that a wrong address or
// word fails at load time rather than patching the wrong code later.
#include <algorithm>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "config/game/game_config_read.h"

using namespace gcread;

namespace {

// Turns the cull table of a game's TOML into site lists and settings in GameConfig, refusing
// entries whose instruction word has the wrong shape. The entry point at the end runs one reader
// per key. A reader returns at once when its key is absent; otherwise it decodes each entry into a
// local record, checks it and then appends it. Errors leave as exceptions, and what was stored
// before the throw stays in the config, so a failed load must not go on using it. Duplicate
// addresses are looked for within one list, not between lists.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The low 32 bits of a TOML integer, so that a negative value fails the
// unsigned range checks below.
uint32_t u32_of(const toml::value& t, const char* key) { return static_cast<uint32_t>(integer(t, key)); }

// The shape test leaves opcode bit 2 out of its mask, so opcodes 1 and 5 both give 0x04000000. For
// example 0x14400000 (BNE r2,$zero) and 0x04400000 (BLTZ r2) pass, while 0x10400000 (BEQ r2,$zero)
// masks to 0 and is refused.
void read_masked_reject(const toml::value& cull, GameConfig& cfg) {
    if (!cull.contains("masked_reject")) return;
    std::set<uint32_t> seen;
    for (const auto& e : toml::find<toml::array>(cull, "masked_reject")) {
        MaskedRejectSite s;
        s.address = hex(e, "address", "widescreen.cull.masked_reject.address");
        s.expected = hex(e, "expected", "widescreen.cull.masked_reject.expected");
        s.reject_mask = hex(e, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
        // BNE rs,$zero (opcode 5) or BLTZ rs (REGIMM, rt 0), with rs not $zero.
        if ((s.address & 3) != 0 || (s.expected & 0xEC1F0000u) != 0x04000000u || rs_of(s.expected) == 0 ||
            s.reject_mask == 0)
            fail("masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask");
        // The set holds the folded address, so one instruction named through two KSEG aliases
        // counts as a duplicate.
        if (!seen.insert(phys_word(s.address)).second) fail("duplicate masked_reject address");
        cfg.masked_reject.push_back(s);
        // The size is tested after the append: the 256th record is accepted and the 257th throws.
        if (cfg.masked_reject.size() > 256) fail("masked_reject supports at most 256 sites");
    }
}

// The first mask pins opcode 0, shift amount 0 and function 0x2B. With the opcode known to be 0, a
// word below 0x200000 has rs = $zero. So 0x0043082B (SLTU r1,r2,r3) passes and 0x0003082B, the
// same with rs 0, is refused.
void read_packed_x(const toml::value& cull, GameConfig& cfg) {
    if (!cull.contains("packed_x")) return;
    std::set<uint32_t> seen;
    for (const auto& e : toml::find<toml::array>(cull, "packed_x")) {
        PackedXSite s;
        s.address = hex(e, "address", "widescreen.cull.packed_x.address");
        s.expected = hex(e, "expected", "widescreen.cull.packed_x.expected");
        const uint32_t w = s.expected;
        if ((s.address & 3) != 0 || (w & 0xFC0007FFu) != 0x2Bu || (w & 0xF800u) == 0 || (w & 0x1F0000u) == 0 ||
            w < 0x200000u)
            fail("packed_x needs aligned SLTU rd,rs,rt with nonzero registers");
        if (!seen.insert(phys_word(s.address)).second) fail("duplicate packed_x address");
        cfg.packed_x.push_back(s);
        if (cfg.packed_x.size() > 256) fail("packed_x supports at most 256 sites");
    }
}

// Reads compares whose outcome is replaced by a fixed result. Both register and immediate forms
// are accepted, signed or unsigned.
void read_keep(const toml::value& cull, GameConfig& cfg) {
    if (!cull.contains("keep")) return;
    const std::string& path = cfg.config_path;
    std::set<uint32_t> seen;
    for (const auto& e : toml::find<toml::array>(cull, "keep")) {
        CullKeepSite s;
        s.address = hex(e, "address", "widescreen.cull.keep.address");
        s.expected = hex(e, "expected", "widescreen.cull.keep.expected");
        s.result = u32_of(e, "result");
        // The first mask drops the lowest opcode bit, taking 0x0A (SLTI) and 0x0B (SLTIU)
        // together; the second drops the lowest function bit, taking 0x2A (SLT) and 0x2B (SLTU)
        // together.
        if ((s.expected & 0xF8000000u) != 0x28000000u && (s.expected & 0xFC00003Eu) != 0x2Au)
            fail(fmt::format("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", path));
        // The SLT family produces nothing but 0 or 1. A negative value arrives here as a large
        // unsigned one, -1 as 0xFFFFFFFF, and fails too.
        if (s.result > 1) fail(fmt::format("{}: [[widescreen.cull.keep]] result must be 0 or 1", path));
        // The keep test folds KSEG aliases but not the low address bits.
        if (!seen.insert(phys(s.address)).second)
            fail(fmt::format("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", path, s.address));
        cfg.cull_keep.push_back(s);
    }
}

// Checks a whole instruction sequence per entry: three or four ANDs that fold vertex registers
// into one register, then a branch on that register. The list lengths are checked first, then the
// addresses, then the words, since the later steps index the lists and rely on ascending
// addresses.
void read_sxy(const toml::value& cull, GameConfig& cfg) {
    if (!cull.contains("sxy")) return;
    const std::string& path = cfg.config_path;
    std::set<uint32_t> used;  // shared by every entry of the file
    for (const auto& e : toml::find<toml::array>(cull, "sxy")) {
        auto refuse = [&](const std::string& detail) {
            std::runtime_error error("");
            throw sxy_site_error(error, path, detail);
        };
        SxyFoldSite s;
        const std::string kind = toml::find<std::string>(e, "kind");
        // The stored kind is also the vertex count, and below it becomes the required length of
        // the three lists.
        if (kind == "tri")
            s.kind = 3;
        else if (kind == "quad")
            s.kind = 4;
        else
            refuse("kind must be \"tri\" or \"quad\"");
        const size_t n = static_cast<size_t>(s.kind);

        for (const auto& r : toml::find<toml::array>(e, "vertex_regs")) {
            // The range is tested on the 64-bit value, before narrowing: 4294967297 would
            // otherwise turn into register 1.
            const int64_t v = r.as_integer();
            if (v < 1 || v > 31) refuse(fmt::format("vertex_regs: {} is not a GPR 1..31", v));
            s.vertex_regs.push_back(static_cast<uint32_t>(v));
        }
        s.fold_addresses = hex_list(e, "fold_addresses", "widescreen.cull.sxy.fold_addresses");
        s.fold_expected = hex_list(e, "fold_expected", "widescreen.cull.sxy.fold_expected");
        s.consumer_address = hex(e, "consumer_address", "widescreen.cull.sxy.consumer_address");
        s.consumer_expected = hex(e, "consumer_expected", "widescreen.cull.sxy.consumer_expected");

        // This must come before the loops below, which index all three lists up to n - 1 without
        // further checks.
        if (s.vertex_regs.size() != n || s.fold_addresses.size() != n || s.fold_expected.size() != n)
            refuse(fmt::format("{} needs exactly {} vertex_regs, fold_addresses and fold_expected", kind, n));
        for (size_t i = 0; i < n; i++)
            for (size_t j = i + 1; j < n; j++)
                if (s.vertex_regs[i] == s.vertex_regs[j]) refuse("vertex_regs must be distinct");

        // The consumer is appended to the fold addresses so that one loop applies the alignment,
        // segment, order and reuse rules to it as well.
        std::vector<uint32_t> walk = s.fold_addresses;
        walk.push_back(s.consumer_address);
        const uint32_t a0 = walk[0];
        for (size_t i = 0; i < walk.size(); i++) {
            const uint32_t a = walk[i];
            // The XOR reaches 0x20000000 when the top three address bits differ. With a first AND
            // at 0x80010000, a later 0xA0010004 gives 0x20000004 and is refused, although both
            // name the same physical region.
            if ((a & 3) != 0 || (a ^ a0) >= 0x20000000u)
                refuse(fmt::format("0x{:08X} must be word-aligned and in the segment of the first AND", a));
            // Strictly ascending addresses also keep the unsigned subtractions below from wrapping
            // around.
            if (i > 0 && a <= walk[i - 1]) refuse(fmt::format("0x{:08X} must follow 0x{:08X}", a, walk[i - 1]));
            if (!used.insert(phys_word(a)).second)
                refuse(fmt::format("address 0x{:08X} is already used by another sxy site", a));
        }
        // 60 bytes is 15 words past the first AND, so the last AND may be at most the 16th
        // instruction of the span.
        if (s.fold_addresses[n - 1] - a0 > 60) refuse("the AND fold spans more than 16 instructions");
        if (s.consumer_address - s.fold_addresses[n - 1] > 16)
            refuse("consumer_address must be within 4 instructions of the last AND");

        // The destination of the first AND defines the fold register; the other ANDs and the
        // branch are checked against it.
        const uint32_t fold = rd_of(s.fold_expected[0]);
        if (fold == 0) refuse("the AND fold must not write $zero");
        auto is_and = [](uint32_t w) { return (w & 0xFC0007FFu) == 0x24u; };
        auto not_an_and = [&](uint32_t w) {
            refuse(fmt::format("fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND", w));
        };
        // AND number i must read vertex_regs[i], so the two lists share one order. With
        // vertex_regs 8, 9, 10, fold r2 and mask r11, this passes: and r2,r8,r11; and r2,r2,r9;
        // and r2,r2,r10.
        for (size_t i = 0; i < n; i++) {
            const uint32_t w = s.fold_expected[i];
            const uint32_t v = s.vertex_regs[i];
            if (!is_and(w) || (i > 0 && rd_of(w) != fold)) not_an_and(w);
            // The first AND overwrites the fold register, so a vertex kept there would be lost to
            // the code that follows.
            if (v == fold) refuse(fmt::format("vertex register {} is the fold register", fold));
            // Stays unset only on the path where refuse throws, so it has a value whenever it is
            // read below.
            uint32_t other;
            // AND is commutative, so the vertex register may be either source; the remaining
            // source is what the next checks judge.
            if (rs_of(w) == v)
                other = rt_of(w);
            else if (rt_of(w) == v)
                other = rs_of(w);
            else
                refuse(fmt::format("fold_expected 0x{:08X} does not read vertex register {}", w, v));
            if (i == 0) {
                // Searches all the vertex registers, not just this one, so a first AND of two
                // vertices is refused, as is one vertex ANDed with itself.
                const bool mask_is_vertex =
                    std::find(s.vertex_regs.begin(), s.vertex_regs.end(), other) != s.vertex_regs.end();
                if (other == 0 || other == fold || mask_is_vertex)
                    refuse(fmt::format(
                        "first AND 0x{:08X} must combine vertex register {} with a separate mask register", w, v));
            } else if (other != fold) {
                refuse(fmt::format("fold_expected 0x{:08X} must combine vertex register {} with the fold register {}",
                                   w, v, fold));
            }
        }

        const uint32_t c = s.consumer_expected;
        const uint32_t cop = op_of(c);
        // The fold register and $zero may stand in either order, since equality does not depend on
        // it.
        const bool against_zero =
            (rs_of(c) == fold && rt_of(c) == 0) || (rt_of(c) == fold && rs_of(c) == 0);
        if ((cop != 4 && cop != 5) || !against_zero)
            refuse(fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register {} against $zero",
                               c, fold));

        cfg.cull_sxy.push_back(std::move(s));
        if (cfg.cull_sxy.size() > 64) fail(fmt::format("{}: [[widescreen.cull.sxy]] supports at most 64 sites", path));
    }
}

// Reads register compares of which one input, rs or rt, is to be scaled.
void read_scale(const toml::value& cull, GameConfig& cfg) {
    if (!cull.contains("scale")) return;
    const std::string& path = cfg.config_path;
    std::set<uint32_t> seen;
    for (const auto& e : toml::find<toml::array>(cull, "scale")) {
        CullScaleSite s;
        s.address = hex(e, "address", "widescreen.cull.scale.address");
        s.expected = hex(e, "expected", "widescreen.cull.scale.expected");
        const std::string operand = toml::find<std::string>(e, "operand");
        if (operand != "rs" && operand != "rt")
            fail(fmt::format("{}: [[widescreen.cull.scale]] operand must be rs or rt", path));
        s.operand = operand == "rt" ? 1 : 0;
        s.half_extent = u32_of(e, "half_extent");
        if (s.half_extent < 1 || s.half_extent > 1024)
            fail(fmt::format("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", path));
        // Narrower than the keep test: in SLTI and SLTIU the rt field is the destination, so an
        // operand of rt would name no input.
        if ((s.expected & 0xFC00003Eu) != 0x2Au)
            fail(fmt::format("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", path));
        if (!seen.insert(phys(s.address)).second)
            fail(fmt::format("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", path, s.address));
        cfg.cull_scale.push_back(s);
    }
}

// Accepts instructions that load a small constant by adding it to $zero. For example 0x24020200 is
// ADDIU r2,$zero,512 and passes.
void read_angle(const toml::value& cull, GameConfig& cfg) {
    if (!cull.contains("angle")) return;
    const std::string& path = cfg.config_path;
    std::set<uint32_t> seen;
    for (const auto& e : toml::find<toml::array>(cull, "angle")) {
        CullAngleSite s;
        s.address = hex(e, "address", "widescreen.cull.angle.address");
        s.expected = hex(e, "expected", "widescreen.cull.angle.expected");
        const uint32_t op = op_of(s.expected);
        // Sign-extended as the CPU does it, so an immediate of 0xFFFF is -1 and fails the lower
        // bound.
        const int32_t imm = static_cast<int16_t>(s.expected & 0xFFFF);
        if ((op != 8 && op != 9) || rs_of(s.expected) != 0 || imm < 1 || imm > 1023)
            fail(fmt::format(
                "{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]", path));
        if (s.address & 3) fail(fmt::format("{}: cull-angle address 0x{:08X} is not instruction-aligned", path, s.address));
        if (!seen.insert(phys_word(s.address)).second)
            fail(fmt::format("{}: duplicate cull-angle address 0x{:08X}", path, s.address));
        cfg.cull_angle.push_back(s);
    }
}

// Fills the shared cone settings first and the sites after them, because the sites are read with
// the table's registers at hand. The settings are stored directly in the config and then checked,
// so a throw can leave them partly filled.
void read_aspect_cone(const toml::value& cull, GameConfig& cfg) {
    if (!cull.contains("aspect_cone")) return;
    const toml::value& t = toml::find(cull, "aspect_cone");
    const std::string& path = cfg.config_path;
    auto cone_fail = [&](const char* rule) { fail(fmt::format("{}: [widescreen.cull.aspect_cone] {}", path, rule)); };
    AspectConeConfig& a = cfg.aspect_cone;

    a.forward_addr = hex(t, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
    a.object_type_offset = u32_of(t, "object_type_offset");
    a.object_reg = u32_of(t, "object_reg");
    a.x_reg = u32_of(t, "x_reg");
    a.z_reg = u32_of(t, "z_reg");
    a.y_reg = u32_of(t, "y_reg");
    // These two fall back to 0 also for a value of another TOML type.
    auto lenient = [&](const char* key) {
        return t.contains(key) && toml::find(t, key).is_integer()
                   ? static_cast<uint32_t>(toml::find(t, key).as_integer())
                   : 0u;
    };
    a.hysteresis_pixels = lenient("hysteresis_pixels");
    a.queue_reserve = lenient("queue_reserve");

    if (a.object_type_offset > 65535) cone_fail("object_type_offset must be in [0, 65535]");
    if (a.object_reg > 31 || a.x_reg > 31 || a.z_reg > 31 || a.y_reg > 31)
        cone_fail("register indices must be in [0, 31]");
    if (a.hysteresis_pixels > 256 || a.queue_reserve > 256)
        cone_fail("hysteresis_pixels and queue_reserve must be in [0, 256]");
    if (a.forward_addr & 1) cone_fail("forward_addr must be halfword-aligned");

    // Optional: without the key, the offsets already in the config stay.
    if (t.contains("forward_offsets")) {
        int32_t off[3];
        read_aspect_cone_triple(t, path, "forward_offsets", off);
        int32_t sorted[3] = {off[0], off[1], off[2]};
        // A copy is sorted to test the set of values, while the given order is what gets stored:
        // [4, 0, 2] passes and puts X at 4, Z at 0 and Y at 2.
        std::sort(sorted, sorted + 3);
        if (sorted[0] != 0 || sorted[1] != 2 || sorted[2] != 4)
            cone_fail("forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)");
        for (int i = 0; i < 3; i++) a.forward_offsets[i] = static_cast<uint32_t>(off[i]);
    }
    // The three lists run in parallel: element q of each belongs to the same queue.
    uint32_t addrs[3], masks[3];
    int32_t caps[3];
    read_aspect_cone_hex_triple(t, path, "queue_count_addrs", addrs);
    read_aspect_cone_triple(t, path, "queue_capacities", caps);
    read_aspect_cone_hex_triple(t, path, "queue_type_masks", masks);
    for (int q = 0; q < 3; q++) {
        a.queue_count_addrs[q] = addrs[q];
        a.queue_capacities[q] = static_cast<uint32_t>(caps[q]);
        a.queue_type_masks[q] = masks[q];
    }
    for (int q = 0; q < 3; q++) {
        if (addrs[q] & 1) cone_fail("queue_count_addrs values must be halfword-aligned");
        if (caps[q] < 1 || caps[q] > 32767) cone_fail("queue_capacities values must be in [1, 32767]");
        // The cast is sound because the capacity was just found to be at least 1. A reserve equal
        // to the capacity is refused, as it would leave no usable entry.
        if (a.queue_reserve >= static_cast<uint32_t>(caps[q]))
            cone_fail("queue_reserve must be smaller than every queue capacity");
        // Each mask is compared with those before it. Masks 1, 2, 3 fail at q = 2, since (1 | 2) &
        // 3 is not 0.
        if ((q == 1 && (masks[0] & masks[1]) != 0) || (q == 2 && ((masks[0] | masks[1]) & masks[2]) != 0))
            cone_fail("queue_type_masks must not overlap");
    }
    if (!t.contains("sites")) cone_fail("requires at least one [[...sites]] entry");

    std::set<uint32_t> seen;
    for (const auto& e : toml::find<toml::array>(t, "sites")) {
        AspectConeSite s;
        s.address = hex(e, "address", "widescreen.cull.aspect_cone.sites.address");
        s.expected = hex(e, "expected", "widescreen.cull.aspect_cone.sites.expected");
        const bool is_slt = (s.expected & 0xFC0007FFu) == 0x2Au;
        const bool is_slti = op_of(s.expected) == 0x0A;
        if (!is_slt && !is_slti)
            fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", path));
        // SLTI carries its threshold in the immediate, 0x284100C8 giving 200. SLT has none and
        // starts from 0, which the range check refuses unless cosine_threshold supplies a value.
        // The key also overrides an SLTI immediate.
        uint32_t threshold = is_slti ? (s.expected & 0xFFFF) : 0;
        if (e.contains("cosine_threshold") && toml::find(e, "cosine_threshold").is_integer())
            threshold = static_cast<uint32_t>(toml::find(e, "cosine_threshold").as_integer());
        if (threshold < 1 || threshold > 1023)
            fail(fmt::format(
                "{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)",
                path));
        s.cosine_threshold = threshold;
        s.object_reg = read_aspect_cone_site_reg(e, path, "object_reg", a.object_reg);
        s.x_reg = read_aspect_cone_site_reg(e, path, "x_reg", a.x_reg);
        s.z_reg = read_aspect_cone_site_reg(e, path, "z_reg", a.z_reg);
        s.y_reg = read_aspect_cone_site_reg(e, path, "y_reg", a.y_reg);
        // The guard is on by default; only a boolean false turns it off, and a value of another
        // type counts as true.
        s.queue_guard = !(e.contains("queue_guard") && toml::find(e, "queue_guard").is_boolean()) ||
                        toml::find(e, "queue_guard").as_boolean();
        if (s.address & 3)
            fail(fmt::format("{}: aspect-cone address 0x{:08X} is not instruction-aligned", path, s.address));
        if (!seen.insert(phys_word(s.address)).second)
            fail(fmt::format("{}: duplicate aspect-cone address 0x{:08X}", path, s.address));
        cfg.aspect_cone_sites.push_back(s);
    }
}

// An absent key gives 0, and a negative value wraps to a large one and fails the upper bound.
uint32_t guard_width(const toml::value& cull, const char* key, const std::string& path) {
    if (!cull.contains(key)) return 0;
    const uint32_t v = u32_of(cull, key);
    if (v > 256) fail(fmt::format("{}: [widescreen.cull] {} must be in [0, 256]", path, key));
    return v;
}

}  // namespace

// Expects config_path to be set already, since the error messages quote it.
void read_widescreen_cull_records(const toml::value& cull, GameConfig& cfg) {
    // Without the key the width already in the config stays, unlike the guard widths below, which
    // are reset to 0.
    if (cull.contains("clip_edge_width")) {
        const int64_t w = integer(cull, "clip_edge_width");
        if (w < 1 || w > 1024)
            fail(fmt::format("{}: [widescreen.cull] clip_edge_width must be in [1, 1024]", cfg.config_path));
        cfg.cull_clip_edge_width = static_cast<uint32_t>(w);
    }
    read_masked_reject(cull, cfg);
    read_packed_x(cull, cfg);
    read_keep(cull, cfg);
    read_sxy(cull, cfg);
    read_scale(cull, cfg);
    read_angle(cull, cfg);
    read_aspect_cone(cull, cfg);
    cfg.cull_guard_pixels = guard_width(cull, "guard_pixels", cfg.config_path);
    cfg.cull_activation_guard_pixels = guard_width(cull, "activation_guard_pixels", cfg.config_path);
    if (cull.contains("screen_w_imms")) {
        // A list given here replaces the one already in the config instead of adding to it;
        // without the key the old list stays.
        cfg.cull_w_imms.clear();
        read_cull_site_list(cull, "screen_w_imms", cfg.cull_w_imms);
    }
    if (cull.contains("screen_h_imms")) {
        cfg.cull_h_imms.clear();
        read_cull_site_list(cull, "screen_h_imms", cfg.cull_h_imms);
    }
    cfg.cull_auto_screen_x = flag(cull, "auto_screen_x", false);
    cfg.cull_auto_backdrop = flag(cull, "auto_backdrop", false);
}

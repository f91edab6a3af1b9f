// game.toml: the last sections, read into the assembled record:
// [[draw_distance.clamp]], the retired [quality] tables and
// [[mod_immediate.sites]].
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "config/shared/config_util.h"
#include "config/game/game_config_read.h"

using namespace gcread;

namespace {

// Whether an ALU instruction reads `reg` as the operand a draw-distance clamp
// can act on.
bool alu_reads(uint32_t w, uint32_t reg) {
    // Opcodes 0x08 to 0x0E are the immediate forms ADDI to XORI, whose only source is rs; rt is
    // their destination. For 0x28620100 the opcode is 0x0A (SLTI), rs is 3 and rt is 2, so the
    // answer is true for register 3 and false for register 2. LUI (0x0F) reads no register and is
    // left out.
    const uint32_t op = op_of(w);
    if (op >= 0x08 && op <= 0x0E) return rs_of(w) == reg;
    if (op != 0) return false;
    const uint32_t funct = w & 0x3F;
    // SLL, SRL and SRA take their shift count from the instruction word, so rt is the only
    // register they read.
    if (funct == 0x00 || funct == 0x02 || funct == 0x03) return rt_of(w) == reg;
    // Variable shifts, ADD to NOR, SLT and SLTU read both rs and rt, so a match on either one is
    // enough.
    if (funct == 0x04 || funct == 0x06 || funct == 0x07 || (funct >= 0x20 && funct <= 0x27) || funct == 0x2A ||
        funct == 0x2B)
        return rs_of(w) == reg || rt_of(w) == reg;
    return false;
}

}  // namespace

// Appends one record per [[draw_distance.clamp]] entry in file order, each only after all its
// checks have passed. The first bad entry ends the read with an exception.
void read_draw_distance_clamps(const toml::value& root, GameConfig& cfg) {
    if (!root.contains("draw_distance")) return;
    const toml::value& dd = toml::find(root, "draw_distance");
    if (!dd.contains("clamp")) return;
    const std::string& path = cfg.config_path;
    std::set<uint32_t> seen;
    for (const auto& e : toml::find<toml::array>(dd, "clamp")) {
        DrawDistanceClamp c;
        c.address = hex(e, "address", "draw_distance.clamp.address");
        c.expected = hex(e, "expected", "draw_distance.clamp.expected");
        const int64_t reg = integer(e, "reg");
        const int64_t max = integer(e, "max");
        if (c.address & 3)
            throw std::runtime_error(
                fmt::format("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", path, c.address));
        // The set holds physical word addresses, so the KSEG0 and KSEG1 spellings of one
        // instruction collide, while the record keeps the address as written.
        if (!seen.insert(phys_word(c.address)).second)
            throw std::runtime_error(
                fmt::format("{}: duplicate draw-distance clamp address 0x{:08X}", path, c.address));
        // Tested on the 64-bit value, before the cast: 4294967297 would otherwise be cut to 1 and
        // pass. Register 0 is hardwired to zero on this CPU.
        if (reg < 1 || reg > 31)
            throw std::runtime_error(
                fmt::format("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", path, c.address));
        if (max < INT32_MIN || max > INT32_MAX)
            throw std::runtime_error(
                fmt::format("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", path, c.address));
        c.reg = static_cast<uint32_t>(reg);
        c.max = static_cast<int32_t>(max);
        // Must follow the range check, since c.reg is compared with 5-bit register fields. It ties
        // the entry's two halves together: a register the expected instruction doesn't read is
        // refused.
        if (!alu_reads(c.expected, c.reg))
            throw std::runtime_error(fmt::format(
                "{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that reads reg {}",
                path, c.address, c.expected, c.reg));
        cfg.draw_distance_clamps.push_back(c);
    }
}

// The mere presence of the key is an error, even when the table is empty, so an old file fails
// with directions instead of having its settings ignored.
void refuse_quality_tables(const toml::value& root, const GameConfig& cfg) {
    if (root.contains("quality"))
        throw std::runtime_error(fmt::format(
            "{}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's "
            "[video] keys are its only look, and players adjust it through the built-in CRT Filter and Image "
            "Filtering mods, docs/config_schema.md)",
            cfg.config_path));
}

// Builds each site completely, validates it as a whole and only then appends it, keeping file
// order. A missing sites key leaves the list empty, but an entry without values raises the TOML
// library's lookup error.
void read_mod_immediate_sites(const toml::value& root, GameConfig& cfg) {
    if (!root.contains("mod_immediate")) return;
    const toml::value& mi = toml::find(root, "mod_immediate");
    if (!mi.contains("sites")) return;
    const std::string& path = cfg.config_path;
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (const auto& e : toml::find<toml::array>(mi, "sites")) {
        ModImmediateSite s;
        s.address = hex(e, "address", "mod_immediate.sites.address");
        s.expected = hex(e, "expected", "mod_immediate.sites.expected");
        s.group = static_cast<int32_t>(static_cast<uint32_t>(integer(e, "group")));
        const auto& values = toml::find<toml::array>(e, "values");
        for (const auto& v : values) {
            const int64_t x = v.as_integer();
            // The range covers both signed and unsigned ways to write a 16-bit immediate. -1 and
            // 65535 are both accepted and both stored as 0xFFFF.
            if (x < -32768 || x > 65535)
                throw std::runtime_error(
                    fmt::format("{}: mod_immediate site 0x{:08X}: value {} does not fit 16 bits", path, s.address, x));
            s.values.push_back(static_cast<uint16_t>(x & 0xFFFF));
        }
        // The validator answers with the reason for refusal, or an empty string when the site is
        // acceptable. It takes the whole record, so it has to run after the values are gathered.
        const std::string why = validate_mod_immediate_site(s);
        if (!why.empty())
            throw std::runtime_error(fmt::format("{}: mod_immediate site 0x{:08X}: {}", path, s.address, why));
        // The key is the pair of physical address and expected word, so one address may appear
        // again with a different expected word; only a repeat of both is refused.
        if (!seen.insert({phys(s.address), s.expected}).second)
            throw std::runtime_error(fmt::format("{}: duplicate mod_immediate site 0x{:08X}", path, s.address));
        cfg.mod_immediate_sites.push_back(std::move(s));
    }
}

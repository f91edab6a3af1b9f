// game.toml: the [recompiler] table with its instruction patches and code
// lists, [video] offer_vulkan and [data_shards].
#include <filesystem>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "config/shared/config_util.h"
#include "config/game/game_config_read.h"

using namespace gcread;

namespace {

// Reads the [[recompiler.patch]] entries in file order and keeps two sets across them, so that
// both the id and the patched location are unique in the file. The id, address, expected and
// replacement are required; only the note may be left out.
void read_patches(const toml::value& rec, GameConfig& cfg) {
    if (!rec.contains("patch")) return;
    std::set<std::string> ids;
    std::set<uint32_t> sites;
    for (const auto& entry : toml::find<toml::array>(rec, "patch")) {
        RecompilerPatch p;
        p.id = toml::find<std::string>(entry, "id");
        p.address = hex(entry, "address", "recompiler.patch.address");
        p.expected = hex(entry, "expected", "recompiler.patch.expected");
        p.replacement = hex(entry, "replacement", "recompiler.patch.replacement");
        p.note = text(entry, "note", "");
        if (p.id.empty()) throw std::runtime_error("recompiler.patch.id must not be empty");
        if (p.address & 3)
            throw std::runtime_error(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned",
                                                 cfg.config_path, p.id, p.address));
        if (!ids.insert(p.id).second)
            throw std::runtime_error(
                fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", cfg.config_path, p.id));
        // Masking to the physical address makes 0x80012340 and 0xA0012340 collide at 0x00012340,
        // so one instruction can't receive two patches through different segments. The stored
        // address keeps its segment bits.
        if (!sites.insert(phys(p.address)).second)
            throw std::runtime_error(fmt::format(
                "{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                cfg.config_path, phys(p.address)));
        // The move comes last because the error messages above still need p.id.
        cfg.patches.push_back(std::move(p));
    }
}

}  // namespace

// Reads [recompiler], the one required table here, plus two keys that live in other tables.
// cfg.config_path and cfg.project_root must be filled in beforehand: the first goes into messages,
// the second is the base for the path values. exe_as_written serves only to derive a default
// out_stem.
void read_recompiler_section(const toml::value& root, const std::string& exe_as_written, GameConfig& cfg) {
    if (!root.contains("recompiler"))
        throw std::runtime_error(fmt::format("{}: missing [recompiler] block", cfg.config_path));
    const toml::value& rec = toml::find(root, "recompiler");
    // The seeds file is optional: the executable's entry point is always a seed.
    if (rec.contains("seeds")) cfg.seeds_path = resolve_path(cfg.project_root, toml::find<std::string>(rec, "seeds"));
    if (rec.contains("bios_thunks"))
        cfg.bios_thunks_path = resolve_path(cfg.project_root, toml::find<std::string>(rec, "bios_thunks"));
    if (rec.contains("bios_config"))
        cfg.bios_config_path = resolve_path(cfg.project_root, toml::find<std::string>(rec, "bios_config"));
    cfg.out_dir = resolve_path(cfg.project_root, text(rec, "out_dir", "generated"));
    cfg.strict = flag(rec, "strict", true);

    // By default a translation takes only what control flow reaches (data is
    // never taken for code); whole-image scanning is asked for by name.
    cfg.discovery = text(rec, "discovery", "reachable");
    // An absent key has already become "reachable" and passes; an empty string is refused like any
    // other unknown word. The comparison is case-sensitive.
    if (cfg.discovery != "whole-image" && cfg.discovery != "reachable")
        throw std::runtime_error(
            fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", cfg.config_path));

    // Without the key the stem comes from the last path component, so "disc/GAME.EXE" hands
    // "GAME.EXE" to strip_exe_extension. A stem given in the file is taken unchanged.
    if (rec.contains("out_stem"))
        cfg.out_stem = toml::find<std::string>(rec, "out_stem");
    else
        cfg.out_stem = strip_exe_extension(std::filesystem::path(exe_as_written).filename().string());

    read_patches(rec, cfg);

    if (root.contains("video")) cfg.offer_vulkan = flag(toml::find(root, "video"), "offer_vulkan", false);

    if (root.contains("data_shards")) {
        const toml::value& ds = toml::find(root, "data_shards");
        if (ds.contains("funcs")) cfg.data_shard_funcs = hex_list(ds, "funcs", "data_shards.funcs");
    }

    if (rec.contains("mod_instruction_sites")) {
        cfg.mod_instruction_sites = hex_list(rec, "mod_instruction_sites", "recompiler.mod_instruction_sites");
        // The upper limit shuts out KSEG2. In the mask, the low two bits enforce word alignment
        // and bits 23 to 28 keep the physical address below 0x800000. So 0x80012344 passes,
        // 0x80012346 fails on alignment, and 0xBFC00000, in the BIOS ROM, fails on the high bits.
        for (uint32_t v : cfg.mod_instruction_sites)
            if (v > 0xBFFFFFFFu || (v & 0x1F800003u) != 0)
                throw std::runtime_error("mod instruction site must be aligned main RAM");
    }
    if (rec.contains("mod_function_entry_funcs"))
        cfg.mod_function_entry_funcs =
            hex_list(rec, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
    if (rec.contains("hot_funcs")) cfg.hot_funcs = hex_list(rec, "hot_funcs", "recompiler.hot_funcs");

    cfg.load_charge_batch = flag(rec, "load_charge_batch", false);
    if (rec.contains("load_charge_batch_funcs"))
        cfg.load_charge_batch_funcs =
            hex_list(rec, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
    // Falls back to the hot functions when batching is on and no list was given; an explicitly
    // empty list counts as none. This needs hot_funcs to have been read already, so the line can't
    // move above that step. With batching off, the list stays as the file gave it.
    if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty()) cfg.load_charge_batch_funcs = cfg.hot_funcs;
}

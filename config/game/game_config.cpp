// game.toml: locating and parsing the file, the [game] table, and the order in
// which the sections are read and the record is completed.
#include "config/game/game_config.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "config/shared/config_util.h"
#include "config/game/game_config_read.h"
#include "config/game/game_toml_rules.h"
#include "config/shared/file_kind.h"
#include "config/settings/settings_file_io.h"
#include "config/shared/toml_text.h"

namespace fs = std::filesystem;

namespace gcread {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

uint32_t hex(const toml::value& table, const std::string& key, const std::string& field) {
    return static_cast<uint32_t>(parse_hex_config_field(toml::find<std::string>(table, key), field));
}

std::vector<uint32_t> hex_list(const toml::value& table, const std::string& key, const std::string& field) {
    std::vector<uint32_t> out;
    for (const auto& s : toml::find<std::vector<std::string>>(table, key))
        out.push_back(static_cast<uint32_t>(parse_hex_config_field(s, field)));
    return out;
}

bool flag(const toml::value& table, const std::string& key, bool fallback) {
    return table.contains(key) ? toml::find<bool>(table, key) : fallback;
}

std::string text(const toml::value& table, const std::string& key, const std::string& fallback) {
    return table.contains(key) ? toml::find<std::string>(table, key) : fallback;
}

int64_t integer(const toml::value& table, const std::string& key) {
    return toml::find<toml::integer>(table, key);
}

std::string resolve_path(const std::string& project_root, const std::string& value) {
    fs::path p(value);
    if (p.is_absolute()) return p.string();
    p = fs::path(project_root) / p;
    if (p.is_relative()) p = fs::absolute(p);
    return p.string();
}

}  // namespace gcread

using namespace gcread;

namespace {

uint32_t header_word(const PsxExeImage& exe, size_t offset) {
    uint32_t v;
    std::memcpy(&v, exe.header.data() + offset, 4);
    return v;
}

// Low 32 bits of a TOML integer, as a signed value.
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The [game] (or [program]) table. Returns the executable's name as written,
// which gives the default output stem.
std::string read_game_table(const toml::value& game, GameConfig& cfg) {
    cfg.name = toml::find<std::string>(game, "name");
    cfg.id = text(game, "id", "");
    cfg.region = text(game, "region", "");
    cfg.players = game.contains("players") ? low32(integer(game, "players")) : 1;

    // Without `exe` or `rom` the game is its disc: the BIOS boots the
    // executable SYSTEM.CNF names, and the layout keys left out come from
    // that executable's header when the session opens the disc (0 here).
    std::string exe_written;
    if (game.contains("exe"))
        exe_written = toml::find<std::string>(game, "exe");
    else if (game.contains("rom"))
        exe_written = toml::find<std::string>(game, "rom");
    const bool from_disc = exe_written.empty();
    if (!from_disc) cfg.exe_path = resolve_path(cfg.project_root, exe_written);

    // Header values missing from the file come from the PS-X EXE itself.
    std::optional<PsxExeImage> exe;
    const bool all_given = game.contains("load_address") && game.contains("entry_pc") &&
                           game.contains("text_size") && game.contains("stack_base");
    if (!all_given && !from_disc) {
        std::string discarded;
        exe = load_psx_exe_file(cfg.exe_path, discarded);
    }

    if (game.contains("load_address"))
        cfg.load_address = hex(game, "load_address", "game.load_address");
    else if (exe)
        cfg.load_address = header_word(*exe, 0x18);
    else if (!from_disc)
        throw std::runtime_error(
            "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");

    if (game.contains("entry_pc"))
        cfg.entry_pc = hex(game, "entry_pc", "game.entry_pc");
    else
        cfg.entry_pc = exe ? header_word(*exe, 0x10) : cfg.load_address;

    if (game.contains("text_size"))
        cfg.text_size = hex(game, "text_size", "game.text_size");
    else if (exe)
        cfg.text_size = (header_word(*exe, 0x1C) + 4095u) & ~4095u;
    else if (!from_disc)
        throw std::runtime_error(
            "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");

    if (game.contains("stack_base"))
        cfg.stack_base = hex(game, "stack_base", "game.stack_base");
    else if (exe && header_word(*exe, 0x30) != 0)
        cfg.stack_base = header_word(*exe, 0x30);
    else
        cfg.stack_base = 0x801FFFF0u;

    if (game.contains("discs")) {
        for (const auto& d : toml::find<std::vector<std::string>>(game, "discs"))
            cfg.discs.push_back(resolve_path(cfg.project_root, d));
    } else if (game.contains("disc")) {
        cfg.discs.push_back(resolve_path(cfg.project_root, toml::find<std::string>(game, "disc")));
    }

    if (game.contains("disc_serials")) cfg.disc_serials = toml::find<std::vector<std::string>>(game, "disc_serials");
    if (game.contains("disc_crc")) {
        cfg.disc_crc = hex(game, "disc_crc", "game.disc_crc");
        cfg.has_disc_crc = true;
    }
    cfg.disc_sha1 = lower(text(game, "disc_sha1", ""));
    cfg.required_disc_sha256 = read_sha256_list(game, "required_disc_sha256");
    cfg.required_disc_fps = read_sha256_list(game, "required_disc_fps");
    return exe_written;
}

GameTomlKind kind_of(const toml::value& v) {
    return v.is_table() ? GameTomlKind::Table : v.is_string() ? GameTomlKind::String : GameTomlKind::Other;
}

// A value's kind, and its text when it is a string.
GameTomlKind kind_and_text(const toml::value& v, std::string& text) {
    if (v.is_string()) text = v.as_string().str;
    return kind_of(v);
}

// What the rules every tool applies to game.toml look at.
GameTomlOutline outline_of(const toml::value& root) {
    GameTomlOutline o;
    const char* game_key = root.contains("game") ? "game" : root.contains("program") ? "program" : nullptr;
    if (game_key) {
        const toml::value& game = toml::find(root, game_key);
        o.game = kind_of(game);
        if (game.is_table()) {
            if (game.contains("name")) o.name = kind_of(toml::find(game, "name"));
            if (game.contains("entry_pc")) o.entry_pc = kind_and_text(toml::find(game, "entry_pc"), o.entry_pc_text);
        }
    }
    if (root.contains("recompiler")) {
        const toml::value& rec = toml::find(root, "recompiler");
        o.recompiler = kind_of(rec);
        if (rec.is_table()) {
            if (rec.contains("seeds")) o.seeds = kind_of(toml::find(rec, "seeds"));
            if (rec.contains("discovery")) o.discovery = kind_and_text(toml::find(rec, "discovery"), o.discovery_text);
        }
    }
    return o;
}

// The first line of a TOML library error, without its "[error] " tag.
std::string first_line(const char* what) {
    std::string s(what);
    s = s.substr(0, s.find('\n'));
    if (s.rfind("[error] ", 0) == 0) s.erase(0, 8);
    return s;
}

// A value of the wrong type, in words the player can act on: the file, the
// line and its text, and the type the key takes (the library names it in
// "bad_cast to <type>").
std::string type_message(const std::string& path, const toml::type_error& e) {
    const std::string what = e.what();
    const size_t at = what.find("bad_cast to ");
    std::string want;
    if (at != std::string::npos) {
        const size_t from = at + 12;
        size_t to = from;
        while (to < what.size() && ((what[to] >= 'a' && what[to] <= 'z') || what[to] == '_')) ++to;
        want = what.substr(from, to - from);
    }
    const toml::source_location& loc = e.location();
    const std::string where = loc.line() > 0 ? fmt::format("{}: line {} ({})", path, loc.line(), loc.line_str())
                                             : path;
    if (want.empty()) return fmt::format("{}: {}", where, first_line(e.what()));
    const bool vowel = want[0] == 'a' || want[0] == 'i' || want[0] == 'o' || want[0] == 'u' || want[0] == 'e';
    return fmt::format("{}: the value must be {} {}", where, vowel ? "an" : "a", want);
}

// A required key the file lacks (the library says `key "<name>" not found`).
std::string missing_message(const std::string& path, const std::out_of_range& e) {
    const std::string what = e.what();
    const size_t open = what.find("key \"");
    const size_t close = open == std::string::npos ? open : what.find('"', open + 5);
    if (close == std::string::npos) return fmt::format("{}: {}", path, first_line(e.what()));
    // The table's own line follows in the library's text as " N | [table]".
    std::string table;
    const size_t bar = what.find(" | ");
    if (bar != std::string::npos) {
        table = what.substr(bar + 3);
        table = table.substr(0, table.find('\n'));
    }
    const std::string key = what.substr(open + 5, close - open - 5);
    return table.empty() ? fmt::format("{}: missing '{}' field", path, key)
                         : fmt::format("{}: {} missing '{}' field", path, table, key);
}

}  // namespace

GameConfig load_game_config(const std::string& path) {
    GameConfig cfg;
    cfg.config_path = fs::absolute(fs::path(path)).string();

    std::error_code ec;
    if (!fs::exists(fs::symlink_status(cfg.config_path, ec)))
        throw std::runtime_error(fmt::format("game config not found: {}", cfg.config_path));
    cfg.project_root = find_project_root(cfg.config_path);

    // Read by hand: the TOML library sizes its buffer from the stream, which a
    // folder or a device answers with nonsense.
    int read_err = 0;
    const auto text = settings_file_io::read_whole_file(cfg.config_path, &read_err);
    if (!text)
        throw std::runtime_error(fmt::format("cannot read {}: {}", cfg.config_path, input_file_error(read_err)));
    toml::value root;
    try {
        root = parse_toml_text(*text, cfg.config_path);
    } catch (const toml::syntax_error& e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", cfg.config_path, e.what()));
    }

    // The keys every tool requires, checked alike by each.
    const std::string problem = game_toml_problem(outline_of(root), cfg.config_path);
    if (!problem.empty()) throw std::runtime_error(problem);

    // A value of the wrong type or a missing key deeper in the file: the
    // library's error, said with the file, line and key.
    try {
        const char* game_key = root.contains("game") ? "game" : "program";
        const std::string exe_written = read_game_table(toml::find(root, game_key), cfg);

        read_netplay_section(root, cfg);
        read_recompiler_section(root, exe_written, cfg);
        read_vsync_query_section(root, cfg);
        read_widescreen_section(root, cfg);

        // The runtime sections are checked only once every per-title table
        // above has passed, so a file with several faults reports the
        // earliest table.
        load_runtime_video_audio_controller_sections(cfg.runtime, root, cfg.project_root);

        read_draw_distance_clamps(root, cfg);
        refuse_quality_tables(root, cfg);
        read_mod_immediate_sites(root, cfg);
    } catch (const toml::type_error& e) {
        throw std::runtime_error(type_message(cfg.config_path, e));
    } catch (const std::out_of_range& e) {
        throw std::runtime_error(missing_message(cfg.config_path, e));
    }
    return cfg;
}

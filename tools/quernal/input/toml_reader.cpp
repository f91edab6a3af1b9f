/*
 * Turns TOML text into a ToolConfig. tool_toml_load reads the file and hands its text to
 * tool_toml_parse, which parses it, records an outline of value kinds and then copies out the keys
 * it wants. A failed read or parse gives a failed Result, while a wrongly typed value leaves the
 * call successful and is described in type_problem. The key helpers share one problem string and
 * write it only while it is empty, so the order of their calls decides which key gets named.
 */
#include "tools/quernal/input/toml_reader.h"

#include <toml.hpp>

#include <exception>
#include <filesystem>
#include <system_error>

#include "config/shared/toml_text.h"

namespace quernal {

namespace {

GameTomlKind kind_of(const toml::value& v)
{
    // Integers, arrays, booleans and dates all fold into Other.
    return v.is_table() ? GameTomlKind::Table : v.is_string() ? GameTomlKind::String : GameTomlKind::Other;
}

GameTomlKind kind_and_text(const toml::value& v, std::string& text)
{
    // text keeps its previous value when v is not a string, so it means something only together
    // with the returned kind.
    if (v.is_string())
        text = v.as_string().str;
    return kind_of(v);
}

// What the rules look at: [game] (else [program]) and [recompiler].
GameTomlOutline outline_of(const toml::value& root)
{
    GameTomlOutline o;
    // The key's presence decides, not its type: with game = 1 beside a [program] table, o.game
    // becomes Other and program is not looked at.
    const char* game_key = root.contains("game") ? "game" : root.contains("program") ? "program" : nullptr;
    if (game_key != nullptr) {
        const toml::value& game = toml::find(root, game_key);
        o.game = kind_of(game);
        // Lookup by key needs a table, so for any other type the kind alone is recorded.
        if (game.is_table()) {
            if (game.contains("name"))
                o.name = kind_of(toml::find(game, "name"));
            if (game.contains("entry_pc"))
                o.entry_pc = kind_and_text(toml::find(game, "entry_pc"), o.entry_pc_text);
        }
    }
    if (root.contains("recompiler")) {
        const toml::value& rec = toml::find(root, "recompiler");
        o.recompiler = kind_of(rec);
        if (rec.is_table()) {
            if (rec.contains("seeds"))
                o.seeds = kind_of(toml::find(rec, "seeds"));
            if (rec.contains("discovery"))
                o.discovery = kind_and_text(toml::find(rec, "discovery"), o.discovery_text);
        }
    }
    return o;
}

// table.key as a string when it is one; a value of another type is
// `problem`'s to name.
std::optional<std::string> text_key(const toml::value& table, const char* key, const std::string& where,
                                    std::string& problem)
{
    if (!table.contains(key))
        return std::nullopt;
    const toml::value& v = toml::find(table, key);
    // With id = 5 under [game], problem becomes "[game].id must be a string" and the caller gets
    // nullopt, just as for an absent key.
    if (!v.is_string()) {
        if (problem.empty())
            problem = where + "." + key + " must be a string";
        return std::nullopt;
    }
    return v.as_string().str;
}

// [prepare_disc]'s digest lists: arrays of strings, kept trimmed and in
// lower case.
void digest_list(const toml::value& table, const char* key, std::vector<std::string>& out, std::string& problem)
{
    if (!table.contains(key))
        return;
    const toml::value& v = toml::find(table, key);
    if (v.is_array()) {
        for (const toml::value& item : v.as_array()) {
            if (!item.is_string()) {
                // Clearing makes the count test below fail: for ["AB", 3], out drops from one
                // entry to none, and 0 differs from 2. An empty array passes, 0 against 0. The
                // test relies on out arriving empty.
                out.clear();
                break;
            }
            out.push_back(tool_ascii_lower(tool_trim_view(item.as_string().str)));
        }
        if (out.size() == v.as_array().size())
            return;
    }
    if (problem.empty())
        problem = std::string("[prepare_disc].") + key + " must be an array of strings";
}

void size_list(const toml::value& table, std::vector<uint64_t>& out, std::string& problem)
{
    if (!table.contains("known_sizes"))
        return;
    const toml::value& v = toml::find(table, "known_sizes");
    if (v.is_array()) {
        for (const toml::value& item : v.as_array()) {
            // The sign is checked before the cast, since -1 would turn into 18446744073709551615.
            // A bad item empties the list, as in digest_list.
            if (!item.is_integer() || item.as_integer() < 0) {
                out.clear();
                break;
            }
            out.push_back(static_cast<uint64_t>(item.as_integer()));
        }
        if (out.size() == v.as_array().size())
            return;
    }
    if (problem.empty())
        problem = "[prepare_disc].known_sizes must be an array of sizes in bytes (integers of 0 or more)";
}

}  // namespace

Result<ToolConfig> tool_toml_parse(std::string_view text, const std::string& path)
{
    using R = Result<ToolConfig>;
    toml::value root;
    try {
        root = parse_toml_text(std::string(text), path);
    } catch (const toml::syntax_error& e) {
        return R::fail("TOML syntax error in " + path + ": " + e.what());
    } catch (const std::exception& e) {
        return R::fail(e.what());
    }
    ToolConfig cfg;
    cfg.outline = outline_of(root);
    // The rules come first (the caller applies them): what follows only
    // reads keys of the right type, and names the first of another.
    std::string problem;
    const char* game_key = root.contains("game") ? "game" : root.contains("program") ? "program" : nullptr;
    // Makes the same choice of table as outline_of. A value that is not a table sets no problem
    // here; its kind is already in cfg.outline.
    if (game_key != nullptr && toml::find(root, game_key).is_table()) {
        const toml::value& game = toml::find(root, game_key);
        const std::string where = std::string("[") + game_key + "]";
        cfg.id = text_key(game, "id", where, problem);
        cfg.disc = text_key(game, "disc", where, problem);
        // A name that is not a string is the rules' to refuse.
        if (game.contains("name") && toml::find(game, "name").is_string())
            cfg.name = toml::find(game, "name").as_string().str;
    }
    if (root.contains("prepare_disc")) {
        const toml::value& prep = toml::find(root, "prepare_disc");
        if (!prep.is_table()) {
            problem = "[prepare_disc] must be a table";
        } else {
            size_list(prep, cfg.known_sizes, problem);
            digest_list(prep, "known_crc32", cfg.known_crc32, problem);
            digest_list(prep, "known_md5", cfg.known_md5, problem);
            digest_list(prep, "known_sha1", cfg.known_sha1, problem);
        }
    }
    if (!problem.empty())
        cfg.type_problem = path + ": " + problem;
    return R::ok(std::move(cfg));
}

Result<ToolConfig> tool_toml_load(const std::string& path)
{
    auto text = tool_read_text(path);
    if (!text)
        return Result<ToolConfig>::fail(tool_read_failure(path, text.error));
    // With an error code, absolute reports failure through ec instead of throwing, and the path as
    // given then names the file in messages.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return tool_toml_parse(*text, ec ? path : absolute.string());
}

}  // namespace quernal

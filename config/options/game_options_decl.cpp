/*
 * Turns an options declaration file into specs in three steps: the whole text is read, parsed as
 * TOML, then walked table by table with each spec checked before it is appended. The specs gather
 * in a local vector, so a throw on a late table discards the earlier ones too.
 */
#include "config/options/game_options_decl.h"

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <toml.hpp>

#include "config/shared/config_util.h"
#include "config/settings/settings_file_io.h"
#include "config/shared/file_kind.h"
#include "config/shared/toml_text.h"

std::vector<GameOptionSpec> load_game_options(const std::string& path)
{
    std::vector<GameOptionSpec> out;
    if (path.empty())
        return out;
    std::error_code ec;
    // A status error counts as absence, so a path that cannot be examined gives an empty list, not
    // an exception.
    if (!std::filesystem::exists(std::filesystem::status(path, ec)) || ec)
        return out;

    // Read by hand: the TOML library sizes its buffer from the stream, which a
    // folder or a device answers with nonsense.
    int err = 0;
    const auto text = settings_file_io::read_whole_file(path, &err);
    if (!text)
        throw std::runtime_error(fmt::format("cannot read {}: {}", path, input_file_error(err)));
    const toml::value root = parse_toml_text(*text, path);
    if (!root.contains("option"))
        return out;
    for (const toml::value& t : toml::find(root, "option").as_array()) {
        GameOptionSpec o;
        o.name = toml::find(t, "name").as_string().str;
        // The name is read first because the messages built below quote it.
        o.addr = uint32_t(parse_hex_config_field(toml::find(t, "addr").as_string().str,
                                                 fmt::format("game_options [[option]] '{}' addr", o.name)));
        const int32_t size = int32_t(uint32_t(uint64_t(toml::find(t, "size").as_integer())));
        if (size != 1 && size != 2)
            throw std::runtime_error(
                fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
        o.size = size;
        if (t.contains("init_store_pc"))
            o.init_store_pc = uint32_t(parse_hex_config_field(
                t.at("init_store_pc").as_string().str, fmt::format("game_options '{}' init_store_pc", o.name)));
        // A min without a max has no effect and is not even read.
        if (t.contains("max")) {
            // Without a min the lower bound is 0: max = 3 gives 0..3, while max = -1 alone throws
            // since -1 < 0. A negative range needs an explicit min.
            const int64_t max = t.at("max").as_integer();
            const int64_t min = t.contains("min") ? t.at("min").as_integer() : 0;
            if (max < min)
                throw std::runtime_error(fmt::format("game_options '{}' max ({}) < min ({})", o.name, max, min));
            o.min = min;
            o.max = max;
            o.has_range = true;
        }
        out.push_back(std::move(o));
    }
    return out;
}

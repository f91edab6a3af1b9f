// quernal's reading of game.toml: the file is parsed by the TOML library
// through the guarded reader the runtime uses (config/shared/toml_text.h),
// so a file is TOML to quernal exactly when it is to the runtime; then
// quernal takes what it needs: [game] id/name/disc, the [prepare_disc]
// tables of known good dumps, and what the rules every tool applies to
// game.toml look at (the tables [game] or [program] and [recompiler],
// name, entry_pc, seeds, discovery).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/game/game_toml_rules.h"
#include "tools/quernal/input/text.h"

namespace quernal {

struct ToolConfig {
    std::vector<uint64_t> known_sizes{};
    std::vector<std::string> known_crc32{};  // trimmed, ASCII lower case
    std::vector<std::string> known_md5{};
    std::vector<std::string> known_sha1{};
    std::optional<std::string> id{};
    std::optional<std::string> name{};
    std::optional<std::string> disc{};
    // For the rules: what [game] (or [program] in its place) and
    // [recompiler] hold.
    GameTomlOutline outline{};
    // "<path>: <key> must be ..." for the first key quernal takes that holds
    // a value of another type (empty: none); reported after the rules.
    std::string type_problem{};
};

// The file at path: read (quernal's messages for a file it cannot read or
// that is not UTF-8), then parsed as tool_toml_parse does, named by its
// absolute path as the runtime names it.
Result<ToolConfig> tool_toml_load(const std::string& path);
// text as the TOML file named path: a syntax error is "TOML syntax error in
// <path>: <the library's words>", as the runtime says it; a value quernal
// takes of the wrong type names its key.
Result<ToolConfig> tool_toml_parse(std::string_view text, const std::string& path = "game.toml");

}  // namespace quernal

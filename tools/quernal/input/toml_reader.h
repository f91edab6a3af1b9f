// quernal's own line-based reader for the small part of game.toml it needs:
// [game] id/name/disc and the [prepare_disc] tables of known good dumps, and
// what the rules every tool applies to game.toml look at (the tables [game]
// or [program] and [recompiler], name, entry_pc, seeds, discovery). Every
// other key is skipped without looking at its value.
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
    // [program]'s id, name and disc, taken when there is no [game].
    std::optional<std::string> program_id{}, program_name{}, program_disc{};
    // For the rules: what [game] and, in its place, [program] hold, and the
    // [recompiler] keys. tool_toml_parse merges them into `outline`.
    GameTomlOutline game_seen{}, program_seen{};
    GameTomlOutline outline{};
};

Result<ToolConfig> tool_toml_load(const std::string& path);
Result<ToolConfig> tool_toml_parse(std::string_view text);

// Stores one value of a known section/key into cfg; other keys are ignored.
// Returns the message when the value is malformed.
std::optional<std::string> tool_toml_apply_key(ToolConfig& cfg, std::string_view section,
                                               std::string_view key, std::string_view value,
                                               size_t line);

Result<std::string> tool_toml_string(std::string_view value, size_t line);
Result<std::vector<std::string>> tool_toml_split_items(std::string_view value, size_t line);
Result<std::vector<std::string>> tool_toml_string_array(std::string_view value, size_t line);
Result<std::vector<uint64_t>> tool_toml_integer_array(std::string_view value, size_t line);

bool tool_array_balanced(std::string_view text);

}  // namespace quernal

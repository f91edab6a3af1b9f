// Internal to the game.toml reader: value conversions shared by its sections
// and the section readers themselves, called by load_game_config in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <toml.hpp>

#include "config/game/game_config.h"

namespace gcread {

std::string lower(std::string s);

// A required hex string key, low 32 bits.
uint32_t hex(const toml::value& table, const std::string& key, const std::string& field);
// A required array of hex strings, file order.
std::vector<uint32_t> hex_list(const toml::value& table, const std::string& key, const std::string& field);
// Optional keys; a present key of the wrong type raises the TOML library's error.
bool flag(const toml::value& table, const std::string& key, bool fallback);
std::string text(const toml::value& table, const std::string& key, const std::string& fallback);
// A required integer, full 64 bits.
int64_t integer(const toml::value& table, const std::string& key);
// Resolves a path value against the project root.
std::string resolve_path(const std::string& project_root, const std::string& value);

inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }
inline uint32_t phys_word(uint32_t a) { return a & 0x1FFFFFFCu; }

// R3000 instruction fields.
inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }

}  // namespace gcread

// Section readers of load_game_config, in the order it calls them.
void read_netplay_section(const toml::value& root, GameConfig& cfg);
void read_recompiler_section(const toml::value& root, const std::string& exe_as_written, GameConfig& cfg);
void read_vsync_query_section(const toml::value& root, GameConfig& cfg);
void read_widescreen_section(const toml::value& root, GameConfig& cfg);
void read_widescreen_cull_records(const toml::value& cull, GameConfig& cfg);
void read_widescreen_2d_tables(const toml::value& widescreen, GameConfig& cfg);
void read_draw_distance_clamps(const toml::value& root, GameConfig& cfg);
void refuse_quality_tables(const toml::value& root, const GameConfig& cfg);
void read_mod_immediate_sites(const toml::value& root, GameConfig& cfg);

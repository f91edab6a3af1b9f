// game_options.toml: the options a game declares as changeable by the player
// and kept across runs - small integers at fixed guest RAM addresses. One
// [[option]] table per option; the persistent store arms itself from this list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GameOptionSpec {
    std::string name;            // also the key in the persistence file
    uint32_t addr = 0;           // guest address of the value
    int32_t size = 1;            // bytes: 1 or 2
    uint32_t init_store_pc = 0;  // 0 when not given
    bool has_range = false;      // true when max was given
    int64_t min = 0;
    int64_t max = 0;
};

// Reads the declarations in file order. An empty path or a missing file gives
// an empty list. A file that is present but invalid raises an error (the TOML
// library's, or std::runtime_error naming the option); nothing of it is used.
std::vector<GameOptionSpec> load_game_options(const std::string& path);

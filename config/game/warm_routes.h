// Warm CD routes of [runtime] and the [wimble_timing] section of game.toml.
#pragma once

#include <cstdint>
#include <string>

#include "config/shared/toml_fwd.h"

#include "config/runtime/runtime_options.h"

// Reads one route table and appends it to options.warm_cd_routes. Throws
// std::runtime_error whose text begins with label on a missing key, a value
// out of range or a duplicate of a route already held.
void load_warm_cd_route(GameRuntimeOptions& options, const toml::value& route,
                        const std::string& label);

// The key's TOML integer, 0..60, else "[wimble_timing] {} out of range
// (0..60): {}". The key must be present.
uint32_t read_wimble_timing_offset(const toml::value& table, const std::string& key);

// The deprecated [runtime.warm_cd_route] table (with its warning on standard
// error), then the [[runtime.warm_cd_routes]] array, from the [runtime] table.
void read_warm_cd_routes(GameRuntimeOptions& options, const toml::value& runtime_section);

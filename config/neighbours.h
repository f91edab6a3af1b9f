// Configuration routines that the runtime-section, settings and game-options
// readers call but that belong to the game.toml reader's side of config/.
#pragma once

#include <cstdint>
#include <string>

// game.toml reader: hexadecimal text to a number (C library conversion in base
// 16, optional "0x"); throws std::runtime_error "config field '{}': expected
// hex string, got '{}' ({})" when no digit converts or the value overflows.
uint64_t parse_hex_config_field(const std::string& text, const std::string& field);

// game.toml reader: pad-mode word to code ("digital" 2, "analog" 1), lower-cased
// first; "hybrid" throws; any other word gives fallback.
int32_t parse_pad_mode(const std::string& text, int32_t fallback);

// game.toml reader: as parse_pad_mode, but "hybrid" gives 1 and it never throws.
int32_t parse_pad_mode_lenient(const std::string& text, int32_t fallback);

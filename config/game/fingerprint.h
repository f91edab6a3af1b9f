// The configuration fingerprint: a 32-bit FNV-1a hash of every game.toml
// setting that changes how guest code must be translated. It names the shard
// cache folders, so shards built for one configuration never serve another.
// Lists are hashed sorted (named site lists also without repeats), so the
// order entries are written in never changes the value.
#pragma once

#include <cstdint>

struct GameConfig;

// Start value of the hash (not the standard FNV offset basis); the outside
// compile command that names shard folders uses the same value.
inline constexpr uint32_t kConfigFingerprintStart = 0x6B780F1Du;
inline constexpr uint32_t kConfigFingerprintPrime = 16777619u;

uint32_t compute_config_fingerprint(const GameConfig& cfg);

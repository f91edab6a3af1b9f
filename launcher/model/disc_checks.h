// Which disc image a run uses and whether it is the expected game: the
// disc inspection of the CD-ROM subsystem (image, ISO9660 volume, game ID,
// CRC-32), the game's accepted images (full-image SHA-256 digests, table-of-
// contents fingerprints) and its known good dumps in game.toml's
// [prepare_disc] tables, read as quernal reads them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "launcher/model/host_config.h"

// The game's disc identity as the host configured it.
struct DiscCheckConfig {
    std::string config_path;  // game.toml, for the known dumps; empty: none
    std::string game_id;      // expected game ID; empty: any
    bool crc_required = false;
    uint32_t crc = 0;
    // Per-disc expected IDs, keyed by the upper-cased file name.
    std::vector<std::pair<std::string, std::string>> disc_ids;
    std::vector<std::string> required_sha256;  // accepted full images; empty: any
    std::vector<std::string> required_fps;     // accepted track layouts; empty: any
    // The regional selection: > 0 another regional build takes the disc,
    // < 0 refused, 0 this build decides. Null: always 0. Not asked once the
    // game is running.
    int (*regional_select)(const std::string& path) = nullptr;
    bool game_entered = false;
};

struct GameConfig;
// The check's record from the game's configuration: its ID, CRC-32, the
// per-disc IDs ([game] discs with disc_serials), the accepted images and
// layouts, and its file for the known dumps; with the regional selection.
DiscCheckConfig disc_check_config_for(const GameConfig& game);

struct DiscIdCheck {
    bool readable = false;
    bool iso = false;
    bool id_ok = false;
    std::string message;
};

// Fills out (zeroed here); 1 when the check ran, 0 for a null record or an
// empty path. verdict: 1 accepted, 2 accepted with a CRC-32 warning, 3 rejected.
int check_launcher_disc(const char* path, const DiscCheckConfig& config, DiscIdentity* out);
DiscIdCheck check_disc_game_id(const std::string& path, const DiscCheckConfig& config);
// The accepted-image, layout and known-dump checks; false with the reason.
bool verify_disc_layout(const std::string& path, const DiscCheckConfig& config, std::string& message);
// The expected game ID for a disc file.
std::string disc_mount_override_for(const std::string& path, const DiscCheckConfig& config);
// White space stripped from both ends, the rest in lower case.
std::string str_trim_lower(const std::string& text);

// Where the runtime finds the player's BIOS image: bios.cfg beside the
// executable, names resolved against the executable's folder and its
// ancestors (also by model: SCPH1001.BIN finds scph1001.rom or
// openbios-scph1001.bin), a retail image near the executable adopted when
// nothing is configured, and an image matched against the registered BIOS
// backends by size and CRC-32. The executable's folder is passed in.
#pragma once

#include <cstdint>
#include <string>

struct BiosBackend;

// A retail BIOS model a backend can be built for on first use.
struct KnownBiosModel {
    const char* stem;
    const char* id;
    uint32_t crc32;
    uint32_t size;
};
inline constexpr int kKnownBiosModelCount = 4;
// SCPH-1001 first: the image this build was made from.
extern const KnownBiosModel known_bios_models[kKnownBiosModelCount];
inline constexpr const char* kExpectedBiosName = "SCPH1001.BIN";

std::string cfg_file_path(const std::string& exe_dir, const char* name);
// The first line (no CR/LF) joined onto the executable's folder; an absolute
// line unchanged; "" for an empty line or a missing file.
std::string read_cfg_path(const std::string& exe_dir, const char* name);
// The path relative to the executable's folder when it lies inside it, else
// absolute, and a line feed; the file replaced through a temporary file.
void write_cfg_path(const std::string& exe_dir, const char* name, const std::string& path);
std::string find_dir_containing(const std::string& start, const std::string& relative);
std::string resolve_bios_path(const std::string& name, const std::string& exe_dir);
std::string bios_model_key(const std::string& path);
bool bios_file_matches_key(const std::string& path, const std::string& key);
std::string find_bios_in_dir(const std::string& key, const std::string& dir);
std::string find_bios_by_model(const std::string& path);
// module_dir: where BIOS modules may be built ("" when none).
std::string find_retail_bios_to_adopt(const std::string& exe_dir, const std::string& module_dir);
// Reads the whole file: its size (0 when unreadable) and CRC-32; the
// registered backend of that size and image hash, or null.
const BiosBackend* bios_catalog_match(const std::string& path, uint32_t* crc, uint64_t* size);

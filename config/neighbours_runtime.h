// What the game.toml reader calls of the runtime-options side of this
// subsystem (the runtime section readers, the shared table readers and the
// PS-X EXE loader). The records here are the least the reader needs; their
// owner's full definitions replace them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <toml.hpp>

// Settings of [runtime], [timing], [video], [audio] and [controller]; owned by
// the runtime-options reader.
struct GameRuntimeSettings {};

// Fills `runtime` from the runtime sections of the parsed game.toml, checking
// every key; raises on the first bad value. Owner: runtime-options reader.
GameRuntimeSettings load_runtime_video_audio_controller_sections(GameRuntimeSettings& runtime,
                                                                 const toml::value& root,
                                                                 const std::string& project_root);

// A PS-X EXE as read from disk: the 2048-byte header, then the text.
struct PsxExeImage {
    std::array<uint8_t, 2048> header{};
    std::vector<uint8_t> text;
    uint32_t guard_size = 0;
};

// Loads and checks a PS-X EXE; nothing (with error set) when the file cannot
// be read or fails its header, size and BSS checks. Owner: PS-X EXE loader.
std::optional<PsxExeImage> load_psx_exe_file(const std::string& path, std::string& error);

// A [game] list of 64-digit SHA-256 strings, lower-cased, file order; absent
// key gives an empty list. Owner: shared table readers.
std::vector<std::string> read_sha256_list(const toml::value& table, const std::string& key);

// Appends the hex strings of [widescreen.cull] `key` to `out` (not cleared
// first). Owner: shared table readers.
void read_cull_site_list(const toml::value& cull, const std::string& key, std::vector<uint32_t>& out);

// Three-element arrays of [widescreen.cull.aspect_cone]. Owner: shared table
// readers.
void read_aspect_cone_triple(const toml::value& table, const std::string& path, const std::string& key,
                             int32_t out[3]);
void read_aspect_cone_hex_triple(const toml::value& table, const std::string& path, const std::string& key,
                                 uint32_t out[3]);
// A per-site register of [[widescreen.cull.aspect_cone.sites]], else the
// table-level default; must be 0..31. Owner: shared table readers.
uint32_t read_aspect_cone_site_reg(const toml::value& site, const std::string& path, const std::string& key,
                                   uint32_t fallback);

// [widescreen.bg2d] fields: a hex site (absent gives 0) and a positive 32-bit
// count (absent gives the default). Owner: shared table readers.
uint32_t read_bg2d_hex(const toml::value& bg2d, const std::string& key);
uint32_t read_bg2d_count(const toml::value& bg2d, const std::string& key, uint32_t fallback);

// Builds the error of a refused [[widescreen.cull.sxy]] entry into `error` and
// returns it: "<path>: [[widescreen.cull.sxy]] <detail>". Owner: shared table
// readers.
std::runtime_error sxy_site_error(std::runtime_error& error, const std::string& path, const std::string& detail);

// Typed readers for the lists and small tables of game.toml: the disc hash
// lists of [game], the patch-site lists of [widescreen.cull], the triples and
// site registers of [widescreen.cull.aspect_cone] and the fields of
// [widescreen.bg2d]. Each fetches one key, converts and tests it, and either
// returns the value or throws std::runtime_error naming the key. A first
// argument that is not a table, or a key of the wrong TOML type, raises the
// TOML library's own error.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/shared/toml_fwd.h"

// A table together with the path of the game.toml it came from, so that
// messages can begin with the file.
struct ConfigTableRef {
    const toml::value& table;
    std::string path;
};

// Absent key: empty list. Otherwise a non-empty array of 64-digit hexadecimal
// strings, returned lower-cased in file order.
std::vector<std::string> read_disc_hash_list(const toml::value& table, const std::string& key);

// Appends the key's hexadecimal strings (low 32 bits each) to out; an absent
// key leaves out as it is.
void read_hex_site_list(const toml::value& table, const std::string& key, std::vector<uint32_t>& out);

// Required key: exactly three non-negative integers (low 32 bits).
void read_aspect_cone_int_triple(const ConfigTableRef& ref, const std::string& key, int32_t out[3]);

// Required key: exactly three hexadecimal strings (low 32 bits).
void read_aspect_cone_hex_triple(const ConfigTableRef& ref, const std::string& key, uint32_t out[3]);

// The key's integer (low 32 bits) or def when absent; must be a register
// number 0..31.
uint32_t read_aspect_cone_site_reg(const ConfigTableRef& ref, const std::string& key, uint32_t def);

// Absent key: 0. Otherwise a hexadecimal string, low 32 bits.
uint32_t read_bg2d_hex_field(const toml::value& table, const std::string& key);

// Absent key: def. Otherwise an integer in 1..4294967295.
uint32_t read_bg2d_count(const toml::value& table, const std::string& key, uint32_t def);

// The error a failed [[widescreen.cull.sxy]] check raises: "<path>:
// [[widescreen.cull.sxy]] <detail>". The caller throws it.
std::runtime_error make_sxy_error(const std::string& path, const std::string& detail);

// The game.toml reader knows some of these by other names, and passes the
// table and its file path separately.
inline std::vector<std::string> read_sha256_list(const toml::value& table, const std::string& key)
{
    return read_disc_hash_list(table, key);
}
inline void read_cull_site_list(const toml::value& table, const std::string& key,
                                std::vector<uint32_t>& out)
{
    read_hex_site_list(table, key, out);
}
inline void read_aspect_cone_triple(const toml::value& table, const std::string& path,
                                    const std::string& key, int32_t out[3])
{
    read_aspect_cone_int_triple(ConfigTableRef{table, path}, key, out);
}
inline void read_aspect_cone_hex_triple(const toml::value& table, const std::string& path,
                                        const std::string& key, uint32_t out[3])
{
    read_aspect_cone_hex_triple(ConfigTableRef{table, path}, key, out);
}
inline uint32_t read_aspect_cone_site_reg(const toml::value& site, const std::string& path,
                                          const std::string& key, uint32_t def)
{
    return read_aspect_cone_site_reg(ConfigTableRef{site, path}, key, def);
}
inline uint32_t read_bg2d_hex(const toml::value& table, const std::string& key)
{
    return read_bg2d_hex_field(table, key);
}
// Builds the error into error and returns a copy.
inline std::runtime_error sxy_site_error(std::runtime_error& error, const std::string& path,
                                         const std::string& detail)
{
    error = make_sxy_error(path, detail);
    return error;
}

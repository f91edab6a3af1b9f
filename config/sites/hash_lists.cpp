/*
 * Converts single keys of a parsed TOML table into checked C++ values, with no state kept between
 * calls. Hexadecimal strings go through parse_hex_config_field with a dotted label for the key,
 * and the aspect-cone triples fetch their key through required(). The two triple readers fill a
 * local array first and copy it to the caller's at the end.
 */
#include "config/sites/hash_lists.h"

#include <fmt/format.h>
#include <toml.hpp>

#include "config/shared/config_util.h"

namespace {

// Compares ASCII ranges directly, so the result does not depend on the locale and a negative char
// is simply not a digit.
bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A required key: contains() first, so that a first argument that is not a
// table raises the same type error in every reader.
const toml::value& required(const toml::value& table, const std::string& key)
{
    (void)table.contains(key);
    // toml::find throws when the key is absent, which is what makes the key required.
    return toml::find(table, key);
}

}  // namespace

std::vector<std::string> read_disc_hash_list(const toml::value& table, const std::string& key)
{
    std::vector<std::string> out;
    if (!table.contains(key))
        return out;
    out = toml::find<std::vector<std::string>>(table, key);
    if (out.empty())
        throw std::runtime_error("game." + key + " must not be empty");
    for (std::string& h : out) {
        if (h.size() != 64)
            throw std::runtime_error("game." + key + " requires 64 hexadecimal characters per hash");
        // Iterates by reference, so lower-casing changes the strings in out themselves.
        for (char& c : h) {
            if (!is_hex_digit(c))
                throw std::runtime_error("game." + key + " requires 64 hexadecimal characters per hash");
            if (c >= 'A' && c <= 'F')
                c = char(c - 'A' + 'a');
        }
    }
    return out;
}

void read_hex_site_list(const toml::value& table, const std::string& key, std::vector<uint32_t>& out)
{
    if (!table.contains(key))
        return;
    const std::string label = "widescreen.cull." + key;
    // Entries are appended as they are parsed, so when one throws, those before it are already in
    // out.
    for (const toml::value& e : table.at(key).as_array())
        out.push_back(uint32_t(parse_hex_config_field(e.as_string().str, label)));
}

void read_aspect_cone_int_triple(const ConfigTableRef& ref, const std::string& key, int32_t out[3])
{
    const toml::array& a = required(ref.table, key).as_array();
    int32_t v[3];
    size_t n = 0;
    for (const toml::value& e : a) {
        // The cut to 32 bits comes before the sign test below: 4294967295 turns into -1 and is
        // rejected.
        const int32_t x = int32_t(uint32_t(uint64_t(e.as_integer())));
        // Stores the first three but keeps counting, so a longer array cannot overrun v and is
        // still reported.
        if (n < 3)
            v[n] = x;
        ++n;
    }
    if (n != 3)
        throw std::runtime_error(fmt::format(
            "{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", ref.path, key));
    for (int32_t x : v)
        if (x < 0)
            throw std::runtime_error(fmt::format(
                "{}: [widescreen.cull.aspect_cone] {} values must be non-negative", ref.path, key));
    // Reached after every check has passed; a throw leaves out untouched.
    for (int i = 0; i < 3; ++i)
        out[i] = v[i];
}

void read_aspect_cone_hex_triple(const ConfigTableRef& ref, const std::string& key, uint32_t out[3])
{
    const auto texts = toml::get<std::vector<std::string>>(required(ref.table, key));
    if (texts.size() != 3)
        throw std::runtime_error(fmt::format(
            "{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", ref.path, key));
    const std::string label = "widescreen.cull.aspect_cone." + key;
    uint32_t v[3];
    // Indexing texts up to 2 relies on the size test above.
    for (int i = 0; i < 3; ++i)
        v[i] = uint32_t(parse_hex_config_field(texts[i], label));
    for (int i = 0; i < 3; ++i)
        out[i] = v[i];
}

uint32_t read_aspect_cone_site_reg(const ConfigTableRef& ref, const std::string& key, uint32_t def)
{
    uint32_t v = def;
    if (ref.table.contains(key))
        v = uint32_t(uint64_t(ref.table.at(key).as_integer()));
    // Tests def as well as a configured value. Being unsigned, v needs no lower bound: -1 has
    // become 4294967295 and fails here.
    if (v >= 32)
        throw std::runtime_error(fmt::format(
            "{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", ref.path, key));
    return v;
}

uint32_t read_bg2d_hex_field(const toml::value& table, const std::string& key)
{
    if (!table.contains(key))
        return 0;
    return uint32_t(parse_hex_config_field(table.at(key).as_string().str, "widescreen.bg2d." + key));
}

uint32_t read_bg2d_count(const toml::value& table, const std::string& key, uint32_t def)
{
    if (!table.contains(key))
        return def;
    const int64_t v = table.at(key).as_integer();
    // The range is tested in 64 bits, before narrowing, so 4294967296 is refused instead of
    // wrapping to 0.
    if (v < 1 || v > 0xFFFFFFFFll)
        throw std::runtime_error(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
    return uint32_t(v);
}

std::runtime_error make_sxy_error(const std::string& path, const std::string& detail)
{
    return std::runtime_error(fmt::format("{}: [[widescreen.cull.sxy]] {}", path, detail));
}

// Least behaviour of the runtime-options side that the game.toml reader calls
// (declared in config/neighbours_runtime.h), until its owner's readers land.
#include <cctype>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "config/config_util.h"
#include "config/neighbours_runtime.h"

// No runtime section is read yet: every runtime setting keeps its default.
GameRuntimeSettings load_runtime_video_audio_controller_sections(GameRuntimeSettings& runtime,
                                                                 const toml::value&, const std::string&) {
    // The caller gets a copy; the object passed in is not changed.
    return runtime;
}

// Accepts a file only if the magic matches and its length is exactly the header plus the declared
// text. Addresses and BSS are not checked here.
std::optional<PsxExeImage> load_psx_exe_file(const std::string& path, std::string& error) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) { error = fmt::format("Failed to open file: {}", path); return std::nullopt; }
    const auto length = static_cast<uint64_t>(f.tellg());
    if (length <= 2051) { error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", length); return std::nullopt; }
    std::vector<uint8_t> bytes(length);
    // The stream was opened at its end, so without this the read would find no data.
    f.seekg(0);
    if (!f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length))) { error = "Failed to read file"; return std::nullopt; }
    PsxExeImage exe;
    std::memcpy(exe.header.data(), bytes.data(), 2048);
    uint32_t text_size;
    // Copies the bytes in the host's order, so it relies on a little-endian host to match the
    // file.
    std::memcpy(&text_size, bytes.data() + 0x1C, 4);
    // The ull constant makes the sum 64-bit, so a text size near 4 GiB cannot wrap. A text size of
    // 0x800 needs a file of exactly 4096 bytes.
    if (std::memcmp(bytes.data(), "PS-X EXE", 8) != 0 || text_size == 0 || length != 2048ull + text_size) {
        error = "Invalid PS-X EXE";
        return std::nullopt;
    }
    exe.text.assign(bytes.begin() + 2048, bytes.end());
    return exe;
}

// A missing key gives an empty list, while a key with an empty array is an error, so an empty
// result means the key was not set.
std::vector<std::string> read_sha256_list(const toml::value& table, const std::string& key) {
    std::vector<std::string> out;
    if (!table.contains(key)) return out;
    const auto list = toml::find<std::vector<std::string>>(table, key);
    if (list.empty()) throw std::runtime_error("game." + key + " must not be empty");
    // Each hash is a copy that is lowered in place, so the returned text can be compared directly
    // with a lower-case digest.
    for (std::string s : list) {
        bool ok = s.size() == 64;
        for (char& c : s) {
            ok = ok && std::isxdigit(static_cast<unsigned char>(c));
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (!ok) throw std::runtime_error("game." + key + " requires 64 hexadecimal characters per hash");
        out.push_back(s);
    }
    return out;
}

// Appends to out without clearing it; values read before a bad entry stay there.
void read_cull_site_list(const toml::value& cull, const std::string& key, std::vector<uint32_t>& out) {
    if (!cull.contains(key)) return;
    for (const auto& s : toml::find<std::vector<std::string>>(cull, key))
        out.push_back(static_cast<uint32_t>(parse_hex_config_field(s, fmt::format("widescreen.cull.{}", key))));
}

// Returns a reference into the table, which must outlive its use. The size check lets both callers
// index 0 to 2 without further tests.
static const toml::array& three_values(const toml::value& table, const std::string& path, const std::string& key) {
    const auto& a = toml::find(table, key).as_array();
    if (a.size() != 3)
        throw std::runtime_error(fmt::format("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", path, key));
    return a;
}

void read_aspect_cone_triple(const toml::value& table, const std::string& path, const std::string& key, int32_t out[3]) {
    const auto& a = three_values(table, path, key);
    // Values are gathered here first, so out stays untouched if the second or third one is
    // refused.
    int32_t v[3];
    for (int i = 0; i < 3; i++) {
        v[i] = static_cast<int32_t>(a[i].as_integer());
        if (v[i] < 0)
            throw std::runtime_error(fmt::format("{}: [widescreen.cull.aspect_cone] {} values must be non-negative", path, key));
    }
    for (int i = 0; i < 3; i++) out[i] = v[i];
}

// The same all-or-nothing rule as read_aspect_cone_triple, for values written as hex strings.
void read_aspect_cone_hex_triple(const toml::value& table, const std::string& path, const std::string& key, uint32_t out[3]) {
    const auto& a = three_values(table, path, key);
    const std::string field = fmt::format("widescreen.cull.aspect_cone.{}", key);
    uint32_t v[3];
    for (int i = 0; i < 3; i++) v[i] = static_cast<uint32_t>(parse_hex_config_field(a[i].as_string().str, field));
    for (int i = 0; i < 3; i++) out[i] = v[i];
}

uint32_t read_aspect_cone_site_reg(const toml::value& site, const std::string& path, const std::string& key, uint32_t fallback) {
    uint32_t v = fallback;
    if (site.contains(key)) v = static_cast<uint32_t>(toml::find<toml::integer>(site, key));
    // The fallback is checked too. A configured -1 becomes 4294967295 as unsigned and is refused
    // by this single comparison.
    if (v >= 32)
        throw std::runtime_error(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", path, key));
    return v;
}

// A missing key gives 0, which a caller cannot tell from a configured zero.
uint32_t read_bg2d_hex(const toml::value& bg2d, const std::string& key) {
    if (!bg2d.contains(key)) return 0;
    return static_cast<uint32_t>(parse_hex_config_field(toml::find<std::string>(bg2d, key), fmt::format("widescreen.bg2d.{}", key)));
}

uint32_t read_bg2d_count(const toml::value& bg2d, const std::string& key, uint32_t fallback) {
    if (!bg2d.contains(key)) return fallback;
    const auto v = toml::find<toml::integer>(bg2d, key);
    // Tested while still 64-bit, so 4294967296 is refused rather than cut to 0. The fallback above
    // is returned without this check.
    if (v < 1 || v > 4294967295LL)
        throw std::runtime_error(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
    return static_cast<uint32_t>(v);
}

// Stores the new error in the caller's object and returns a copy, which can be thrown directly.
std::runtime_error sxy_site_error(std::runtime_error& error, const std::string& path, const std::string& detail) {
    error = std::runtime_error(fmt::format("{}: [[widescreen.cull.sxy]] {}", path, detail));
    return error;
}

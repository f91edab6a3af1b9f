// The runtime-options record: the order in which its eight sections are read,
// and the [localization] and [runtime] sections themselves.
#include "config/runtime/runtime_options.h"

#include <fmt/format.h>


#include "config/shared/config_util.h"
#include "config/runtime/runtime_sections.h"
#include "config/game/warm_routes.h"

namespace runtime_sections {

// An absolute value is returned as it stands. A relative one is joined to the project root, and if
// that root is itself relative, the result is anchored at the current directory: "cards" under
// "game" becomes <current>/game/cards. Parent components are not folded away.
std::filesystem::path resolve_project_path(const std::string& value,
                                           const std::filesystem::path& project_root)
{
    std::filesystem::path p(value);
    if (p.is_absolute())
        return p;
    // Joining an empty path would leave a trailing separator on the root, so an empty value takes
    // the root itself.
    p = value.empty() ? project_root : project_root / p;
    if (p.is_relative())
        p = std::filesystem::absolute(p);
    return p;
}

void read_localization_section(GameRuntimeOptions& o, const toml::value& sec)
{
    get_string(sec, "language", o.language);
    // Read second into the same field, so "default" wins over "language" when both are given.
    get_string(sec, "default", o.language);
    if (!sec.contains("languages"))
        return;
    const toml::value& list = sec.at("languages");
    if (!list.is_array())
        return;
    for (const toml::value& e : list.as_array()) {
        // An entry without a code is skipped without an error, and so is one whose code is empty,
        // even if it has a label.
        if (!e.contains("code"))
            continue;
        LanguageEntry entry;
        entry.code = e.at("code").as_string().str;
        // The label falls back to the code, so the code has to be read first.
        if (!get_string(e, "label", entry.label))
            entry.label = entry.code;
        if (!entry.code.empty())
            o.languages.push_back(std::move(entry));
    }
}

namespace {

// Absolute means a leading slash or backslash, or a drive letter ("C:") -
// the project may be moved to another system, so both forms are refused.
bool looks_absolute(const std::string& v)
{
    if (v.empty())
        return false;
    if (v[0] == '/' || v[0] == '\\')
        return true;
    // The drive letter alone is enough: "C:saves" is refused just like "C:\saves", while "1:x"
    // passes.
    if (v.size() >= 2 && v[1] == ':') {
        const char c = v[0];
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '/' || c == '\\';
    }
    return false;
}

// Splits at both kinds of slash and compares whole components, so "a/../b" is caught but "a..b"
// and "..." are not.
bool has_parent_component(const std::string& v)
{
    size_t start = 0;
    // Ends because the last component sets end to the size, which moves start one past it. With
    // "a/", start reaches 2, equal to the size, and one empty component is checked before the loop
    // stops.
    while (start <= v.size()) {
        size_t end = v.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = v.size();
        if (v.compare(start, end - start, "..") == 0 && end - start == 2)
            return true;
        start = end + 1;
    }
    return false;
}

// Works on the text alone and never touches the disk. An empty value passes all three checks.
void check_persist_dir(const std::string& v)
{
    const char* label = "runtime.overlay_capture_persist_dir";
    // C file calls stop at a NUL, so they would see a shorter path than the one checked here.
    if (v.find('\0') != std::string::npos)
        throw std::runtime_error(fmt::format("{} must not contain a NUL byte", label));
    if (looks_absolute(v))
        throw std::runtime_error(fmt::format("{} must be project-relative", label));
    if (has_parent_component(v))
        throw std::runtime_error(fmt::format("{} must stay inside the project", label));
}

void read_hex_list(const toml::value& sec, const char* key, const char* label,
                   std::vector<uint32_t>& out)
{
    if (!sec.contains(key))
        return;
    // Appends without clearing, relying on the record having been reset before the sections are
    // read. The label names the key in the error for a bad element.
    for (const toml::value& e : sec.at(key).as_array())
        out.push_back(uint32_t(parse_hex_config_field(e.as_string().str, label)));
}

// Takes either a hex string or a TOML integer, then applies one page check to both.
void read_overlay_region_floor(GameRuntimeOptions& o, const toml::value& v)
{
    uint32_t floor;
    if (v.is_string()) {
        floor = uint32_t(parse_hex_config_field(v.as_string().str, "runtime.overlay_region_floor"));
    } else {
        const int64_t n = v.as_integer();
        // TOML integers are signed 64-bit, so the range is tested before the cast; otherwise
        // 0x100010000 would turn into 0x10000 and pass.
        if (n < 0 || n > 0xFFFFFFFFll)
            throw std::runtime_error(fmt::format(
                "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, "
                "KSEG0/KSEG1 prefix allowed): {}",
                n));
        floor = uint32_t(n);
    }
    // Only the 64 KiB page number within physical RAM counts: the segment
    // prefix and the offset inside the page are free.
    const uint32_t page = floor & 0x1FFF0000u;
    // 0x8001ABCD masks to page 0x10000 and is accepted; 0x80001234 masks to 0 and 0x80800000 to
    // 0x800000, and both are refused.
    if (page < 0x10000u || page > 0x7F0000u)
        throw std::runtime_error(fmt::format(
            "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, "
            "KSEG0/KSEG1 prefix allowed): 0x{:08X}",
            floor));
    // The value is stored as given, with its segment prefix and page offset, not as the masked
    // page.
    o.overlay_region_floor = floor;
    o.has_overlay_region_floor = true;
}

}  // namespace

// Fills the record key by key, checking values as it goes. A throw leaves the keys read so far in
// place, so the record is usable only when the call returns. The has_ flags let later code tell a
// given key from a default.
void read_runtime_section(GameRuntimeOptions& o, const toml::value& sec,
                          const std::filesystem::path& project_root)
{
    // Shares its field with [localization], which is read earlier, so a language given here
    // replaces that one.
    get_string(sec, "language", o.language);
    if (auto v = get_int(sec, "debug_port")) {
        // Checked before narrowing to 16 bits, where 65536 would become 0. Port 0 itself is
        // accepted and still sets the flag.
        if (*v < 0 || *v > 65535)
            throw std::runtime_error(fmt::format("[runtime] debug_port out of range (0..65535): {}", *v));
        o.debug_port = uint16_t(*v);
        o.has_debug_port = true;
    }
    if (get_string(sec, "window_title", o.window_title))
        o.has_window_title = true;
    if (get_string(sec, "controller", o.controller)) {
        // Lower-cased before the comparison, so "DualShock" is accepted and stored as "dualshock".
        ascii_lower(o.controller);
        if (o.controller != "digital" && o.controller != "dualshock")
            throw std::runtime_error(fmt::format(
                "[runtime] controller must be 'digital' or 'dualshock', got '{}'", o.controller));
        o.has_controller = true;
    }
    // Scratch shared by the two folder keys below; each use follows a successful read, so no
    // earlier text leaks into the other.
    std::string text;
    if (get_string(sec, "memcard_dir", text)) {
        o.memcard_dir = resolve_project_path(text, project_root);
        o.has_memcard_dir = true;
    }
    if (get_string(sec, "disc_speed", o.disc_speed))
        o.has_disc_speed = true;
    if (auto v = get_int(sec, "instant_max_per_frame")) {
        // The range test also rules out 0 and negative numbers before the cast to unsigned.
        if (*v < 1 || *v > 4096)
            throw std::runtime_error(
                fmt::format("[runtime] instant_max_per_frame out of range (1..4096): {}", *v));
        o.instant_max_per_frame = uint32_t(*v);
        o.has_instant_max_per_frame = true;
    }
    read_warm_cd_routes(o, sec);
    get_bool(sec, "fast_boot", o.fast_boot);
    get_bool(sec, "openbios", o.openbios);
    get_bool(sec, "bios_hle", o.bios_hle);
    get_bool(sec, "bios_hle_keep_intro", o.bios_hle_keep_intro);
    get_bool(sec, "hide_hidden_mod_features", o.hide_hidden_mod_features);
    get_bool(sec, "hle_scheduler", o.hle_scheduler);
    get_bool(sec, "overlay_cache", o.overlay_cache);
    get_bool(sec, "overlay_capture_history", o.overlay_capture_history);
    if (get_string(sec, "overlay_capture_persist_dir", text)) {
        check_persist_dir(text);
        // Kept as the project-relative text, unlike memcard_dir, which is resolved to a full path
        // above.
        o.overlay_capture_persist_dir = text;
    }
    // The flag records that the key is present, so an explicit false differs from a missing key.
    if (get_bool(sec, "turbo_loads", o.turbo_loads))
        o.has_turbo_loads = true;
    if (get_bool(sec, "offer_turbo_loads", o.offer_turbo_loads))
        o.has_offer_turbo_loads = true;
    get_bool(sec, "turbo_audio_sink", o.turbo_audio_sink);
    get_bool(sec, "idle_skip_store_counters", o.idle_skip_store_counters);
    read_hex_list(sec, "idle_skip_store_counter_sites", "runtime.idle_skip_store_counter_sites",
                  o.idle_skip_store_counter_sites);
    get_bool(sec, "idle_skip", o.idle_skip);
    // An empty command counts as not given: the text is stored but the flag stays false.
    if (get_string(sec, "overlay_autocompile_cmd", o.overlay_autocompile_cmd))
        o.has_overlay_autocompile_cmd = !o.overlay_autocompile_cmd.empty();
    if (get_string(sec, "overlay_autocompile_cmd_tcc", o.overlay_autocompile_cmd_tcc))
        o.has_overlay_autocompile_cmd_tcc = !o.overlay_autocompile_cmd_tcc.empty();
    get_string(sec, "overlay_backend", o.overlay_backend);
    if (sec.contains("overlay_region_floor"))
        read_overlay_region_floor(o, sec.at("overlay_region_floor"));
    read_hex_list(sec, "overlay_native_block", "runtime.overlay_native_block", o.overlay_native_block);
}

}  // namespace runtime_sections

GameRuntimeOptions& load_runtime_video_audio_controller_sections(
    GameRuntimeOptions& out, const toml::value& root, const std::filesystem::path& project_root)
{
    using namespace runtime_sections;
    // Needed when a record is reused: the list readers only append, so a second load would
    // otherwise double the languages and the hex lists, and keys now absent would keep old values.
    out = GameRuntimeOptions{};
    // contains() on a root that is not a table raises the library's own
    // type error, as the first section lookup would.
    if (root.contains("localization"))
        read_localization_section(out, root.at("localization"));
    // Must stay after [localization]: both write the language, and the later one wins.
    if (root.contains("runtime"))
        read_runtime_section(out, root.at("runtime"), project_root);
    if (root.contains("wimble_timing"))
        read_wimble_timing_section(out, root.at("wimble_timing"));
    if (root.contains("timing"))
        read_timing_section(out, root.at("timing"));
    if (root.contains("video"))
        read_video_section(out, root.at("video"), project_root);
    if (root.contains("launcher"))
        read_launcher_section(out, root.at("launcher"));
    if (root.contains("audio"))
        read_audio_section(out, root.at("audio"));
    if (root.contains("controller"))
        read_controller_section(out, root.at("controller"));
    // Reached only when no section raised; a section that is absent leaves its defaults in place.
    return out;
}

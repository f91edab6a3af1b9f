// settings.toml reader. Lenient by design: the player edits this file by
// hand, so a key of the wrong type or out of range is dropped quietly and the
// rest of the file still counts.
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include <toml.hpp>

#include "config/shared/config_util.h"
#include "config/shared/file_kind.h"
#include "config/shared/stale_files.h"
#include "config/runtime/runtime_options.h"
#include "config/settings/settings.h"
#include "config/settings/settings_file_io.h"
#include "config/shared/toml_text.h"

namespace {

// Typed fetches that answer "absent" for a missing key or a wrong type.
std::optional<int64_t> opt_int(const toml::value& sec, const char* key)
{
    // contains comes first because at raises an error for a missing key.
    if (!sec.contains(key))
        return std::nullopt;
    const toml::value& v = sec.at(key);
    if (!v.is_integer())
        return std::nullopt;
    return v.as_integer();
}

std::optional<bool> opt_bool(const toml::value& sec, const char* key)
{
    if (!sec.contains(key))
        return std::nullopt;
    const toml::value& v = sec.at(key);
    if (!v.is_boolean())
        return std::nullopt;
    return v.as_boolean();
}

std::optional<std::string> opt_string(const toml::value& sec, const char* key)
{
    if (!sec.contains(key))
        return std::nullopt;
    const toml::value& v = sec.at(key);
    if (!v.is_string())
        return std::nullopt;
    return v.as_string().str;
}

std::optional<double> opt_number(const toml::value& sec, const char* key)
{
    if (!sec.contains(key))
        return std::nullopt;
    const toml::value& v = sec.at(key);
    // An integer is accepted too, so a hand-written fov_scale = 1 works as well as 1.0.
    if (v.is_integer())
        return double(v.as_integer());
    if (v.is_floating())
        return v.as_floating();
    return std::nullopt;
}

// The take_ helpers touch neither the flag nor the value when the key is absent or unusable, so
// the default in UserSettings stays and the has_ flag remains false.
void take_bool(const toml::value& sec, const char* key, bool& has, bool& value)
{
    if (auto v = opt_bool(sec, key)) {
        value = *v;
        has = true;
    }
}

// Integers tested as unsigned 64-bit: a negative value is huge and fails.
void take_uint_range(const toml::value& sec, const char* key, uint64_t lo, uint64_t hi, bool& has,
                     int32_t& value)
{
    // With lo 0 and hi 100, -1 turns into 2^64 - 1 and is dropped, while 100 passes. The upper
    // bounds used in this file all fit in an int32_t, so the narrowing below loses nothing.
    if (auto v = opt_int(sec, key); v && uint64_t(*v) >= lo && uint64_t(*v) <= hi) {
        value = int32_t(*v);
        has = true;
    }
}

// An empty string counts as absent, so path = "" leaves the setting unset instead of setting an
// empty path.
void take_nonempty(const toml::value& sec, const char* key, bool& has, std::string& value)
{
    if (auto v = opt_string(sec, key); v && !v->empty()) {
        value = *v;
        has = true;
    }
}

// Keeps the low 32 bits instead of testing the range: 4294967297 (2^32 + 1) comes out as 1.
int32_t low32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// Changes A to Z alone and leaves other bytes as they are, so the result does not depend on the
// locale.
std::string lower_ascii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

constexpr uint64_t kMaxPadCode = 2098151;  // 1000 + 0x1FFFFF
constexpr uint64_t kMaxDeadzone = 32767;

void read_video(const toml::value& sec, UserSettings& s)
{
    if (auto v = opt_string(sec, "renderer")) {
        // The match is exact, case included; another word leaves has_renderer false, and the
        // setting then counts as not given.
        if (*v == "software" || *v == "opengl" || *v == "vulkan") {
            s.renderer = *v == "software" ? 0 : *v == "opengl" ? 1 : 2;
            s.has_renderer = true;
        }
    }
    take_uint_range(sec, "window_width", 640, 7680, s.has_window_width, s.window_width);
    if (auto v = opt_number(sec, "fov_scale")) {
        s.fov_scale = *v;
        s.has_fov_scale = true;
    }
    take_bool(sec, "auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
    take_bool(sec, "turbo_loads", s.has_turbo_loads, s.turbo_loads);
    take_bool(sec, "fast_boot", s.has_fast_boot, s.fast_boot);
    take_bool(sec, "bios_hle", s.has_bios_hle, s.bios_hle);
    {
        // fullscreen may be an integer or a boolean: true becomes 1 and false 0. Another type
        // leaves fs empty and the setting unset.
        std::optional<int32_t> fs;
        if (auto v = opt_int(sec, "fullscreen"))
            fs = low32(*v);
        else if (auto b = opt_bool(sec, "fullscreen"))
            fs = *b ? 1 : 0;
        if (fs) {
            // The unsigned comparison catches both ends at once: -1 becomes 4294967295 and 3 is
            // already too large, so both give 0, while 0, 1 and 2 are kept. The setting counts as
            // given even when it was folded to 0.
            s.fullscreen = uint32_t(*fs) >= 3 ? 0 : *fs;
            s.has_fullscreen = true;
        }
    }
    take_bool(sec, "low_latency_input", s.has_low_latency_input, s.low_latency_input);
    take_bool(sec, "render_thread", s.has_render_thread, s.render_thread);
    take_bool(sec, "present_thread", s.has_present_thread, s.present_thread);
    take_bool(sec, "frame_generation", s.has_frame_generation, s.frame_generation);
    if (auto v = opt_string(sec, "vsync")) {
        static const struct {
            const char* word;
            // Several words share a code. The writer knows one word for each code, so "off" is
            // saved again as "immediate" and "vsync" as "on".
            int32_t code;
        } kModes[] = {{"on", 1}, {"off", 0}, {"vrr", 2}, {"vsync", 1}, {"adaptive", -1}, {"immediate", 0}};
        for (const auto& m : kModes)
            if (*v == m.word) {
                s.vsync = m.code;
                s.has_vsync = true;
                break;
            }
    }
    take_bool(sec, "frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
    if (auto v = opt_int(sec, "frame_interpolation_fps")) {
        // Kept whatever it is; only a usable rate counts as set.
        s.frame_interpolation_fps = low32(*v);
        // 0 and rates from 90 up count as set. A value of 60 stays in the field with the flag
        // false, so the writer leaves the key out.
        s.has_frame_interpolation_fps = s.frame_interpolation_fps == 0 || s.frame_interpolation_fps >= 90;
    }
    // The flag is raised only when the parser accepts the text, since the writer prints aspect_w
    // and aspect_h whenever it is set.
    if (auto v = opt_string(sec, "aspect_ratio"))
        if (parse_aspect_ratio(*v, s.aspect_w, s.aspect_h))
            s.has_aspect_ratio = true;
    take_bool(sec, "adaptive_view", s.has_adaptive_view, s.adaptive_view);
}

void read_hotkeys(const toml::value& sec, UserSettings& s)
{
    take_uint_range(sec, "rewind_pad", 0, kMaxPadCode, s.has_rewind_pad, s.rewind_pad);
    take_uint_range(sec, "save_state_menu_pad", 0, kMaxPadCode, s.has_save_state_menu_pad,
                    s.save_state_menu_pad);
    // A speed outside 1.0 to 5.0 is dropped here, not clamped; clamp_speed on the writing side
    // clamps instead, so that what it saves passes this test on the next load.
    if (auto v = opt_number(sec, "fast_forward_speed"); v && std::isfinite(*v) && *v >= 1.0 && *v <= 5.0) {
        // Rounds to one decimal: 2.37 gives 23.7, plus 0.5 is 24.2, floored to 24, so 2.4 is
        // stored.
        s.fast_forward_speed = std::floor(*v * 10.0 + 0.5) / 10.0;
        s.has_fast_forward_speed = true;
    }
    if (auto v = opt_string(sec, "fast_forward_mode")) {
        if (*v == "toggle" || *v == "hold") {
            s.fast_forward_mode = *v == "toggle" ? 1 : 0;
            s.has_fast_forward_mode = true;
        }
    }
    take_uint_range(sec, "fast_forward_pad", 0, kMaxPadCode, s.has_fast_forward_pad, s.fast_forward_pad);
    take_uint_range(sec, "fast_forward_toggle_pad", 0, kMaxPadCode, s.has_fast_forward_toggle_pad,
                    s.fast_forward_toggle_pad);
}

void read_disc(const toml::value& sec, UserSettings& s)
{
    take_nonempty(sec, "path", s.has_disc_path, s.disc_path);
    if (auto v = opt_int(sec, "selected")) {
        const int32_t n = low32(*v);
        // Disc numbers start at 1, so 0 and negative values select the first disc. There is no
        // upper limit here, as the number of discs is not known at this point.
        s.disc_selected = n < 2 ? 1 : n;
        s.has_disc_selected = true;
    }
}

void read_memcard(const toml::value& sec, UserSettings& s)
{
    take_nonempty(sec, "dir", s.has_memcard_dir, s.memcard_dir);
    take_nonempty(sec, "card1", s.has_memcard_card1, s.memcard_card1);
    take_nonempty(sec, "card2", s.has_memcard_card2, s.memcard_card2);
    take_bool(sec, "enable1", s.has_memcard_enable1, s.memcard_enable1);
    take_bool(sec, "enable2", s.has_memcard_enable2, s.memcard_enable2);
}

void read_wimble_timing(const toml::value& sec, UserSettings& s)
{
    if (auto v = opt_string(sec, "mode")) {
        // Case is ignored for this word, unlike the renderer and vsync words: "Easy" is accepted
        // and stored as "easy". A word outside the list leaves the mode unset.
        const std::string mode = lower_ascii(*v);
        for (const char* w : {"off", "easy", "stock", "medium", "custom", "permissive"})
            if (mode == w) {
                s.timing_mode = mode;
                s.has_timing_mode = true;
                break;
            }
    }
    take_uint_range(sec, "extra_early", 0, 60, s.has_timing_extra_early, s.timing_extra_early);
    take_uint_range(sec, "extra_late", 0, 60, s.has_timing_extra_late, s.timing_extra_late);
}

void read_controller(const toml::value& sec, UserSettings& s)
{
    for (int i = 0; i < kSettingsPorts; ++i) {
        // Arrays count ports from 0 and keys from 1, so index 0 reads p1_device, p1_mode and so
        // on. The writer uses the same shift.
        const std::string p = "p" + std::to_string(i + 1);
        take_nonempty(sec, (p + "_device").c_str(), s.has_port_device[i], s.port_device[i]);
        // The _analog boolean is read before the _mode string because both fill the same field:
        // with p1_analog = true and p1_mode present as a string, the mode wins. Here 1 stands for
        // analog and 2 for digital, as in the writer.
        if (auto v = opt_bool(sec, (p + "_analog").c_str())) {
            s.port_pad_mode[i] = *v ? 1 : 2;
            s.has_port_pad_mode[i] = true;
        }
        if (auto v = opt_string(sec, (p + "_mode").c_str())) {
            s.port_pad_mode[i] = parse_pad_mode_lenient(*v, 1);
            s.has_port_pad_mode[i] = true;
        }
        take_uint_range(sec, (p + "_deadzone").c_str(), 0, kMaxDeadzone, s.has_port_deadzone[i],
                        s.port_deadzone[i]);
    }
    take_bool(sec, "multitap", s.has_multitap, s.multitap);
    take_bool(sec, "multitap_analog", s.has_multitap_analog, s.multitap_analog);
    take_bool(sec, "jogcon_force_feedback", s.has_jogcon_force_feedback, s.jogcon_force_feedback);
    take_uint_range(sec, "deadzone", 0, kMaxDeadzone, s.has_deadzone, s.deadzone);
    // This must follow the port loop, because a port's own value has to be known first. With
    // deadzone = 8000 and p1_deadzone = 4000, port 0 keeps 4000 and the ports without a key get
    // 8000.
    if (s.has_deadzone) {
        // The shared dead zone fills every port that has none of its own.
        for (int i = 0; i < kSettingsPorts; ++i)
            if (!s.has_port_deadzone[i]) {
                s.port_deadzone[i] = s.deadzone;
                s.has_port_deadzone[i] = true;
            }
    }
}

}  // namespace

void user_settings_defaults(UserSettings& s) { s = UserSettings{}; }

// Starts from the defaults and overlays what the file holds. A missing file gives plain defaults
// with parse_failed false, while one that cannot be read or parsed sets it; update_user_settings
// depends on that difference to decide whether it may write. An exception from a malformed section
// leaves this function without a result.
UserSettings load_user_settings(const std::string& path)
{
    UserSettings s;
    if (path.empty())
        return s;
    // What a write killed before its rename left beside the file.
    remove_stale_temporaries_of(path, ".", ".tmp.");
    std::error_code ec;
    // status follows symbolic links, so a link whose target is gone counts as a missing file.
    const auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st))
        return s;

    toml::value root;
    // A file that cannot be read (a folder, a FIFO, no permission) is not
    // broken: the caller says why and leaves it where it is.
    int err = 0;
    const auto text = settings_file_io::read_whole_file(path, &err);
    if (!text) {
        // read_error separates this case from a syntax error, which sets parse_failed alone.
        s.parse_failed = true;
        s.read_error = input_file_error(err);
        return s;
    }
    try {
        // Whatever the parser throws becomes a flag. No section has been read yet, so the result
        // still holds the defaults.
        root = parse_toml_text(*text, path);
    } catch (...) {
        s.parse_failed = true;
        return s;
    }

    // A section bound to a non-table raises the library's type error out of
    // contains(); that is left to the caller.
    struct Section {
        const char* name;
        void (*read)(const toml::value&, UserSettings&);
    };
    // Maps each section name to its reader. Lambdas without captures convert to the plain function
    // pointer in Section. No two readers fill the same field, so the order of the entries does not
    // affect the result. A new section needs an entry here and a matching block in
    // render_user_settings, or it is lost at the next save.
    static const Section kSections[] = {
        {"video", read_video},
        {"hotkeys", read_hotkeys},
        {"audio",
         [](const toml::value& sec, UserSettings& u) {
             // A volume outside 0 to 100 is dropped rather than clamped.
             take_uint_range(sec, "volume", 0, 100, u.has_volume, u.volume);
         }},
        {"launcher",
         [](const toml::value& sec, UserSettings& u) {
             take_bool(sec, "skip_launcher", u.has_skip_launcher, u.skip_launcher);
         }},
        {"netplay",
         [](const toml::value& sec, UserSettings& u) {
             take_nonempty(sec, "player_name", u.has_player_name, u.player_name);
             take_nonempty(sec, "lobby_url", u.has_lobby_url, u.lobby_url);
         }},
        {"bios",
         [](const toml::value& sec, UserSettings& u) { take_nonempty(sec, "path", u.has_bios_path, u.bios_path); }},
        {"disc", read_disc},
        {"memcard", read_memcard},
        {"localization",
         [](const toml::value& sec, UserSettings& u) {
             take_nonempty(sec, "language", u.has_language, u.language);
         }},
        {"wimble_timing", read_wimble_timing},
        {"controller", read_controller},
    };
    // Absent sections are skipped and keep their defaults; sections in the file that have no entry
    // in the table are ignored.
    for (const Section& sec : kSections)
        if (root.contains(sec.name))
            sec.read(root.at(sec.name), s);
    return s;
}

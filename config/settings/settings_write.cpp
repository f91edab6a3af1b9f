// settings.toml writer, the in-place [controller] key edit and the path
// helpers they use. Both writers replace their file through a synced
// temporary file, so a crash or a full disk never leaves half a file.
#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <locale>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings/settings.h"
#include "config/shared/toml_text.h"
#include "config/settings/settings_file_io.h"

namespace fs = std::filesystem;

// Shortens an absolute path when it lies inside base and otherwise returns it as given. With base
// /opt/game, /opt/game/cards/a.mcd becomes cards/a.mcd, while /opt/other/a.mcd stays whole. An
// empty argument or a failed lookup also returns the path unchanged.
std::string path_relative_to(const std::string& path, const std::string& base)
{
    if (path.empty() || base.empty())
        return path;
    const fs::path p(path);
    if (!p.has_root_directory())
        return path;
    std::error_code ec;
    // Both sides are resolved the same way, so a link in one of them does not hide that they share
    // a folder. The weak form also accepts a path whose last parts do not exist yet.
    const fs::path cp = fs::weakly_canonical(p, ec);
    if (ec)
        return path;
    const fs::path cb = fs::weakly_canonical(fs::path(base), ec);
    if (ec)
        return path;
    const fs::path rel = cp.lexically_relative(cb);
    // A leading ".." means the path lies outside base. The test looks at a whole component, so a
    // folder named "..data" inside base still counts as inside. If both paths are equal the result
    // is ".".
    if (!rel.empty() && !rel.is_absolute() && *rel.begin() != "..")
        return rel.generic_string();
    return path;
}

// Paths are stored relative to the settings file's folder, so that folder can be moved together
// with its contents. A settings path without a folder gives an empty base, and the value is then
// kept as it is.
std::string settings_path_value(const std::string& settings_path, const std::string& value)
{
    return path_relative_to(value, fs::path(settings_path).parent_path().string());
}

namespace {

// A real as a text stream prints it by default: six significant digits, the
// shorter of fixed and exponent form, so 4.0 comes out as 4.
std::string real(double v)
{
    std::ostringstream os;
    // A global locale with a decimal comma would print 1,5, which is not a TOML number.
    os.imbue(std::locale::classic());
    os << v;
    return os.str();
}

const char* boolean(bool b) { return b ? "true" : "false"; }

// Builds the file, one "key = value" line at a time.
class SettingsText {
public:
    void line(const std::string& text) { out_ += text + "\n"; }
    // Key padded to 18 columns, so every value starts in column 21.
    void aligned(const char* key, const std::string& value) { line(fmt::format("{:<18}= {}", key, value)); }
    void plain(const std::string& key, const std::string& value) { line(key + " = " + value); }
    void section(const char* name)
    {
        line("");
        line(fmt::format("[{}]", name));
    }
    // Gives a non-const reference so that render_user_settings can move the finished text out.
    std::string& text() { return out_; }

private:
    std::string out_;
};

double clamp_speed(double v)
{
    // Infinity and NaN cannot be clamped to something meaningful, so they become 4.0.
    if (!std::isfinite(v))
        return 4.0;
    // Clamps first and then rounds to one decimal as read_hotkeys does, so a saved speed reads
    // back unchanged: 7.25 becomes 5, and 2.34 becomes 2.3.
    v = v < 1.0 ? 1.0 : v > 5.0 ? 5.0 : v;
    return std::floor(v * 10.0 + 0.5) / 10.0;
}

// Builds the whole text in memory. A key is written only when its has_ flag is set, so an unset
// option stays out of the file and does not override game.toml. [video] is always present; the
// other headers appear only when they have a key to hold. The path argument serves just to make
// stored paths relative, and nothing is written to disk here.
std::string render_user_settings(const std::string& path, const UserSettings& s)
{
    SettingsText t;
    t.line("# kestrelix user settings - written by the launcher. Safe to hand-edit.");
    t.line("# Overrides the bundled game.toml; the command line overrides this file.");
    t.line("");
    t.line("[video]");
    // The inverse of the mapping in read_video: 2 is vulkan, 1 is opengl and other values are
    // written as software.
    if (s.has_renderer)
        t.aligned("renderer", toml_basic_string(s.renderer == 2 ? "vulkan" : s.renderer == 1 ? "opengl" : "software"));
    if (s.has_window_width)
        t.aligned("window_width", std::to_string(s.window_width));
    if (s.has_fov_scale)
        t.aligned("fov_scale", real(s.fov_scale));
    if (s.has_auto_skip_fmv)
        t.aligned("auto_skip_fmv", boolean(s.auto_skip_fmv));
    if (s.has_fast_boot)
        t.aligned("fast_boot", boolean(s.fast_boot));
    if (s.has_bios_hle)
        t.aligned("bios_hle", boolean(s.bios_hle));
    if (s.has_fullscreen)
        t.aligned("fullscreen", std::to_string(s.fullscreen));
    if (s.has_low_latency_input)
        t.aligned("low_latency_input", boolean(s.low_latency_input));
    if (s.has_render_thread)
        t.plain("render_thread", boolean(s.render_thread));
    if (s.has_present_thread)
        t.plain("present_thread", boolean(s.present_thread));
    if (s.has_frame_generation)
        t.plain("frame_generation", boolean(s.frame_generation));
    if (s.has_vsync) {
        // Zero is tested before the negative case and "on" is the fallback. Each word reads back
        // as the code it stands for: immediate 0, adaptive -1, vrr 2, on 1.
        const char* mode = s.vsync == 0 ? "immediate" : s.vsync < 0 ? "adaptive" : s.vsync == 2 ? "vrr" : "on";
        t.aligned("vsync", toml_basic_string(mode));
    }
    if (s.has_frame_interpolation)
        t.plain("frame_interpolation", boolean(s.frame_interpolation));
    if (s.has_frame_interpolation_fps)
        t.plain("frame_interpolation_fps", std::to_string(s.frame_interpolation_fps));
    if (s.has_aspect_ratio)
        t.aligned("aspect_ratio", toml_basic_string(fmt::format("{}:{}", s.aspect_w, s.aspect_h)));
    if (s.has_adaptive_view)
        t.aligned("adaptive_view", boolean(s.adaptive_view));

    // This condition must name each key written in the block; a flag missing from it would lose
    // its key whenever it was the only one set.
    if (s.has_rewind_pad || s.has_save_state_menu_pad || s.has_fast_forward_pad ||
        s.has_fast_forward_toggle_pad || s.has_fast_forward_speed || s.has_fast_forward_mode) {
        t.section("hotkeys");
        if (s.has_rewind_pad)
            t.plain("rewind_pad", std::to_string(s.rewind_pad));
        if (s.has_save_state_menu_pad)
            t.plain("save_state_menu_pad", std::to_string(s.save_state_menu_pad));
        if (s.has_fast_forward_speed)
            t.plain("fast_forward_speed", real(clamp_speed(s.fast_forward_speed)));
        if (s.has_fast_forward_mode)
            t.plain("fast_forward_mode", toml_basic_string(s.fast_forward_mode ? "toggle" : "hold"));
        if (s.has_fast_forward_pad)
            t.plain("fast_forward_pad", std::to_string(s.fast_forward_pad));
        if (s.has_fast_forward_toggle_pad)
            t.plain("fast_forward_toggle_pad", std::to_string(s.fast_forward_toggle_pad));
    }

    if (s.has_volume) {
        t.section("audio");
        // The reader drops a volume outside 0 to 100, so 130 is saved as 100 instead of vanishing
        // at the next load.
        t.plain("volume", std::to_string(s.volume < 0 ? 0 : s.volume > 100 ? 100 : s.volume));
    }

    if (s.has_skip_launcher) {
        t.section("launcher");
        t.plain("skip_launcher", boolean(s.skip_launcher));
    }

    // The reader ignores empty strings, so they are not written. Both tests are made before the
    // header, so that [netplay] is not left without keys.
    const bool name = s.has_player_name && !s.player_name.empty();
    const bool lobby = s.has_lobby_url && !s.lobby_url.empty();
    if (name || lobby) {
        t.section("netplay");
        if (name)
            t.plain("player_name", toml_basic_string(s.player_name));
        if (lobby)
            t.plain("lobby_url", toml_basic_string(s.lobby_url));
    }

    if (s.has_bios_path) {
        t.section("bios");
        t.plain("path", toml_basic_string(settings_path_value(path, s.bios_path)));
    }

    if (s.has_disc_path || s.has_disc_selected) {
        t.section("disc");
        if (s.has_disc_path)
            t.plain("path", toml_basic_string(settings_path_value(path, s.disc_path)));
        if (s.has_disc_selected)
            t.plain("selected", std::to_string(s.disc_selected));
    }

    if (s.has_memcard_dir || s.has_memcard_card1 || s.has_memcard_card2 || s.has_memcard_enable1 ||
        s.has_memcard_enable2) {
        t.section("memcard");
        // The spaces inside the key argument only line up the equals signs; TOML ignores blanks
        // between a key and its equals sign.
        if (s.has_memcard_dir)
            t.plain("dir    ", toml_basic_string(settings_path_value(path, s.memcard_dir)));
        if (s.has_memcard_card1)
            t.plain("card1  ", toml_basic_string(settings_path_value(path, s.memcard_card1)));
        if (s.has_memcard_card2)
            t.plain("card2  ", toml_basic_string(settings_path_value(path, s.memcard_card2)));
        if (s.has_memcard_enable1)
            t.plain("enable1", boolean(s.memcard_enable1));
        if (s.has_memcard_enable2)
            t.plain("enable2", boolean(s.memcard_enable2));
    }

    // Settles whether some port has a value before the header goes out, since the header must
    // precede the port lines.
    bool any_port = false;
    for (int i = 0; i < kSettingsPorts; ++i)
        any_port = any_port || s.has_port_device[i] || s.has_port_pad_mode[i] || s.has_port_deadzone[i];
    if (any_port || s.has_deadzone || s.has_multitap || s.has_multitap_analog || s.has_jogcon_force_feedback) {
        t.section("controller");
        for (int i = 0; i < kSettingsPorts; ++i) {
            const int n = i + 1;
            if (s.has_port_device[i])
                t.plain(fmt::format("p{}_device", n), toml_basic_string(s.port_device[i]));
            // Written as p1_mode, never as p1_analog, though the reader takes both. Only 2 is
            // digital; other values are saved as analog.
            if (s.has_port_pad_mode[i])
                t.line(fmt::format("p{}_mode   = {}", n, toml_basic_string(s.port_pad_mode[i] == 2 ? "digital" : "analog")));
            if (s.has_port_deadzone[i])
                t.plain(fmt::format("p{}_deadzone", n), std::to_string(s.port_deadzone[i]));
        }
        if (s.has_multitap)
            t.plain("multitap ", boolean(s.multitap));
        if (s.has_multitap_analog)
            t.plain("multitap_analog", boolean(s.multitap_analog));
        if (s.has_jogcon_force_feedback)
            t.plain("jogcon_force_feedback", boolean(s.jogcon_force_feedback));
        // Only a shared dead zone set as such: the reader copies it into every
        // port without one, so writing player 1's here would spread it.
        if (s.has_deadzone)
            t.plain("deadzone ", std::to_string(s.deadzone));
    }

    if (s.has_language) {
        t.section("localization");
        t.plain("language", toml_basic_string(s.language));
    }

    if (s.has_timing_mode || s.has_timing_extra_early || s.has_timing_extra_late) {
        t.section("wimble_timing");
        if (s.has_timing_mode)
            t.plain("mode", toml_basic_string(s.timing_mode));
        if (s.has_timing_extra_early)
            t.plain("extra_early", std::to_string(s.timing_extra_early));
        if (s.has_timing_extra_late)
            t.plain("extra_late", std::to_string(s.timing_extra_late));
    }
    // text() returns a reference, so without the move the whole string would be copied.
    return std::move(t.text());
}

// TOML files are UTF-8 throughout. A text that is not (a path in a legacy
// encoding) cannot be written, and a file holding it would be refused whole
// on the next start, taking every other setting with it.
bool valid_utf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n;
        uint32_t cp;
        // n is the number of bytes that follow the lead byte, and cp starts with the lead's
        // payload bits. 80 to BF cannot start a character, C0 and C1 could only begin overlong
        // forms, and F5 upward would pass the Unicode limit, so all of them are refused.
        if (c >= 0xC2 && c <= 0xDF)
            n = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 3, cp = c & 0x07;
        else
            return false;
        // The lead and its n followers must fit. With a two-byte lead as the last byte, end - p is
        // 1 and n is 1, so the text is refused before p[1] is read.
        if (end - p <= n)
            return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            // Each follower adds six bits: E2 82 AC starts as 2, becomes 0x82 and then 0x20AC, the
            // euro sign.
            cp = cp << 6 | (p[i] & 0x3F);
        }
        // Refuses characters spelled with more bytes than needed (E0 80 AF would give 0x2F),
        // values above the Unicode limit and the surrogate range.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

// The caller must hold config_write_mutex. It is not locked here because update_user_settings
// already holds it, and a std::mutex cannot be taken twice by one thread.
bool write_user_settings_locked(const std::string& path, const UserSettings& s)
{
    const std::string text = render_user_settings(path, s);
    // Checked before anything touches the disk, so a refused text leaves the old file in place.
    if (!valid_utf8(text))
        return false;
    const fs::path dir = fs::path(path).parent_path();
    if (!dir.empty()) {
        std::error_code ec;
        fs::create_directories(dir, ec);  // the write below decides
    }
    return settings_file_io::replace_file(path, text);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Returns the line's size for a blank or empty line, so callers compare with size() before they
// index.
size_t first_non_blank(const std::string& line)
{
    size_t i = 0;
    while (i < line.size() && is_blank(line[i]))
        ++i;
    return i;
}

// Also true for "[[name]]", so an array of tables ends the section before it as well.
bool opens_section(const std::string& line)
{
    const size_t i = first_non_blank(line);
    return i < line.size() && line[i] == '[';
}

// "[ controller ]" is the section; "[controller.x]" and "[[controller]]" are not.
bool is_controller_header(const std::string& line)
{
    if (!opens_section(line))
        return false;
    const size_t open = line.find('[');
    // The name ends at the first closing bracket, so a comment after the header does no harm.
    // "[[controller]]" yields "[controller" and "[controller.x]" yields "controller.x", and
    // neither equals the wanted name.
    const size_t close = line.find(']', open + 1);
    if (close == std::string::npos)
        return false;
    size_t a = open + 1, b = close;
    while (a < b && is_blank(line[a]))
        ++a;
    while (b > a && is_blank(line[b - 1]))
        --b;
    return line.compare(a, b - a, "controller") == 0 && b - a == 10;
}

bool assigns_key(const std::string& line, const std::string& key)
{
    size_t i = first_non_blank(line);
    // A blank line gives i equal to the size, which compare accepts as a start; the comparison
    // then fails because the key is not empty.
    if (line.compare(i, key.size(), key) != 0)
        return false;
    i += key.size();
    while (i < line.size() && is_blank(line[i]))
        ++i;
    // Requiring the equals sign keeps a key from matching a longer one: "multitap" does not match
    // "multitap_analog = true".
    return i < line.size() && line[i] == '=';
}

}  // namespace

bool write_user_settings(const std::string& path, const UserSettings& s)
{
    std::lock_guard<std::mutex> lock(settings_file_io::config_write_mutex());
    return write_user_settings_locked(path, s);
}

// One lock spans the load, the change and the write, so no other writer using the mutex can slip
// in between. The callback runs under that lock and must not call the writers in this file, which
// would lock it again. A missing file counts as defaults, so the call then creates it.
bool update_user_settings(const std::string& path, const std::function<void(UserSettings&)>& change)
{
    std::lock_guard<std::mutex> lock(settings_file_io::config_write_mutex());
    UserSettings s;
    try {
        s = load_user_settings(path);
    } catch (...) {
        return false;  // a section that is not a table: the file is not ours to replace
    }
    // Writing now would replace the player's unreadable or malformed file with little more than
    // defaults.
    if (s.parse_failed)
        return false;
    change(s);
    return write_user_settings_locked(path, s);
}

// Edits the text itself instead of rebuilding it from UserSettings, so comments and keys the
// reader does not know survive. An existing key in [controller] is replaced in place, a missing
// one is added to the section, and a missing section is appended.
bool write_controller_settings(const std::string& path, const std::string& key, bool value)
{
    // An empty key would give a line that is not valid TOML.
    if (key.empty())
        return false;
    std::lock_guard<std::mutex> lock(settings_file_io::config_write_mutex());

    // A missing file starts empty; one that exists but cannot be read must not
    // be replaced by a lone [controller] section.
    int err = 0;
    std::string text;
    if (auto read = settings_file_io::read_whole_file(path, &err))
        text = std::move(*read);
    else if (err != ENOENT)
        return false;

    const std::string new_line = key + " = " + (value ? "true" : "false");

    std::vector<std::string> lines;
    // A final newline makes no extra entry: "a\nb\n" gives the two lines a and b. Carriage returns
    // are stripped here, so the branch that edits an existing section writes plain newlines
    // throughout.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }

    // lines.size() means that no header was found, which also holds for an empty file, where both
    // are 0.
    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (is_controller_header(lines[i])) {
            header = i;
            break;
        }

    std::string out;
    if (header == lines.size()) {
        // No section: append one, leaving the text as read (CRs included).
        out = text;
        // Completes an unfinished last line, so that the newline before the header gives a blank
        // line.
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        out += "\n[controller]\n" + new_line + "\n";
    } else {
        // end stops at the next header of any kind or at the end of the file, so a key of the same
        // name in another section is not touched.
        size_t end = header + 1;
        while (end < lines.size() && !opens_section(lines[end]))
            ++end;
        bool replaced = false;
        for (size_t i = header + 1; i < end; ++i) {
            const size_t nb = first_non_blank(lines[i]);
            if (nb < lines[i].size() && lines[i][nb] == '#')
                continue;
            if (assigns_key(lines[i], key)) {
                // The whole line is replaced, along with its indentation and a comment at its end.
                // The search stops here, since TOML allows a key just once in a table.
                lines[i] = new_line;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            // After the section's last non-blank line (comments count), so
            // blank lines before the next header stay where they were.
            size_t last_filled = header;
            // With the header at index 5, a key at 6, a blank line at 7 and the next header at 8,
            // last_filled is 6 and the new line goes in at 7. In a section without content it
            // stays at the header, and the line goes directly below it.
            for (size_t i = header + 1; i < end; ++i)
                if (first_non_blank(lines[i]) < lines[i].size())
                    last_filled = i;
            lines.insert(lines.begin() + std::ptrdiff_t(last_filled + 1), new_line);
        }
        // Newlines go between the lines, and a final one is added only if the text had one, so the
        // end of the file keeps its form.
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i)
                out += '\n';
            out += lines[i];
        }
        if (!text.empty() && text.back() == '\n')
            out += '\n';
    }
    return settings_file_io::replace_file(path, out);
}

// The [video] section of game.toml, its resolution words and the "W:H"
// aspect-ratio parser that settings.toml shares.
#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "config/runtime/runtime_options.h"
#include "config/runtime/runtime_sections.h"

// Accepts both TOML number types, because as_floating raises on an integer and a player may well
// write bloom = 1 instead of 1.0. TOML also allows nan and inf, so callers that need a range must
// allow for those.
double read_toml_number(const toml::value& table, const std::string& key)
{
    const toml::value& v = table.at(key);
    if (v.is_integer())
        return double(v.as_integer());
    return v.as_floating();
}

namespace {

// Decimal integer as strtol reads it (leading white space, optional sign),
// required to consume the whole part and to fit in 32 signed bits.
bool parse_ratio_part(const std::string& part, int32_t& out)
{
    const char* s = part.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE from an
    // earlier call would make a good number fail.
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    // end == s means no digits were found, and a character left at end means trailing text, so "16
    // " fails while " 16" passes. ERANGE catches overflow where long has 32 bits; the two
    // comparisons catch it where long has 64.
    if (end == s || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = int32_t(v);
    return true;
}

// A positive code is a line count, so "4k" gives the same result as the integer 2160. A multiple
// Nx is stored as -100 - N, for example -104 for "4x", which keeps it apart from any line count.
struct ResolutionWord {
    const char* word;
    int32_t code;
};

// The internal-resolution words in the order the host's preset table lists
// them; the first full match wins.
constexpr ResolutionWord kResolutionWords[] = {
    {"1x", -101},  {"2x", -102},  {"3x", -103},  {"4x", -104},  {"5x", -105},  {"6x", -106},
    {"7x", -107},  {"8x", -108},  {"9x", -109},  {"10x", -110}, {"11x", -111}, {"12x", -112},
    {"13x", -113}, {"14x", -114}, {"15x", -115}, {"16x", -116}, {"17x", -117}, {"18x", -118},
    {"19x", -119}, {"20x", -120}, {"21x", -121}, {"22x", -122}, {"23x", -123}, {"24x", -124},
    {"25x", -125}, {"26x", -126}, {"27x", -127}, {"28x", -128}, {"29x", -129}, {"30x", -130},
    {"31x", -131}, {"32x", -132}, {"native", kResolutionNative},
    {"720p", 720}, {"1080p", 1080}, {"1440p", 1440}, {"4k", 2160}, {"5k", 2880}, {"8k", 4320},
    {"display", kResolutionDisplay}, {"auto", kResolutionAuto},
};
// 32 multiples, native, six line counts, display and auto make 41. Adding or dropping a word stops
// the build until this number is updated too.
static_assert(sizeof kResolutionWords / sizeof kResolutionWords[0] == 41);

// These bounds apply to plain numbers, whether written as an integer or as a string of digits.
// Word codes skip them, as the negative multiples would fail.
constexpr int64_t kMinLines = 2;
constexpr int64_t kMaxLines = 8640;

// A resolution request as integer lines or as a word; false when it is
// neither (the caller raises the key's own message).
bool parse_resolution(const toml::value& v, bool allow_auto, int32_t& out)
{
    // An integer is judged by range alone and never reaches the word table, so 1080 and "1080"
    // give the same result by different routes.
    if (v.is_integer()) {
        const int64_t n = v.as_integer();
        if (n < kMinLines || n > kMaxLines)
            return false;
        out = int32_t(n);
        return true;
    }
    if (!v.is_string())
        return false;
    std::string text = v.as_string().str;
    // Works on a copy, so "4K" and "Native" match the lower-case table while the parsed document
    // stays unchanged.
    runtime_sections::ascii_lower(text);
    for (const ResolutionWord& w : kResolutionWords) {
        if (text == w.word) {
            // auto is recognised but refused where the key does not allow it, and the caller then
            // raises the same message as for an unknown word.
            if (w.code == kResolutionAuto && !allow_auto)
                return false;
            out = w.code;
            return true;
        }
    }
    if (text.empty())
        return false;
    int64_t lines = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        lines = lines * 10 + (c - '0');
        // Testing after each digit keeps the sum from overflowing however long the text is: lines
        // is at most 8640 before a step, so it cannot exceed 86409 after it. Leading zeros are
        // harmless, and "0720" gives 720.
        if (lines > kMaxLines)
            return false;
    }
    if (lines < kMinLines)
        return false;
    out = int32_t(lines);
    return true;
}

// Several words may share one code, so a code cannot always be turned back into the word the file
// used.
struct Word {
    const char* word;
    int32_t code;
};

// Exact, case-sensitive lookup of a word-valued key; false when absent.
template <size_t N>
bool read_word(const toml::value& sec, const char* key, const Word (&words)[N], int32_t& out,
               const char* message)
{
    // An absent key and an unknown word are kept apart: the first returns false and the second
    // raises. In both cases out keeps its old value.
    std::string text;
    if (!runtime_sections::get_string(sec, key, text))
        return false;
    for (const Word& w : words) {
        if (text == w.word) {
            out = w.code;
            return true;
        }
    }
    // The message arrives as a parameter, so fmt cannot check it at compile time and needs
    // fmt::runtime. Any brace in a message is therefore format syntax, not plain text.
    throw std::runtime_error(fmt::format(fmt::runtime(message), text));
}

// Integer key kept as its low 32 bits before any test.
bool get_low32(const toml::value& sec, const char* key, int32_t& out)
{
    if (auto v = runtime_sections::get_int(sec, key)) {
        // Going through unsigned types keeps the bit pattern: 0xFFFFFFFF in the file becomes -1.
        // Callers that test a range see this reduced value, not the one written.
        out = int32_t(uint32_t(uint64_t(*v)));
        return true;
    }
    return false;
}

// The cast to T is unchecked, so lo and hi must themselves fit in T. The comparison happens in 64
// bits, and a refused value leaves out untouched.
template <typename T>
void read_ranged(const toml::value& sec, const char* key, int64_t lo, int64_t hi, T& out,
                 const char* message)
{
    if (auto v = runtime_sections::get_int(sec, key)) {
        if (*v < lo || *v > hi)
            throw std::runtime_error(fmt::format(fmt::runtime(message), *v));
        out = T(*v);
    }
}

// "0 or lo..hi" line counts.
void read_zero_or_lines(const toml::value& sec, const char* key, uint32_t& out, const char* message)
{
    if (auto v = runtime_sections::get_int(sec, key)) {
        // Zero is let through as a special setting, while 1 to 239 and negative numbers raise.
        if (*v != 0 && (*v < 240 || *v > 8640))
            throw std::runtime_error(fmt::format(fmt::runtime(message), *v));
        out = uint32_t(*v);
    }
}

constexpr Word kAntialiasingModes[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
// Codes are not table positions: "xbr" is 3 and no word gives 2. The number has to be kept when
// entries are added or reordered.
constexpr Word kTextureFilters[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
constexpr Word kFmvFilters[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
constexpr Word kRenderers[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
constexpr Word kTextureLods[] = {{"off", 0}, {"mipmap", 1}};
constexpr Word kDitherings[] = {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}};
constexpr Word kPgxpSeams[] = {{"off", 0}, {"fine", 1}, {"wide", 2}};
constexpr Word kCrtFilters[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
constexpr Word kFrameGenMethods[] = {{"redraw", 0}, {"reprojection", 1}};
// The numbers agree with those documented for UserSettings::vsync: 1 on, 0 immediate, 2 variable
// refresh, -1 adaptive.
constexpr Word kVsyncModes[] = {{"off", 0},  {"immediate", 0}, {"on", 1},
                                {"vsync", 1}, {"vrr", 2},       {"adaptive", -1}};

}  // namespace

// Writes the two outputs together and only after every test has passed, so a refused text leaves
// the previous ratio whole.
bool parse_aspect_ratio(const std::string& text, int32_t& out_w, int32_t& out_h)
{
    const size_t colon = text.find(':');
    // Both sides of the first colon must have text. A second colon ends up in the height part and
    // fails there, so "16:9:1" is refused.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    int32_t w, h;
    if (!parse_ratio_part(text.substr(0, colon), w) || !parse_ratio_part(text.substr(colon + 1), h))
        return false;
    // Rules out zero and negative parts and keeps the products below small. The limits are then
    // compared by cross-multiplying, without rounding: 16:9 passes with 48 against 36 and 288
    // against 144, 5:4 fails with 15 against 16, and 32:9 itself passes with 288 on both sides.
    if (w < 1 || w > 99 || h < 1 || h > 99)
        return false;
    // No narrower than 4:3, no wider than 32:9.
    if (3 * w < 4 * h || 32 * h < 9 * w)
        return false;
    out_w = w;
    out_h = h;
    return true;
}

namespace runtime_sections {

// Keys are applied to o one at a time and the first bad one raises, so o then already holds the
// keys read before it. Apart from scanline_strength, which is clamped, a value outside a key's
// stated range is an error.
void read_video_section(GameRuntimeOptions& o, const toml::value& sec,
                        const std::filesystem::path& project_root)
{
    read_ranged(sec, "supersampling", 1, 32, o.supersampling,
                "[video] supersampling out of range (1..32): {}");
    read_ranged(sec, "depth24_trailing_margin", 0, 64, o.depth24_trailing_margin,
                "[video] depth24_trailing_margin out of range (0..64): {}");
    // The contains test comes first so that an absent key is skipped, and only a present value
    // that fails to parse raises.
    if (sec.contains("internal_resolution") &&
        !parse_resolution(sec.at("internal_resolution"), true, o.internal_resolution))
        throw std::runtime_error(
            "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, "
            "display, auto, or a number of lines");
    get_bool(sec, "dynamic_resolution", o.dynamic_resolution);
    // Passes false for allow_auto, so "auto" is an error for the minimum although
    // internal_resolution takes it.
    if (sec.contains("dynamic_resolution_min") &&
        !parse_resolution(sec.at("dynamic_resolution_min"), false, o.dynamic_resolution_min))
        throw std::runtime_error(
            "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, "
            "8k, display, or a number of lines");
    read_ranged(sec, "resolution_reference_lines", 120, 1024, o.resolution_reference_lines,
                "[video] resolution_reference_lines out of range (120..1024): {}");
    read_zero_or_lines(sec, "match_display_max_lines", o.match_display_max_lines,
                       "[video] match_display_max_lines must be 0 (no cap) or 240..8640: {}");
    read_zero_or_lines(sec, "supersample_disable_at_lines", o.supersample_disable_at_lines,
                       "[video] supersample_disable_at_lines must be 0 or 240..8640: {}");
    read_ranged(sec, "window_width", 640, 7680, o.window_width,
                "[video] window_width out of range (640..7680): {}");
    get_bool(sec, "antialiasing", o.antialiasing);
    read_word(sec, "antialiasing_mode", kAntialiasingModes, o.antialiasing_mode,
              "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}");
    if (sec.contains("bloom")) {
        const double v = read_toml_number(sec, "bloom");
        // Written as a negated range so that nan, which fails every comparison, is refused; v <
        // 0.0 || v > 2.0 would let it in.
        if (!(v >= 0.0 && v <= 2.0))
            throw std::runtime_error(fmt::format("[video] bloom out of range (0.0..2.0): {}", v));
        o.bloom = float(v);
    }
    std::string text;
    // An empty string counts as not given and leaves the earlier path in place, instead of
    // resolving to the project root itself.
    if (get_string(sec, "post_shader", text) && !text.empty())
        o.post_shader = resolve_project_path(text, project_root);
    if (sec.contains("supersample")) {
        const double v = read_toml_number(sec, "supersample");
        if (!(v >= 1.0 && v <= 4.0))
            throw std::runtime_error(fmt::format("[video] supersample out of range (1.0..4.0): {}", v));
        // Stored in thousandths, with 0.5 added so the cast rounds to nearest: 1.5 becomes 1500,
        // and the range above caps the result at 4000.
        o.supersample = int32_t(v * 1000.0 + 0.5);
    }
    read_word(sec, "texture_filtering", kTextureFilters, o.texture_filtering,
              "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}");
    read_word(sec, "fmv_filter", kFmvFilters, o.fmv_filter,
              "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}");
    read_word(sec, "renderer", kRenderers, o.renderer,
              "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}");
    get_bool(sec, "offer_vulkan", o.offer_vulkan);
    get_bool(sec, "geometry_correction", o.geometry_correction);
    get_bool(sec, "perspective_texturing", o.perspective_texturing);
    get_bool(sec, "pgxp_cpu_mode", o.pgxp_cpu_mode);
    // Takes any number without a range test. The flag separates a value written in the file from
    // the default, even when the two are equal.
    if (sec.contains("pgxp_tolerance")) {
        o.pgxp_tolerance = read_toml_number(sec, "pgxp_tolerance");
        o.has_pgxp_tolerance = true;
    }
    if (get_bool(sec, "pgxp_position_fallback", o.pgxp_position_fallback))
        o.has_pgxp_position_fallback = true;
    get_bool(sec, "pgxp_preserve_projection", o.pgxp_preserve_projection);
    get_bool(sec, "fmv_chroma_smoothing", o.fmv_chroma_smoothing);
    read_word(sec, "texture_lod", kTextureLods, o.texture_lod,
              "[video] texture_lod must be \"off\" or \"mipmap\": {}");
    int32_t aniso;
    // Read into a local first so that a refused number never reaches o. Every integer from 1 to 16
    // is accepted, not only powers of two.
    if (get_low32(sec, "anisotropic_filtering", aniso)) {
        if (aniso < 1 || aniso > 16)
            throw std::runtime_error(
                fmt::format("[video] anisotropic_filtering must be 1..16: {}", aniso));
        o.anisotropic_filtering = aniso;
    }
    get_bool(sec, "accurate_blending", o.accurate_blending);
    read_word(sec, "dithering", kDitherings, o.dithering,
              "[video] dithering must be \"on\", \"fine\" or \"off\": {}");
    get_bool(sec, "pgxp_depth_buffer", o.pgxp_depth_buffer);
    get_bool(sec, "pgxp_color_correction", o.pgxp_color_correction);
    if (sec.contains("pgxp_depth_threshold"))
        o.pgxp_depth_threshold = read_toml_number(sec, "pgxp_depth_threshold");
    read_word(sec, "pgxp_seam", kPgxpSeams, o.pgxp_seam,
              "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"");
    get_bool(sec, "pgxp_mod_only", o.pgxp_mod_only);
    read_word(sec, "crt_filter", kCrtFilters, o.crt_filter,
              "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}");
    get_bool(sec, "scanlines", o.scanlines);
    if (sec.contains("scanline_strength")) {
        // Clamped rather than refused; a NaN passes both tests unchanged.
        double v = read_toml_number(sec, "scanline_strength");
        if (v < 0.0)
            v = 0.0;
        if (v > 1.0)
            v = 1.0;
        o.scanline_strength = v;
    }
    get_bool(sec, "auto_skip_fmv", o.auto_skip_fmv);
    get_bool(sec, "offer_skip_fmv", o.offer_skip_fmv);
    // These three take any 32 bits with no range test. A value from 0x80000000 up is stored as a
    // negative number with the same bits, so code that uses it as unsigned must convert it back.
    get_low32(sec, "fmv_skip_total_table", o.fmv_skip_total_table);
    get_low32(sec, "fmv_skip_movie_id", o.fmv_skip_movie_id);
    get_low32(sec, "fmv_skip_end_total", o.fmv_skip_end_total);
    get_bool(sec, "fmv_skip_no_xa", o.fmv_skip_no_xa);
    int32_t hold;
    // The hold is counted in vblanks, and a value outside 4 to 3600 raises before the field is
    // changed.
    if (get_low32(sec, "fmv_skip_no_xa_hold", hold)) {
        if (hold < 4 || hold > 3600)
            throw std::runtime_error("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        o.fmv_skip_no_xa_hold = hold;
    }
    get_bool(sec, "low_latency_input", o.low_latency_input);
    get_bool(sec, "texture_window_batching", o.texture_window_batching);
    get_bool(sec, "render_thread", o.render_thread);
    get_bool(sec, "offer_render_pipeline", o.offer_render_pipeline);
    get_bool(sec, "present_thread", o.present_thread);
    get_bool(sec, "frame_generation", o.frame_generation);
    read_word(sec, "frame_generation_method", kFrameGenMethods, o.frame_generation_method,
              "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}");
    read_word(sec, "vsync", kVsyncModes, o.vsync,
              "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}");
    get_bool(sec, "frame_interpolation", o.frame_interpolation);
    int32_t fps;
    // 0 selects the display's rate. Everything else below 90 is refused, negative numbers
    // included, and there is no upper limit here.
    if (get_low32(sec, "frame_interpolation_fps", fps)) {
        if (fps != 0 && fps < 90)
            throw std::runtime_error("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        o.frame_interpolation_fps = fps;
    }
    get_bool(sec, "offer_frame_interpolation", o.offer_frame_interpolation);
    // get_string refills text, which post_shader used earlier, and returns false for an absent
    // key, so the parser never sees that leftover value.
    if (get_string(sec, "aspect_ratio", text) &&
        !parse_aspect_ratio(text, o.aspect_ratio_w, o.aspect_ratio_h))
        throw std::runtime_error(fmt::format(
            "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 "
            "(e.g. \"4:3\", \"16:9\"): {}",
            text));
}

}  // namespace runtime_sections

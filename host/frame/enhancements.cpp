/*
 * Turns the configured video settings, the built-in feature options and the PSX_ environment
 * variables into two shared records, one for resolution and one for picture settings, and hands
 * the results to the renderer. Start-up fills the records with configured values, merges the
 * features over them, lets the environment override, and computes one integer internal scale.
 * Later changes come in through two registered callbacks that take a fresh feature snapshot, merge
 * again and push the outcome to the running renderer. A resolution change that the renderer
 * refuses leaves the old scale in force and flags a relaunch. Both records are plain process-wide
 * state without locking, so callers stay on the main thread.
 */
#include "host/frame/enhancements.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/runtime/runtime_options.h"
#include "gpu/backend/backend.h"
#include "host/frame/dynres_feed.h"
#include "host/glue/host_control.h"
#include "host/neighbours.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/post/post_chain.h"
#include "render_gl/present/present.h"

namespace {

// Multiples are encoded below -100 so they cannot collide with line counts or the special codes:
// 4x becomes -104, and -(code + 100) gives 4 back.
constexpr InternalResolutionPreset make_multiple(const char* key, int n) {
    return {key, n == 1 ? "1x (Native)" : key, -(100 + n)};
}

// Rounds up for a non-negative a and positive b: 1080 over 240 is 4.5 and gives 5. The sum is done
// in 64 bits, but the quotient must fit in 32.
int32_t ceil_div(int64_t a, int64_t b) { return static_cast<int32_t>((a + b - 1) / b); }

bool is_multiple(int32_t code) { return code <= -101 && code >= -132; }

// The feature's merge over the configured values (feature disabled: native,
// no dynamic resolution, no supersampling).
struct ResolutionMerge {
    // Resolution and minimum are resolution codes, supersample is in thousandths. A forced
    // supersample is one set by the feature itself rather than taken from the configuration;
    // compute_internal_scale then applies it to multiples and native too.
    int32_t resolution, minimum, supersample;
    bool dynamic, forced;
};
// Picks a value per option: the feature's when set, otherwise the configured one. It reads only
// the configured_ fields, so repeated merges do not build on earlier results.
ResolutionMerge merge_resolution(const BuiltinFeatureSnapshot& f, const HostVideoState& v) {
    const auto& r = f.resolution;
    if (r.enabled == 0) return {1, v.configured_minimum, 1000, false, false};
    ResolutionMerge m{};
    m.resolution = r.resolution != 0 ? r.resolution : v.configured_resolution;
    m.minimum = r.minimum != 0 ? r.minimum : v.configured_minimum;
    m.supersample = r.supersample > 0 ? r.supersample : v.configured_supersample;
    // An explicit on or off wins. Failing that, a resolution chosen in the feature decides, so
    // picking 1080p turns off a configured dynamic mode and picking auto turns it on. The
    // configured switch counts only when the feature sets neither.
    if (r.dynamic != 0) {
        m.dynamic = r.dynamic == 2;
    } else if (r.resolution != 0) {
        m.dynamic = r.resolution == -2;
    } else {
        m.dynamic = v.configured_dynamic;
    }
    m.forced = r.supersample > 0;
    return m;
}

// The pixel height of the window's display (the primary one without a
// window or when the window's display is unknown); 0 when unknown.
int32_t display_pixel_height(SDL_Window* window) {
    // Without the video subsystem SDL has no displays to ask about. The resulting 0 makes a
    // match-display request end at scale 1 and leaves the supersample limit untested.
    if ((SDL_WasInit(SDL_INIT_VIDEO) & SDL_INIT_VIDEO) == 0) return 0;
    int index = 0;
    if (window != nullptr) {
        const int i = SDL_GetWindowDisplayIndex(window);
        if (i >= 0) index = i;
    }
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(index, &mode) != 0 || mode.h <= 0) return 0;
    // SDL2 reports display modes in pixels: the density is 1.
    return mode.h;
}

// A non-empty PSX_DITHERING beats both the configuration and the features. It is read on every
// merge, so a live option change cannot displace it; text that is not a number counts as 0.
int32_t dithering_value(int32_t merged) {
    const char* env = std::getenv("PSX_DITHERING");
    if (env != nullptr && env[0] != 0) return static_cast<int32_t>(std::strtol(env, nullptr, 10));
    return merged;
}

// Steps shared by the start-up merge and the live one: each enabled group's
// set options replace the host defaults.
struct PictureMerge {
    // The merge result is kept apart from HostPictureSettings so that start-up and the live path
    // can each decide how to store it and what to push. The field order matters, because
    // merge_picture fills the struct by position.
    bool scanlines;
    int32_t strength_percent;  // -1 keeps the strength
    int32_t screen_model, texture_filter, fmv_filter, dithering;
    bool smoothing;
    int32_t aa;
    float bloom;
    std::string shader;
};
// Starts from the values in p and replaces those whose option is set in an enabled group; -1
// leaves a value alone. The environment overrides for dithering and antialiasing come last so that
// no feature can undo them.
PictureMerge merge_picture(const BuiltinFeatureSnapshot& f, const HostPictureSettings& p) {
    PictureMerge m{p.scanlines, -1, p.screen_model, p.texture_filter, p.fmv_filter, p.dithering,
                   p.present_smoothing, p.aa_mode, p.bloom, p.shader};
    if (f.crt.enabled != 0) {
        if (f.crt.screen_model != -1) m.screen_model = f.crt.screen_model;
        if (f.crt.scanlines != -1) {
            m.scanlines = f.crt.scanlines != 0;
            // The strength is taken only when the scanlines option itself switches them on. With
            // that option unset or off, strength_percent stays -1 and the stored strength is kept.
            if (m.scanlines && f.crt.scanline_strength != -1) m.strength_percent = f.crt.scanline_strength;
        }
    }
    if (f.image.enabled != 0) {
        if (f.image.smoothing != -1) m.smoothing = f.image.smoothing != 0;
        if (f.image.texture_filtering != -1) m.texture_filter = f.image.texture_filtering;
        if (f.image.fmv_filtering != -1) m.fmv_filter = f.image.fmv_filtering;
        if (f.image.dithering != -1) m.dithering = f.image.dithering;
    }
    if (f.post.enabled != 0) {
        if (f.post.antialiasing != -1) m.aa = f.post.antialiasing;
        // The strength option is a percentage, so 35 becomes 0.35. Switching bloom off is
        // expressed as strength 0.
        if (f.post.bloom != -1) m.bloom = f.post.bloom != 0 ? static_cast<float>(f.post.bloom_strength) / 100.0f : 0;
        if (f.post.shader != -1)
            m.shader = f.post.shader != 0 ? std::string(f.post.shader_name, strnlen(f.post.shader_name, 4096)) : "";
    }
    m.dithering = dithering_value(m.dithering);
    if (p.aa_mode_env >= 0) m.aa = p.aa_mode_env;
    return m;
}

}  // namespace

// The number of entries has to match kInternalResolutionPresetCount: 32 multiples and 9 named
// sizes make 41. A short list would leave entries with a null key, which the parser dereferences.
// Keys must be lower case, since only the input text is folded.
const InternalResolutionPreset internal_resolution_presets[kInternalResolutionPresetCount] = {
    make_multiple("1x", 1),   make_multiple("2x", 2),   make_multiple("3x", 3),   make_multiple("4x", 4),
    make_multiple("5x", 5),   make_multiple("6x", 6),   make_multiple("7x", 7),   make_multiple("8x", 8),
    make_multiple("9x", 9),   make_multiple("10x", 10), make_multiple("11x", 11), make_multiple("12x", 12),
    make_multiple("13x", 13), make_multiple("14x", 14), make_multiple("15x", 15), make_multiple("16x", 16),
    make_multiple("17x", 17), make_multiple("18x", 18), make_multiple("19x", 19), make_multiple("20x", 20),
    make_multiple("21x", 21), make_multiple("22x", 22), make_multiple("23x", 23), make_multiple("24x", 24),
    make_multiple("25x", 25), make_multiple("26x", 26), make_multiple("27x", 27), make_multiple("28x", 28),
    make_multiple("29x", 29), make_multiple("30x", 30), make_multiple("31x", 31), make_multiple("32x", 32),
    {"native", "Native", 1},  {"720p", "720p", 720},  {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},       {"5k", "5K", 2880},     {"8k", "8K", 4320},       {"display", "Match display", -1},
    {"auto", "Auto", -2},
};

// Tries the preset keys first, ignoring ASCII case, then a plain line count. "4K" gives 2160, "2x"
// gives -102 and "900" gives 900. On failure out_code is left untouched.
bool parse_internal_resolution(const char* text, int32_t* out_code) {
    if (text == nullptr || text[0] == 0) return false;
    for (const InternalResolutionPreset& p : internal_resolution_presets) {
        size_t i = 0;
        while (text[i] != 0 && p.key[i] != 0) {
            const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
            if (c != p.key[i]) break;
            ++i;
        }
        // Both strings must end together; otherwise "1" would match "1x" and "1080px" would match
        // "1080p".
        if (text[i] == 0 && p.key[i] == 0) {
            *out_code = p.code;
            return true;
        }
    }
    int32_t value = 0;
    size_t i = 0;
    for (; text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Checking inside the loop bounds the value before the next digit, so a long run of digits
        // cannot overflow.
        if (value > 8640) return false;
    }
    // Refuses text without digits, trailing characters, and 0 or 1. Native has to be asked for by
    // name, because 0 means not set and 1 is its code.
    if (i == 0 || text[i] != 0 || value < 2) return false;
    *out_code = value;
    return true;
}

// Parses a decimal factor without floating point or locale: "1.5x" gives 1500 and "2" gives 2000.
// Anything outside 1.0 to 4.0, or followed by text other than a single x, gives 0.
int32_t parse_supersample(const char* text) {
    if (text == nullptr || text[0] < '0' || text[0] > '9') return 0;
    size_t i = 0;
    int32_t whole = 0;
    for (; text[i] >= '0' && text[i] <= '9'; ++i) {
        whole = whole * 10 + (text[i] - '0');
        if (whole > 100) return 0;
    }
    int32_t fraction = 0;
    if (text[i] == '.') {
        ++i;
        int digits = 0;
        for (; text[i] >= '0' && text[i] <= '9'; ++i) {
            // Digits past the third are read but dropped, so "1.2345" gives 1234. The loop after
            // this one pads short fractions, turning "5" into 500.
            if (digits < 3) {
                fraction = fraction * 10 + (text[i] - '0');
                ++digits;
            }
        }
        for (; digits < 3; ++digits) fraction *= 10;
    }
    if (text[i] == 'x' || text[i] == 'X') ++i;
    if (text[i] != 0) return 0;
    const int32_t result = whole * 1000 + fraction;
    return result >= 1000 && result <= 4000 ? result : 0;
}

HostVideoState& host_video() {
    static HostVideoState state;
    return state;
}

HostPictureSettings& host_picture() {
    static HostPictureSettings settings;
    return settings;
}

// Start-up merge of the resolution feature. It overwrites the supersample, the dynamic flag and
// the dynamic minimum, so the environment overrides for those have to be applied after it.
void apply_resolution_feature() {
    BuiltinFeatureSnapshot f{};
    copy_feature_snapshot(&f);
    HostVideoState& v = host_video();
    const ResolutionMerge m = merge_resolution(f, v);
    v.forced_supersample = f.resolution.enabled != 0 && m.forced;
    v.session_resolution = m.resolution;
    v.dynamic = m.dynamic;
    // This is the scale compute_internal_scale hands back when no resolution is requested, so it
    // has to be in place before the first computation.
    v.internal_scale = v.base_scale;
    v.supersample = m.supersample;
    v.dynamic_minimum = m.minimum;
    v.dynamic_supersample = m.supersample;
    if (f.resolution.enabled != 0 && f.resolution.resolution != 0) {
        // Stays "?" for a resolution that is no preset, such as 900 lines.
        const char* label = "?";
        for (const InternalResolutionPreset& p : internal_resolution_presets)
            if (p.code == f.resolution.resolution) {
                label = p.label;
                break;
            }
        std::printf("kestrelix: host enhancements: Internal Resolution %s\n", label);
    }
}

// From the configured display height upward, supersampling is dropped to 1000, meaning none. An
// unknown height keeps the factor. compute_internal_scale applies the same limit itself; start-up
// uses this result for its log line.
int32_t effective_supersample(SDL_Window* window) {
    const HostVideoState& v = host_video();
    const int32_t height = display_pixel_height(window);
    if (height <= 0) return v.supersample;
    if (v.supersample_disable_at_lines > 0 && height >= v.supersample_disable_at_lines) return 1000;
    return v.supersample;
}

// With a maximum of 1440, a 2160-line display counts as 1440. A maximum of 0 or less means no
// limit, and an unknown display stays 0.
int32_t display_lines_for_window(SDL_Window* window) {
    int32_t height = display_pixel_height(window);
    const int32_t cap = host_video().match_display_max_lines;
    if (cap > 0 && height > cap) height = cap;
    return height;
}

// Chooses one request, with the environment override before the title's and the title's before the
// session's, and turns it into a whole scale. For 1080 lines over 240 reference lines that is 4.5,
// rounded up to 5; a supersample of 1500 raises the target to 1620 and the scale to 7. It changes
// no state and reads internal_scale only when nothing is requested.
int32_t compute_internal_scale(const HostVideoState& v, int32_t title_resolution, int32_t display_lines,
                               int32_t primary_height) {
    int32_t r = v.resolution_override != 0 ? v.resolution_override
                : title_resolution != 0   ? title_resolution
                                          : v.session_resolution;
    if (r == -2) r = -1;  // auto starts from the display's size
    if (r == 0 && !v.forced_supersample) return v.internal_scale;
    const int32_t lines = v.reference_lines > 0 ? v.reference_lines : 240;
    // The OpenGL renderer may go up to 32x, the software one up to 4x.
    const int32_t cap = v.renderer == 1 ? 32 : 4;
    int32_t s = v.supersample;
    if (v.supersample_disable_at_lines > 0 && primary_height >= v.supersample_disable_at_lines) s = 1000;
    const bool supersampling = s > 1000;
    s = std::clamp(s, 1000, 4000);
    // A feature-set supersample multiplies whole scales directly: 3x at 1500 is 4.5 and becomes 5,
    // still held to the cap. Without the force, multiples and native ignore supersampling. An
    // unset request uses the base scale, at least 1.
    if (v.forced_supersample && (is_multiple(r) || r == 1 || r == 0)) {
        const int32_t n = is_multiple(r) ? -(r + 100) : r == 1 ? 1 : std::max(v.base_scale, 1);
        return std::min(ceil_div(static_cast<int64_t>(n) * s, 1000), cap);
    }
    int32_t scale = 1;
    if (is_multiple(r)) {
        scale = -(r + 100);
    } else if (r == -1 || r >= 2) {
        int64_t target = r == -1 ? display_lines : r;
        if (supersampling && target > 0) {
            const int64_t product = target * s;
            // Large products are pinned before the division so the quotient fits ceil_div's 32-bit
            // result. The highest parsed request, 8640 lines at 4000, gives exactly 34560000 and
            // is still divided normally.
            target = r >= 2 && product > 34560000 ? 34560 : ceil_div(product, 1000);
        }
        // A target at or below the reference height stays at 1, which also covers an unknown
        // display height of 0.
        scale = target > lines ? ceil_div(target, lines) : 1;
    }
    scale = std::clamp(scale, 1, cap);
    // Supersampling was applied after the display height was limited, so the limit is enforced
    // again on the scale. With a maximum of 1080 and a factor of 2000 the target is 2160 and the
    // scale 9, which this brings back to 5.
    if (r == -1 && v.match_display_max_lines > 0) {
        const int32_t m = v.match_display_max_lines;
        if (m >= 2 && m > lines) {
            scale = std::min(scale, std::clamp(ceil_div(m, lines), 1, cap));
        } else {
            scale = 1;
        }
    }
    return scale;
}

// Stores the result in the shared state without touching the renderer. For an unset request the
// current internal_scale is also the input, so callers reset it first if an earlier request
// changed it.
void host_update_internal_scale(int32_t display_lines) {
    HostVideoState& v = host_video();
    v.internal_scale =
        compute_internal_scale(v, title_internal_resolution(), display_lines, display_pixel_height(nullptr));
}

// Beyond printing, this stores the start-up merge of the picture settings. Nothing is sent to the
// renderer here; host_enhancements_apply does that once it exists.
void log_host_enhancements() {
    BuiltinFeatureSnapshot f{};
    copy_feature_snapshot(&f);
    HostPictureSettings& p = host_picture();
    const PictureMerge m = merge_picture(f, p);
    p.scanlines = m.scanlines;
    p.present_smoothing = m.smoothing;
    p.screen_model = m.screen_model;
    if (m.strength_percent != -1) p.scanline_strength = static_cast<float>(m.strength_percent) / 100.0f;
    p.texture_filter = m.texture_filter;
    p.fmv_filter = m.fmv_filter;
    p.dithering = m.dithering;
    // The feature can switch enhanced audio on but not off.
    p.enhanced_audio = p.enhanced_audio || f.audio.enabled != 0;
    p.aa_mode = m.aa;
    p.bloom = m.bloom;
    p.shader = m.shader;
    if (f.rewind.enabled != 0) {
        p.rewind = true;
        p.rewind_buffer = f.rewind.buffer;
        p.rewind_interval = f.rewind.interval;
    } else {
        // Rewind follows the feature alone, so a disabled feature also puts the buffer and
        // interval back to their defaults.
        p.rewind = false;
        p.rewind_buffer = 50;
        p.rewind_interval = 15;
    }
    if (f.crt.enabled != 0 || f.image.enabled != 0 || f.audio.enabled != 0 || f.rewind.enabled != 0)
        std::printf("kestrelix: host enhancements:%s%s%s%s\n", f.crt.enabled != 0 ? " CRT Filter" : "",
                    f.image.enabled != 0 ? " Image Filtering" : "", f.audio.enabled != 0 ? " Enhanced Audio" : "",
                    f.rewind.enabled != 0 ? " Rewind" : "");
}

// Merges again and pushes the values at once. The settings are stored even when no OpenGL present
// is active; only the calls that need it are skipped.
void apply_enhancement_features_live() {
    BuiltinFeatureSnapshot f{};
    copy_feature_snapshot(&f);
    HostPictureSettings& p = host_picture();
    const PictureMerge m = merge_picture(f, p);
    // A strength outside 0..1 keeps the one in force.
    if (m.strength_percent >= 0 && m.strength_percent <= 100)
        p.scanline_strength = static_cast<float>(m.strength_percent) / 100.0f;
    p.scanlines = m.scanlines;
    p.screen_model = m.screen_model;
    host_set_scanlines(p.scanlines ? 1 : 0, p.scanline_strength);
    gpu_set_screen_filter(p.screen_model);
    p.present_smoothing = m.smoothing;
    p.texture_filter = m.texture_filter;
    // An override in force keeps the renderer's filter as it is, while the merged choice is still
    // remembered.
    if (p.texture_filter_override < 0) gpu_backend_texture_filter(p.texture_filter);
    const bool gl = present_path.gl_present_active;
    p.fmv_filter = m.fmv_filter;
    if (gl) set_fmv_filter(p.fmv_filter);
    p.dithering = m.dithering;
    if (gl) dithering(p.dithering);
    p.aa_mode = m.aa;
    p.bloom = m.bloom;
    p.shader = m.shader;
    if (gl) {
        set_post_aa(p.aa_mode);
        set_bloom(p.bloom, -1.0f);  // the threshold stays
        // A new preset path reloads it; the first call also takes PSX_POST_SHADER.
        static bool shader_applied = false;
        // Remembers the path last handed over, so changing some other option does not reload the
        // same shader. It is updated only on the OpenGL path, so a change made while that was
        // inactive is still noticed later.
        static std::string applied;
        if (!shader_applied || applied != p.shader) post_shader(p.shader.c_str());
        shader_applied = true;
        applied = p.shader;
    }
}

// Stores the request, recomputes the scale and asks the renderer to rebuild at it. On refusal only
// the scale is rolled back; the stored resolution, dynamic flag and supersample keep the new
// request. A supersample outside 1000 to 4000 leaves the current one.
bool apply_internal_scale_change(int32_t resolution, bool dynamic, int32_t supersample) {
    HostVideoState& v = host_video();
    v.session_resolution = resolution;
    v.dynamic = dynamic;
    if (supersample >= 1000 && supersample <= 4000) v.supersample = supersample;
    // Saved before the reset and recomputation below, since both write internal_scale and a
    // refusal has to restore what the renderer is still using.
    const int32_t before = v.internal_scale;
    // Without a request the scale goes back to the one set up for no request.
    if (v.resolution_override == 0 && title_internal_resolution() == 0 && resolution <= 1) v.internal_scale = v.base_scale;
    host_update_internal_scale(display_lines_for_window(present_path.window));
    v.live_change_possible = present_path.gl_present_active && gl_live_scale_capable() != 0;
    // 0 means the change did not happen. Any other result is the scale now in force, and that is
    // what gets stored, not the one asked for.
    const int32_t n = v.live_change_possible ? set_internal_scale_live(v.internal_scale) : 0;
    if (n == 0) {
        v.internal_scale = before;
        v.relaunch_needed = true;
        std::printf("kestrelix: internal resolution change needs a relaunch (live change unavailable)\n");
        return false;
    }
    v.internal_scale = n;
    v.relaunch_needed = false;
    std::printf("kestrelix: internal scale %dx (live)\n", n);
    present_settings_publish_resolution(resolution, v.supersample);
    // The new scale is the top of dynamic resolution's range.
    dynres_start();
    return true;
}

// The mod services' callback for resolution options. It returns false during netplay, or when the
// renderer cannot change scale, before any of the request is stored.
bool apply_resolution_feature_live() {
    HostVideoState& v = host_video();
    if (netplay_active()) return false;
    // The OpenGL renderer rebuilds its surfaces at another scale while the
    // game runs; the software renderer keeps the scale it started with.
    v.live_change_possible = present_path.gl_present_active && gl_live_scale_capable() != 0;
    if (!v.live_change_possible) return false;
    BuiltinFeatureSnapshot f{};
    copy_feature_snapshot(&f);
    const ResolutionMerge m = merge_resolution(f, v);
    v.forced_supersample = f.resolution.enabled != 0 && m.forced;
    // The pair for the governor is stored before the scale change, because a successful change
    // restarts dynamic resolution from the host's settings.
    v.dynamic_minimum = m.minimum;
    v.dynamic_supersample = m.supersample;
    return apply_internal_scale_change(m.resolution, m.dynamic, m.supersample);
}

// The order matters: the merges read the configured values, the environment replaces merged ones,
// and the scale needs the final request and supersample. The callbacks are registered last, when
// the state they work on is complete.
void host_enhancements_startup(const GameRuntimeOptions& o, int renderer) {
    HostVideoState& v = host_video();
    v.configured_resolution = o.internal_resolution;
    // Dynamic resolution is on either through the auto resolution code or through its own switch.
    v.configured_dynamic = o.internal_resolution == -2 || o.dynamic_resolution;
    v.configured_minimum = o.dynamic_resolution_min;
    v.configured_supersample = o.supersample;
    v.base_scale = static_cast<int32_t>(o.supersampling);
    v.reference_lines = static_cast<int32_t>(o.resolution_reference_lines);
    v.match_display_max_lines = static_cast<int32_t>(o.match_display_max_lines);
    v.supersample_disable_at_lines = static_cast<int32_t>(o.supersample_disable_at_lines);
    v.renderer = renderer == 1 ? 1 : 0;
    HostPictureSettings& p = host_picture();
    p.scanlines = o.scanlines;
    p.scanline_strength = static_cast<float>(o.scanline_strength);
    p.screen_model = o.crt_filter;
    p.texture_filter = o.texture_filtering;
    p.fmv_filter = o.fmv_filter;
    p.dithering = o.dithering;
    p.aa_mode = o.antialiasing_mode;
    p.bloom = o.bloom;
    p.shader = o.post_shader.string();
    // The environment replaces the game's picture values: a switch is on
    // unless empty or starting with "0", the strength is taken only within
    // 0..1, the texture filter is a base-10 number.
    if (const char* v = std::getenv("PSX_SCANLINES")) p.scanlines = v[0] != 0 && v[0] != '0';
    if (const char* v = std::getenv("PSX_SCANLINE_STRENGTH")) {
        char* end = nullptr;
        const double strength = std::strtod(v, &end);
        // Text without a leading number leaves end at the start and is ignored, and a NaN fails
        // both comparisons.
        if (end != v && strength >= 0.0 && strength <= 1.0) p.scanline_strength = static_cast<float>(strength);
    }
    if (const char* v = std::getenv("PSX_TEXTURE_FILTER")) {
        char* end = nullptr;
        const long filter = std::strtol(v, &end, 10);
        // Clamped while still a long, so the narrowing to 32 bits cannot change the value.
        if (end != v) p.texture_filter = static_cast<int32_t>(std::clamp(filter, -1000L, 1000L));
    }
    // Zero or more overrides the features in merge_picture, while a negative number leaves them in
    // charge. Text that is not a number parses as 0 and so forces mode 0.
    if (const char* aa = std::getenv("PSX_AA_MODE"); aa != nullptr && aa[0] != 0)
        p.aa_mode_env = static_cast<int32_t>(std::strtol(aa, nullptr, 10));

    apply_resolution_feature();
    if (const char* text = std::getenv("PSX_INTERNAL_RESOLUTION"); text != nullptr && text[0] != 0) {
        int32_t code = 0;
        if (parse_internal_resolution(text, &code)) {
            // Kept apart from the session's resolution, so it still wins in compute_internal_scale
            // after a live option change.
            v.resolution_override = code;
            if (code == -2) v.dynamic = true;
        } else {
            std::printf("kestrelix: PSX_INTERNAL_RESOLUTION=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, "
                        "8k, display, or lines)\n", text);
        }
    }
    if (const char* text = std::getenv("PSX_DYNRES_MIN"); text != nullptr && text[0] != 0) {
        int32_t code = 0;
        // Auto is refused because the lower end of the range has to be a definite size; matching
        // the display is allowed.
        if (parse_internal_resolution(text, &code) && code != -2) {
            v.dynamic_minimum = code;
        } else {
            std::printf("kestrelix: PSX_DYNRES_MIN=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, "
                        "display, or lines)\n", text);
        }
    }
    if (const char* text = std::getenv("PSX_SUPERSAMPLE"); text != nullptr && text[0] != 0) {
        const int32_t ss = parse_supersample(text);
        if (ss != 0) {
            // Both copies are set so that the fixed scale and the dynamic-resolution governor work
            // with the same factor.
            v.supersample = ss;
            v.dynamic_supersample = ss;
        } else {
            std::printf("kestrelix: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", text);
        }
    }
    const int32_t ss = effective_supersample(nullptr);
    if (ss > 1000)
        std::printf("kestrelix: supersample %.3gx on the internal-resolution target\n", ss / 1000.0);
    // No window is passed, so a match-display request is sized by the primary display here. A
    // later live change uses the display the window is on.
    host_update_internal_scale(display_lines_for_window(nullptr));
    log_host_enhancements();
    set_enhancement_apply_hook(apply_enhancement_features_live);
    set_resolution_apply_hook(apply_resolution_feature_live);
}

void host_enhancements_apply() {
    apply_enhancement_features_live();
    dynres_start();
}

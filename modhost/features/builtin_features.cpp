// The built-in features' activations and live updates.
#include "modhost/features/builtin_features.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/mem/bus.h"
#include "gte/pgxp/pgxp.h"
#include "host/frame/enhancements.h"
#include "host/neighbours.h"
#include "modhost/debugsrv/debug_switch.h"
#include "modhost/gpu/render_services.h"
#include "modhost/hooks/feature_settings.h"
#include "modhost/hooks/mod_context.h"
#include "modhost/hooks/session_view.h"
#include "modhost/policy/session_policy.h"
#include "modhost/registry/feature_registry.h"

namespace {

// Turns the option texts of the built-in mod features into numbers and flags. Registration ties
// each feature name to an activation, which reads its options, replaces bad values with defaults,
// and either calls the subsystem directly or fills the shared settings record. The host later
// takes that record through copy_feature_snapshot, where the "set" flags tell which groups were
// activated. Live updates rerun an activation and then call a refresh hook that the host has
// installed, so the record is already current when the hook runs.
BuiltinFeatureSettings settings;
HdTextureRequest hd_request;
void (*presentation_hook)() = nullptr;
bool (*resolution_hook)() = nullptr;

struct Preset {
    const char* name;
    int32_t value;
};
// "1x".."32x" are -(100 + N); then the named heights and the two modes.
const Preset* presets() {
    static Preset table[41];
    // Four characters hold the longest name, "32x", with its NUL. The table points into this
    // array, so both are static.
    static char names[32][4];
    static bool built = false;
    if (!built) {
        for (int n = 1; n <= 32; ++n) {
            std::snprintf(names[n - 1], sizeof names[n - 1], "%dx", n);
            table[n - 1] = {names[n - 1], -(100 + n)};
        }
        const Preset rest[] = {{"native", 1}, {"720p", 720}, {"1080p", 1080}, {"1440p", 1440}, {"4k", 2160},
                               {"5k", 2880},  {"8k", 4320},  {"display", -1}, {"auto", -2}};
        // The nine named entries follow the 32 multipliers, filling slots 32 to 40; the search in
        // resolution_preset relies on that total of 41.
        for (int i = 0; i < 9; ++i) table[32 + i] = rest[i];
        built = true;
    }
    return table;
}

// The option's text, or "" when it cannot be read.
std::string option(const char* package, const char* feature, const char* name, int size) {
    char buf[4096];
    // Keeps the size passed on within the local buffer, whatever the caller asked for.
    if (size > static_cast<int>(sizeof buf)) size = sizeof buf;
    return mod_setting_text(package, feature, name, buf, size) ? std::string(buf) : std::string();
}

std::string enhancement(const char* feature, const char* name, int size) {
    // The feature name serves twice: "pgxp" is looked up as feature "pgxp" of package
    // "psx.enhancement.pgxp".
    const std::string package = std::string("psx.enhancement.") + feature;
    return option(package.c_str(), feature, name, size);
}

// A base-10 integer that uses the whole text.
bool whole_int(const std::string& text, long* out) {
    // Without this test an empty text would pass as 0, because strtol stops at its start, which is
    // also its end.
    if (text.empty()) return false;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The end pointer must reach the last character: "16" passes, "16x" and "16 " do not.
    if (errno != 0 || end != text.c_str() + text.size()) return false;
    *out = v;
    return true;
}

long positive_or(const std::string& text, long fallback) {
    long v = 0;
    // Empty, malformed, zero and negative texts all give the fallback, so a typed "0" cannot pass
    // for the special 0 that callers use for uncapped or instant.
    return whole_int(text, &v) && v > 0 ? v : fallback;
}

int32_t choice(const std::string& text, std::initializer_list<Preset> names) {
    for (const Preset& p : names)
        if (text == p.name) return p.value;
    // -1 stands for a missing or unknown text and stays distinct from the listed values, which
    // start at 0. Matching is case-sensitive.
    return -1;
}

int32_t on_off(const std::string& text) { return choice(text, {{"on", 1}, {"off", 0}}); }

// ---- activations ----

void fast_loading() {
    if (enhancement("fast-loading", "uncapped", 16) == "true") {
        // Uncapped is passed as multiplier 0; otherwise the multiplier is the option's positive
        // number, or 4.
        mod_select_load_acceleration(0, 0);
        return;
    }
    mod_select_load_acceleration(static_cast<uint32_t>(positive_or(enhancement("fast-loading", "multiplier", 32), 4)),
                                 0);
}

void cd_speed() {
    if (enhancement("cd-speed", "instant", 16) == "true") {
        // Instant mode passes speed 0 and a budget, 32 by default; the ordinary mode below passes
        // a speed, 4 by default, and budget 0.
        mod_select_disc_speed(0, static_cast<uint32_t>(positive_or(enhancement("cd-speed", "instant_budget", 32), 32)));
        return;
    }
    mod_select_disc_speed(static_cast<uint32_t>(positive_or(enhancement("cd-speed", "multiplier", 32), 4)), 0);
}

// A downloaded package could open a debug port on the player's machine: only
// a package shipped with the program may ask (PSX_DEBUG_SERVER=1 is the
// player's own switch).
void debug_server() {
    const RuntimePlugin* p = current_mod_plugin();
    const ModSessionView& view = mod_session_view();
    // Refuses when in doubt: no current plugin or no package_bundled callback counts as not
    // bundled.
    if (p == nullptr || !view.package_bundled || !view.package_bundled(p->package_id)) {
        std::fprintf(stderr,
                     "kestrelix: psx.debug-server of package %s ignored: only a package shipped with the program may "
                     "start the debug server (PSX_DEBUG_SERVER=1 starts it)\n",
                     p != nullptr ? p->package_id.c_str() : "?");
        return;
    }
    // Only stores the wish; apply_debug_server_request starts the server from it, and
    // PSX_DEBUG_SERVER still takes precedence.
    set_debug_server_requested(true);
}

void pgxp() {
    // These two are off unless the text is exactly "true", the opposite default of the two options
    // passed on below.
    const bool cpu = enhancement("pgxp", "cpu_mode", 16) == "true";
    const bool culling = enhancement("pgxp", "culling", 16) == "true";
    pgxp_request_activation(1, cpu ? 1 : 0, culling ? 1 : 0);
    // Geometry and perspective stay on unless exactly "false".
    pgxp_mod_options(enhancement("pgxp", "geometry", 16).c_str(), enhancement("pgxp", "perspective", 16).c_str());
}

void bezel() {
    char path[1024];
    if (current_plugin_resource_path("artwork", path, sizeof path))
        mod_select_bezel_artwork(path);
    else
        std::printf("kestrelix: bezel artwork enabled with no image selected\n");
}

void ram_8mb() { bus_request_ram_8mb(true); }

void hd_textures() {
    char buf[16];
    const bool readable = current_plugin_option_text("replacements", buf, sizeof buf);
    hd_request.requested = true;
    // An unreadable option leaves replacements on, while dump needs a readable "true". The
    // comparison has to come before the next read, which reuses buf.
    hd_request.replacements = !readable || std::strcmp(buf, "true") == 0;
    hd_request.dump = current_plugin_option_text("dump", buf, sizeof buf) && std::strcmp(buf, "true") == 0;
    set_hd_textures(hd_request.resource_id, hd_request.replacements ? 1 : 0, hd_request.dump ? 1 : 0);
}

void crt_filter() {
    settings.crt_screen_model = choice(enhancement("crt-filter", "screen_model", 32),
                                       {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}});
    settings.crt_scanlines = on_off(enhancement("crt-filter", "scanlines", 16));
    long strength = 0;
    // Anything but a whole number from 1 to 100 becomes 50: "0", "101", "50%" and an empty text
    // alike.
    if (!whole_int(enhancement("crt-filter", "scanline_strength", 16), &strength) || strength < 1 || strength > 100)
        strength = 50;
    settings.crt_scanline_strength = static_cast<int32_t>(strength);
    // Marks the group as activated; copy_feature_snapshot passes the flag on with the values.
    settings.crt_set = 1;
}

void image_filtering() {
    // Each of these choices becomes -1 when its text is missing or unknown, so the host can tell
    // that from 0, which is a real selection.
    settings.smoothing = choice(enhancement("image-filtering", "smoothing", 16), {{"sharp", 0}, {"smooth", 1}});
    settings.texture_filtering = choice(enhancement("image-filtering", "texture_filtering", 16),
                                        {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}});
    settings.fmv_filtering = choice(enhancement("image-filtering", "fmv_filtering", 16),
                                    {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}});
    settings.filtering_set = 1;
    settings.dithering = -1;
    settings.dithering =
        choice(enhancement("image-filtering", "dithering", 16), {{"off", 0}, {"native", 1}, {"fine", 2}});
}

void enhanced_audio() { settings.enhanced_audio_set = 1; }

void rewind() {
    long buffer = 0, interval = 0;
    const bool b = whole_int(option("psx.feature.rewind", "rewind", "buffer", 16), &buffer);
    // Only the four listed sizes are accepted, with no rounding to the nearest: 120 gives 50, not
    // 100.
    settings.rewind_buffer =
        b && (buffer == 50 || buffer == 100 || buffer == 150 || buffer == 200) ? static_cast<int32_t>(buffer) : 50;
    const bool i = whole_int(option("psx.feature.rewind", "rewind", "interval", 16), &interval);
    // The same exact matching for the interval: 8 is kept, while 10 or an unreadable text gives
    // 15.
    settings.rewind_interval =
        i && (interval == 1 || interval == 4 || interval == 8 || interval == 12) ? static_cast<int32_t>(interval) : 15;
    settings.rewind_set = 1;
}

void internal_resolution() {
    const std::string res = enhancement("internal-resolution", "resolution", 16);
    // The value of "4x", -(100 + 4). It survives when the option is empty or unknown, since
    // resolution_preset writes its result only on a match.
    int32_t value = -104;
    if (res == "default")
        value = 0;
    else
        resolution_preset(res.c_str(), false, &value);
    settings.resolution_set = 1;
    settings.resolution = value;

    // Preset names are tried first, in either case, then plain digits: "1080P" and "1080" both
    // give 1080. Other texts leave 0, meaning no minimum.
    const std::string minimum = enhancement("internal-resolution", "minimum", 16);
    int32_t min_value = 0;
    if (!minimum.empty()) {
        if (resolution_preset(minimum.c_str(), true, &min_value)) {
            if (min_value == -2) min_value = 0;   // "auto" sets no minimum
        } else if (minimum.find_first_not_of("0123456789") == std::string::npos && minimum.size() <= 5) {
            // At most five digits reach this point, so strtol cannot overflow. Values outside 2 to
            // 8640 drop to 0 instead of being clamped: "9000" gives 0.
            const long v = std::strtol(minimum.c_str(), nullptr, 10);
            min_value = v >= 2 && v <= 8640 ? static_cast<int32_t>(v) : 0;
        }
    }
    settings.resolution_minimum = min_value;
    settings.supersample_permille = parse_supersample_permille(enhancement("internal-resolution", "supersample", 16).c_str());
    // The shift by one makes 0 the unset state: missing or unknown gives 0, "off" 1 and "on" 2.
    settings.dynamic_resolution = on_off(enhancement("internal-resolution", "dynamic_resolution", 16)) + 1;
}

void post_processing() {
    settings.antialiasing =
        choice(enhancement("post-processing", "antialiasing", 32), {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}});
    settings.bloom = on_off(enhancement("post-processing", "bloom", 32));
    // The leading integer counts; a trailing "%" or word is ignored here.
    const std::string strength = enhancement("post-processing", "bloom_strength", 32);
    // strtol stops at the first non-digit, so "75%" gives 75. A text without a leading number
    // gives 0, which falls outside 1 to 200 and becomes 25.
    const long s = std::strtol(strength.c_str(), nullptr, 10);
    settings.bloom_strength = s >= 1 && s <= 200 ? static_cast<int32_t>(s) : 25;
    settings.shader = on_off(enhancement("post-processing", "shader", 32));
    // A live update may run this with a path left from the previous activation, so the path is
    // emptied before the shader option is considered.
    settings.shader_path[0] = '\0';
    // When the resource has no path, shader stays 1 and only the path is emptied again, discarding
    // whatever the failed lookup may have left in it.
    if (settings.shader == 1 && !current_plugin_resource_path("shader", settings.shader_path, sizeof settings.shader_path))
        settings.shader_path[0] = '\0';
    settings.postfx_set = 1;
}

// The live updates run the activation again with the current values.
int crt_filter_live(const char*, const char*) {
    // The new values are stored before the refresh, so they stand even when no hook is installed
    // and 0 is returned.
    crt_filter();
    return refresh_presentation() ? 1 : 0;
}
int image_filtering_live(const char*, const char*) {
    image_filtering();
    return refresh_presentation() ? 1 : 0;
}
int internal_resolution_live(const char*, const char*) {
    internal_resolution();
    return refresh_resolution() ? 1 : 0;
}
int post_processing_live(const char*, const char*) {
    post_processing();
    return refresh_presentation() ? 1 : 0;
}

// Before main(), in this one place, so the order is fixed. The fennick game
// module (modhost/features/fennick_module.h) follows these in the build of
// its game only: its display hooks would reshape every other game's picture.
const bool registered = (register_builtin_features(), true);

}  // namespace

// The activation and its live update share one name. Features without a register_native_function
// line here get no live update from this function.
void register_builtin_features() {
    feature_hooks_register("psx.fast-loading", fast_loading);
    feature_hooks_register("psx.cd-speed", cd_speed);
    feature_hooks_register("psx.debug-server", debug_server);
    feature_hooks_register("psx.pgxp", pgxp);
    feature_hooks_register("psx.bezel", bezel);
    feature_hooks_register("psx.8mb-ram", ram_8mb);
    feature_hooks_register("psx.hd-textures", hd_textures);
    feature_hooks_register("psx.crt-filter", crt_filter);
    register_native_function("psx.crt-filter", crt_filter_live);
    feature_hooks_register("psx.image-filtering", image_filtering);
    register_native_function("psx.image-filtering", image_filtering_live);
    feature_hooks_register("psx.enhanced-audio", enhanced_audio);
    feature_hooks_register("psx.rewind", rewind);
    feature_hooks_register("psx.internal-resolution", internal_resolution);
    register_native_function("psx.internal-resolution", internal_resolution_live);
    feature_hooks_register("psx.post-processing", post_processing);
    register_native_function("psx.post-processing", post_processing_live);
}

bool resolution_preset(const char* name, bool ignore_case, int32_t* value) {
    if (name == nullptr) return false;
    const Preset* table = presets();
    for (int i = 0; i < 41; ++i) {
        // Settings use the exact spelling for the resolution and any case for the minimum; the
        // caller picks through ignore_case.
        const bool same = ignore_case ? strcasecmp(table[i].name, name) == 0 : std::strcmp(table[i].name, name) == 0;
        if (same) {
            *value = table[i].value;
            return true;
        }
    }
    return false;
}

// Reads a decimal factor from 1 to 4 as thousandths, without floating point; 0 means default or
// unusable text. "1.5" is 1000 + 5 * 100 = 1500.
int32_t parse_supersample_permille(const char* text) {
    if (text == nullptr || text[0] == '\0' || std::strcmp(text, "default") == 0) return 0;
    const char* p = text;
    long whole = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 6) whole = whole * 10 + (*p++ - '0'), ++digits;
    // A text must start with a digit, so ".5" and "-2" give 0. The loop above stops after six
    // digits to keep the arithmetic small, and a seventh digit then fails the end-of-text test.
    if (digits == 0) return 0;
    long thousandths = whole * 1000;
    bool any_fraction = false;
    if (*p == '.') {
        ++p;
        // A point needs a digit after it: "2." gives 0.
        if (*p < '0' || *p > '9') return 0;
        long scale = 100;
        int n = 0;
        while (*p >= '0' && *p <= '9') {
            const int d = *p++ - '0';
            // Notes nonzero digits at any depth, including those past the third that add nothing
            // to the result, so "4.00001" is still seen as above 4.
            if (d != 0) any_fraction = true;
            // The first three decimals weigh 100, 10 and 1, and the fourth only rounds: "1.2345"
            // makes 1234, then 1235.
            if (n < 3) thousandths += d * scale, scale /= 10;
            else if (n == 3 && d >= 5) thousandths += 1;   // halves go up
            ++n;
        }
    }
    if (*p != '\0') return 0;
    // "4" and "4.000" pass as 4000, while "4.001" and "0.9" give 0. Rounding cannot go past the
    // limit: "3.9999" becomes exactly 4000.
    if (whole < 1 || whole > 4 || (whole == 4 && any_fraction)) return 0;
    return static_cast<int32_t>(thousandths);
}

const HdTextureRequest& hd_texture_request() { return hd_request; }

// Zeroing also clears the "set" flags, so groups count as not activated until their features run
// again. The two refresh hooks are left installed.
void clear_feature_snapshot() {
    std::memset(&settings, 0, sizeof settings);
    hd_request = HdTextureRequest{};
}
const BuiltinFeatureSettings& builtin_feature_settings() { return settings; }

// The host's copy of the record.
void copy_feature_snapshot(BuiltinFeatureSnapshot* out) {
    if (out == nullptr) return;
    // Starts from zero so that nothing from an earlier copy remains in the caller's record.
    std::memset(out, 0, sizeof *out);
    const BuiltinFeatureSettings& s = settings;
    out->crt = {s.crt_set, s.crt_screen_model, s.crt_scanlines, s.crt_scanline_strength};
    out->image = {s.filtering_set, s.smoothing, s.texture_filtering, s.fmv_filtering, s.dithering};
    out->audio.enabled = s.enhanced_audio_set;
    out->rewind = {s.rewind_set, s.rewind_buffer, s.rewind_interval};
    out->resolution = {s.resolution_set, s.resolution, s.resolution_minimum, s.supersample_permille,
                       s.dynamic_resolution};
    // Without a committed mod plan no feature could run: the game's own video
    // settings stand, as with the internal-resolution group on and no option set.
    if (!mod_session_view().committed && s.resolution_set == 0) out->resolution = {1, 0, 0, 0, 0};
    out->post.enabled = s.postfx_set;
    out->post.antialiasing = s.antialiasing;
    out->post.bloom = s.bloom;
    out->post.bloom_strength = s.bloom_strength;
    out->post.shader = s.shader;
    std::memcpy(out->post.shader_name, s.shader_path, sizeof out->post.shader_name);
}

void set_presentation_refresh_hook(void (*hook)()) { presentation_hook = hook; }
bool refresh_presentation() {
    // False tells the live updates that nothing was refreshed, which they report as 0.
    if (presentation_hook == nullptr) return false;
    presentation_hook();
    return true;
}
void set_resolution_refresh_hook(bool (*hook)()) { resolution_hook = hook; }
// Unlike the presentation hook, this one reports its own success, so a live resolution change
// returns 0 both without a hook and when the hook fails.
bool refresh_resolution() { return resolution_hook != nullptr && resolution_hook(); }

// The host's names for the two refresh hooks.
void set_enhancement_apply_hook(void (*hook)()) { set_presentation_refresh_hook(hook); }
void set_resolution_apply_hook(bool (*hook)()) { set_resolution_refresh_hook(hook); }

// The enhancement keys that older settings.toml files kept under [video]
// and [audio], turned once into feature selections of the shipped
// enhancement packages. settings.toml itself is never changed; a feature
// that already has a selection entry is left alone, so later runs do
// nothing.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include <toml.hpp>

#include "config/shared/toml_text.h"
#include "config/shared/file_kind.h"
#include "mods/package.h"
#include "mods/selection/selection.h"

namespace KestrelixV4 {

namespace {

using Options = std::map<std::string, std::string>;

// Returns a reference into root or to a shared static empty table, so root must outlive the
// result. A missing key and one that is not a table look the same to the caller.
const toml::value& table_or_empty(const toml::value& root, const char* key) {
    static const toml::value empty = toml::value(toml::table());
    if (!root.is_table() || !root.contains(key) || !root.at(key).is_table()) return empty;
    return root.at(key);
}

// A key as text: integers in decimal, floats with 12 significant digits,
// strings as they are; anything else (or nothing) is empty.
std::string text_of(const toml::value& t, const char* key) {
    if (!t.contains(key)) return {};
    const toml::value& v = t.at(key);
    if (v.is_integer()) return std::to_string(v.as_integer());
    if (v.is_floating()) {
        std::ostringstream s;
        // The stream drops trailing zeros, so 2.0 becomes 2 and 0.5 stays 0.5.
        s << std::setprecision(12) << v.as_floating();
        return s.str();
    }
    if (v.is_string()) return toml::get<std::string>(v);
    return {};
}

// A key as a switch: present only when it holds a boolean.
bool switch_of(const toml::value& t, const char* key, bool& on) {
    if (!t.contains(key) || !t.at(key).is_boolean()) return false;
    on = t.at(key).as_boolean();
    return true;
}

void copy(Options& o, const char* option, const std::string& text) {
    if (!text.empty()) o[option] = text;
}

}  // namespace

// Each group of old keys is gathered into options and handed to apply, which works on the manager
// in memory; the state is written once at the end. An error on the way, such as a parse failure or
// a refused selection, restores the earlier selections, so no half-done migration remains there. A
// missing file counts as success.
bool migrate_legacy_settings(ModPackageManager& manager, const std::string& settings_path, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(settings_path, ec)) return true;
    // Serves both as the test for features already chosen and as the state to go back to on
    // failure.
    const std::map<std::string, ModSelection> before = manager.selections;
    bool changed = false;

    const auto apply = [&](const std::string& package_id, const std::string& feature_id, const Options& options,
                           bool enabled) {
        const auto had = before.find(package_id);
        // The presence of an entry is enough, whatever it holds.
        if (had != before.end() && had->second.features.count(feature_id)) return;
        const ModPackage* package = find_package(manager, package_id);
        if (!package || !find_feature(*package, feature_id)) return;
        // Values the installed package does not accept are dropped singly; if none of the given
        // options survives, the feature is left untouched. An empty option set gets past that
        // test, which the audio switch relies on.
        Options kept;
        for (const auto& [id, value] : options) {
            const ModOption* o = find_option(*package, feature_id, id);
            if (o && option_accepts_value(*o, value)) kept[id] = value;
        }
        if (!options.empty() && kept.empty()) return;
        std::string refused;
        if (!set_feature_enabled_checked(manager, package_id, feature_id, enabled, &refused))
            throw std::runtime_error(refused);
        for (const auto& [id, value] : kept)
            if (!set_feature_option(manager, package_id, feature_id, id, value, &refused))
                throw std::runtime_error(refused);
        changed = true;
    };

    try {
        const toml::value root = parse_toml_text(read_input_file(settings_path).value_or(""), settings_path);
        const toml::value& video = table_or_empty(root, "video");
        bool on = false;

        Options o;
        copy(o, "texture_filtering", text_of(video, "texture_filtering"));
        copy(o, "fmv_filtering", text_of(video, "fmv_filter"));
        std::string dithering = text_of(video, "dithering");
        // The old values scaled and on both carry over as native; a value outside native, fine and
        // off is left out rather than reported.
        if (dithering == "scaled" || dithering == "on") dithering = "native";
        if (dithering == "native" || dithering == "fine" || dithering == "off") o["dithering"] = dithering;
        if (switch_of(video, "antialiasing", on)) o["smoothing"] = on ? "smooth" : "sharp";
        if (!o.empty()) apply("psx.enhancement.image-filtering", "image-filtering", o, true);

        o.clear();
        copy(o, "screen_model", text_of(video, "crt_filter"));
        if (switch_of(video, "scanlines", on)) o["scanlines"] = on ? "on" : "off";
        const std::string strength = text_of(video, "scanline_strength");
        if (!strength.empty()) {
            char* end = nullptr;
            const double v = std::strtod(strength.c_str(), &end);
            // A string such as 0.5x stops the parse early and aborts the whole migration, while a
            // number outside 0 to 1 is merely left out.
            if (end != strength.c_str() + strength.size())
                throw std::runtime_error("scanline_strength is not a number: " + strength);
            if (v >= 0 && v <= 1) {
                // Turns the fraction into a whole percentage of at least 1: 0.35 gives 35, and
                // both 0.004 and 0 give 1. A strength of exactly 0 is expressed by turning
                // scanlines off instead.
                o["scanline_strength"] = std::to_string(std::max<long long>(1, std::llround(100 * v)));
                if (v == 0 && o.count("scanlines") && o["scanlines"] == "on") o["scanlines"] = "off";
            }
        }
        if (!o.empty()) apply("psx.enhancement.crt-filter", "crt-filter", o, true);

        o.clear();
        copy(o, "resolution", text_of(video, "internal_resolution"));
        // internal_resolution wins; without it a supersampling of 2 becomes resolution 2x.
        if (!o.count("resolution")) {
            const std::string ss = text_of(video, "supersampling");
            if (!ss.empty()) o["resolution"] = ss + "x";
        }
        copy(o, "minimum", text_of(video, "dynamic_resolution_min"));
        copy(o, "supersample", text_of(video, "supersample"));
        if (switch_of(video, "dynamic_resolution", on)) o["dynamic_resolution"] = on ? "on" : "off";
        if (!o.empty()) apply("psx.enhancement.internal-resolution", "internal-resolution", o, true);

        o.clear();
        bool geometry = false, perspective = false;
        const bool has_geometry = switch_of(video, "geometry_correction", geometry);
        const bool has_perspective = switch_of(video, "perspective_texturing", perspective);
        // Either key is enough to set both options, with the absent one counted as false. Geometry
        // on alone gives true and false with the feature enabled; both off still passes the
        // feature on as disabled.
        if (has_geometry || has_perspective) {
            o["geometry"] = has_geometry && geometry ? "true" : "false";
            o["perspective"] = has_perspective && perspective ? "true" : "false";
            apply("psx.enhancement.pgxp", "pgxp", o, (has_geometry && geometry) || (has_perspective && perspective));
        }

        o.clear();
        copy(o, "buffer", text_of(video, "rewind_depth"));
        copy(o, "interval", text_of(video, "rewind_interval"));
        bool rewind = true;
        const bool has_rewind = switch_of(video, "rewind", rewind);
        // A depth or interval without the switch means rewind on; with none of the three keys
        // nothing is selected.
        if (has_rewind || !o.empty()) apply("psx.feature.rewind", "rewind", o, has_rewind ? rewind : true);

        bool hq = false;
        if (switch_of(table_or_empty(root, "audio"), "spu_hq", hq))
            apply("psx.enhancement.enhanced-audio", "enhanced-audio", {}, hq);
    } catch (const std::exception& e) {
        manager.selections = before;
        if (error) *error = std::string("legacy video settings: ") + e.what();
        return false;
    }
    // A run that changed nothing writes nothing; a failed write puts the selections back, so
    // memory does not run ahead of what is stored.
    if (changed && !manager.write_mod_state(error)) {
        manager.selections = before;
        return false;
    }
    return true;
}

}  // namespace KestrelixV4

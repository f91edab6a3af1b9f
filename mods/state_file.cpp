// The player's selection on disk: "state.toml" under the mods root, read
// into and written from the manager's three selection maps.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <toml.hpp>

#include "config/shared/toml_text.h"
#include "config/shared/file_kind.h"
#include "mods/package.h"

namespace KestrelixV4 {

namespace fs = std::filesystem;

namespace {


// Loads the three selection maps from state.toml and saves them by building the complete text,
// writing it to a temporary file and renaming that over the old one. While reading, a StateError
// or any other standard exception ends in one catch block that returns false with a message. That
// block also sets state_unreadable_, which makes the next write move the bad file aside before
// replacing it. set_quick_mod changes a map and saves at once, taking the change back if the save
// fails.
struct StateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Brings scalars to the text form the maps use: true becomes "true" and 5 becomes "5". Floats,
// dates, arrays and tables throw with the given message. The writer stores these values as
// strings, which come back here as the same text.
std::map<std::string, std::string> scalar_values(const toml::value& table, const char* message) {
    std::map<std::string, std::string> out;
    for (const auto& [key, v] : table.as_table()) {
        if (v.is_boolean())
            out[key] = v.as_boolean() ? "true" : "false";
        else if (v.is_integer())
            out[key] = std::to_string(v.as_integer());
        else if (v.is_string())
            out[key] = toml::get<std::string>(v);
        else
            throw StateError(message);
    }
    return out;
}

// A resource path as kept: absolute, so that it names the same file from
// whatever folder the program is started.
std::string absolute_resource_path(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec);
    // When the working folder cannot be determined, the path is kept as it came in.
    return ec ? path : abs.lexically_normal().string();
}

// A relative resource path an older start kept (relative to the folder it
// was started from, which is not known now): the file it names from the
// working folder when that is there, else the longest tail of it that
// exists under the program's folder (the mods root's parent), so that
// "../kx/build/assets/shaders/vivid.pfx" finds assets/shaders/vivid.pfx
// beside the program. Left as it is when nothing matches.
std::string rescued_resource_path(const std::string& path, const std::string& mods_root) {
    const fs::path p(path);
    if (path.empty() || p.is_absolute()) return path;
    std::error_code ec;
    // Once found from the working folder, the path is made absolute, so the next save no longer
    // depends on where the program was started.
    if (fs::exists(p, ec)) return absolute_resource_path(path);
    // For the mods root "/kx/mods" this gives "/kx".
    const fs::path program = fs::absolute(mods_root, ec).lexically_normal().parent_path();
    if (ec || program.empty()) return path;
    std::vector<fs::path> parts(p.begin(), p.end());
    // Drops one leading component per round, so the longest match wins. In the example above,
    // first = 0 starts with ".." and is skipped, 1 and 2 try "kx/build/..." and "build/...", and 3
    // finds "assets/shaders/vivid.pfx". The last round tries the bare file name.
    for (size_t first = 0; first < parts.size(); ++first) {
        fs::path tail;
        for (size_t i = first; i < parts.size(); ++i) tail /= parts[i];
        // A tail starting with ".." would lead out of the program's folder, and an empty one, left
        // by a trailing separator, would match the folder itself.
        if (tail.empty() || *tail.begin() == "..") continue;
        if (fs::exists(program / tail, ec)) return (program / tail).lexically_normal().string();
    }
    return path;
}

}  // namespace

// The maps are cleared first, so a missing file means an empty selection and still returns true.
// After false they can hold the entries read before the error.
bool ModPackageManager::read_mod_state(std::string* error) {
    selections.clear();
    quick_mods.clear();
    sources.clear();
    const fs::path path = fs::path(mods_root) / "state.toml";
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to a missing file counts as present and
    // is reported as unreadable instead of passing for a first start.
    if (!fs::exists(fs::symlink_status(path, ec))) return true;
    try {
        int err = 0;
        const std::optional<std::string> text = read_input_file(path.string(), &err);
        if (!text) throw StateError(std::string("cannot open file: ") + input_file_error(err));
        const toml::value root = parse_toml_text(*text, path.string());
        // toml::find throws when the key is missing or has another type, so a file without a
        // whole-number format_version is refused.
        const int64_t format = toml::find<int64_t>(root, "format_version");
        if (format != 1 && format != 2) throw StateError("unsupported state format_version");
        // Entries that are not booleans are skipped here, whereas a bad source, package or feature
        // id below refuses the whole file.
        if (root.contains("quick_mods"))
            for (const auto& [key, v] : toml::find<toml::table>(root, "quick_mods"))
                if (v.is_boolean()) quick_mods[key] = v.as_boolean();
        if (root.contains("sources"))
            for (const auto& [key, v] : toml::find<toml::table>(root, "sources")) {
                if (!is_valid_package_id(key) || !v.is_string()) throw StateError("invalid shared source binding");
                sources[key] = rescued_resource_path(toml::get<std::string>(v), mods_root);
            }
        if (root.contains("package"))
            for (const toml::value& t : toml::find<toml::array>(root, "package")) {
                (void)t.as_table();
                // The id is required. Below, a missing or mistyped enabled means off, and a
                // missing or mistyped version stays empty.
                const std::string id = toml::find<std::string>(t, "id");
                if (!is_valid_package_id(id)) throw StateError("invalid state package id");
                ModSelection s;
                s.enabled = t.contains("enabled") && t.at("enabled").is_boolean() && t.at("enabled").as_boolean();
                if (t.contains("version") && t.at("version").is_string()) s.version = toml::get<std::string>(t.at("version"));
                if (t.contains("values"))
                    s.values = scalar_values(toml::find(t, "values"), "state option values must be scalar");
                // Replaces the whole entry, so a package listed twice keeps its last table. For
                // the same reason packages are read before features: this assignment would wipe
                // features already stored under the id.
                selections[id] = std::move(s);
            }
        // Feature tables count only in format 2; in a format 1 file they are ignored.
        if (format == 2 && root.contains("feature"))
            for (const toml::value& t : toml::find<toml::array>(root, "feature")) {
                (void)t.as_table();
                const std::string package = toml::find<std::string>(t, "package_id");
                const std::string id = toml::find<std::string>(t, "id");
                if (!is_valid_package_id(package) || !is_valid_package_id(id))
                    throw StateError("invalid state feature identity");
                ModFeatureSelection f;
                // Unlike the package flag, this one is required: a feature without a boolean
                // enabled makes the read fail.
                f.enabled = toml::find<bool>(t, "enabled");
                // Whatever the file lists counts as the player's own choice, so write_mod_state
                // saves its enabled value instead of the catalog default.
                f.explicit_choice = true;
                if (t.contains("values"))
                    f.values = scalar_values(toml::find(t, "values"), "state feature option values must be scalar");
                if (t.contains("resources"))
                    for (const auto& [key, v] : toml::find<toml::table>(t, "resources")) {
                        if (!is_valid_package_id(key)) throw StateError("invalid state feature resource id");
                        if (!v.is_string()) throw StateError("state feature resource paths must be strings");
                        f.resources[key] = rescued_resource_path(toml::get<std::string>(v), mods_root);
                    }
                // Creates the package's selection when no package table named it.
                selections[package].features[id] = std::move(f);
            }
    } catch (const std::exception& e) {
        // Kept aside before the next write replaces it: the player's
        // selection is never silently lost.
        state_unreadable_ = true;
        if (error) *error = path.string() + ": " + e.what();
        return false;
    }
    return true;
}

// The text is complete in memory before a file is opened, and the old state.toml is left alone
// until the temporary file has been written and closed. Failing before that point leaves the saved
// selection as it was.
bool ModPackageManager::write_mod_state(std::string* error) const {
    auto failed = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    const fs::path root(mods_root);
    std::error_code ec;
    if (!mods_root.empty()) fs::create_directories(root, ec);
    if (ec) return failed("cannot create mods directory: " + ec.message());

    // Format 2 is written whatever was read, because the reader takes feature tables only from
    // that format.
    std::string text = "format_version = 2\n";
    if (!quick_mods.empty()) {
        text += "\n[quick_mods]\n";
        // Keys go through toml_basic_string because they contain "/" or ".": a bare key cannot
        // hold a slash, and a dot would split it into nested keys.
        for (const auto& [key, on] : quick_mods) text += toml_basic_string(key) + " = " + (on ? "true" : "false") + "\n";
    }
    if (!sources.empty()) {
        text += "\n[sources]\n";
        for (const auto& [key, value] : sources) text += toml_basic_string(key) + " = " + toml_basic_string(value) + "\n";
    }
    for (const auto& [id, s] : selections) {
        text += "\n[[package]]\nid = " + toml_basic_string(id) + "\n";
        if (!s.version.empty()) text += "version = " + toml_basic_string(s.version) + "\n";
        const ModPackage* p = catalog_lookup(id, s);
        // Only a package whose single feature is implicit keeps its switch and values in the
        // package table. The others keep them in the feature tables below.
        if (p && p->features.size() == 1 && p->features[0].implicit) {
            text += std::string("enabled = ") + (s.enabled ? "true" : "false") + "\n";
            if (!s.values.empty()) {
                // In TOML this subtable belongs to the latest [[package]] entry, so it has to
                // follow that entry's own keys and precede the next entry.
                text += "[package.values]\n";
                for (const auto& [k, v] : s.values) text += toml_basic_string(k) + " = " + toml_basic_string(v) + "\n";
            }
        }
    }
    for (const auto& [id, s] : selections) {
        const ModPackage* p = catalog_lookup(id, s);
        for (const auto& [fid, f] : s.features) {
            // Without an explicit choice the catalog's default is written, or the stored flag when
            // the package is not found. Since the reader marks each listed feature as chosen, that
            // default is fixed from the next read on.
            bool enabled = f.enabled;
            if (!f.explicit_choice && p)
                for (const ModFeature& feature : p->features)
                    if (feature.id == fid) enabled = feature.default_enabled;
            text += "\n[[feature]]\npackage_id = " + toml_basic_string(id) + "\nid = " + toml_basic_string(fid) +
                    "\nenabled = " + (enabled ? "true" : "false") + "\n";
            if (!f.values.empty()) {
                text += "[feature.values]\n";
                for (const auto& [k, v] : f.values) text += toml_basic_string(k) + " = " + toml_basic_string(v) + "\n";
            }
            if (!f.resources.empty()) {
                text += "[feature.resources]\n";
                for (const auto& [k, v] : f.resources) text += toml_basic_string(k) + " = " + toml_basic_string(v) + "\n";
            }
        }
    }

    // Placed in the same folder as the target, so the rename stays within one file system and can
    // replace the file in one step.
    const fs::path tmp = root / "state.toml.tmp";
    const fs::path target = root / "state.toml";
    FILE* f = std::fopen(tmp.string().c_str(), "wb");
    if (!f) return failed("cannot write " + tmp.string());
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Closed even after a short write. The result matters because buffered bytes may reach the
    // disk only now, and a full disk can first show up here.
    const bool closed = std::fclose(f) == 0;
    if (!wrote || !closed) return failed("cannot finish " + tmp.string());
    if (state_unreadable_) {
        // The file that could not be read goes aside under the first free
        // name, so nothing the player had is replaced unseen.
        fs::path aside = root / "state.toml.bad";
        // Tries "state.toml.bad", then "state.toml.bad.1", "state.toml.bad.2" and so on. A
        // dangling link also counts as a taken name.
        for (int n = 1; fs::exists(fs::symlink_status(aside, ec)); ++n)
            aside = root / ("state.toml.bad." + std::to_string(n));
        fs::rename(target, aside, ec);
        // A failed rename matters only while the old file is still there; if it has vanished,
        // there is nothing left to keep.
        if (ec && fs::exists(fs::symlink_status(target, ec)))
            return failed("cannot keep unreadable state: " + ec.message());
        // Cleared only after the move, so a failed attempt is repeated by the next write and a
        // good file is not moved aside later.
        state_unreadable_ = false;
    }
    // rename() replaces the old file in one step; the target is never
    // removed first, so a failure keeps the previous selection on disk.
    fs::rename(tmp, target, ec);
    if (ec) return failed("cannot publish state: " + ec.message());
    return true;
}

// A saved choice wins even when it is false or the feature can no longer be found. Without one the
// feature's own quick flag decides, and an unknown feature is off.
bool ModPackageManager::quick_mod_enabled(const std::string& package_id, const std::string& feature_id) const {
    const auto at = quick_mods.find(package_id + "/" + feature_id);
    if (at != quick_mods.end()) return at->second;
    const ModFeature* f = feature_of_package(package_id, feature_id);
    return f && f->quick;
}

// The pointer leads into the package's feature list, so it must not be kept across a change to
// that list.
const ModFeature* ModPackageManager::feature_of_package(const std::string& package_id,
                                                        const std::string& feature_id) const {
    const ModPackage* p = package_in_force(package_id);
    if (!p) return nullptr;
    for (const ModFeature& f : p->features)
        if (f.id == feature_id) return &f;
    return nullptr;
}

bool ModPackageManager::set_quick_mod(const std::string& package_id, const std::string& feature_id, bool on,
                                      std::string* error) {
    if (!feature_of_package(package_id, feature_id)) {
        if (error) *error = "unknown feature: " + package_id + "/" + feature_id;
        return false;
    }
    // The whole map is copied because undoing may mean removing a key that did not exist before,
    // not just restoring its old value.
    const auto before = quick_mods;
    quick_mods[package_id + "/" + feature_id] = on;
    if (write_mod_state(error)) return true;
    quick_mods = before;
    return false;
}

}  // namespace KestrelixV4

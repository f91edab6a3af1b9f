// The package catalog under the mods root: migration of the older
// "packages" layout, the scan of the shipped and installed folders, the
// version order and lookup, and the shared file helpers.
#include <cstdio>
#include <filesystem>

#include "config/shared/checksum.h"
#include "config/shared/file_kind.h"
#include "mods/package.h"
#include "mods/staging.h"

namespace KestrelixV4 {

namespace fs = std::filesystem;

// Nothing is read from disk here. Whatever was learned under the previous root is dropped, and the
// catalog stays empty until load_package_catalog runs for the new one.
void ModPackageManager::set_mods_root(std::string root) {
    mods_root = std::move(root);
    catalog.clear();
    selections.clear();
    sources.clear();
    generated_resource_paths.clear();
}

// The order matters. Old packages are moved before the scans so that they are found in the same
// load, and "bundled" is scanned before "installed" because scan_folder compares an installed
// package with the shipped entries already in the catalog. A false return means a folder could not
// be listed; a manifest that can't be used only adds a line to catalog_problems.
bool ModPackageManager::load_package_catalog(std::string* error) {
    catalog.clear();
    catalog_problems.clear();
    remove_abandoned_stagings(mods_root);
    migrate_old_layout();
    if (!scan_folder((fs::path(mods_root) / "bundled").string(), 0, error)) return false;
    return scan_folder((fs::path(mods_root) / "installed").string(), 1, error);
}

namespace {

// Links are copied as links, not followed. The copy stops at the first error, so after a false
// return the target may hold part of the tree.
bool copy_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return !ec;
}

}  // namespace

// Moves each <id>/<version> folder on its own, so one that fails is counted and the others still
// go through. Without an old folder there is nothing to do, which makes the call cheap on every
// later load.
void ModPackageManager::migrate_old_layout() {
    const fs::path old = fs::path(mods_root) / "packages";
    const fs::path installed = fs::path(mods_root) / "installed";
    const fs::path bundled = fs::path(mods_root) / "bundled";
    std::error_code ec;
    if (!fs::exists(old, ec) || ec) return;
    size_t failures = 0;
    bool listing_error = false;
    fs::directory_iterator ids(old, ec), end;
    if (ec) listing_error = true;
    for (; !ec && ids != end; ids.increment(ec)) {
        // Each level has its own error code: an entry whose type can't be read is skipped without
        // ending the walk that ec or vec controls.
        std::error_code tec;
        if (!ids->is_directory(tec)) continue;
        const std::string id = ids->path().filename().string();
        std::error_code vec;
        fs::directory_iterator versions(ids->path(), vec);
        if (vec) {
            listing_error = true;
            break;
        }
        for (; !vec && versions != end; versions.increment(vec)) {
            std::error_code xec;
            if (!versions->is_directory(xec)) continue;
            const std::string version = versions->path().filename().string();
            const fs::path src = versions->path();
            if (fs::exists(bundled / id / version, xec) || fs::exists(installed / id / version, xec)) {
                fs::remove_all(src, xec);
                continue;
            }
            fs::create_directories(installed / id, xec);
            if (xec) {
                ++failures;
                continue;
            }
            // A rename can't cross file systems, so a failure falls back to copying. The source is
            // deleted only once the whole copy has succeeded.
            fs::rename(src, installed / id / version, xec);
            if (!xec) continue;
            if (copy_tree(src, installed / id / version)) {
                fs::remove_all(src, xec);
            } else {
                ++failures;
            }
        }
        // Leaving the outer loop here keeps ec clear, so the flag is what carries the failure to
        // the test at the end.
        if (vec) {
            listing_error = true;
            break;
        }
    }
    if (ec) listing_error = true;
    if (failures || listing_error) {
        catalog_problems.push_back(old.string() + ": could not migrate " + std::to_string(failures) +
                                   " package version(s) to " + installed.string() +
                                   "; the old catalog was left in place");
    } else {
        // Reached only when every listing was complete and no version failed, since this deletes
        // whatever is still below the old folder.
        fs::remove_all(old, ec);
    }
}

// Walks <folder>/<id>/<version>/manifest.toml and adds what it accepts to the catalog under id and
// version. Source 0 marks shipped packages and 1 installed ones. Packages added before a listing
// error stay in the catalog even though the call returns false.
bool ModPackageManager::scan_folder(const std::string& folder, int32_t source, std::string* error) {
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    // A folder that does not exist counts as an empty one, so a root without "installed" still
    // loads.
    if (ec || !fs::exists(st)) return true;
    auto listing_failed = [&](const std::error_code& e) {
        if (error) *error = "cannot scan packages: " + e.message();
        return false;
    };
    fs::directory_iterator ids(folder, ec), end;
    if (ec) return listing_failed(ec);
    for (; ids != end; ids.increment(ec)) {
        if (ec) break;
        std::error_code tec;
        if (!ids->is_directory(tec)) continue;
        fs::directory_iterator versions(ids->path(), ec);
        if (ec) return listing_failed(ec);
        for (; versions != end; versions.increment(ec)) {
            if (ec) return listing_failed(ec);
            if (!versions->is_directory(tec)) continue;
            const fs::path manifest = versions->path() / "manifest.toml";
            // symlink_status looks at the link itself, so a dangling manifest link goes on to
            // read_manifest instead of being passed over as a folder without a manifest.
            if (!fs::exists(fs::symlink_status(manifest, tec))) continue;
            ModPackage package;
            std::string reason;
            if (!read_manifest(manifest.string(), package, &reason)) {
                catalog_problems.push_back(reason);  // the reader's text begins "<path>: "
                continue;
            }
            // The catalog is keyed by what the manifest says, so the folders must agree with it:
            // foo/1.2.0 has to declare id foo and version 1.2.0. Otherwise two folders of one
            // source could claim the same key and the later would silently replace the earlier.
            if (ids->path().filename().string() != package.id ||
                versions->path().filename().string() != package.version) {
                catalog_problems.push_back(manifest.string() + ": package path does not match manifest id/version");
                continue;
            }
            // A package left with no feature is skipped without a problem line.
            if (!strip_developer_features(package)) continue;
            package.source = source;
            package.overrides_shipped = false;
            if (source == 1) {
                const auto at = catalog.find(package.id);
                if (at != catalog.end())
                    for (const auto& [v, shipped] : at->second)
                        package.overrides_shipped = package.overrides_shipped || shipped.source == 0;
            }
            // An installed package with the id and version of a bundled one replaces it here, so
            // the look at the shipped entries has to come before this assignment.
            catalog[package.id][package.version] = std::move(package);
        }
        // A failed increment turns the iterator into the end iterator, so the loop simply stops;
        // only this test tells an error from a finished listing.
        if (ec) return listing_failed(ec);
    }
    if (ec) return listing_failed(ec);
    return true;
}

// Returns exactly -1, 0 or 1. When either text is not a valid semantic version, both are compared
// as plain strings, so there is still an answer.
int ModPackageManager::compare_versions(const std::string& a, const std::string& b) {
    const SemanticVersion x = parse_semantic_version(a), y = parse_semantic_version(b);
    if (!x.valid || !y.valid) return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
    if (x.major != y.major) return x.major < y.major ? -1 : 1;
    if (x.minor != y.minor) return x.minor < y.minor ? -1 : 1;
    if (x.patch != y.patch) return x.patch < y.patch ? -1 : 1;
    // With equal numbers a release ranks above its prereleases: 2.0.0-beta against 2.0.0 gives -1.
    if (x.prerelease.empty() != y.prerelease.empty()) return x.prerelease.empty() ? 1 : -1;
    const int c = x.prerelease.compare(y.prerelease);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The result points into the catalog, so it must not be kept across set_mods_root or
// load_package_catalog, which clear it. Null means an unknown package or a chosen version that is
// not there; no other version is put in its place.
const ModPackage* ModPackageManager::catalog_lookup(const std::string& package_id,
                                                    const ModSelection& selection) const {
    const auto at = catalog.find(package_id);
    if (at == catalog.end()) return nullptr;
    // An empty version means no fixed choice, and the highest one by compare_versions wins. The
    // map's own text order would not do, as it puts 1.10.0 before 1.9.0.
    if (selection.version.empty()) {
        const ModPackage* best = nullptr;
        for (const auto& [version, package] : at->second)
            if (!best || compare_versions(version, best->version) > 0) best = &package;
        return best;
    }
    const auto v = at->second.find(selection.version);
    return v == at->second.end() ? nullptr : &v->second;
}

// A package without a stored selection is looked up with a default one.
const ModPackage* ModPackageManager::package_in_force(const std::string& package_id) const {
    const auto s = selections.find(package_id);
    return catalog_lookup(package_id, s == selections.end() ? ModSelection{} : s->second);
}

// Removes the features of the developer channel together with every record that belongs to them,
// so nothing is left that names a missing feature. Returns false when no feature remains, also for
// a package that had none to begin with.
bool ModPackageManager::strip_developer_features(ModPackage& p) {
    // Holds copies of the ids, because the feature records they come from are erased first and the
    // later lists are still checked against them.
    std::vector<std::string> gone;
    for (const ModFeature& f : p.features)
        if (f.channel == kChannelDeveloper) gone.push_back(f.id);
    if (!gone.empty()) {
        auto is_gone = [&](const std::string& feature) {
            for (const std::string& g : gone)
                if (g == feature) return true;
            return false;
        };
        auto drop = [&](auto& list) {
            std::erase_if(list, [&](const auto& record) {
                // Chosen at compile time per record type: a record with a feature member is
                // matched by it, and one without, by its own id.
                if constexpr (requires { record.feature; })
                    return is_gone(record.feature);
                else
                    return is_gone(record.id);
            });
        };
        drop(p.features);
        drop(p.options);
        drop(p.constraints);
        drop(p.requirements);
        drop(p.patches);
        drop(p.overlays);
        drop(p.plugins);
        drop(p.resources);
    }
    return !p.features.empty();
}

// Reads the whole file into memory. An empty file succeeds with an empty vector.
bool ModPackageManager::read_archive_file(const std::string& path, std::vector<uint8_t>& out, std::string* error) {
    auto failed = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    FILE* f = fopen_input_file(path.c_str());
    if (!f) return failed("cannot open " + path);
    // Stays -1 if the seek fails, so the range test below rejects that case too. The limit is 256
    // MiB, and a file of exactly that size is accepted.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || size > 268435456L) {
        std::fclose(f);
        return failed("archive is too large");
    }
    out.assign(size_t(size), 0);
    // A short read counts as a failure, so a file that shrinks after it was measured is not
    // returned padded with zeros.
    const bool ok = std::fseek(f, 0, SEEK_SET) == 0 && std::fread(out.data(), 1, out.size(), f) == out.size();
    std::fclose(f);
    if (!ok) return failed("cannot read " + path);
    return true;
}

std::string ModPackageManager::sha256_hex(const std::vector<uint8_t>& bytes) {
    uint8_t digest[32];
    sha256_oneshot(bytes.data(), bytes.size(), digest);
    return lowercase_hex(digest, sizeof digest);
}

}  // namespace KestrelixV4

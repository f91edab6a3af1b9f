/*
 * Finds the launch catalog near the executable, matches a disc image to one of its profiles and
 * decides whether this process may go on. load_regional_launch_catalog has to run first, because
 * it fills g_regional, from which the later steps take the package folder, the executable path and
 * the profiles. run_regional_cli does that itself, then takes the disc from the command line or
 * from the saved record. A match needs the game ID, the file size and the SHA-256 to agree.
 * Helpers raise exceptions, which run_regional_cli and regional_select_profile turn into a message
 * and a status.
 */
#include "config/launch/regional.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <toml.hpp>

#include "config/shared/checksum.h"
#include "config/neighbours_game_config.h"
#include "config/shared/toml_text.h"

namespace fs = std::filesystem;

namespace {

RegionalCatalogState g_regional;

// Any file system error counts as different, so a backend that is not installed can be compared
// without raising.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const bool eq = fs::equivalent(a, b, ec);
    return !ec && eq;
}

// Equal text is enough; the file comparison also recognises the executable under another name,
// such as a hard link.
bool is_this_executable(const std::string& backend) {
    return backend == g_regional.executable || same_file(backend, g_regional.executable);
}

// Works on the text of the path: "a/../b" becomes "b" under the current folder. The saved record
// thus stays valid when the next run starts in another folder.
std::string normalised_absolute(const std::string& path) {
    return fs::absolute(fs::path(path)).lexically_normal().string();
}

// Two digits per byte, high half first: 0xAF gives "af", and a 32-byte digest gives 64 characters.
std::string hex_lower(const uint8_t* d, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

}  // namespace

const RegionalCatalogState& regional_state() { return g_regional; }

std::string validate_profile_backend_path(const std::string& relative_path) {
    const fs::path rel(relative_path);
    if (rel.empty() || rel.has_root_path()) throw std::runtime_error("Profile backend must be relative");
    const fs::path package(g_regional.package_dir);
    // weakly_canonical resolves symbolic links of the existing part, so a link
    // that points out of the package is caught as well.
    const fs::path joined = fs::weakly_canonical(package / rel);
    // For package /p, the path /p/bin/x gives "bin/x", while /q/x gives "../q/x" and is refused.
    // Whole path elements are compared, so a folder named "..x" is still allowed. Both sides must
    // be canonical for this to hold, which is why package_dir is stored that way.
    const fs::path inside = joined.lexically_relative(package);
    if (inside.empty() || *inside.begin() == "..") throw std::runtime_error("Profile backend escapes package");
    return joined.string();
}

void load_regional_launch_catalog(const std::string& executable_path) {
    // Cleared first, and profiles is filled only at the very end, so a catalog that fails its
    // checks leaves the profile list empty.
    g_regional = RegionalCatalogState{};
    g_regional.executable = fs::weakly_canonical(fs::absolute(fs::path(executable_path))).string();

    fs::path dir = fs::path(g_regional.executable).parent_path();
    fs::path catalog;
    // Looks in the executable's folder and then in up to three parents; the nearest catalog wins.
    // The count also ends the walk at the root, whose parent is itself.
    for (int i = 0; i < 4 && !dir.empty(); i++) {
        std::error_code ec;
        if (fs::is_regular_file(dir / "regional-launch.toml", ec)) {
            g_regional.package_dir = fs::weakly_canonical(dir).string();
            catalog = dir / "regional-launch.toml";
            break;
        }
        dir = dir.parent_path();
    }
    if (catalog.empty()) return;

    const toml::value root = parse_toml_file(catalog.string());
    if (root.contains("disc_selection_locked"))
        g_regional.disc_selection_locked = toml::find<bool>(root, "disc_selection_locked");
    std::vector<RegionalProfile> profiles;
    for (const auto& e : toml::find(root, "profile").as_array()) {
        RegionalProfile p;
        p.id = toml::find(e, "id").as_string().str;
        p.sha256 = toml::find(e, "sha256").as_string().str;
        p.size = toml::find(e, "size").as_integer();
        // Needs package_dir, which the search above has already set.
        p.backend = validate_profile_backend_path(toml::find(e, "backend").as_string().str);
        if (p.id.empty() || p.sha256.size() != 64 || p.size == 0) throw std::runtime_error("Invalid regional identity");
        // Compares files as well as names, so two paths to one backend are refused.
        for (const auto& q : profiles)
            if (q.id == p.id || q.backend == p.backend || same_file(q.backend, p.backend))
                throw std::runtime_error("Duplicate regional profile");
        profiles.push_back(std::move(p));
    }
    // A catalog must list the running executable among its backends; otherwise it is refused as a
    // whole.
    bool declared = false;
    for (const auto& p : profiles) declared = declared || is_this_executable(p.backend);
    if (!declared) throw std::runtime_error("Executable not declared in regional catalog");
    g_regional.profiles = std::move(profiles);
}

// Returns the first profile in catalog order that fits. An image that cannot be opened, has no ISO
// file system or reports an error matches nothing. With require_backend false, a profile is
// returned even if its backend is not installed.
std::optional<RegionalProfile> find_regional_profile(const std::string& disc_path, bool require_backend) {
    const DiscMountPlan plan = disc_mount(disc_path);
    const DiscInspection disc = disc_inspect(disc_path, "", 0, false, false, nullptr);
    if (!disc.image_opened || !disc.iso_found || !disc.error.empty()) return std::nullopt;

    std::optional<std::string> digest;  // computed once, for the first profile whose id and size match
    for (const auto& p : g_regional.profiles) {
        if (p.id != disc.game_id) continue;
        std::error_code ec;
        const auto size = fs::file_size(plan.data_path, ec);
        // The size is compared before hashing, so an image of another length is ruled out without
        // being read through.
        if (ec || static_cast<int64_t>(size) != p.size) continue;
        if (!digest) {
            uint8_t out[32];
            // The remaining profiles would need the digest of the same file, so the search ends
            // here.
            if (fingerprint_image_stream(plan.data_path.c_str(), out) != 0) return std::nullopt;
            digest = hex_lower(out, sizeof out);
        }
        if (*digest != p.sha256) continue;
        if (require_backend && !fs::is_regular_file(p.backend, ec)) continue;
        return p;
    }
    return std::nullopt;
}

void save_regional_selection(const RegionalProfile& profile, const std::string& disc_path) {
    const toml::value record(toml::table{{"profile", profile.id}, {"disc", disc_path}});
    std::ostringstream text;
    text << record;
    const std::string body = text.str();

    const fs::path package(g_regional.package_dir);
    // The temporary file is in the package folder so that the rename stays on one file system and
    // replaces the old record in one step.
    const fs::path tmp = package / "europe-selection-0.tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    if (ok) {
        // A short write counts as a failure, and fsync puts the contents on disk before the rename
        // makes them the record.
        ok = write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()) && fsync(fd) == 0;
        // close stands first in the condition so that the descriptor is released even after a
        // failed write.
        ok = close(fd) == 0 && ok;
    }
    if (!ok) {
        if (fd >= 0) unlink(tmp.c_str());
        throw std::runtime_error("Cannot save regional selection");
    }
    fs::rename(tmp, package / "europe-selection.toml");
}

int regional_select_profile(const std::string& disc_path) {
    if (g_regional.profiles.empty()) return 0;
    try {
        const std::string disc = normalised_absolute(disc_path);
        const auto p = find_regional_profile(disc, true);
        if (!p) return -1;
        // Nothing is saved when another backend serves the disc.
        if (!is_this_executable(p->backend)) return 1;
        save_regional_selection(*p, disc);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "regional selection: %s\n", e.what());
        return -1;
    }
}

int run_regional_cli(int argc, char** argv) {
    try {
        load_regional_launch_catalog(argc > 0 && argv[0] ? argv[0] : "");
        if (g_regional.profiles.empty()) return -1;

        std::string disc;
        bool have_disc = false, select_only = false, exec_probe = false, probe = false, route = false;
        for (int i = 1; i < argc; i++) {
            const std::string a = argv[i];
            // A --disc without a value is ignored, and the last of several wins. Other arguments
            // unknown here are passed over.
            if (a == "--disc" && i + 1 < argc) {
                disc = argv[++i];
                have_disc = true;
            } else if (a == "--regional-select-only") {
                select_only = true;
            } else if (a == "--regional-exec-probe") {
                exec_probe = true;
            } else if (a == "--regional-probe") {
                probe = true;
            } else if (a == "--regional-ui-route-probe") {
                exec_probe = true;
                route = true;
            }
        }
        const bool asked = probe || exec_probe || select_only;
        // The status when no profile matches: 1 if a disc or a probe was asked for, but -1 for a
        // remembered disc, so that one which has gone does not stop start-up.
        const int fallback = have_disc || asked ? 1 : -1;

        if (!have_disc) {
            const fs::path record = fs::path(g_regional.package_dir) / "europe-selection.toml";
            std::error_code ec;
            if (fs::exists(record, ec)) {
                bool readable = false;
                // A damaged record only causes a warning; disc stays empty and the run is treated
                // as having no choice.
                try {
                    const toml::value sel = parse_toml_file(record.string());
                    if (sel.is_table() && sel.contains("disc") && sel.at("disc").is_string()) {
                        disc = sel.at("disc").as_string().str;
                        readable = true;
                    }
                } catch (const std::exception&) {
                }
                if (!readable) std::fputs("Ignoring unreadable European selection record\n", stderr);
            }
            if (disc.empty()) return asked ? 1 : -1;
        }

        disc = normalised_absolute(disc);
        const auto profile = find_regional_profile(disc, true);
        if (!profile) {
            std::fputs("Unsupported European disc or missing backend\n", stderr);
            return fallback;
        }
        if (probe || select_only) {
            if (select_only) save_regional_selection(*profile, disc);
            std::printf("regional profile=%s backend=%s\n", profile->id.c_str(), profile->backend.c_str());
            std::fflush(stdout);
            return 0;
        }
        if (is_this_executable(profile->backend)) {
            // Answered before the save below, so this probe leaves the record untouched.
            if (exec_probe) {
                std::printf("regional entered=%s\n", profile->id.c_str());
                std::fflush(stdout);
                return 0;
            }
            // Start-up continues with -1, and later code can read the disc through
            // regional_state().
            g_regional.remembered_disc = disc;
            save_regional_selection(*profile, disc);
            return -1;
        }
        if (route) regional_select_profile(disc);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "regional launcher: %s\n", e.what());
        return 1;
    }
}

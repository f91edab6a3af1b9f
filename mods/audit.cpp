// The mod plugin audit's scan: every manifest.toml below the given folders,
// the plugin ids they declare and the manifests that could not be read.
#include <filesystem>
#include <set>

#include "host/neighbours.h"
#include "mods/package.h"

namespace fs = std::filesystem;

void scan_mod_packages(ModScanResult& result, const std::vector<std::string>& folders) {
    result = ModScanResult{};
    std::set<std::string> declared;
    for (const std::string& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec) || ec) {
            result.manifest_errors.push_back(folder + ": not a directory");
            continue;
        }
        fs::recursive_directory_iterator walk(folder, ec), end;
        for (; !ec && walk != end; walk.increment(ec)) {
            if (walk->path().filename() != "manifest.toml") continue;
            // A link to a regular file counts; a dangling one is no manifest.
            std::error_code tec;
            const bool file = walk->is_regular_file(tec);
            if (tec && tec != std::errc::no_such_file_or_directory) {
                ec = tec;
                break;
            }
            if (!file) continue;
            KestrelixV4::ModPackage package;
            std::string reason;
            if (!KestrelixV4::ModPackageManager::read_manifest(walk->path().string(), package, &reason)) {
                result.manifest_errors.push_back(reason);  // the reader's text begins "<path>: "
                continue;
            }
            result.manifests++;
            for (const KestrelixV4::ModPlugin& plugin : package.plugins) declared.insert(plugin.id);
        }
        if (ec) result.manifest_errors.push_back(folder + ": " + ec.message());
    }
    result.declared_ids.assign(declared.begin(), declared.end());
}

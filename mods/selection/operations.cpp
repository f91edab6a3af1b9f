// The edits a player, the launcher, the in-game menu, the legacy settings
// migration and the netplay content checks make to the selection. Each
// either applies the whole change or refuses it with a message; none saves
// state.toml or resolves the plan (the callers do that next).
#include <filesystem>

#include "mods/selection/selection.h"

namespace KestrelixV4 {

namespace fs = std::filesystem;

namespace {

// Changes the manager's selections, shared sources, generated paths and catalog on request. An
// edit first finds the package in force and validates its input, then writes. Edits to a feature's
// state or options work on a copy of the package's selection, let the enabling and disabling
// passes adjust it, and put it back through store_if_consistent. Removal judges by the effective
// selection and touches the disk before the catalog. Every failure leaves through refuse, which
// fills the message if the caller gave a pointer and returns false.
bool refuse(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// The single implicit feature of a package without [[feature]] tables.
bool legacy_style(const ModPackage& p) { return p.features.size() == 1 && p.features[0].implicit; }

// Accepts the result of find_package as it is, null included. A non-null answer therefore proves
// the package is non-null too, which callers rely on when they dereference it.
const ModFeature* declared_feature(const ModPackage* p, const std::string& feature_id) {
    if (!p) return nullptr;
    const ModFeature* f = find_feature(*p, feature_id);
    return f && !f->implicit ? f : nullptr;
}

// Stores the checked copy, or refuses with the failing constraint's feature.
bool store_if_consistent(ModPackageManager& manager, const ModPackage& package, const std::string& package_id,
                         const std::string& feature_id, ModSelection& copy, std::string* error) {
    std::string failed, reason;
    // The whole package is checked, so the feature named in the message can be another than the
    // one just edited.
    if (!check_package_constraints(package, copy, failed, reason))
        return refuse(error, package_id + "/" + (failed.empty() ? feature_id : failed) + ": " + reason);
    // The copy is moved from and must not be read after success.
    manager.selections[package_id] = std::move(copy);
    return true;
}

}  // namespace

bool enable_mod_package(ModPackageManager& manager, const std::string& package_id, bool enabled,
                        std::string* error) {
    // Two lookups for two messages: the id may be unknown, or the id known but its selected
    // version absent.
    if (!manager.catalog.count(package_id)) return refuse(error, "package is not installed");
    const ModPackage* p = find_package(manager, package_id);
    if (!p) return refuse(error, "package/version is not installed");
    if (!legacy_style(*p)) return refuse(error, "feature-style packages must be enabled per feature");
    // Only the implicit feature reads this flag; declared features keep their own state, hence the
    // refusal above.
    manager.selections[package_id].enabled = enabled;
    return true;
}

bool select_package_version(ModPackageManager& manager, const std::string& package_id,
                            const std::string& version, std::string* error) {
    const auto at = manager.catalog.find(package_id);
    if (at == manager.catalog.end() || !at->second.count(version))
        return refuse(error, "package version is not installed");
    // Stored feature and option choices stay as they are and are not checked against the new
    // version here; resolve does that.
    manager.selections[package_id].version = version;
    return true;
}

bool set_package_option(ModPackageManager& manager, const std::string& package_id, const std::string& option_id,
                        const std::string& value, std::string* error) {
    const ModPackage* p = find_package(manager, package_id);
    if (!p) return refuse(error, "package/version is not installed");
    if (!legacy_style(*p)) return refuse(error, "feature-style package options must name a feature");
    // Options of the implicit feature are looked up under the feature id "legacy", but the value
    // is stored on the selection itself, where option_current_value reads it.
    const ModOption* o = find_option(*p, "legacy", option_id);
    if (!o) return refuse(error, "unknown package option");
    if (!option_accepts_value(*o, value)) return refuse(error, "invalid option value");
    manager.selections[package_id].values[option_id] = value;
    return true;
}

bool set_feature_enabled_checked(ModPackageManager& manager, const std::string& package_id,
                                 const std::string& feature_id, bool enabled, std::string* error) {
    const ModPackage* p = find_package(manager, package_id);
    const ModFeature* f = declared_feature(p, feature_id);
    if (!f) return refuse(error, "unknown package feature");
    // Works on a copy so that a refusal halfway leaves the stored choices unchanged.
    ModSelection copy = manager.selections[package_id];
    if (enabled) {
        std::set<std::string> visiting;
        std::string reason;
        // Requirements are enabled first and may set option values too; a cycle back to this
        // feature is harmless, as its own state is written next.
        if (!enable_required_features(*p, copy, *f, visiting, &reason)) return refuse(error, reason);
    }
    ModFeatureSelection& state = copy.features[feature_id];
    state.enabled = enabled;
    state.explicit_choice = true;
    // Switching a feature off takes along those that require it. If B requires A, disabling A also
    // disables B instead of being refused.
    if (!enabled) disable_unsatisfied_features(*p, copy);
    return store_if_consistent(manager, *p, package_id, feature_id, copy, error);
}

bool set_feature_option(ModPackageManager& manager, const std::string& package_id, const std::string& feature_id,
                        const std::string& option_id, const std::string& value, std::string* error) {
    const ModPackage* p = find_package(manager, package_id);
    // The null test on the feature comes first because it also covers a missing package.
    const ModOption* o = declared_feature(p, feature_id) ? find_option(*p, feature_id, option_id) : nullptr;
    if (!o) return refuse(error, "unknown feature option");
    if (!option_accepts_value(*o, value)) return refuse(error, "invalid feature option value");
    ModSelection copy = manager.selections[package_id];
    copy.features[feature_id].values[option_id] = value;
    // A new value can break what another feature requires. If B requires A's mode to be "fast",
    // setting "slow" switches B off. A broken integer ordering is not resolved this way, so the
    // edit is refused below.
    disable_unsatisfied_features(*p, copy);
    return store_if_consistent(manager, *p, package_id, feature_id, copy, error);
}

bool select_feature_resource(ModPackageManager& manager, const std::string& package_id,
                             const std::string& feature_id, const std::string& resource_id,
                             const std::string& path, std::string* error) {
    const ModPackage* p = find_package(manager, package_id);
    const ModResource* r = declared_feature(p, feature_id) ? find_resource(*p, feature_id, resource_id) : nullptr;
    if (!r) return refuse(error, "unknown feature resource");
    if (path.empty()) return refuse(error, "resource path is empty");
    std::error_code ec;
    // The overload with an error code does not throw; a missing path yields a status that fails
    // both tests below.
    const fs::file_status st = fs::status(path, ec);
    if (r->format == "folder" || r->format == "directory") {
        if (!fs::is_directory(st)) return refuse(error, "selected resource path is not a directory");
    } else if (!fs::is_regular_file(st)) {
        return refuse(error, "selected resource path is not a file");
    }
    // Kept absolute: the same file from whatever folder the program starts.
    const fs::path kept = fs::absolute(path, ec).lexically_normal();
    // If the absolute path cannot be formed, the path is kept as given.
    const std::string chosen = ec ? path : kept.string();
    // A shared source is stored once for the manager, so the choice serves every resource that
    // names it, in other packages too.
    if (!r->shared_source.empty())
        manager.sources[r->shared_source] = chosen;
    else
        manager.selections[package_id].features[feature_id].resources[resource_id] = chosen;
    return true;
}

bool generated_resource_default(ModPackageManager& manager, const std::string& package_id,
                                const std::string& feature_id, const std::string& resource_id,
                                const std::string& relative_path, std::string* error) {
    const ModPackage* p = find_package(manager, package_id);
    const ModResource* r = p ? find_resource(*p, feature_id, resource_id) : nullptr;
    const fs::path rel(relative_path);
    // A path with a drive name or a leading slash would replace mods_root when joined with it, so
    // it is refused.
    if (!r || !r->shared_source.empty() || relative_path.empty() || rel.has_root_name() ||
        rel.has_root_directory())
        return refuse(error, "invalid generated resource default");
    // The test is on the text, element by element: "gen/../x" is refused for its "..", and "gen/"
    // for the empty element its trailing slash leaves.
    for (const fs::path& element : rel)
        if (element.empty() || element == "." || element == "..")
            return refuse(error, "generated resource default must stay relative to mods root");
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(manager.mods_root) / rel, ec);
    if (ec) return refuse(error, ec.message());
    // The file need not exist yet. A second call for the same resource replaces the path.
    manager.generated_resource_paths[{package_id, feature_id, resource_id}] = absolute.string();
    return true;
}

bool remove_package_version(ModPackageManager& manager, const std::string& package_id,
                            const std::string& version, std::string* error) {
    SelectionMap effective;
    std::vector<RequirementActivation> activations;
    // The effective selection is used so that a package enabled only because another one requires
    // it also counts as active.
    check_mod_selection(manager, effective, &activations);
    // Gives the first enabled feature or null; callers use it only as a yes or no.
    const auto any_on = [&](const ModPackage& p, const ModSelection& s) -> const ModFeature* {
        for (const ModFeature& f : p.features)
            if (selection_feature_enabled(p, s, f.id)) return &f;
        return nullptr;
    };
    const ModSelection& own = selection_of(effective, package_id);
    // Only the version in force with a feature enabled is held back here; other versions, or a
    // package with everything off, go on to the next checks.
    if (const ModPackage* in_force = manager.catalog_lookup(package_id, own);
        in_force && in_force->version == version && any_on(*in_force, own)) {
        // Looks for who required the package, so the message can name it.
        for (const RequirementActivation& a : activations)
            if (a.package == package_id)
                return refuse(error, "cannot remove a version required by " + a.required_by_package + "/" +
                                         a.required_by_feature);
        return refuse(error, "cannot remove an active package version");
    }
    // An enabled package blocks removal of any version that satisfies its dependency, even if
    // another installed version would satisfy it too.
    for (const auto& [id, versions] : manager.catalog) {
        if (id == package_id) continue;
        const ModSelection& s = selection_of(effective, id);
        const ModPackage* other = manager.catalog_lookup(id, s);
        if (!other || !any_on(*other, s)) continue;
        for (const ModDependency& d : other->dependencies)
            if (d.id == package_id && version_satisfies(version, d.version))
                return refuse(error, "cannot remove a version required by " + id);
    }
    const auto at = manager.catalog.find(package_id);
    const auto v = at == manager.catalog.end() ? decltype(at->second.end()){} : at->second.find(version);
    if (at == manager.catalog.end() || v == at->second.end())
        return refuse(error, "package version is not installed");
    if (v->second.source != 1) return refuse(error, "cannot remove a bundled package; it ships with the game");
    std::error_code ec;
    // The folder goes first: if deleting fails, the catalog still lists the version and the
    // removal can be tried again.
    fs::remove_all(v->second.package_dir, ec);
    if (ec) return refuse(error, "cannot remove package version: " + ec.message());
    // Pointers to this package version dangle from here on.
    at->second.erase(v);
    // Dropping the empty version map keeps a catalog id meaning that at least one version is
    // installed. The player's selection entry stays.
    if (at->second.empty()) manager.catalog.erase(at);
    return true;
}

}  // namespace KestrelixV4

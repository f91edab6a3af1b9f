// The read-only questions every mod operation asks about a package and the
// player's choices for it. Nothing here changes state; a package without a
// selection entry reads as the empty selection, never inserted.
#include <filesystem>

#include "mods/selection/selection.h"

namespace KestrelixV4 {

namespace fs = std::filesystem;

namespace {

// Answers lookups by combining what a package declares with what the player stored. A stored
// choice comes before the package's default, and a missing match gives null, false or an empty
// string rather than an error. Functions that take the manager first settle the version through
// find_package, then hand over to those that need only a package and a selection. This constant
// stands in for every absent entry, so references to it stay valid while the program runs.
const ModSelection kEmptySelection;

// These two names mean the same; any other format calls for a regular file.
bool wants_directory(const std::string& format) { return format == "folder" || format == "directory"; }

}  // namespace

// The reference leads into the map passed in, so it must not be a temporary and the entry must not
// be erased while in use.
const ModSelection& selection_of(const SelectionMap& selections, const std::string& package_id) {
    const auto at = selections.find(package_id);
    return at == selections.end() ? kEmptySelection : at->second;
}

// The version follows the stored selection, not the effective one that resolve works with.
const ModPackage* find_package(const ModPackageManager& manager, const std::string& package_id) {
    return manager.catalog_lookup(package_id, selection_of(manager.selections, package_id));
}

const ModFeature* find_feature(const ModPackage& package, const std::string& feature_id) {
    for (const ModFeature& f : package.features)
        if (f.id == feature_id) return &f;
    return nullptr;
}

// Null means an unknown feature, an implicit one, or one without an entry. It does not mean
// disabled; selection_feature_enabled decides that.
const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  const std::string& feature_id) {
    const ModFeature* f = find_feature(package, feature_id);
    if (!f || f->implicit) return nullptr;
    const auto at = selection.features.find(feature_id);
    return at == selection.features.end() ? nullptr : &at->second;
}

bool selection_feature_enabled(const ModPackage& package, const ModSelection& selection,
                               const std::string& feature_id) {
    const ModFeature* f = find_feature(package, feature_id);
    if (!f) return false;
    // An implicit feature has no state of its own and follows the package switch.
    if (f->implicit) return selection.enabled;
    const auto at = selection.features.find(feature_id);
    // An entry may exist only because an option or resource was set. Its enabled flag counts only
    // with explicit_choice; otherwise a feature that is on by default would go off when one of its
    // options is edited.
    if (at != selection.features.end() && at->second.explicit_choice) return at->second.enabled;
    return f->default_enabled;
}

// Looks at stored choices only, so a feature enabled just in the effective selection reads as
// disabled.
bool is_feature_enabled(const ModPackageManager& manager, const std::string& package_id,
                        const std::string& feature_id) {
    const ModPackage* p = find_package(manager, package_id);
    return p && selection_feature_enabled(*p, selection_of(manager.selections, package_id), feature_id);
}

// Returns the stored value even if the feature is off, and does not check that the option accepts
// it.
std::string option_current_value(const ModPackage& package, const ModSelection& selection,
                                 const std::string& feature_id, const std::string& option_id) {
    if (const ModFeature* f = find_feature(package, feature_id)) {
        if (f->implicit) {
            const auto v = selection.values.find(option_id);
            if (v != selection.values.end()) return v->second;
        } else if (const auto s = selection.features.find(feature_id); s != selection.features.end()) {
            const auto v = s->second.values.find(option_id);
            if (v != s->second.values.end()) return v->second;
        }
    }
    const ModOption* o = find_option(package, feature_id, option_id);
    // An unknown option gives the same empty string as an option whose value is empty.
    return o ? o->default_value : std::string();
}

std::string describe_feature_option(const ModPackageManager& manager, const std::string& package_id,
                                    const std::string& feature_id, const std::string& option_id) {
    return feature_option_value(manager, manager.selections, package_id, feature_id, option_id);
}

std::string feature_option_value(const ModPackageManager& manager, const SelectionMap& selections,
                                 const std::string& package_id, const std::string& feature_id,
                                 const std::string& option_id) {
    // The values come from the given map, but the package version is still chosen by
    // manager.selections.
    const ModPackage* p = find_package(manager, package_id);
    if (!p) return {};
    return option_current_value(*p, selection_of(selections, package_id), feature_id, option_id);
}

// Every listed option must equal its required text; with no conditions the answer is true.
bool conditions_hold(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                     const ModConditions& conditions) {
    for (const auto& [option_id, required] : conditions)
        if (option_current_value(package, selection, feature_id, option_id) != required) return false;
    return true;
}

// True means the resource is declared and its conditions hold. It does not tell whether the
// feature is enabled or the file exists.
bool feature_resource_state(const ModPackageManager& manager, const std::string& package_id,
                            const std::string& feature_id, const std::string& resource_id) {
    const ModPackage* p = find_package(manager, package_id);
    if (!p) return false;
    const ModResource* r = find_resource(*p, feature_id, resource_id);
    return r && conditions_hold(*p, selection_of(manager.selections, package_id), feature_id, r->conditions);
}

// Empty unless generated_resource_default registered a path for this exact resource.
std::string find_generated_resource_default(const ModPackageManager& manager, const std::string& package_id,
                                            const std::string& feature_id, const std::string& resource_id) {
    const auto at = manager.generated_resource_paths.find({package_id, feature_id, resource_id});
    return at == manager.generated_resource_paths.end() ? std::string() : at->second;
}

// Tries the player's choice, then the package's own default, then the generated one. An implicit
// feature gets an empty path, whatever was generated for it.
std::string package_resource_path(const ModPackage& package, const ModSelection& selection,
                                  const std::string& feature_id, const std::string& resource_id,
                                  const std::string& generated_default) {
    const ModFeature* f = find_feature(package, feature_id);
    if (!f || f->implicit) return {};
    if (const auto s = selection.features.find(feature_id); s != selection.features.end()) {
        const auto chosen = s->second.resources.find(resource_id);
        // The choice is returned as stored, without a look at the disk; an empty one counts as
        // none.
        if (chosen != s->second.resources.end() && !chosen->second.empty()) return chosen->second;
    }
    const ModResource* r = find_resource(package, feature_id, resource_id);
    // The generated path serves only where the package declares no default. A declared default
    // that fails a check below gives an empty path, not the generated one.
    if (!r || r->default_path.empty() || package.package_dir.empty()) return generated_default;
    // A package's own default must stay inside its folder, symbolic links
    // resolved, and be of the kind the resource wants.
    const fs::path candidate = fs::path(package.package_dir) / r->default_path;
    std::error_code ec;
    const fs::file_status st = fs::status(candidate, ec);
    if (ec || (wants_directory(r->format) ? !fs::is_directory(st) : !fs::is_regular_file(st))) return {};
    // Both sides are resolved before they are compared, since a link inside the folder may lead
    // out of it.
    const fs::path real = fs::canonical(candidate, ec);
    if (ec) return {};
    const fs::path root = fs::canonical(package.package_dir, ec);
    if (ec) return {};
    // With root /mods/p, a file /mods/p/a/b gives "a/b" and passes, while a link to /data/x gives
    // "../../data/x" and is refused for its first element. An empty result means no relative path
    // exists, as between two drives.
    const fs::path rel = real.lexically_relative(root);
    if (rel.empty() || rel.has_root_path() || *rel.begin() == "..") return {};
    return candidate.string();
}

std::string effective_resource_path(const ModPackageManager& manager, const std::string& package_id,
                                    const std::string& feature_id, const std::string& resource_id) {
    const ModPackage* p = find_package(manager, package_id);
    if (!p) return {};
    const ModResource* r = find_resource(*p, feature_id, resource_id);
    if (r && !r->shared_source.empty()) {
        // A choice made for the shared source settles it for every package that names it.
        if (const auto s = manager.sources.find(r->shared_source); s != manager.sources.end()) return s->second;
        // Otherwise the first package in catalog order that can supply a path wins. Packages
        // without a selection entry are passed over, but whether the feature is enabled does not
        // matter.
        for (const auto& [id, versions] : manager.catalog) {
            const ModPackage* other = find_package(manager, id);
            const auto sel = manager.selections.find(id);
            if (!other || sel == manager.selections.end()) continue;
            for (const ModResource& o : other->resources) {
                if (o.shared_source != r->shared_source) continue;
                const std::string path =
                    package_resource_path(*other, sel->second, o.feature, o.id,
                                          find_generated_resource_default(manager, id, o.feature, o.id));
                if (!path.empty()) return path;
            }
        }
        return {};
    }
    return package_resource_path(*p, selection_of(manager.selections, package_id), feature_id, resource_id,
                                 find_generated_resource_default(manager, package_id, feature_id, resource_id));
}

// Reports ids with no installed version at all. A package whose selected version is absent while
// another is installed is not listed.
std::vector<std::string> selected_packages_not_installed(const ModPackageManager& manager) {
    std::vector<std::string> ids;
    for (const auto& [id, selection] : manager.selections) {
        const auto at = manager.catalog.find(id);
        if (at == manager.catalog.end() || at->second.empty()) ids.push_back(id);
    }
    return ids;
}

}  // namespace KestrelixV4

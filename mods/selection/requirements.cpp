// Requirements between packages: the effective selection (the player's
// selection plus every feature another package's requirement switches on,
// found by repeated passes), the unmet requirements as messages and
// issues, and the version-requirement syntax dependencies share.
#include <tuple>

#include "mods/selection/selection.h"

namespace KestrelixV4 {

bool version_satisfies(const std::string& version, const std::string& requirement) {
    const auto cmp = [&](size_t skip) {
        return ModPackageManager::compare_versions(version, requirement.substr(skip));
    };
    if (requirement.empty() || requirement == "*") return true;
    if (requirement.rfind(">=", 0) == 0) return cmp(2) >= 0;
    if (requirement.rfind("<=", 0) == 0) return cmp(2) <= 0;
    if (requirement[0] == '>') return cmp(1) > 0;
    if (requirement[0] == '<') return cmp(1) < 0;
    if (requirement[0] == '^') {
        const SemanticVersion v = parse_semantic_version(version);
        const SemanticVersion r = parse_semantic_version(requirement.substr(1));
        return v.valid && r.valid && v.major == r.major && cmp(1) >= 0;
    }
    return version == requirement;
}

void report_requirement_failure(std::vector<std::string>* messages, std::vector<RequirementIssue>* issues,
                                const std::string& package_id, const ModRequirement& requirement,
                                const std::string& reason) {
    const std::string message = package_id + "/" + requirement.feature + " requires " + requirement.package + "/" +
                                requirement.requires_feature + ", but " + reason;
    if (messages) messages->push_back(message);
    if (issues)
        issues->push_back({message, "requirement:" + requirement.package + "/" + requirement.requires_feature,
                           package_id, requirement.feature, requirement.package, requirement.requires_feature});
}

void check_mod_selection(const ModPackageManager& manager, SelectionMap& effective,
                         std::vector<RequirementActivation>* activations, std::vector<RequirementIssue>* issues,
                         std::vector<std::string>* messages) {
    effective = manager.selections;
    std::set<std::tuple<std::string, std::string, std::string, std::string>> processed;
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [id, versions] : manager.catalog) {
            const ModPackage* p = manager.catalog_lookup(id, selection_of(effective, id));
            if (!p) continue;
            for (const ModRequirement& r : p->requirements) {
                // The entry may have been replaced by an earlier requirement
                // of this pass, so it is read again for each one.
                const ModSelection& own = selection_of(effective, id);
                if (!find_feature(*p, r.feature) || !selection_feature_enabled(*p, own, r.feature)) continue;
                if (!conditions_hold(*p, own, r.feature, r.conditions)) continue;
                if (!processed.insert({id, r.feature, r.package, r.requires_feature}).second) continue;
                std::string reason;
                const auto installed = manager.catalog.find(r.package);
                const ModPackage* q = nullptr;
                const ModFeature* wanted = nullptr;
                if (installed == manager.catalog.end() || installed->second.empty()) {
                    reason = "package " + r.package + " is not in this build's mod catalog";
                } else if (!(q = manager.catalog_lookup(r.package, selection_of(effective, r.package)))) {
                    reason = "the selected version of " + r.package + " is not installed";
                } else if (!version_satisfies(q->version, r.version)) {
                    reason = r.package + " " + q->version + " does not satisfy " + r.version;
                } else if (!(wanted = find_feature(*q, r.requires_feature)) || wanted->implicit) {
                    reason = r.package + " " + q->version + " has no feature " + r.requires_feature;
                } else if (!selection_feature_enabled(*q, selection_of(effective, r.package), wanted->id)) {
                    ModSelection copy = selection_of(effective, r.package);
                    ModFeatureSelection& state = copy.features[wanted->id];
                    state.enabled = true;
                    state.explicit_choice = true;
                    std::set<std::string> visiting;
                    if (enable_required_features(*q, copy, *wanted, visiting, &reason)) {
                        effective[r.package] = std::move(copy);
                        changed = true;
                        if (activations) activations->push_back({r.package, r.requires_feature, id, r.feature});
                    }
                }
                if (!reason.empty()) report_requirement_failure(messages, issues, id, r, reason);
            }
        }
    }
}

bool feature_enabled_by_requirement(const ModPackageManager& manager, const std::string& package_id,
                                    const std::string& feature_id) {
    if (is_feature_enabled(manager, package_id, feature_id)) return false;
    SelectionMap effective;
    std::vector<RequirementActivation> activations;
    check_mod_selection(manager, effective, &activations);
    for (const RequirementActivation& a : activations)
        if (a.package == package_id && a.feature == feature_id) return true;
    return false;
}

}  // namespace KestrelixV4

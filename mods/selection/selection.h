// What a player's selection means and how it changes: the read-only queries
// (the version in force, the enabled rule, option values, conditions,
// resource paths), the constraint evaluation of one package, the
// requirement closure across packages, and the selection operations that
// edit the manager's selection while keeping its constraints satisfied.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "mods/package.h"

namespace KestrelixV4 {

using SelectionMap = std::map<std::string, ModSelection>;

// ---- Queries ----
const ModPackage* find_package(const ModPackageManager& manager, const std::string& package_id);
const ModFeature* find_feature(const ModPackage& package, const std::string& feature_id);
const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  const std::string& feature_id);
bool selection_feature_enabled(const ModPackage& package, const ModSelection& selection,
                               const std::string& feature_id);
bool is_feature_enabled(const ModPackageManager& manager, const std::string& package_id,
                        const std::string& feature_id);
std::string option_current_value(const ModPackage& package, const ModSelection& selection,
                                 const std::string& feature_id, const std::string& option_id);
std::string describe_feature_option(const ModPackageManager& manager, const std::string& package_id,
                                    const std::string& feature_id, const std::string& option_id);
std::string feature_option_value(const ModPackageManager& manager, const SelectionMap& selections,
                                 const std::string& package_id, const std::string& feature_id,
                                 const std::string& option_id);
bool conditions_hold(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                     const ModConditions& conditions);
bool feature_resource_state(const ModPackageManager& manager, const std::string& package_id,
                            const std::string& feature_id, const std::string& resource_id);
std::string find_generated_resource_default(const ModPackageManager& manager, const std::string& package_id,
                                            const std::string& feature_id, const std::string& resource_id);
std::string package_resource_path(const ModPackage& package, const ModSelection& selection,
                                  const std::string& feature_id, const std::string& resource_id,
                                  const std::string& generated_default);
std::string effective_resource_path(const ModPackageManager& manager, const std::string& package_id,
                                    const std::string& feature_id, const std::string& resource_id);
std::vector<std::string> selected_packages_not_installed(const ModPackageManager& manager);
// The manager's selection for a package, or the empty one.
const ModSelection& selection_of(const SelectionMap& selections, const std::string& package_id);

// ---- Constraints of one package ----
std::string option_value_with_override(const ModPackage& package, const ModSelection& selection,
                                       const std::string& feature_id, const std::string& option_id,
                                       const std::string* what_if_feature = nullptr,
                                       const std::string* what_if_option = nullptr,
                                       const std::string* what_if_value = nullptr);
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* error = nullptr);
bool check_package_constraints(const ModPackage& package, const ModSelection& selection,
                               std::string& failed_feature, std::string& reason);
void disable_unsatisfied_features(const ModPackage& package, ModSelection& selection);
bool enable_required_features(const ModPackage& package, ModSelection& selection, const ModFeature& feature,
                              std::set<std::string>& visiting, std::string* error = nullptr);

// ---- Requirements across packages ----
struct RequirementActivation {
    std::string package, feature;
    std::string required_by_package, required_by_feature;
};

struct RequirementIssue {
    std::string message, key;
    std::string package, feature;
    std::string required_package, required_feature;
};

bool version_satisfies(const std::string& version, const std::string& requirement);
void check_mod_selection(const ModPackageManager& manager, SelectionMap& effective,
                         std::vector<RequirementActivation>* activations = nullptr,
                         std::vector<RequirementIssue>* issues = nullptr,
                         std::vector<std::string>* messages = nullptr);
void report_requirement_failure(std::vector<std::string>* messages, std::vector<RequirementIssue>* issues,
                                const std::string& package_id, const ModRequirement& requirement,
                                const std::string& reason);
bool feature_enabled_by_requirement(const ModPackageManager& manager, const std::string& package_id,
                                    const std::string& feature_id);

// ---- Selection operations (each: true, or false with the refusal text) ----
bool enable_mod_package(ModPackageManager& manager, const std::string& package_id, bool enabled,
                        std::string* error = nullptr);
bool select_package_version(ModPackageManager& manager, const std::string& package_id,
                            const std::string& version, std::string* error = nullptr);
bool set_package_option(ModPackageManager& manager, const std::string& package_id, const std::string& option_id,
                        const std::string& value, std::string* error = nullptr);
bool set_feature_enabled_checked(ModPackageManager& manager, const std::string& package_id,
                                 const std::string& feature_id, bool enabled, std::string* error = nullptr);
bool set_feature_option(ModPackageManager& manager, const std::string& package_id, const std::string& feature_id,
                        const std::string& option_id, const std::string& value, std::string* error = nullptr);
bool select_feature_resource(ModPackageManager& manager, const std::string& package_id,
                             const std::string& feature_id, const std::string& resource_id,
                             const std::string& path, std::string* error = nullptr);
bool generated_resource_default(ModPackageManager& manager, const std::string& package_id,
                                const std::string& feature_id, const std::string& resource_id,
                                const std::string& relative_path, std::string* error = nullptr);
bool remove_package_version(ModPackageManager& manager, const std::string& package_id,
                            const std::string& version, std::string* error = nullptr);

}  // namespace KestrelixV4

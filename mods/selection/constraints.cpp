// A package's own constraints evaluated against one of its selections:
// features that require other features (with an option value), and integer
// options that must stay ordered. The enabling and disabling passes change
// only the selection they are handed; callers work on a copy.
#include "mods/selection/selection.h"

namespace KestrelixV4 {

// Judges a package's constraints and adjusts a selection to meet them. Every check goes through
// runtime_constraint_satisfied: check_package_constraints stops at the first failure, while
// disable_unsatisfied_features switches off the features whose requirements fail. In the other
// direction, enable_required_features switches on what a feature needs. Option values are read
// through option_value_with_override, which replaces the current value only when all three what-if
// arguments are given and name that very option.
std::string option_value_with_override(const ModPackage& package, const ModSelection& selection,
                                       const std::string& feature_id, const std::string& option_id,
                                       const std::string* what_if_feature, const std::string* what_if_option,
                                       const std::string* what_if_value) {
    if (what_if_feature && what_if_option && what_if_value && *what_if_feature == feature_id &&
        *what_if_option == option_id)
        return *what_if_value;
    return option_current_value(package, selection, feature_id, option_id);
}

// A constraint binds only while its own feature is enabled; otherwise it holds. The error pointer
// may be null.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* error) {
    if (!selection_feature_enabled(package, selection, constraint.feature)) return true;
    auto fail = [&](std::string reason) {
        if (error) *error = std::move(reason);
        return false;
    };
    switch (constraint.kind) {
    case kConstraintRequiresFeature: {
        const ModFeature* required = find_feature(package, constraint.requires_feature);
        const std::string name =
            required && !required->name.empty() ? required->name : constraint.requires_feature;
        if (!selection_feature_enabled(package, selection, constraint.requires_feature))
            return fail("requires " + name + " to be enabled");
        if (constraint.requires_option.empty()) return true;
        const std::string value = option_value_with_override(package, selection, constraint.requires_feature,
                                                             constraint.requires_option);
        // Compared as text, so "1" and "01" differ.
        if (value == constraint.requires_value) return true;
        const ModOption* o = find_option(package, constraint.requires_feature, constraint.requires_option);
        const std::string label = o && !o->label.empty() ? o->label : constraint.requires_option;
        return fail("requires " + name + " " + label + " = " + constraint.requires_value);
    }
    case kConstraintOrderedInteger:
        // The options to compare are all read from the constraint's own feature.
        return check_integer_constraint(
            package, constraint,
            [&](const std::string& option_id) {
                return option_value_with_override(package, selection, constraint.feature, option_id);
            },
            error);
    }
    // A kind the switch does not handle fails instead of passing unnoticed.
    return fail("unsupported constraint kind");
}

// Both output strings are left as they were when every constraint holds.
bool check_package_constraints(const ModPackage& package, const ModSelection& selection,
                               std::string& failed_feature, std::string& reason) {
    for (const ModConstraint& c : package.constraints) {
        std::string why;
        if (!runtime_constraint_satisfied(package, selection, c, &why)) {
            failed_feature = c.feature;
            reason = why;
            return false;
        }
    }
    return true;
}

// Repeats until a pass changes nothing, because switching one feature off can break another. Say A
// requires B, B requires C, C is off, and A's constraint comes first: pass one keeps A and drops
// B, pass two drops A, pass three ends the loop. It must end, as features are only ever switched
// off.
void disable_unsatisfied_features(const ModPackage& package, ModSelection& selection) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const ModConstraint& c : package.constraints) {
            // Broken integer ordering is not repaired here; check_package_constraints reports it.
            if (c.kind != kConstraintRequiresFeature) continue;
            const ModFeature* owner = find_feature(package, c.feature);
            if (!owner || owner->implicit || !selection_feature_enabled(package, selection, c.feature)) continue;
            if (runtime_constraint_satisfied(package, selection, c)) continue;
            ModFeatureSelection& state = selection.features[c.feature];
            state.enabled = false;
            // Without this a feature enabled by default would still read as enabled, and the loop
            // would never finish.
            state.explicit_choice = true;
            changed = true;
        }
    }
}

// Enables the requirements of the feature, direct and indirect, but not the feature itself, which
// the caller sets. On failure the selection may already hold some of the changes, so pass a copy.
bool enable_required_features(const ModPackage& package, ModSelection& selection, const ModFeature& feature,
                              std::set<std::string>& visiting, std::string* error) {
    if (visiting.count(feature.id)) return true;  // a cycle: already being enabled up the chain
    visiting.insert(feature.id);
    for (const ModConstraint& c : package.constraints) {
        if (c.kind != kConstraintRequiresFeature || c.feature != feature.id) continue;
        const ModFeature* required = find_feature(package, c.requires_feature);
        if (!required || required->implicit) {
            if (error) *error = feature.id + ": has an invalid feature requirement";
            visiting.erase(feature.id);
            return false;
        }
        ModFeatureSelection& state = selection.features[required->id];
        state.enabled = true;
        state.explicit_choice = true;
        // Replaces the player's value. If two constraints want different values the last one wins
        // here, and the later full check refuses the result.
        if (!c.requires_option.empty()) state.values[c.requires_option] = c.requires_value;
        if (!enable_required_features(package, selection, *required, visiting, error)) {
            visiting.erase(feature.id);
            return false;
        }
    }
    // The set holds only the current path, so a feature needed along two branches is not mistaken
    // for a cycle.
    visiting.erase(feature.id);
    return true;
}

}  // namespace KestrelixV4

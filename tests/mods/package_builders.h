// Builders of packages in memory for the selection and resolution tests.
#pragma once

#include <string>
#include <vector>

#include "mods/package.h"

namespace KestrelixV4 {
namespace modbuild {

inline ModFeature feature(const std::string& id, bool on = false, const std::string& name = "") {
    ModFeature f;
    f.id = id;
    f.name = name.empty() ? id : name;
    f.default_enabled = on;
    return f;
}

// The default is stored as text and not checked against the range 0 to 100, so tests can pass "07"
// or an empty string. Tests with larger values raise max afterwards.
inline ModOption int_option(const std::string& feature, const std::string& id, const std::string& def,
                     const std::string& label = "") {
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.label = label;
    o.kind = kOptionInteger;
    o.min = 0;
    o.max = 100;
    o.default_value = def;
    return o;
}

inline ModPackage make_package(const std::string& id, const std::string& version, std::vector<ModFeature> features) {
    ModPackage p;
    p.id = id;
    p.version = version;
    p.name = id;
    p.features = std::move(features);
    // A package without features gets one implicit feature that is off by default, so a test has
    // to enable such a package through its selection.
    if (p.features.empty()) {
        ModFeature legacy = feature("legacy");
        legacy.implicit = true;
        p.features.push_back(legacy);
    }
    // The wildcard target matches whichever game a test resolves for; tests of targeting replace
    // the list.
    p.targets.push_back({"*", "", ""});
    return p;
}

inline ModConstraint needs_feature(const std::string& f, const std::string& needs, const std::string& option = "",
                       const std::string& value = "") {
    ModConstraint c;
    c.feature = f;
    c.kind = kConstraintRequiresFeature;
    c.requires_feature = needs;
    c.requires_option = option;
    c.requires_value = value;
    return c;
}

inline ModRequirement requirement(const std::string& f, const std::string& pkg, const std::string& needs,
                           const std::string& version = "*") {
    ModRequirement r;
    r.feature = f;
    r.package = pkg;
    r.requires_feature = needs;
    r.version = version;
    return r;
}

// Stores a copy, replacing an entry with the same id and version. Later edits to p do not reach
// the manager, so tests change the catalog entry or install again.
inline void install(ModPackageManager& m, const ModPackage& p) { m.catalog[p.id][p.version] = p; }

}  // namespace modbuild

}  // namespace KestrelixV4

// Resolution of the manager's selection into one mod plan: the effective
// selection, the packages that take part, their checks and dependency
// order, their contributions, the cross checks and the fingerprint text.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "mods/plan/plan.h"

namespace KestrelixV4 {

namespace {

// Turns the catalog and the player's choices into a ModPlan. The resolve method computes the
// effective selection, narrows the catalog to the active packages, checks them, and lets
// DependencyWalk write the order. Contributions are collected only if nothing has failed by then,
// one package at a time in that order, and are then compared with each other. Failures gather in
// plan.errors instead of ending the run at the first one. A plan that gets through is rendered by
// plan_fingerprint_text and hashed, so the spelling and order of that text are part of the result.
std::string hex_number(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIx64, v);
    return text;
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) { return lowercase_hex(bytes.data(), bytes.size()); }

const char* target_name(ModWriteTarget t) {
    return t == kTargetMainExe ? "main_exe" : t == kTargetDiscRaw ? "disc_raw" : "disc_user";
}

// All three parts must match. A target with game_id "*" and both hashes empty fits every disc, but
// an empty game_id is no wildcard: it equals only an empty argument.
bool target_matches(const ModTarget& t, const std::string& game_id, const std::string& image, const std::string& disc) {
    return (t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == image) &&
           (t.disc_sha256.empty() || t.disc_sha256 == disc);
}

// Depth-first walk that appends each package after its active dependencies. It keeps references to
// the caller's map and plan, so both must outlive it.
struct DependencyWalk {
    const std::map<std::string, const ModPackage*>& active;
    ModPlan& plan;
    // Missing or 0 is unvisited, 1 is on the current path, 2 is already in plan.order.
    std::map<std::string, int> state;

    void visit(const std::string& id) {
        int& s = state[id];
        if (s == 2) return;
        // Meeting a 1 means the walk came back to a package it has not finished. If A needs B and
        // B needs A, visit(A) reaches A again and reports it. Both are still appended while
        // unwinding, and resolve drops the order because of the error.
        if (s == 1) {
            plan.errors.push_back("dependency cycle includes " + id);
            return;
        }
        s = 1;
        const ModPackage* p = active.at(id);
        std::vector<std::string> needs;
        // A dependency that is not active is skipped because active.at would throw on it; resolve
        // has already recorded the error.
        for (const ModDependency& d : p->dependencies)
            if (active.count(d.id)) needs.push_back(d.id);
        // Sorting keeps the order independent of how a package happens to list its dependencies.
        // If A lists C then B, and neither needs anything, the result is B, C, A.
        std::sort(needs.begin(), needs.end());
        for (const std::string& n : needs) visit(n);
        state[id] = 2;
        plan.order.push_back({p->id, p->version});
    }
};

}  // namespace

// Built on the first call, so code that registers during static initialization in another file
// still finds a constructed object.
ModRegistries& mod_registries() {
    static ModRegistries registries;
    return registries;
}

// With no lookup installed, every id counts as unknown.
bool feature_id_known(const std::string& plugin_id) {
    const auto& known = mod_registries().feature_id_known;
    return known && known(plugin_id);
}

// Takes the exact version recorded in the plan, not the one now selected. The pointer leads into
// the catalog and dangles once that version is erased.
const ModPackage* plan_package(const ModPackageManager& manager, const PlanPackage& entry) {
    const auto at = manager.catalog.find(entry.id);
    if (at == manager.catalog.end()) return nullptr;
    const auto v = at->second.find(entry.version);
    return v == at->second.end() ? nullptr : &v->second;
}

std::string plan_fingerprint_text(const ModPackageManager& manager, const ModPlan& plan,
                                  const std::string& disc_fingerprint) {
    std::string text = "source_disc=" + disc_fingerprint + "\n";
    for (const PlanPackage& entry : plan.order) {
        const ModPackage* p = plan_package(manager, entry);
        // A package with no feature, or with host_only features alone, adds no line of its own.
        if (!p || std::none_of(p->features.begin(), p->features.end(), [](const ModFeature& f) { return !f.host_only; }))
            continue;
        const ModSelection& s = selection_of(plan.selection, p->id);
        text += p->id + "@" + p->version + "\n";
        for (const ModFeature& f : p->features) {
            if (f.host_only) continue;
            // Disabled features and their options are written as well, so switching one changes
            // the text.
            text += "feature:" + f.id + "=" + (selection_feature_enabled(*p, s, f.id) ? "enabled" : "disabled") + "\n";
            for (const ModOption& o : p->options) {
                if (o.feature != f.id) continue;
                const std::map<std::string, std::string>* stored = nullptr;
                if (f.implicit) {
                    stored = &s.values;
                } else if (const auto fs = s.features.find(f.id); fs != s.features.end()) {
                    stored = &fs->second.values;
                }
                // The default is spelled out when nothing is stored, so an untouched option and
                // one set explicitly to its default give the same text.
                std::string value = o.default_value;
                if (stored)
                    if (const auto v = stored->find(o.id); v != stored->end()) value = v->second;
                text += "feature:" + f.id + ":" + o.id + "=" + value + "\n";
            }
        }
    }
    for (const PlanWrite& w : plan.writes) {
        const std::string tail = ":" + w.package_id + ":" + w.feature_id + "\n";
        if (w.sparse.empty()) {
            // Offsets are hex without a prefix: offset 496 in the main executable, replacing aa
            // with bb, starts as "main_exe@1f0:aa>bb".
            text += std::string(target_name(w.target)) + "@" + hex_number(uint64_t(w.offset)) + ":" +
                    hex_bytes(w.expected) + ">" + hex_bytes(w.replacement) + tail;
        } else {
            text += std::string("sparse_") + target_name(w.target) + "@" + hex_number(uint64_t(w.offset)) +
                    ":guard=" + hex_bytes(w.expected) + ":owned=";
            for (const PlanSparseWrite& e : w.sparse) text += hex_number(e.offset) + "=" + hex_bytes(e.bytes) + ",";
            text += tail;
        }
    }
    for (const PlanOverlay& o : plan.overlays)
        text += std::string(o.target == kTargetDiscRaw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
                hex_number(uint64_t(o.offset)) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package_id + ":" +
                o.feature_id + "\n";
    for (const PlanDerivedDisc& d : plan.derived_discs)
        text += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
                d.output_sha256 + ":" + d.package_id + "\n";
    for (const PlanPlugin& p : plan.plugins)
        if (!p.netplay_host_only) text += "plugin:" + p.plugin_id + ":" + p.package_id + ":" + p.feature_id + "\n";
    for (const PlanResource& r : plan.resources) {
        // The package is looked up only to learn whether the feature is host_only. A resource
        // whose package or feature is not found is still written.
        const ModPackage* p = nullptr;
        for (const PlanPackage& entry : plan.order)
            if (entry.id == r.package_id) p = plan_package(manager, entry);
        const ModFeature* f = p ? find_feature(*p, r.feature_id) : nullptr;
        if (f && f->host_only) continue;
        // Loaded data is identified by format, size and hash, so its path does not matter; without
        // data the path itself enters the text.
        text += "resource:" + r.package_id + ":" + r.feature_id + ":" + r.resource_id + "=" +
                (r.data ? r.format + ":" + std::to_string(r.data->size()) + ":" + r.sha256 : r.path) + "\n";
    }
    return text;
}

ModPlan ModPackageManager::resolve(const std::string& game_id, const std::string& image_fingerprint,
                                   const std::string& disc_fingerprint, bool preview) const {
    ModPlan plan;
    SelectionMap effective;
    // From here on the effective selection counts, not manager.selections.
    check_mod_selection(*this, effective, &plan.requirement_links, &plan.problems, &plan.errors);

    std::map<std::string, const ModPackage*> active;
    // Walks the catalog rather than the selection, because a package without an entry can still
    // take part through features that are enabled by default.
    for (const auto& [id, versions] : catalog) {
        const ModSelection& s = selection_of(effective, id);
        const ModPackage* p = catalog_lookup(id, s);
        if (!p) {
            if (effective.count(id)) plan.errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        if (std::none_of(p->features.begin(), p->features.end(),
                         [&](const ModFeature& f) { return selection_feature_enabled(*p, s, f.id); }))
            continue;
        // A package made for another game or image stays ticked for that
        // one and simply takes no part here: the selection is shared by
        // every disc, and a mod left on for one game must not stop another.
        if (std::any_of(p->targets.begin(), p->targets.end(), [&](const ModTarget& t) {
                return target_matches(t, game_id, image_fingerprint, disc_fingerprint);
            }))
            active[id] = p;
    }

    // Runs after active is complete, since a dependency or conflict may name an id that sorts
    // later.
    for (const auto& [id, p] : active) {
        const ModSelection& s = selection_of(effective, id);
        for (const ModDependency& d : p->dependencies) {
            const auto dep = active.find(d.id);
            if (dep == active.end())
                plan.errors.push_back(id + " requires enabled package " + d.id);
            else if (!version_satisfies(dep->second->version, d.version))
                plan.errors.push_back(id + " requires " + d.id + " " + d.version);
        }
        // One side naming the other is enough; if both do, two errors appear.
        for (const std::string& c : p->conflicts)
            if (active.count(c)) plan.errors.push_back(id + " conflicts with " + c);
        std::string failed, reason;
        if (!check_package_constraints(*p, s, failed, reason)) plan.errors.push_back(id + "/" + failed + ": " + reason);
        if (effective.count(id)) {
            // Only values stored for enabled features are checked; a bad value under a disabled
            // feature does not stop the plan.
            for (const ModOption& o : p->options) {
                const ModFeature* f = find_feature(*p, o.feature);
                if (!f || !selection_feature_enabled(*p, s, f->id)) continue;
                const std::map<std::string, std::string>* stored = nullptr;
                if (f->implicit) {
                    stored = &s.values;
                } else if (const auto fs = s.features.find(f->id); fs != s.features.end()) {
                    stored = &fs->second.values;
                }
                if (!stored) continue;
                const auto v = stored->find(o.id);
                if (v != stored->end() && !option_accepts_value(o, v->second))
                    plan.errors.push_back(id + "/" + f->id + ": invalid value for " + o.id);
            }
        }
        // A prefix test: "builtin:" has 8 characters, so "builtin:foo" looks up "foo".
        if (p->resolver.rfind("builtin:", 0) == 0 && !mod_registries().resolvers.count(p->resolver.substr(8)))
            plan.errors.push_back(id + ": built-in resolver is unavailable: " + p->resolver.substr(8));
    }

    DependencyWalk walk{active, plan, {}};
    for (const auto& [id, p] : active) walk.visit(id);

    // The builders below must not run on a set with missing dependencies or a cycle. The walk
    // fills the order even then, so it is cleared.
    if (!plan.errors.empty()) {
        plan.order.clear();
        return plan;
    }

    const ContributionContext context{*this, active, effective, preview};
    const ResolverContext resolver_context{active, effective};
    for (const PlanPackage& entry : plan.order) {
        const ModPackage& p = *active.at(entry.id);
        const ModSelection& s = selection_of(effective, entry.id);
        // One cache per package, shared by its overlays and resources but not with the next
        // package.
        SourceBindingCache cache;
        if (p.resolver == "declarative") {
            build_derived_discs(p, s, plan);
            build_patch_writes(p, s, plan);
        } else {
            run_builtin_resolver(p, s, resolver_context, plan);
        }
        build_overlays(context, p, s, cache, plan);
        build_plugins(p, s, plan);
        build_resources(context, p, s, cache, plan);
    }
    // Has to wait for the loop to end, as a collision may lie between two packages.
    check_plan_collisions(plan);

    // Later errors empty every contribution list, so a failed plan never carries half of its
    // changes; the messages remain.
    if (!plan.errors.empty()) {
        plan.order.clear();
        plan.writes.clear();
        plan.overlays.clear();
        plan.derived_discs.clear();
        plan.plugins.clear();
        plan.resources.clear();
        return plan;
    }
    // Must come before the text is built, which reads feature states and option values from
    // plan.selection.
    plan.selection = effective;
    const std::string text = plan_fingerprint_text(*this, plan, disc_fingerprint);
    plan.plan_fingerprint = sha256_hex(std::vector<uint8_t>(text.begin(), text.end()));
    plan.ok = true;
    return plan;
}

}  // namespace KestrelixV4

// What each package of the plan brings besides its writes: derived discs
// (older-style packages only), disc overlays from payload files or verified
// resources, plugins of the feature registry, and resources with the bytes
// of verified media.
#include <algorithm>

#include "mods/plan/plan.h"

namespace KestrelixV4 {

namespace {

// Each builder walks one kind of record in a package and appends to the plan those that apply
// under the player's selection. Overlays, plugins and resources must have their feature enabled
// and their conditions met; derived discs are instead tied to a package whose first feature is
// implicit. Overlays and plugins are collected first and then sorted by order, with manifest order
// kept among equal values. A record that fails a check adds a text to the plan's errors and is
// skipped, so the remaining ones are still built. Overlays and resources share a cache of verified
// media.
template <class Record>
std::vector<const Record*> ordered(std::vector<const Record*> kept) {
    std::stable_sort(kept.begin(), kept.end(), [](const Record* a, const Record* b) { return a->order < b->order; });
    return kept;
}

}  // namespace

// The key is feature and resource id without a package id, so one cache must serve a single
// package and selection. Only successes are stored: a failed check leaves data untouched and is
// tried again on the next call.
bool bind_source_input(SourceBindingCache& cache, const ModPackage& package, const ModSelection& selection,
                       const ModResource& resource, DonorMedia& data, std::string& error) {
    const auto key = std::make_pair(resource.feature, resource.id);
    if (const auto at = cache.find(key); at != cache.end()) {
        data = at->second;
        return true;
    }
    const std::string path = package_resource_path(package, selection, resource.feature, resource.id, {});
    DonorMedia bytes;
    if (!verify_donor_media(path, resource.format, resource.size, resource.sha256, bytes, &error)) return false;
    // This copies a shared pointer, so the cache and every user hold the same buffer rather than
    // duplicates of a large medium.
    cache[key] = bytes;
    data = std::move(bytes);
    return true;
}

void build_derived_discs(const ModPackage& package, const ModSelection& selection, ModPlan& plan) {
    if (package.features.empty() || !package.features[0].implicit || !selection.enabled) return;
    for (const ModDerivedDisc& d : package.derived_discs) {
        // A derived disc record has no feature field, so its conditions are looked up under the
        // fixed feature id "legacy".
        if (!conditions_hold(package, selection, "legacy", d.conditions)) continue;
        plan.derived_discs.push_back(
            {d.kind, d.patch, d.patch_sha256, uint64_t(d.output_size), d.output_sha256, package.id});
    }
}

void build_overlays(const ContributionContext& context, const ModPackage& package, const ModSelection& selection,
                    SourceBindingCache& cache, ModPlan& plan) {
    std::vector<const ModOverlay*> kept;
    for (const ModOverlay& o : package.overlays) {
        // In a preview, a package with a prepare step has its resource-backed overlays left out
        // without an error; those backed by a payload file still go through.
        if (context.preview && !package.prepare.empty() && !o.resource.empty()) continue;
        if (!selection_feature_enabled(package, selection, o.feature)) continue;
        if (!conditions_hold(package, selection, o.feature, o.conditions)) continue;
        if (o.has_when_feature) {
            // An inactive package or unknown feature counts as disabled. An overlay that asks for
            // enabled = false is therefore kept in that case, and one that asks for true is
            // dropped.
            bool state = false;
            const auto active = context.active_packages.find(o.when_feature.package);
            if (active != context.active_packages.end() && find_feature(*active->second, o.when_feature.feature))
                state = selection_feature_enabled(*active->second,
                                                  selection_of(context.effective, o.when_feature.package),
                                                  o.when_feature.feature);
            if (state != o.when_feature.enabled) continue;
        }
        kept.push_back(&o);
    }
    for (const ModOverlay* o : ordered(std::move(kept))) {
        const std::string owner = package.id + "/" + o->feature + ": ";
        std::vector<uint8_t> payload;
        if (!o->resource.empty()) {
            const ModResource* r = find_resource(package, o->feature, o->resource);
            DonorMedia data;
            std::string error;
            const bool bound = r && bind_source_input(cache, package, selection, *r, data, error);
            // The order matters: data is dereferenced only once bound, and negative values are
            // refused before the unsigned casts, so the sum cannot wrap. Offset 4096 with size
            // 2048 needs 6144 bytes, so a 6000-byte resource is refused.
            if (!bound || o->resource_offset < 0 || o->size < 0 ||
                uint64_t(o->resource_offset) + uint64_t(o->size) > data->size()) {
                plan.errors.push_back(owner + (error.empty() ? "overlay resource is unavailable or out of bounds" : error));
                continue;
            }
            payload.assign(data->begin() + o->resource_offset, data->begin() + o->resource_offset + o->size);
        } else {
            std::string error;
            if (!ModPackageManager::read_archive_file(o->file, payload, &error)) {
                plan.errors.push_back(owner + error);
                continue;
            }
        }
        const std::string sha = ModPackageManager::sha256_hex(payload);
        // For a resource overlay the hash covers just the slice cut out above, not the whole
        // medium, which was checked against its own hash when bound.
        if (int64_t(payload.size()) != o->size || sha != o->sha256) {
            plan.errors.push_back(owner + "overlay payload changed after installation");
            continue;
        }
        plan.overlays.push_back({o->target, o->offset, std::move(payload), sha, o->expected_sha256, package.id,
                                 o->feature});
    }
}

void build_plugins(const ModPackage& package, const ModSelection& selection, ModPlan& plan) {
    std::vector<const ModPlugin*> kept;
    for (const ModPlugin& p : package.plugins)
        if (selection_feature_enabled(package, selection, p.feature) &&
            conditions_hold(package, selection, p.feature, p.conditions))
            kept.push_back(&p);
    for (const ModPlugin* p : ordered(std::move(kept))) {
        // The id is looked up only for plugins that passed the filter, so an unknown id in a
        // disabled feature raises no error.
        if (!feature_id_known(p->id)) {
            plan.errors.push_back(package.id + "/" + p->feature + ": trusted plugin is unavailable: " + p->id);
            continue;
        }
        plan.plugins.push_back({p->id, package.id, p->feature, p->netplay_local_view, p->netplay_input,
                                p->netplay_host_output, p->netplay_host_only});
    }
}

void build_resources(const ContributionContext& context, const ModPackage& package, const ModSelection& selection,
                     SourceBindingCache& cache, ModPlan& plan) {
    for (const ModResource& r : package.resources) {
        // Input-only resources get no plan entry of their own, yet overlays can still draw bytes
        // from them through find_resource.
        if (r.input_only || (context.preview && !package.prepare.empty())) continue;
        if (!selection_feature_enabled(package, selection, r.feature)) continue;
        if (!conditions_hold(package, selection, r.feature, r.conditions)) continue;
        const std::string path = package_resource_path(
            package, selection, r.feature, r.id,
            find_generated_resource_default(context.manager, package.id, r.feature, r.id));
        if (path.empty()) {
            if (r.required)
                plan.errors.push_back(package.id + "/" + r.feature + ": required resource not selected: " + r.id);
            continue;
        }
        // The data pointer stays null for a resource without a hash; such an entry carries only
        // its path, so users of the plan must allow for null.
        PlanResource entry{package.id, r.feature, r.id, path, r.format, r.sha256, nullptr};
        if (!r.sha256.empty()) {
            std::string error;
            if (!bind_source_input(cache, package, selection, r, entry.data, error)) {
                plan.errors.push_back(package.id + "/" + r.feature + ": " + r.id + ": " + error);
                continue;
            }
        }
        plan.resources.push_back(std::move(entry));
    }
}

}  // namespace KestrelixV4

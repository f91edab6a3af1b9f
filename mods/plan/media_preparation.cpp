// Media preparation: packages that need files derived from the player's own
// media name a provider; before a game starts, each enabled feature of such
// a package that targets the game runs it once, and the outputs it returns
// become the chosen paths of their resources. All or nothing: any failure
// leaves the manager's selection as it was.
#include <filesystem>
#include <stdexcept>

#include "mods/plan/plan.h"
#include "mods/startup/launch_timing.h"

namespace KestrelixV4 {

namespace {

// Runs the registered preparer for each enabled feature and records the returned paths in a copy
// of the manager's selections. prepare_mod_media walks the catalog and calls prepare_feature,
// which gathers inputs, calls the operation and checks its outputs. Failures travel as exceptions
// to the single catch in prepare_mod_media, which turns them into false and a message. The
// effective selection decides what applies, while paths go only into the copy, which replaces the
// manager's selections as the last step.
struct PreparationFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "*" matches every game; a package without targets matches none.
bool targets_game(const ModPackage& p, const std::string& game_id) {
    for (const ModTarget& t : p.targets)
        if (t.game_id == "*" || t.game_id == game_id) return true;
    return false;
}

// Throws on every failure and may by then have filled part of output_entry, so the caller must
// pass an entry it can throw away.
void prepare_feature(const ModPackageManager& manager, const ModPackage& p, const ModFeature& feature,
                     const ModSelection& effective_entry, ModSelection& output_entry, const std::string& source_path,
                     const std::string& work_folder, bool alternate, const MediaPreparationProgress& progress) {
    const auto preparer = mod_registries().preparers.find(p.prepare);
    if (preparer == mod_registries().preparers.end())
        throw PreparationFailed(p.name + ": media preparer is not installed");
    if (progress && !progress(-1.0f, "Preparing " + feature.name)) throw PreparationFailed("Preparation canceled.");
    // The data root is the parent of mods_root: "/data/mods" gives "/data", but "/data/mods/"
    // would give "/data/mods".
    MediaPreparationRequest request{p, feature.id, source_path, work_folder,
                                    std::filesystem::path(manager.mods_root).parent_path().string(), {}, progress};
    for (const ModResource& r : p.resources) {
        if (r.feature != feature.id || !r.input_only || !conditions_hold(p, effective_entry, feature.id, r.conditions))
            continue;
        const std::string path = effective_resource_path(manager, p.id, feature.id, r.id);
        // An optional input without a path is still passed on, as an empty string, so an operation
        // must expect empty paths.
        if (path.empty() && r.required) throw PreparationFailed(p.name + ": select " + r.label);
        request.inputs[r.id] = path;
    }
    std::map<std::string, std::string> outputs;
    std::string error;
    {
        LaunchTimingScope scope(kStageMediaProvider, p.id.c_str(), feature.id.c_str());
        const MediaPrepareOperation& op = alternate ? preparer->second.alternate : preparer->second.prepare;
        // An empty operation is refused before the call, because calling an empty std::function
        // throws bad_function_call. A throw here also skips set_ok.
        if (!op || !op(request, outputs, error)) throw PreparationFailed(p.name + ": " + error);
        scope.set_ok();
    }
    for (const auto& [id, path] : outputs) {
        const ModResource* r = find_resource(p, feature.id, id);
        // An output must be a resource of this feature that applies now and declares a hash. Only
        // the hash's presence is tested here; nothing is computed.
        if (!r || r->input_only || r->sha256.empty() || !conditions_hold(p, effective_entry, feature.id, r->conditions))
            throw PreparationFailed("preparer returned an undeclared or unverified output");
        output_entry.features[feature.id].resources[id] = path;
    }
    // The reverse check: the loop above proves that what came back was declared, this one that
    // each required output that applies came back.
    for (const ModResource& r : p.resources)
        if (r.feature == feature.id && !r.input_only && r.required &&
            conditions_hold(p, effective_entry, feature.id, r.conditions) && !outputs.count(r.id))
            throw PreparationFailed(p.name + ": preparer omitted " + r.label);
}

}  // namespace

bool prepare_mod_media(ModPackageManager& manager, const std::string& game_id, const std::string& source_path,
                       const std::string& work_folder, std::string* error, bool alternate,
                       const MediaPreparationProgress& progress) {
    SelectionMap effective;
    check_mod_selection(manager, effective);
    SelectionMap output = manager.selections;
    try {
        for (const auto& [id, versions] : manager.catalog) {
            const ModPackage* p = find_package(manager, id);
            if (!p || p->prepare.empty() || !targets_game(*p, game_id)) continue;
            const ModSelection& entry = selection_of(effective, id);
            // output[id] creates an entry if the package had none stored, but only once a feature
            // is enabled.
            for (const ModFeature& f : p->features)
                if (selection_feature_enabled(*p, entry, f.id))
                    prepare_feature(manager, *p, f, entry, output[id], source_path, work_folder, alternate, progress);
        }
        if (progress && !progress(-1.0f, "Verifying prepared content")) throw PreparationFailed("Preparation canceled.");
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    // Reached only when every feature succeeded. With no matching package the copy is unchanged
    // and the result is still true.
    manager.selections = std::move(output);
    return true;
}

}  // namespace KestrelixV4

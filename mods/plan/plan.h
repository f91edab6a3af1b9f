// The mod plan: what the selected mods do in one session (guarded writes to
// the main executable and the disc, disc overlays, a derived disc, plugins
// and resources), the fingerprint that identifies it, and every problem
// found while resolving the selection into it. Also the registries that
// resolution consults (built-in resolvers, media preparers, the feature
// plugin ids) and the reading of donor media that verified resources name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mods/package.h"
#include "mods/selection/selection.h"

namespace KestrelixV4 {

using DonorMedia = std::shared_ptr<const std::vector<uint8_t>>;

struct PlanSparseWrite {
    uint64_t offset = 0;  // an index into the guard
    std::vector<uint8_t> bytes;
};

struct PlanWrite {
    ModWriteTarget target = kTargetMainExe;
    int64_t offset = 0;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replacement;  // empty for a sparse write
    std::vector<PlanSparseWrite> sparse;
    std::string package_id, feature_id;
};

struct PlanOverlay {
    ModWriteTarget target = kTargetDiscRaw;
    int64_t offset = 0;
    std::vector<uint8_t> payload;
    std::string sha256, expected_sha256;
    std::string package_id, feature_id;
};

struct PlanDerivedDisc {
    std::string kind;
    std::string patch;  // absolute path of the patch file
    std::string patch_sha256;
    uint64_t output_size = 0;
    std::string output_sha256;
    std::string package_id;
};

struct PlanPlugin {
    std::string plugin_id, package_id, feature_id;
    uint8_t netplay_local_view = 0, netplay_input = 0, netplay_host_output = 0, netplay_host_only = 0;
};

struct PlanResource {
    std::string package_id, feature_id, resource_id;
    std::string path, format, sha256;
    DonorMedia data;
};

// A package of the plan by id and version: the plan never holds references
// into a manager that can be reloaded; consumers look the package up again.
struct PlanPackage {
    std::string id, version;
};

struct ModPlan {
    bool ok = false;
    std::string plan_fingerprint;
    std::vector<PlanPackage> order;
    std::vector<PlanWrite> writes;
    std::vector<PlanOverlay> overlays;
    std::vector<PlanDerivedDisc> derived_discs;
    std::vector<PlanPlugin> plugins;
    std::vector<PlanResource> resources;
    std::vector<RequirementIssue> problems;
    std::vector<RequirementActivation> requirement_links;
    SelectionMap selection;
    std::vector<std::string> errors;
};

// The package a plan entry names, looked up again in a manager; null when
// that manager no longer holds that version.
const ModPackage* plan_package(const ModPackageManager& manager, const PlanPackage& entry);

// ---- Registries ----
struct ResolverContext {
    const std::map<std::string, const ModPackage*>& active_packages;
    const SelectionMap& selection;
};

using BuiltinResolver = std::function<bool(const ModPackage&, const ModSelection&, const ResolverContext&,
                                           std::vector<PlanWrite>&, std::vector<std::string>&)>;

using MediaPreparationProgress = std::function<bool(float fraction, const std::string& status)>;

struct MediaPreparationRequest {
    const ModPackage& package;
    std::string feature;
    std::string source_path, work_folder, data_root;
    std::map<std::string, std::string> inputs;
    MediaPreparationProgress progress;
};

using MediaPrepareOperation =
    std::function<bool(const MediaPreparationRequest&, std::map<std::string, std::string>& outputs, std::string& error)>;

struct MediaPreparer {
    MediaPrepareOperation prepare;    // always present
    MediaPrepareOperation alternate;  // may be empty
};

// What the feature services register at run time; resolution sees exactly
// these registrations. Nothing in the mod packages registers anything.
struct ModRegistries {
    std::map<std::string, BuiltinResolver> resolvers;
    std::map<std::string, MediaPreparer> preparers;
    std::function<bool(const std::string&)> feature_id_known;  // empty: no feature is known
};
ModRegistries& mod_registries();
bool feature_id_known(const std::string& plugin_id);

// ---- Resolution pieces (each appends to the plan) ----
bool parse_canonical_int64(const std::string& text, int64_t& value);
bool encode_field_value(ModFieldEncoding encoding, int64_t value, std::vector<uint8_t>& out);
void build_patch_writes(const ModPackage& package, const ModSelection& selection, ModPlan& plan);
void run_builtin_resolver(const ModPackage& package, const ModSelection& selection, const ResolverContext& context,
                          ModPlan& plan);

using SourceBindingCache = std::map<std::pair<std::string, std::string>, DonorMedia>;

struct ContributionContext {
    const ModPackageManager& manager;
    const std::map<std::string, const ModPackage*>& active_packages;
    const SelectionMap& effective;
    bool preview = false;
};

void build_derived_discs(const ModPackage& package, const ModSelection& selection, ModPlan& plan);
void build_overlays(const ContributionContext& context, const ModPackage& package, const ModSelection& selection,
                    SourceBindingCache& cache, ModPlan& plan);
void build_plugins(const ModPackage& package, const ModSelection& selection, ModPlan& plan);
void build_resources(const ContributionContext& context, const ModPackage& package, const ModSelection& selection,
                     SourceBindingCache& cache, ModPlan& plan);
bool bind_source_input(SourceBindingCache& cache, const ModPackage& package, const ModSelection& selection,
                       const ModResource& resource, DonorMedia& data, std::string& error);

// The cross checks between packages' entries: derived-disc providers,
// plugins, writes, overlays, in that order.
std::string plan_write_target_name(ModWriteTarget target, uint64_t position);
void check_plan_collisions(ModPlan& plan);

// The text whose SHA-256 identifies an ok plan.
std::string plan_fingerprint_text(const ModPackageManager& manager, const ModPlan& plan,
                                  const std::string& disc_fingerprint);

// ---- Donor media ----
bool verify_donor_media(const std::string& path, const std::string& format, int64_t size, const std::string& sha256,
                        DonorMedia& out, std::string* error = nullptr);
struct DonorIsoFile {
    uint32_t first_sector = 0;
    uint32_t size = 0;
};
bool find_donor_iso_file(const std::vector<uint8_t>& donor, const std::string& path, DonorIsoFile& out);
bool read_donor_iso_file(const std::vector<uint8_t>& donor, const std::string& path, std::vector<uint8_t>& out);

// ---- Media preparation ----
bool prepare_mod_media(ModPackageManager& manager, const std::string& game_id, const std::string& source_path,
                       const std::string& work_folder, std::string* error = nullptr, bool alternate = false,
                       const MediaPreparationProgress& progress = {});

}  // namespace KestrelixV4

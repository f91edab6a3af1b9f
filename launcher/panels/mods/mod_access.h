// How the launcher's panels reach the mod catalog: the readiness tests of a
// feature in this session, switching features and reporting a refusal,
// feature ordering, the resource pickers with the prompt chain after an
// enable, option changes through the right table entry, the browse
// descriptions of text options, and three small launcher texts.
// Launcher main thread only.
#pragma once

#include <functional>
#include <string>

#include "modhost/catalog/catalog_api.h"

struct LauncherModel;

// The launcher's failure line: the catalog's last error, else "The mod
// operation failed.".
inline constexpr const char* kModOperationFailed = "The mod operation failed.";

// ---- Readiness (hidden features count as session-locked while the
// catalog's hide flag is set) ----
bool mod_provider_ready(const VesperLauncherCModProvider* provider, const VesperLauncherCModFeature* feature);
bool mod_feature_session_locked(const VesperLauncherCModProvider* provider, const VesperLauncherCModFeature* feature);
int mod_provider_count_enabled(const VesperLauncherCModProvider* provider);
bool mod_package_allowed(const VesperLauncherCModProvider* provider, const char* package_id);
// A feature the lists show: a hidden one only while it is enabled and the
// hide flag is clear.
bool mod_feature_listed(const VesperLauncherCModProvider* provider, const VesperLauncherCModFeature& feature);
bool mod_provider_set_option(const VesperLauncherCModProvider* provider, const char* package_id,
                             const char* feature_id, const char* option_key, const char* value);

// ---- Browse descriptions of text options ----
struct ModOptionBrowse {
    char filter_label[128];
    int pattern_count;  // 0..8
    char patterns[8][64];
};
bool mod_provider_cache_option(const VesperLauncherCModProvider* provider, const char* package_id,
                               const char* feature_id, const char* option_key, const ModOptionBrowse* browse);
bool mod_provider_option_cached(const VesperLauncherCModProvider* provider, const char* package_id,
                                const char* feature_id, const char* option_key, ModOptionBrowse* out);
void mod_provider_cache_drop(const VesperLauncherCModProvider* provider);

// ---- Texts ----
const char* set_launcher_version(const char* text);
const char* launcher_version();
const char* launcher_str_or_empty(const char* text);
const char* launcher_default_language();
bool mod_option_kind_check(int kind, int flag);

// ---- Features and resources ----
struct ModFeatureEntry {
    int index;
    VesperLauncherCModFeature feature;
};
void report_mod_failure(LauncherModel* model);
void set_mod_feature_enabled(LauncherModel* model, const VesperLauncherCModFeature* feature, bool on);
bool mod_feature_order(const ModFeatureEntry& a, const ModFeatureEntry& b);
bool resource_is_folder(const VesperLauncherCModResource& resource);
void prompt_missing_mod_resources(LauncherModel* model, const std::string& package_id, const std::string& feature_id,
                                  int start);
void pick_mod_feature_resource(LauncherModel* model, const std::string& package_id, const std::string& feature_id,
                               const VesperLauncherCModResource& resource,
                               std::function<void(const char* path, bool ok)> done);

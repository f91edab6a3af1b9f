// The session's content as netplay and save states see it: the host's mod
// plan offer (read from the library's record, checked field by field), the
// reset to a session without mods, the queries the frame tick, the title
// plugins and the host ask, the negotiation of a package plan with a host,
// the own-view plan of a session without mods, the restore of the player's
// own mods afterwards, and the save-state content identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mods/startup/session.h"

// ---- The host's offer ----
// The record the netplay library fills: 7188 bytes, little-endian.
inline constexpr size_t kNetplayOfferBytes = 7188;
inline constexpr size_t kNetplayOfferEntries = 12;

struct NetplayOfferEntry {
    std::string package_id, version, features;
};

struct NetplayModPlanOffer {
    bool present = false;
    uint32_t aspect_num = 0;
    int32_t aspect_den = 0;
    std::string fingerprint;
    std::vector<NetplayOfferEntry> entries;  // empty: the host runs without mods
};

// Reads the record (null: no offer). Texts are read within their fields and
// must end inside them; a count outside 0..12 or a text that runs over its
// field makes the offer malformed: false with one line in `error`.
bool read_netplay_mod_plan_offer(const void* record, NetplayModPlanOffer& offer, std::string& error);

// ---- The session plan ----
// The session without mods; always true.
bool clear_mods_for_vanilla_netplay(std::string* error);
// The mod runtime's part of that reset (hook tables, the mod disc layer,
// guest-address hooks, applied RAM patches, overrides waiting for removal),
// handed in by the runtime.
void session_plan_set_runtime_reset(void (*reset)());
bool session_plan_has_netplay_input();
bool session_plan_active();
std::string session_plan_resident_spec();
std::string session_derived_disc_path();
std::string mods_root_path();
// The drive's disc-plan flag: set once the chosen disc is mounted and the
// mods' plan applied, it makes the disc sector feed (appended sectors, track
// overrides) and the plan's sector edits reach the drive. A session start
// that applies a selection again clears it.
void mod_plan_arm_disc();
bool mod_session_disc_plan_armed();
// Hands the machine the disc-plan flag (core/hooks/session_flags.h);
// arming the plan does it too.
void disc_plan_register_session_flag();
bool title_plugin_enabled(const char* name);
// Mods take part in this netplay session: the catalog is loaded and the
// player switched mods on for netplay.
bool netplay_content_plan_requested();

// ---- Negotiation of a package plan ----
bool check_netplay_mod_plan(const std::string& disc_path, std::string* error);
bool lan_mods_fingerprint(const std::string& disc_path, std::string* error);
std::pair<std::string, std::string> parse_plan_option(const std::string& item);
bool parse_netplay_mod_plan_options(KestrelixV4::ModPackageManager& manager, const std::string& package_id,
                                    const KestrelixV4::ModFeature& feature, const std::string* options,
                                    std::string* error);
bool match_plan_option(const std::string& options, const KestrelixV4::ModFeature& feature);
bool package_any_feature_enabled(const KestrelixV4::ModPackage& package);
void session_content_fingerprint(std::string& out);
void session_plan_build(std::string& out, const std::string& disc_path, std::string* error);
bool compare_mod_resolution_with_host(std::string* error);
bool mod_plan_check_resources(const KestrelixV4::ModPlan& plan, std::string* error);
// A resource whose bytes were verified: a non-zero size and a 64-digit hash.
bool plan_resource_verified(const KestrelixV4::PlanResource& resource);

// ---- Title profile plan ----
bool check_title_netplay_plan(const std::string& disc_path, std::string* error);
// A copy of the manager's state with every package off but the profile's
// loading package and every feature off but its loading feature.
void session_plan_profile_features(KestrelixV4::ModPackageManager& copy);
bool check_title_settings_offer(const NetplayModPlanOffer& offer, std::string& identity, std::string* error);

// ---- Own view and the offline restore ----
bool session_plan_apply(const std::string& disc_path, std::string* error);
void apply_own_view_mods(const std::string& disc_path, std::string* error, bool host_only_filter);
std::vector<std::string> own_view_candidates(const KestrelixV4::ModPlan& plan);
bool own_view_entry_parse(const std::string& candidate);
bool feature_is_host_only(const std::string& package_id, const std::string& feature_id);
void restore_mods_after_netplay();

// The host session's entries (the error text always given).
bool check_title_netplay_plan(const std::string& disc_path, std::string& error);
bool check_netplay_mod_plan(const std::string& disc_path, std::string& error);
bool lan_mods_fingerprint(const std::string& disc_path, std::string& error);
bool session_plan_apply(const std::string& disc_path, std::string& error);

// ---- Save-state content identity ----
bool commit_savestate_content_plan(std::string& identity, std::string* error);

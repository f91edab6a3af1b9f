// The launcher's window onto the mod catalog: one table of plain C function
// pointers and the fixed-size records its entries copy catalog data into.
// The launcher addresses the table and the records by byte offsets, so
// their layouts are fixed here and checked at compile time. Every text
// field is NUL-terminated and cut at its width minus one byte; every record
// belongs to the caller and is zero-filled before an entry writes it.
// UI thread only: the session state behind the table takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct VesperLauncherCModLink {
    char label[64];
    char url[256];
};

struct VesperLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    VesperLauncherCModLink links[8];
    int32_t link_count;
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    char unused[256];  // zero: the fields the launcher reads resume at 4132
    int32_t any_feature_enabled;
    int32_t option_count;
    int32_t removable;
    int32_t reserved;
};

struct VesperLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128];
    char default_value[128];
    int32_t kind;  // 0 boolean, 1 choice, 2 integer, 3 text, 4 input binding
    int64_t min;
    int64_t max;
    int64_t step;
    int32_t choice_count;
    int32_t disabled;
    int32_t slider;
    int32_t allow_wheel;
    int64_t display_divisor;
};

struct VesperLauncherCModChoice {
    char value[128];
    char label[128];
};

struct VesperLauncherCModVersion {
    char version[32];
    int32_t active;
    int32_t removable;
};

struct VesperLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96];
    VesperLauncherCModLink links[8];
    int32_t link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char problem[256];
    int32_t enabled;
    int32_t option_count;
    int32_t has_problem;
    int32_t reserved;
    int32_t hidden;
    int32_t channel;  // 0 stable, 1 experimental, 2 developer
    int32_t quick;
    int32_t vsync_off;
};

struct VesperLauncherCModNotice {
    int32_t kind;  // 2: a problem of the pending plan
    char key[192];
    char message[512];
    char other_package[96];
    char other_feature[96];
};

struct VesperLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];
    char state[256];
    char file_patterns[128];
    char file_description[128];
    int32_t required;
    int32_t usable;
    char format[64];
    // Non-zero: the resource is imported from the game's content by the
    // catalog's import_content rather than picked as a path. This
    // program's catalog leaves it 0 (it offers no import).
    int32_t content_import;
};

// The progress report a long content check hands its caller: 0 asks it to
// stop.
typedef int (*VesperModProgressFn)(void* context, const char* text, float fraction);

struct VesperLauncherCModProvider {
    void* user;
    int (*package_count)(void* user);
    int (*package_info)(void* user, int index, VesperLauncherCModPackage* out);
    int (*package_option_info)(void* user, const char* package_id, int index, VesperLauncherCModOption* out);
    int (*package_option_choice)(void* user, const char* package_id, const char* option_id, int index,
                                 VesperLauncherCModChoice* out);
    int (*version_count)(void* user, const char* package_id);
    int (*version_info)(void* user, const char* package_id, int index, VesperLauncherCModVersion* out);
    int (*install)(void* user, const char* archive_path);
    int (*remove_version)(void* user, const char* package_id, const char* version);
    int (*enable_package)(void* user, const char* package_id, int enabled);
    int (*select_version)(void* user, const char* package_id, const char* version);
    int (*set_package_option)(void* user, const char* package_id, const char* option_id, const char* value);
    int (*check_content)(void* user, const char* content_path);
    const char* (*last_error)(void* user);
    int (*feature_count)(void* user);
    int (*feature_detail)(void* user, int index, VesperLauncherCModFeature* out);
    int (*feature_option_info)(void* user, const char* package_id, const char* feature_id, int index,
                               VesperLauncherCModOption* out);
    int (*option_choice)(void* user, const char* package_id, const char* feature_id, const char* option_id,
                         int index, VesperLauncherCModChoice* out);
    int (*set_feature_enabled)(void* user, const char* package_id, const char* feature_id, int enabled);
    int (*set_feature_option)(void* user, const char* package_id, const char* feature_id, const char* option_id,
                              const char* value);
    int (*feature_problem_count)(void* user, const char* package_id, const char* feature_id);
    int (*feature_problem_info)(void* user, const char* package_id, const char* feature_id, int index,
                                VesperLauncherCModNotice* out);
    const char* archive_extension;    // null: the launcher's own default
    const char* archive_description;  // null: the launcher's own default
    int (*prepare_netplay)(void* user, const char* content_path);
    int (*resource_count)(void* user, const char* package_id, const char* feature_id);
    int (*resource_detail)(void* user, const char* package_id, const char* feature_id, int index,
                           VesperLauncherCModResource* out);
    int (*select_resource)(void* user, const char* package_id, const char* feature_id, const char* resource_id,
                           const char* path);
    // Not offered by this program's catalog (always null); the launcher
    // tests each before use.
    int (*load_failure_count)(void* user);
    int (*load_failure_info)(void* user, int index, VesperLauncherCModNotice* out);
    int32_t hide_hidden_features;
    int32_t async_prepare;
    uint64_t (*prepare_start)(void* user, const VesperLauncherCModProvider* table, int launch_after);
    int (*prepare_check)(void* user, const char* content_path, const char* source_path, int launch_after);
    int (*set_quick_mod)(void* user, const char* package_id, const char* feature_id, int in_list);
    int (*check_content_progress)(void* user, const char* content_path, VesperModProgressFn progress,
                                  void* context);
    // Imports the chosen file for a resource from the source content; runs on
    // the launcher's job thread. Non-zero on success, else the error text.
    int (*import_content)(void* user, const char* package_id, const char* feature_id, const char* resource_id,
                          const char* chosen_path, const char* source_path, VesperModProgressFn progress,
                          void* progress_context, char* error, size_t error_size);
};

}  // extern "C"

static_assert(sizeof(VesperLauncherCModPackage) == 4148);
static_assert(offsetof(VesperLauncherCModPackage, link_count) == 2912);
static_assert(offsetof(VesperLauncherCModPackage, any_feature_enabled) == 4132);
static_assert(sizeof(VesperLauncherCModOption) == 1144);
static_assert(offsetof(VesperLauncherCModOption, kind) == 1088);
static_assert(offsetof(VesperLauncherCModOption, min) == 1096);
static_assert(offsetof(VesperLauncherCModOption, choice_count) == 1120);
static_assert(offsetof(VesperLauncherCModOption, display_divisor) == 1136);
static_assert(sizeof(VesperLauncherCModChoice) == 256);
static_assert(sizeof(VesperLauncherCModVersion) == 40);
static_assert(sizeof(VesperLauncherCModFeature) == 4420);
static_assert(offsetof(VesperLauncherCModFeature, link_count) == 3136);
static_assert(offsetof(VesperLauncherCModFeature, problem) == 4132);
static_assert(offsetof(VesperLauncherCModFeature, enabled) == 4388);
static_assert(offsetof(VesperLauncherCModFeature, vsync_off) == 4416);
static_assert(sizeof(VesperLauncherCModNotice) == 900);
static_assert(sizeof(VesperLauncherCModResource) == 2348);
static_assert(offsetof(VesperLauncherCModResource, required) == 2272);
static_assert(offsetof(VesperLauncherCModResource, format) == 2280);
static_assert(sizeof(VesperLauncherCModProvider) == 288);
static_assert(offsetof(VesperLauncherCModProvider, archive_extension) == 176);
static_assert(offsetof(VesperLauncherCModProvider, prepare_netplay) == 192);
static_assert(offsetof(VesperLauncherCModProvider, hide_hidden_features) == 240);
static_assert(offsetof(VesperLauncherCModProvider, async_prepare) == 244);
static_assert(offsetof(VesperLauncherCModProvider, set_quick_mod) == 264);
static_assert(offsetof(VesperLauncherCModProvider, import_content) == 280);

// The process-wide table (same address on every call).
VesperLauncherCModProvider* mod_catalog_api();
// The start-up byte the host hands over: features marked hidden are never
// listed while it is non-zero.
void set_mod_session_flag(int value);
// Replaces the session's last error text (the session is made first).
void mod_catalog_set_error(const char* text);
// The resource status cache of texture packs, emptied by a resource choice.
void mod_catalog_clear_resource_cache();

// The feature edits the catalog and the in-game menu share: the selection
// changed, state.toml written and the pending plan resolved again; false
// with the reason in the session's last error.
bool mod_set_feature_enabled(const char* package_id, const char* feature_id, bool on);
bool mod_set_feature_option(const char* package_id, const char* feature_id, const char* option_id,
                            const char* value);

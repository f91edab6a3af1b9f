// Mod packages: the in-memory form of one package version (its manifest.toml
// read and checked), the text rules that ids, versions, hashes and package
// paths follow, and the manager that keeps the catalog of package versions on
// disk, the player's selection and archive installation.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace KestrelixV4 {

enum ModChannel : int32_t { kChannelStable = 0, kChannelExperimental = 1, kChannelDeveloper = 2 };
enum ModOptionKind : int32_t { kOptionBoolean = 0, kOptionChoice, kOptionInteger, kOptionDecimal, kOptionBinding };
enum ModConstraintKind : int32_t { kConstraintOrderedInteger = 0, kConstraintRequiresFeature = 1 };
enum ModOrderDirection : int32_t { kOrderNondecreasing = 0, kOrderNonincreasing = 1 };
enum ModWriteTarget : int32_t { kTargetMainExe = 0, kTargetDiscRaw = 1, kTargetDiscUser = 2 };
enum ModFieldEncoding : int32_t { kEncodingU8 = 0, kEncodingU16le, kEncodingU32le, kEncodingMipsLuiOri };
enum ModIntegerOp : int32_t { kOpEq = 0, kOpNe, kOpLt, kOpLe, kOpGt, kOpGe };

// Option id -> required value text, sorted bytewise.
using ModConditions = std::map<std::string, std::string>;

struct ModAuthorLink {
    std::string name;
    std::string url;
};

struct ModTarget {
    std::string game_id;
    std::string exe_sha256;
    std::string disc_sha256;
};

struct ModDependency {
    std::string id;
    std::string version = "*";
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author, description;
    std::string group = "General";
    ModChannel channel = kChannelStable;
    bool default_enabled = false, hidden = false;
    bool implicit = false;
    bool quick = false;
    bool host_only = false;
    bool vsync_off = false;
};

struct ModOptionChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label, description;
    std::string group = "General";
    ModOptionKind kind = kOptionBoolean;
    std::string default_value;  // `default`
    int64_t min = 0, max = 0;
    int64_t step = 1;
    bool slider = false, allow_wheel = false;
    int64_t display_divisor = 1;
    std::vector<ModOptionChoice> choices;
    std::string disabled_by;
};

struct ModResource {
    std::string feature;
    ModConditions conditions;
    std::string id, label;
    std::string description, file_patterns, file_description, texture_game_id;
    std::string format = "file";
    bool required = false;
    int64_t size = 0;
    std::string sha256;
    std::string shared_source;
    bool input_only = false, hidden = false;
    std::string default_path;  // `default`
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = kConstraintOrderedInteger;
    ModOrderDirection direction = kOrderNondecreasing;
    std::vector<std::string> options;
    std::string requires_feature;
    std::string requires_option, requires_value;
};

struct ModRequirement {
    std::string feature;
    std::string package;
    std::string version = "*";
    std::string requires_feature;
    ModConditions conditions;
};

struct ModReplaceFrom {
    std::string option;
    ModFieldEncoding encoding = kEncodingU8;
    int64_t offset = 0;
    int64_t addend = 0;
    bool omit_when_default = false;
};

struct ModSparseField {
    int64_t offset = 0;
    std::vector<uint8_t> replace;
    std::string option;
    ModFieldEncoding encoding = kEncodingU8;
    int64_t addend = 0;
};

struct ModWhenInteger {
    std::string option;
    ModIntegerOp op = kOpEq;
    int64_t value = 0;
};

struct ModPatch {
    std::string feature;
    ModWriteTarget target = kTargetMainExe;
    int64_t offset = 0;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replace;
    ModReplaceFrom replace_from;
    std::string when_option, when_value;
    ModConditions conditions;
    bool has_when_integer = false;
    ModWhenInteger when_integer;
    std::vector<ModSparseField> fields;
    int64_t order = 0;
};

struct ModWhenFeature {
    std::string package;
    std::string feature;
    bool enabled = true;
};

struct ModOverlay {
    std::string feature;
    ModWriteTarget target = kTargetDiscRaw;
    int64_t offset = 0;
    std::string file;
    std::string resource;
    int64_t resource_offset = 0;
    std::string sha256;
    std::string expected_sha256;
    int64_t size = 0;
    ModConditions conditions;
    bool has_when_feature = false;
    ModWhenFeature when_feature;
    int64_t order = 0;
};

struct ModPlugin {
    std::string feature;
    std::string id;
    ModConditions conditions;
    int64_t order = 0;
    bool netplay_local_view = false, netplay_input = false, netplay_host_output = false, netplay_host_only = false;
};

struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::string patch;
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option, when_value;
    ModConditions conditions;
};

struct ModPackage {
    uint32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string prepare;
    std::string save_compatibility = "shared";
    ModChannel channel = kChannelStable;
    int32_t source = 1;
    bool overrides_shipped = false;
    std::string package_dir;
    std::vector<ModTarget> targets;
    std::vector<ModDependency> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModRequirement> requirements;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

// ---- Lookups and the option value rule ----
const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& option_id);
const ModResource* find_resource(const ModPackage& package, const std::string& feature_id,
                                 const std::string& resource_id);
bool option_accepts_value(const ModOption& option, const std::string& text);
const char* mod_channel_name(int32_t channel);
// Whether the text is exactly what printing a signed 64-bit value gives; the
// value goes to *value when it is.
bool parse_canonical_integer(const std::string& text, int64_t* value);

// ---- Text rules ----
struct SemanticVersion {
    int64_t major = 0, minor = 0, patch = 0;
    std::string prerelease;
    bool valid = false;
};

bool is_valid_package_id(const std::string& text);
SemanticVersion parse_semantic_version(const std::string& text);
bool is_sha256_text(const std::string& text);
bool is_safe_package_path(const std::string& text);
bool is_web_link(const std::string& text);
bool decode_hex_bytes(const std::string& text, std::vector<uint8_t>& out);
// Two lowercase hexadecimal digits a byte.
std::string lowercase_hex(const uint8_t* bytes, size_t count);
bool parse_mod_channel(const std::string& text, ModChannel& out);
bool parse_field_encoding(const std::string& text, ModFieldEncoding& out);
bool parse_integer_op(const std::string& text, ModIntegerOp& out);
// Eight guard bytes holding a LUI and an ORI that complete the same register.
bool is_linked_lui_ori(const uint8_t bytes[8]);
// A version text that names one plain folder (no separator, NUL or control
// byte, not "." or "..", at most 255 bytes): the installer and the catalog
// build folder paths from versions, and a pre-release part may hold anything.
bool is_plain_folder_name(const std::string& text);

// The order check of an ordered_integer constraint; value_of gives the
// current value text of an option of the constraint's feature.
bool check_integer_constraint(const ModPackage& package, const ModConstraint& constraint,
                              const std::function<std::string(const std::string&)>& value_of, std::string* error);

// ---- Selection ----
struct ModFeatureSelection {
    bool enabled = false;
    bool explicit_choice = false;  // `explicit`
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> resources;
};

struct ModSelection {
    bool enabled = false;
    std::string version;
    std::map<std::string, std::string> values;
    std::map<std::string, ModFeatureSelection> features;
};

// ---- The manager ----
struct ModPlan;  // mods/plan/plan.h

class ModPackageManager {
public:
    ModPackageManager() = default;
    explicit ModPackageManager(std::string root) : mods_root(std::move(root)) {}

    static bool read_manifest(const std::string& manifest_path, ModPackage& out, std::string* error);

    void set_mods_root(std::string root);
    bool load_package_catalog(std::string* error = nullptr);
    const ModPackage* catalog_lookup(const std::string& package_id, const ModSelection& selection) const;
    static int compare_versions(const std::string& a, const std::string& b);
    static bool strip_developer_features(ModPackage& package);
    static bool read_archive_file(const std::string& path, std::vector<uint8_t>& out, std::string* error = nullptr);
    static std::string sha256_hex(const std::vector<uint8_t>& bytes);

    bool read_mod_state(std::string* error = nullptr);
    bool write_mod_state(std::string* error = nullptr) const;
    bool quick_mod_enabled(const std::string& package_id, const std::string& feature_id) const;
    const ModFeature* feature_of_package(const std::string& package_id, const std::string& feature_id) const;
    bool set_quick_mod(const std::string& package_id, const std::string& feature_id, bool on,
                       std::string* error = nullptr);

    // What the selection means for this game, image and disc: never changes
    // the manager; every problem becomes a text of the plan's errors.
    ModPlan resolve(const std::string& game_id, const std::string& image_fingerprint,
                    const std::string& disc_fingerprint, bool preview) const;

    bool install_package_archive(const std::string& archive_path, std::string* package_id = nullptr,
                                 std::string* version = nullptr, std::string* error = nullptr);

    std::map<std::tuple<std::string, std::string, std::string>, std::string> generated_resource_paths;
    std::string mods_root;
    std::vector<std::string> catalog_problems;
    std::map<std::string, std::map<std::string, ModPackage>> catalog;
    std::map<std::string, ModSelection> selections;
    std::map<std::string, bool> quick_mods;
    std::map<std::string, std::string> sources;

private:
    void migrate_old_layout();
    bool scan_folder(const std::string& folder, int32_t source, std::string* error);
    // The version in force for a package id: the selected version when the
    // selection names one, else the highest.
    const ModPackage* package_in_force(const std::string& package_id) const;
    // The last read_mod_state found a state.toml it could not read: the next
    // write moves that file aside before it publishes its own.
    mutable bool state_unreadable_ = false;
};

// The older plain-key enhancement settings of settings.toml, turned once
// into feature selections (written to state.toml).
bool migrate_legacy_settings(ModPackageManager& manager, const std::string& settings_path,
                             std::string* error = nullptr);

// Raw deflate (RFC 1951) into exactly `expected` bytes; false on any fault.
bool inflate_raw(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out);

}  // namespace KestrelixV4

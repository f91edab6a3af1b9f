// The manifest reader: one manifest.toml into a ModPackage, refusing any
// manifest that breaks a rule of its format. Every failure is raised as an
// exception inside and turned into the false result with "<path>: <message>".
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

#include <toml.hpp>

#include "config/shared/toml_text.h"
#include "config/shared/file_kind.h"
#include "mods/package.h"

namespace KestrelixV4 {

namespace fs = std::filesystem;

namespace {

// Carries the message of a broken rule up to read_manifest. Deriving from std::runtime_error lets
// the single std::exception handler there treat these refusals and the TOML library's own errors
// alike.
struct Fail : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Because it never returns, code after a failed check may rely on what was checked: a pointer
// tested with "if (!o) fail(...)" is non-null on the next line.
[[noreturn]] void fail(const std::string& message) { throw Fail(message); }

// Reading modes: required (missing or mistyped: the library's error),
// optional (missing gives the default, mistyped the library's error) and
// lenient (missing or mistyped give the default).
std::string req_str(const toml::value& t, const char* key) { return toml::find<std::string>(t, key); }
// Gives the full signed 64-bit value without a range check, so each caller has to test for
// negative or oversized numbers itself.
int64_t req_int(const toml::value& t, const char* key) { return toml::find<int64_t>(t, key); }
bool req_bool(const toml::value& t, const char* key) { return toml::find<bool>(t, key); }

std::string opt_str(const toml::value& t, const char* key, const std::string& def = {}) {
    return t.contains(key) ? toml::find<std::string>(t, key) : def;
}
// Unlike opt_str, a wrong type is not an error here: a resource with "format = 3" is read as
// format "file", while an option with "group = 3" makes the whole manifest fail.
std::string len_str(const toml::value& t, const char* key, const std::string& def = {}) {
    if (!t.contains(key) || !t.at(key).is_string()) return def;
    return toml::get<std::string>(t.at(key));
}
// A TOML float is not an integer to this test, so "step = 2.0" yields the default 1 rather than 2.
int64_t len_int(const toml::value& t, const char* key, int64_t def) {
    if (!t.contains(key) || !t.at(key).is_integer()) return def;
    return t.at(key).as_integer();
}
bool len_bool(const toml::value& t, const char* key, bool def = false) {
    if (!t.contains(key) || !t.at(key).is_boolean()) return def;
    return t.at(key).as_boolean();
}

// The entries of an array of tables (each checked to be a table).
const toml::array& table_array(const toml::value& root, const char* key) {
    // A missing key throws here, so readers of optional sections test root.contains first. The
    // result refers into the parsed document, which must outlive the loops that walk it.
    const toml::array& a = toml::find<toml::array>(root, key);
    // The call is made for its exception alone: as_table throws when the entry is not a table, so
    // callers can look up keys in each entry without testing again.
    for (const toml::value& e : a) (void)e.as_table();
    return a;
}

// Refuses a table holding a key outside the allowed list, so a misspelled key stops the load
// instead of being ignored. A new key for one of these tables has to be added to the list at its
// call site as well as read. The offending key is appended to the message.
void only_keys(const toml::value& entry, std::initializer_list<const char*> allowed, const std::string& message) {
    for (const auto& [key, value] : entry.as_table()) {
        bool ok = false;
        for (const char* a : allowed) ok = ok || key == a;
        if (!ok) fail(message + key);
    }
}

// Looks only at features already stored in the package. read_features uses it for duplicates
// before pushing the new entry, and the later readers use it for references, so they have to run
// after read_features.
bool has_feature(const ModPackage& p, const std::string& id) {
    for (const ModFeature& f : p.features)
        if (f.id == id) return true;
    return false;
}

// A package file must stay inside the package folder once links are
// resolved, whatever the lexical rule let through.
bool inside_package(const std::string& package_dir, const std::string& relative) {
    // The error-code overloads turn a file system failure into a refusal instead of an exception
    // with a less specific message.
    std::error_code ec;
    // The folder is empty when the manifest path is a bare file name; "." then stands for the
    // current directory, so there is still a base to compare with.
    const fs::path base = fs::weakly_canonical(fs::path(package_dir.empty() ? "." : package_dir), ec);
    if (ec) return false;
    // Links are resolved in the part of the path that exists, and the rest is only normalised. A
    // missing file therefore passes this test and has to be caught by the code that opens or looks
    // for it.
    const fs::path full = fs::weakly_canonical(base / relative, ec);
    if (ec) return false;
    // With base /mods/a and a file in it that links to /data/x, the result is ../../data/x, and
    // the loop below refuses it on the first part.
    const fs::path rel = full.lexically_relative(base);
    // The relative path is empty when no path leads from base to full, for example with different
    // root names, and that counts as outside.
    if (rel.empty()) return false;
    // Comparing whole path parts rather than searching the text keeps a file named "..notes"
    // acceptable.
    for (const fs::path& part : rel)
        if (part == "..") return false;
    return true;
}

// Joins the text of the two paths without resolving links or touching the disk. An empty dir
// leaves the relative path as it is.
std::string join(const std::string& dir, const std::string& relative) { return (fs::path(dir) / relative).string(); }

// Merges the two ways of writing a condition, the when_option/when_value pair and the "when"
// table, into one map, then checks the merged result against the options of the given feature. The
// options must already be in the package, so read_options has to run before the readers that call
// this.
void read_option_conditions(const toml::value& entry, const ModPackage& package, const std::string& feature,
                            ModConditions& conditions, const std::string& label) {
    (void)entry.as_table();
    const std::string when_option = opt_str(entry, "when_option");
    const std::string when_value = opt_str(entry, "when_value");
    // An empty string counts as not given, so the pair must be either complete or wholly absent.
    if (when_option.empty() != when_value.empty())
        fail(label + " condition requires both when_option and when_value");
    if (!when_option.empty()) conditions[when_option] = when_value;
    if (entry.contains("when")) {
        std::map<std::string, std::string> when;
        // Values must be TOML strings even for integer options: { speed = "3" } is accepted, {
        // speed = 3 } throws. Going through a sorted map also makes the first problem reported
        // independent of the order in which the TOML table is walked.
        for (const auto& [key, value] : entry.at("when").as_table()) when[key] = toml::get<std::string>(value);
        for (const auto& [key, value] : when) {
            // The same option may appear in both notations if the values agree. when_option =
            // "mode" with when_value = "a" beside when = { mode = "b" } is a conflict and is
            // refused.
            const auto at = conditions.find(key);
            if (at != conditions.end() && at->second != value) fail(label + " has conflicting conditions for " + key);
            conditions[key] = value;
        }
    }
    // The check runs over the merged map, so both notations obey the same rule: the option belongs
    // to this feature and can take this value.
    for (const auto& [key, value] : conditions) {
        const ModOption* o = find_option(package, feature, key);
        if (!o) fail(label + " references unknown option");
        if (!option_accepts_value(*o, value)) fail(label + " condition has invalid option value");
    }
}

// Copies one pair of the merged conditions into the separate option and value fields. With no
// conditions both outputs keep what they held, and with several only the first in the map's order
// is copied, so the complete set has to be taken from the map.
void first_condition(const ModConditions& c, std::string& option, std::string& value) {
    if (c.empty()) return;
    option = c.begin()->first;
    value = c.begin()->second;
}

// Describes how much room an encoded value takes: width is the number of bytes it spans in the
// patched data, largest the greatest unsigned value it can carry.
struct EncodingShape {
    int width;
    uint64_t largest;
};
EncodingShape shape_of(ModFieldEncoding e) {
    // There is no default label, so a compiler that checks enum switches can report an encoding
    // added without a shape. The return after the switch covers values outside the enum.
    switch (e) {
    case kEncodingU8: return {1, 0xFF};
    case kEncodingU16le: return {2, 0xFFFF};
    case kEncodingU32le: return {4, 0xFFFFFFFF};
    // The pair is two 4-byte instructions, hence width 8, but each carries 16 bits of the value,
    // so the limit is still that of 32 bits.
    case kEncodingMipsLuiOri: return {8, 0xFFFFFFFF};
    }
    return {1, 0xFF};
}

// min + addend and max + addend fit the encoding.
bool range_fits(const ModOption& o, int64_t addend, ModFieldEncoding e) {
    int64_t lo = 0, hi = 0;
    // The builtin returns true when the sum does not fit in 64 bits. Such a range is refused
    // before lo or hi is used.
    if (__builtin_add_overflow(o.min, addend, &lo) || __builtin_add_overflow(o.max, addend, &hi)) return false;
    // The cast of hi is sound because lo is known to be non-negative and read_options has ensured
    // max >= min. With min 0, max 250 and a U8, addend 5 gives 255 and fits, while addend 10 gives
    // 260 and does not.
    return lo >= 0 && uint64_t(hi) <= shape_of(e).largest;
}

// Copies the package-wide keys. Several are only stored here: the format version, id, version,
// name, resolver and save_compatibility are judged afterwards in read_manifest. The channel has to
// be settled here because read_features hands it down to the features.
void read_top_level(const toml::value& root, ModPackage& p) {
    p.format_version = uint32_t(uint64_t(req_int(root, "format_version")));
    p.id = req_str(root, "id");
    p.version = req_str(root, "version");
    p.name = req_str(root, "name");
    p.author = opt_str(root, "author");
    if (root.contains("author_link")) {
        for (const toml::value& e : table_array(root, "author_link")) {
            ModAuthorLink link;
            link.name = req_str(e, "name");
            link.url = req_str(e, "url");
            // Starting the flag from the empty test lets one check cover both an empty name and a
            // name already used by an earlier link.
            bool dup = link.name.empty();
            for (const ModAuthorLink& l : p.links) dup = dup || l.name == link.name;
            if (dup) fail("empty or duplicate author link name");
            if (!is_web_link(link.url)) fail("author link URL must use http or https");
            p.links.push_back(link);
        }
    }
    p.description = opt_str(root, "description");
    p.license = opt_str(root, "license");
    p.source_name = opt_str(root, "source_name");
    p.source_url = opt_str(root, "source_url");
    // The link rule and the substitute name apply only when a URL is given; a source name without
    // a URL is kept as written.
    if (!p.source_url.empty()) {
        if (!is_web_link(p.source_url)) fail("source URL must use http or https");
        if (p.source_name.empty()) p.source_name = "Project page";
    }
    p.resolver = opt_str(root, "resolver", "declarative");
    p.save_compatibility = opt_str(root, "save_compatibility", "shared");
    if (!parse_mod_channel(opt_str(root, "channel", "stable"), p.channel))
        fail("channel must be stable, experimental or developer");
}

// Fills p.features, which the later readers check their references against. Without a "feature"
// key it creates one implicit feature with the id "legacy", built from the package's own name,
// author, description and channel. Entries of such a package are attached to that id, so the same
// feature checks work for both styles.
void read_features(const toml::value& root, ModPackage& p) {
    if (!root.contains("feature")) {
        ModFeature f;
        f.id = "legacy";
        f.name = p.name;
        f.author = p.author;
        f.description = p.description;
        f.channel = p.channel;
        // Marks the feature as made up by the reader rather than written in the manifest.
        f.implicit = true;
        p.features.push_back(f);
        return;
    }
    for (const toml::value& e : table_array(root, "feature")) {
        ModFeature f;
        f.id = req_str(e, "id");
        f.name = req_str(e, "name");
        f.author = opt_str(e, "author");
        f.description = opt_str(e, "description");
        f.group = opt_str(e, "group", "General");
        f.default_enabled = len_bool(e, "default_enabled");
        f.hidden = len_bool(e, "hidden");
        f.quick = len_bool(e, "quick");
        // Presence is kept apart from the text because opt_str gives an empty string both for a
        // missing key and for an empty one. This way vsync = "" is refused, while a missing key is
        // accepted.
        const bool has_vsync = e.contains("vsync");
        const std::string vsync = opt_str(e, "vsync");
        const bool has_channel = e.contains("channel");
        const std::string channel = opt_str(e, "channel");
        // The feature starts with the package's channel, and its own key, if present, overwrites
        // it below.
        f.channel = p.channel;
        if (has_vsync) {
            if (p.format_version < 11) fail("feature vsync requires format_version 11");
            if (vsync != "off") fail("feature vsync must be \"off\"");
            f.vsync_off = true;
        }
        if (has_channel) {
            if (p.format_version < 6) fail("per-feature channel requires format_version 6");
            if (!parse_mod_channel(channel, f.channel)) fail("channel must be stable, experimental or developer");
        }
        // The duplicate test works because the new feature has not been pushed yet; after the push
        // it would find itself.
        if (!is_valid_package_id(f.id) || has_feature(p, f.id)) fail("invalid or duplicate feature id");
        if (f.name.empty()) fail("feature name is empty");
        p.features.push_back(f);
    }
    // Reached with nothing stored when the key exists but holds an empty array, as in "feature =
    // []".
    if (p.features.empty()) fail("package has no [[feature]] entries");
}

// Reads the options and makes sure each default is a value the option itself accepts. Defaults are
// kept as text whatever the type. In a package without explicit features the entries need no
// "feature" key and belong to "legacy".
void read_options(const toml::value& root, ModPackage& p, bool explicit_features) {
    if (!root.contains("option")) return;
    for (const toml::value& e : table_array(root, "option")) {
        ModOption o;
        o.feature = explicit_features ? req_str(e, "feature") : "legacy";
        o.id = req_str(e, "id");
        o.label = req_str(e, "label");
        o.description = opt_str(e, "description");
        o.group = opt_str(e, "group", "General");
        o.disabled_by = opt_str(e, "disabled_by");
        const std::string type = req_str(e, "type");
        o.slider = len_bool(e, "slider");
        o.allow_wheel = len_bool(e, "allow_wheel");
        o.display_divisor = len_int(e, "display_divisor", 1);
        // The rule depends on the key being present, not on its value, so even display_divisor = 1
        // needs format 13 and an integer slider. The slider flag has to be read before this point.
        if (e.contains("display_divisor")) {
            if (p.format_version < 13 || type != "integer" || !o.slider)
                fail("display_divisor requires a format-13 integer slider");
            bool power = false;
            // Tries 1, 10, 100 and so on up to 1000000, so 100 passes and 50 is refused.
            for (int64_t d = 1; d <= 1000000; d *= 10) power = power || o.display_divisor == d;
            if (!power) fail("display_divisor must be a power of ten from 1 to 1000000");
        }
        if (o.slider) {
            if (p.format_version < 12) fail("binding/slider options require format_version 12");
            if (type != "integer") fail("slider requires an integer option");
        } else if ((type == "binding" || o.allow_wheel) && p.format_version < 12) {
            fail("binding/slider options require format_version 12");
        }
        if (o.allow_wheel && type != "binding") fail("allow_wheel requires a binding option");
        if (!has_feature(p, o.feature)) fail("option references unknown feature");
        // Option ids need to be unique within their feature only; two features may each have an
        // option with the same id.
        if (!is_valid_package_id(o.id) || find_option(p, o.feature, o.id)) fail("invalid or duplicate option id");
        if (type == "choice") {
            o.kind = kOptionChoice;
            o.default_value = req_str(e, "default");
            // A choice option without a "choice" array fails here, since table_array requires the
            // key. The list must be complete before the default is checked against it.
            for (const toml::value& c : table_array(e, "choice"))
                o.choices.push_back({req_str(c, "value"), req_str(c, "label")});
            if (!option_accepts_value(o, o.default_value)) fail("choice default is not declared");
        } else if (type == "integer") {
            o.kind = kOptionInteger;
            o.min = req_int(e, "min");
            o.max = req_int(e, "max");
            o.step = len_int(e, "step", 1);
            const int64_t def = req_int(e, "default");
            // The default is read as a TOML integer but stored as text, so 7 becomes "7", the form
            // option_accepts_value and the conditions work with.
            o.default_value = std::to_string(def);
            // The order of the tests matters: option_accepts_value is reached only with max >= min
            // and a step of at least 1.
            if (!(o.max >= o.min && o.step >= 1 && option_accepts_value(o, o.default_value)))
                fail("invalid integer bounds/default");
        } else if (type == "decimal") {
            o.kind = kOptionDecimal;
            // The bounds of a decimal option are whole numbers, but its default is written as a
            // string.
            o.min = req_int(e, "min");
            o.max = req_int(e, "max");
            o.default_value = req_str(e, "default");
            if (!(o.max >= o.min && option_accepts_value(o, o.default_value))) fail("invalid decimal bounds/default");
        } else if (type == "binding") {
            o.kind = kOptionBinding;
            o.default_value = req_str(e, "default");
            if (!option_accepts_value(o, o.default_value)) fail("invalid input binding default");
        } else if (type == "boolean") {
            o.kind = kOptionBoolean;
            o.default_value = len_str(e, "default", "false");
            if (o.default_value != "true" && o.default_value != "false") fail("boolean default must be true or false");
        } else {
            fail("unknown option type");
        }
        // Only integer options read a step. The other kinds get 1, so the field has a defined
        // value for them too.
        if (o.kind != kOptionInteger) o.step = 1;
        p.options.push_back(o);
    }
    // A second pass, so that an option may name one declared further down in the manifest.
    for (const ModOption& o : p.options) {
        if (o.disabled_by.empty()) continue;
        // This needs its own test: a boolean option naming itself would satisfy the lookup below.
        if (o.disabled_by == o.id) fail("option disabled_by references itself");
        const ModOption* by = find_option(p, o.feature, o.disabled_by);
        if (!by || by->kind != kOptionBoolean) fail("option disabled_by must name a boolean option in the same feature");
    }
}

void read_resources(const toml::value& root, ModPackage& p, bool explicit_features) {
    if (!root.contains("resource")) return;
    if (p.format_version < 5) fail("resources require format_version 5");
    for (const toml::value& e : table_array(root, "resource")) {
        ModResource r;
        r.feature = explicit_features ? req_str(e, "feature") : "legacy";
        r.id = req_str(e, "id");
        r.label = req_str(e, "label");
        r.description = len_str(e, "description");
        r.file_patterns = len_str(e, "file_patterns");
        r.file_description = len_str(e, "file_description");
        r.texture_game_id = len_str(e, "texture_game_id");
        r.format = len_str(e, "format", "file");
        r.required = len_bool(e, "required");
        read_option_conditions(e, p, r.feature, r.conditions, "resource");
        // The version is tested after parsing, on the merged conditions, so either notation of a
        // condition needs format 10.
        if (!r.conditions.empty() && p.format_version < 10) fail("conditional resources require format_version 10");
        // An identity of size and SHA-256 becomes compulsory as soon as either key is given, or
        // when the format is one of the disc or ROM kinds. A plain "file" may do without one, but
        // overlays then cannot draw on it.
        if (e.contains("size") || e.contains("sha256") || r.format == "psx-mode2" || r.format == "psx-disc" ||
            r.format == "n64-rom") {
            if (p.format_version < 8) fail("verified media requires format_version 8");
            r.size = req_int(e, "size");
            r.sha256 = req_str(e, "sha256");
            const int64_t limit = r.format == "psx-mode2" ? 1051200000 : 536870912;
            // Folders are left out because size and hash describe a single file: a "folder" or
            // "directory" entry with a size is refused.
            const bool format_ok =
                r.format == "psx-disc" || r.format == "n64-rom" || r.format == "file" || r.format == "psx-mode2";
            if (!(r.size >= 1 && r.size <= limit && is_sha256_text(r.sha256) && format_ok))
                fail("invalid verified media identity or format");
        }
        r.shared_source = len_str(e, "shared_source");
        r.input_only = len_bool(e, "input_only");
        r.hidden = len_bool(e, "hidden");
        r.default_path = len_str(e, "default");
        // A default path names something inside the package, which cannot go together with a
        // source input or a shared source, nor with the disc and ROM formats.
        if (!r.default_path.empty()) {
            const bool format_ok = r.format == "directory" || r.format == "folder" || r.format == "file";
            if (!is_safe_package_path(r.default_path) || r.input_only || !r.shared_source.empty() || !format_ok)
                fail("resource default must be a safe package-relative file or folder");
        }
        // The values are tested rather than the presence of the keys, so "hidden = false" is
        // accepted in older formats too.
        if ((r.input_only || r.hidden || !r.shared_source.empty()) && p.format_version < 9)
            fail("source bindings require format_version 9");
        if (!r.shared_source.empty() && (!r.input_only || !is_valid_package_id(r.shared_source)))
            fail("shared_source requires an input resource and valid id");
        // Source inputs are meant for the preparation step, so a package without a "prepare"
        // provider may not declare them.
        if (r.input_only && p.prepare.empty()) fail("source inputs require a trusted preparer");
        if (!has_feature(p, r.feature)) fail("resource references unknown feature");
        if (!is_valid_package_id(r.id) || find_resource(p, r.feature, r.id)) fail("invalid or duplicate resource id");
        if (r.label.empty()) fail("resource label is empty");
        // The tests above look at the format only in certain cases; this list is the one check
        // that each resource passes through, so a new format must be added here as well.
        static const char* kFormats[] = {"file", "folder", "directory", "psx-disc", "psx-mode2", "n64-rom"};
        bool known = false;
        for (const char* f : kFormats) known = known || r.format == f;
        if (!known) fail("unsupported resource format");
        p.resources.push_back(r);
    }
}

// Reads rules between features and between options. The feature key is required even in a package
// without explicit features, where it has to be written as "legacy".
void read_constraints(const toml::value& root, ModPackage& p) {
    if (!root.contains("constraint")) return;
    if (p.format_version < 3) fail("constraints require format_version 3");
    for (const toml::value& e : table_array(root, "constraint")) {
        ModConstraint c;
        c.feature = req_str(e, "feature");
        const std::string kind = req_str(e, "kind");
        if (!has_feature(p, c.feature)) fail("constraint references unknown feature");
        if (kind == "requires_feature") {
            c.kind = kConstraintRequiresFeature;
            if (p.format_version < 4) fail("requires_feature constraints require format_version 4");
            c.requires_feature = req_str(e, "requires_feature");
            if (!has_feature(p, c.requires_feature)) fail("requires_feature references unknown feature");
            c.requires_option = len_str(e, "requires_option");
            c.requires_value = len_str(e, "requires_value");
            // Either the mere feature is required, or the feature together with one option value;
            // half of the pair is refused.
            if (c.requires_option.empty() != c.requires_value.empty())
                fail("requires_feature option constraint requires both requires_option and requires_value");
            if (!c.requires_option.empty()) {
                // The option is looked up in the required feature, not in the feature that states
                // the constraint.
                const ModOption* o = find_option(p, c.requires_feature, c.requires_option);
                if (!o) fail("requires_feature references unknown option");
                if (!option_accepts_value(*o, c.requires_value)) fail("requires_feature references invalid option value");
            }
        } else if (kind == "ordered_integer") {
            c.kind = kConstraintOrderedInteger;
            const std::string direction = req_str(e, "direction");
            c.options = toml::find<std::vector<std::string>>(e, "options");
            if (direction == "nondecreasing")
                c.direction = kOrderNondecreasing;
            else if (direction == "nonincreasing")
                c.direction = kOrderNonincreasing;
            else
                fail("ordered_integer direction must be nondecreasing or nonincreasing");
            if (c.options.size() < 2) fail("ordered_integer requires at least two options");
            std::set<std::string> seen;
            for (const std::string& name : c.options) {
                const ModOption* o = find_option(p, c.feature, name);
                if (!o || o->kind != kOptionInteger) fail("ordered_integer must reference same-feature integer options");
                // The second member of insert's result is false when the name was already in the
                // set.
                if (!seen.insert(name).second) fail("ordered_integer contains a duplicate option");
            }
            std::string reason;
            // Supplies each option's default in place of a user's choice, so the constraint can be
            // evaluated before any settings exist. The empty fallback is not expected to occur, as
            // the loop above has found each listed option.
            const auto value_of = [&](const std::string& id) {
                const ModOption* o = find_option(p, c.feature, id);
                return o ? o->default_value : std::string();
            };
            // A package must satisfy its own constraints with its defaults; otherwise it would
            // start out in a state it forbids.
            if (!check_integer_constraint(p, c, value_of, &reason)) fail("constraint defaults are invalid: " + reason);
        } else {
            fail("unknown constraint kind");
        }
        p.constraints.push_back(c);
    }
}

// Reads what a feature needs from another package. That package is not looked at here, so only the
// form of its ids is checked, and the version text only for being non-empty.
void read_requirements(const toml::value& root, ModPackage& p, bool explicit_features) {
    if (!root.contains("requirement")) return;
    if (!explicit_features) fail("requirements require explicit [[feature]] ownership");
    if (p.format_version < 7) fail("requirements require format_version 7");
    for (const toml::value& e : table_array(root, "requirement")) {
        only_keys(e, {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"},
                  "requirement has unknown field: ");
        ModRequirement r;
        r.feature = req_str(e, "feature");
        if (!has_feature(p, r.feature)) fail("requirement references unknown feature");
        r.package = req_str(e, "package");
        r.requires_feature = req_str(e, "requires_feature");
        r.version = len_str(e, "version", "*");
        if (!is_valid_package_id(r.package) || !is_valid_package_id(r.requires_feature))
            fail("requirement references an invalid id");
        // Dependencies between features of one package go through read_constraints, which can
        // check that the feature really exists.
        if (r.package == p.id) fail("requirement names its own package; use a requires_feature [[constraint]] instead");
        if (r.version.empty()) fail("requirement version is empty");
        read_option_conditions(e, p, r.feature, r.conditions, "requirement");
        p.requirements.push_back(r);
    }
}

// Returns null both for an unknown option and for one of another kind, so callers need a single
// test before using min, max and step.
const ModOption* integer_option(const ModPackage& p, const std::string& feature, const std::string& id) {
    const ModOption* o = find_option(p, feature, id);
    return o && o->kind == kOptionInteger ? o : nullptr;
}

// Reads a patch whose bytes are computed from an integer option. The feature, target, offset and
// expected bytes of the patch must be filled in before the call, because the checks compare
// against them.
void read_replace_from(const toml::value& rf, const ModPackage& p, ModPatch& patch) {
    (void)rf.as_table();
    only_keys(rf, {"option", "encoding", "offset", "addend", "omit_when_default"}, "replace_from has unknown field: ");
    ModReplaceFrom& r = patch.replace_from;
    r.option = req_str(rf, "option");
    const std::string encoding = req_str(rf, "encoding");
    r.offset = len_int(rf, "offset", 0);
    r.addend = len_int(rf, "addend", 0);
    r.omit_when_default = len_bool(rf, "omit_when_default");
    if (r.offset < 0) fail("replace_from offset must not be negative");
    if (!parse_field_encoding(encoding, r.encoding)) fail("replace_from encoding is unsupported");
    if ((r.encoding == kEncodingMipsLuiOri || r.omit_when_default) && p.format_version < 3)
        fail("typed MIPS encodings and omit_when_default require format_version 3");
    const ModOption* o = integer_option(p, patch.feature, r.option);
    if (!o) fail("replace_from must reference a same-feature integer option");
    const int64_t len = int64_t(patch.expected.size());
    const int width = shape_of(r.encoding).width;
    // Written with a subtraction so that a huge offset cannot overflow a sum; the first test keeps
    // the difference from going negative. With 4 expected bytes a 2-byte value fits at offset 2,
    // but at offset 3 only 1 byte is left and it is refused.
    if (!(r.offset <= len && width <= len - r.offset)) fail("replace_from value exceeds expected byte range");
    // Both ends of the option's range are tested now, so no value between them can fail to fit
    // when the patch is built later.
    if (!range_fits(*o, r.addend, r.encoding)) fail("replace_from option range/addend does not fit encoding");
    if (r.encoding == kEncodingMipsLuiOri) {
        // The instruction pair is replaced as a whole, so it must fill the guard exactly and start
        // on a 4-byte instruction boundary.
        if (patch.target != kTargetMainExe || len != 8 || r.offset != 0 || r.addend != 0 || patch.offset % 4 != 0)
            fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
                 "without an addend");
        // The function gets a bare pointer and no length. The test above, which demands 8 bytes,
        // therefore has to come first.
        if (!is_linked_lui_ori(patch.expected.data()))
            fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
    }
}

// Reads a patch that changes several separate places within one expected byte string. Each field
// is either literal bytes or an encoded option value, has to lie inside the expected bytes, and
// may not overlap an earlier field.
void read_fields(const toml::value& fields, const ModPackage& p, ModPatch& patch) {
    if (p.format_version < 4) fail("sparse patch fields require format_version 4");
    const toml::array& a = fields.as_array();
    if (a.empty()) fail("sparse patch fields must not be empty");
    std::vector<std::pair<int64_t, int64_t>> owned;  // [from, to) ranges of earlier fields
    const int64_t len = int64_t(patch.expected.size());
    for (const toml::value& e : a) {
        (void)e.as_table();
        only_keys(e, {"replace", "offset", "option", "addend", "encoding"}, "sparse patch field has unknown field: ");
        ModSparseField f;
        f.offset = len_int(e, "offset", 0);
        if (f.offset < 0) fail("sparse patch field offset must not be negative");
        const bool literal = e.contains("replace");
        const bool dynamic = e.contains("option") || e.contains("encoding") || e.contains("addend");
        // Equal flags mean both forms or neither, so one comparison refuses both cases. An addend
        // on its own counts as the dynamic form and then fails for lack of option and encoding.
        if (literal == dynamic) fail("sparse patch field requires exactly one of literal replace or option encoding");
        int64_t width = 0;
        if (dynamic) {
            if (!e.contains("option") || !e.contains("encoding")) fail("sparse dynamic field requires option and encoding");
            f.option = req_str(e, "option");
            if (!parse_field_encoding(req_str(e, "encoding"), f.encoding)) fail("sparse dynamic field encoding is unsupported");
            f.addend = len_int(e, "addend", 0);
            const ModOption* o = integer_option(p, patch.feature, f.option);
            if (!o) fail("sparse dynamic field must reference a same-feature integer option");
            if (!range_fits(*o, f.addend, f.encoding)) fail("sparse dynamic field option range/addend does not fit encoding");
            width = shape_of(f.encoding).width;
            if (f.encoding == kEncodingMipsLuiOri) {
                // Alignment concerns the final address, not the field offset: a patch at 4098 with
                // a field at offset 2 gives 4100, which is aligned. The two length tests stand
                // before is_linked_lui_ori so that the pointer handed to it has 8 bytes behind it.
                const bool ok = f.addend == 0 && patch.target == kTargetMainExe && (patch.offset + f.offset) % 4 == 0 &&
                                f.offset <= len && len - f.offset >= 8 &&
                                is_linked_lui_ori(patch.expected.data() + f.offset);
                if (!ok)
                    fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
            }
        } else {
            if (!decode_hex_bytes(req_str(e, "replace"), f.replace) || f.replace.empty())
                fail("sparse patch literal field must be non-empty hex");
            width = int64_t(f.replace.size());
        }
        // Repeats the bounds test of read_replace_from for both field forms; the width is that of
        // the encoding or the number of literal bytes.
        if (!(f.offset <= len && width <= len - f.offset)) fail("sparse patch field exceeds expected guard");
        std::vector<std::pair<int64_t, int64_t>> mine;
        if (!literal && f.encoding == kEncodingMipsLuiOri)
            mine = {{f.offset, f.offset + 2}, {f.offset + 4, f.offset + 6}};
        else
            mine = {{f.offset, f.offset + width}};
        for (const auto& m : mine)
            for (const auto& o : owned)
                if (m.first < o.second && o.first < m.second) fail("sparse patch fields overlap");
        // Added after the comparison, so that a field is held against earlier ones and never
        // against itself.
        owned.insert(owned.end(), mine.begin(), mine.end());
        patch.fields.push_back(f);
    }
}

// Reads a numeric test on an integer option that decides about the patch. It uses patch.feature to
// find the option, so that must be set first.
void read_when_integer(const toml::value& w, const ModPackage& p, ModPatch& patch) {
    if (p.format_version < 4) fail("when_integer requires format_version 4");
    (void)w.as_table();
    only_keys(w, {"option", "op", "value"}, "when_integer has unknown field: ");
    patch.has_when_integer = true;
    ModWhenInteger& wi = patch.when_integer;
    wi.option = req_str(w, "option");
    const std::string op = req_str(w, "op");
    wi.value = req_int(w, "value");
    if (!parse_integer_op(op, wi.op)) fail("when_integer op must be eq, ne, lt, le, gt, or ge");
    const ModOption* o = integer_option(p, patch.feature, wi.option);
    if (!o) fail("when_integer must reference a same-feature integer option");
    // Besides refusing tests outside the range, this guarantees value >= min for the subtraction
    // below.
    if (wi.value < o->min || wi.value > o->max) fail("when_integer value is outside option bounds");
    // Equality makes sense only for a value the option can take. With min 1 and step 4, value 9 is
    // 8 above min and passes, while 8 is 7 above and is refused. The ordering operators may use
    // any value in range. The subtraction is unsigned because the distance between two signed
    // 64-bit numbers may not fit in a signed one.
    if ((wi.op == kOpEq || wi.op == kOpNe) &&
        (o->step < 1 || (uint64_t(wi.value) - uint64_t(o->min)) % uint64_t(o->step) != 0))
        fail("when_integer equality value is not selectable");
}

// Reads the byte patches. Target and expected bytes come first because the replacement forms are
// checked against them, and the final range tests then apply to all three forms.
void read_patches(const toml::value& root, ModPackage& p, bool explicit_features) {
    if (!root.contains("patch")) return;
    // Counts the entries to give each a default order, so patches without an "order" key keep
    // their position in the manifest.
    int64_t index = 0;
    for (const toml::value& e : table_array(root, "patch")) {
        ModPatch patch;
        patch.feature = explicit_features ? req_str(e, "feature") : "legacy";
        if (!has_feature(p, patch.feature)) fail("patch references unknown feature");
        const std::string target = req_str(e, "target");
        if (target == "main_exe") {
            patch.target = kTargetMainExe;
            // The key is "address" for the executable and "offset" for a disc, but both are stored
            // in patch.offset; the target tells which meaning applies.
            patch.offset = req_int(e, "address");
            if (patch.offset < 0) fail("patch address is negative");
        } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
            // "disc" is accepted as another spelling of "disc_raw".
            patch.target = target == "disc_user" ? kTargetDiscUser : kTargetDiscRaw;
            patch.offset = req_int(e, "offset");
            if (patch.offset < 0) fail("patch offset is negative");
        } else {
            fail("patch target must be main_exe, disc_raw, or disc_user");
        }
        if (!decode_hex_bytes(req_str(e, "expected"), patch.expected) || patch.expected.empty())
            fail("patch expected must be non-empty hex");
        // Counting the keys present catches two forms in one patch as well as none.
        const int forms = int(e.contains("replace")) + int(e.contains("replace_from")) + int(e.contains("fields"));
        if (forms != 1) fail("patch requires exactly one of replace, replace_from, or fields");
        if (e.contains("replace")) {
            if (!decode_hex_bytes(req_str(e, "replace"), patch.replace) || patch.replace.size() != patch.expected.size())
                fail("patch expected/replace must be equal-length non-empty hex");
        } else if (e.contains("replace_from")) {
            if (p.format_version < 2) fail("replace_from requires format_version 2");
            read_replace_from(e.at("replace_from"), p, patch);
        } else {
            read_fields(e.at("fields"), p, patch);
        }
        const int64_t len = int64_t(patch.expected.size());
        if (patch.target == kTargetMainExe) {
            // The offset is limited first, so the subtraction stays positive. At 0xFFFFFFFC
            // exactly 4 bytes are left: a 4-byte patch passes and an 8-byte one is refused.
            if (patch.offset > 0xFFFFFFFFll || len > 0x100000000ll - patch.offset)
                fail("main_exe patch exceeds 32-bit guest address space");
        } else {
            // A raw sector has 2352 bytes, its user data 2048, and offsets count in the unit of
            // the chosen target.
            const int64_t sector = patch.target == kTargetDiscRaw ? 2352 : 2048;
            // For disc_user, offset 4090 lies 2042 bytes into its sector. Six bytes end exactly at
            // 2048 and pass; eight would reach 2050 and are refused.
            if (patch.offset % sector + len > sector) fail("disc patch may not cross a sector boundary");
            if (patch.offset / sector > 0xFFFFFFFFll) fail("disc patch LBA exceeds runtime index range");
        }
        patch.order = len_int(e, "order", index);
        read_option_conditions(e, p, patch.feature, patch.conditions, "patch");
        // Repeats the first condition in the patch's single option and value fields;
        // patch.conditions keeps the whole set.
        first_condition(patch.conditions, patch.when_option, patch.when_value);
        if (e.contains("when_integer")) read_when_integer(e.at("when_integer"), p, patch);
        p.patches.push_back(patch);
        ++index;
    }
}

// Reads replacements of disc ranges, taken from a file in the package or from a slice of a
// resource. A file can be read and hashed right away; for a resource only the declared identity is
// available, so its rules are stricter. Resources and targets must have been read before.
void read_overlays(const toml::value& root, ModPackage& p, bool explicit_features) {
    if (!root.contains("overlay")) return;
    if (!explicit_features) fail("disc overlays require explicit [[feature]] ownership");
    int64_t index = 0;
    for (const toml::value& e : table_array(root, "overlay")) {
        ModOverlay o;
        o.feature = req_str(e, "feature");
        if (!has_feature(p, o.feature)) fail("overlay references unknown feature");
        const std::string target = req_str(e, "target");
        if (target == "disc_raw")
            o.target = kTargetDiscRaw;
        else if (target == "disc_user")
            o.target = kTargetDiscUser;
        else
            fail("overlay target must be disc_raw or disc_user");
        o.offset = req_int(e, "offset");
        if (o.offset < 0) fail("overlay offset is negative");
        // Two equal answers mean both keys or neither, and both cases are refused.
        if (e.contains("file") == e.contains("resource")) fail("overlay requires exactly one file or resource");
        const bool from_file = e.contains("file");
        const ModResource* resource = nullptr;
        std::string relative;
        if (from_file) {
            relative = req_str(e, "file");
            // The test on the text comes first, then the one that follows links on the disk. The
            // path is joined and opened only after both.
            if (!is_safe_package_path(relative) || !inside_package(p.package_dir, relative))
                fail("overlay file path is unsafe");
            o.file = join(p.package_dir, relative);
        } else {
            if (p.format_version < 10) fail("resource overlays require format_version 10");
            o.resource = req_str(e, "resource");
            resource = find_resource(p, o.feature, o.resource);
            // The resource must carry a declared size and hash, since the slice below is checked
            // against that size without the file being at hand.
            if (!resource || resource->input_only || resource->format != "file" || resource->size <= 0 ||
                !is_sha256_text(resource->sha256))
                fail("overlay requires a verified same-feature file resource");
            o.resource_offset = len_int(e, "resource_offset", 0);
            o.size = req_int(e, "size");
            // Subtracting the positive slice size avoids an overflowing sum, and a slice larger
            // than the resource gives a negative limit that no valid offset meets. With a resource
            // of 100 bytes and a slice of 40, offset 60 passes and 61 does not.
            if (!(o.resource_offset >= 0 && o.size > 0 && o.resource_offset <= resource->size - o.size))
                fail("overlay resource slice is out of bounds");
        }
        o.sha256 = req_str(e, "sha256");
        o.expected_sha256 = opt_str(e, "expected_sha256");
        if (!is_sha256_text(o.sha256) || (!o.expected_sha256.empty() && !is_sha256_text(o.expected_sha256)))
            fail("overlay hashes must be lowercase SHA-256");
        if (from_file) {
            std::vector<uint8_t> payload;
            std::string reason;
            if (!ModPackageManager::read_archive_file(o.file, payload, &reason)) fail(reason);
            if (payload.empty()) fail("overlay payload is empty");
            if (ModPackageManager::sha256_hex(payload) != o.sha256) fail("overlay payload checksum failed");
            // For a file the size comes from the bytes just read; a "size" key in the entry is not
            // consulted.
            o.size = int64_t(payload.size());
        } else if (o.expected_sha256.empty()) {
            fail("resource overlay requires expected_sha256");
        }
        // Offset is non-negative and size positive by now, so this subtraction cannot overflow,
        // and offset + size can be computed later without wrapping.
        if (o.offset > std::numeric_limits<int64_t>::max() - o.size) fail("overlay range overflows");
        o.order = len_int(e, "order", index);
        read_option_conditions(e, p, o.feature, o.conditions, "overlay");
        // The condition may point to a feature of another package, so the ids are checked for form
        // only and not looked up.
        if (e.contains("when_feature")) {
            if (p.format_version < 4) fail("overlay when_feature requires format_version 4");
            const toml::value& w = e.at("when_feature");
            (void)w.as_table();
            only_keys(w, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
            o.has_when_feature = true;
            o.when_feature.package = req_str(w, "package");
            o.when_feature.feature = req_str(w, "feature");
            o.when_feature.enabled = req_bool(w, "enabled");
            if (!is_valid_package_id(o.when_feature.package) || !is_valid_package_id(o.when_feature.feature))
                fail("overlay when_feature references an invalid id");
        }
        p.overlays.push_back(o);
        ++index;
    }
    // Runs after the loop and only if an overlay was stored, so packages without overlays may
    // leave the disc hash out of their targets.
    if (!p.overlays.empty())
        for (const ModTarget& t : p.targets)
            if (!is_sha256_text(t.disc_sha256))
                fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

// Reads which native features a package switches on, in what order, under which option conditions,
// and how they behave in network play.
void read_plugins(const toml::value& root, ModPackage& p, bool explicit_features) {
    if (!root.contains("plugin")) return;
    if (!explicit_features) fail("plugins require explicit [[feature]] ownership");
    if (p.format_version < 5) fail("plugins require format_version 5");
    int64_t index = 0;
    for (const toml::value& e : table_array(root, "plugin")) {
        ModPlugin g;
        g.feature = req_str(e, "feature");
        if (!has_feature(p, g.feature)) fail("plugin references unknown feature");
        // A plugin id only names a native feature linked into the program:
        // packages never bring code of their own.
        g.id = req_str(e, "id");
        if (!is_valid_package_id(g.id)) fail("invalid plugin id");
        g.order = len_int(e, "order", index);
        // At most one of the four netplay flags is set. Without the key none is, and an unknown
        // word is refused rather than ignored.
        const std::string netplay = len_str(e, "netplay");
        if (netplay == "local_view") {
            g.netplay_local_view = true;
        } else if (netplay == "input") {
            g.netplay_input = true;
        } else if (netplay == "host_output") {
            g.netplay_host_output = true;
        } else if (netplay == "host_only") {
            if (p.format_version < 11) fail("plugin netplay = \"host_only\" requires format_version 11");
            g.netplay_host_only = true;
        } else if (!netplay.empty()) {
            fail("plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\"");
        }
        read_option_conditions(e, p, g.feature, g.conditions, "plugin");
        p.plugins.push_back(g);
        ++index;
    }
}

// Reads whole-disc patches, a form kept for packages without explicit features. The presence of
// the key alone is enough to refuse a feature-style package, even if the array is empty.
void read_derived_discs(const toml::value& root, ModPackage& p, bool explicit_features) {
    if (!root.contains("derived_disc")) return;
    if (explicit_features)
        fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const toml::value& e : table_array(root, "derived_disc")) {
        ModDerivedDisc d;
        d.kind = len_str(e, "kind", "vcdiff");
        const std::string patch = req_str(e, "patch");
        d.patch_sha256 = req_str(e, "patch_sha256");
        d.output_size = req_int(e, "output_size");
        d.output_sha256 = req_str(e, "output_sha256");
        if (d.kind != "vcdiff") fail("derived_disc kind must be vcdiff");
        if (!is_safe_package_path(patch) || !inside_package(p.package_dir, patch))
            fail("derived_disc patch path is unsafe");
        if (!is_sha256_text(d.patch_sha256) || !is_sha256_text(d.output_sha256))
            fail("derived_disc hashes must be lowercase SHA-256");
        if (d.output_size < 1) fail("derived_disc output_size must be positive");
        // The feature name can be fixed because explicit features were refused above, which leaves
        // "legacy" as the only one.
        read_option_conditions(e, p, "legacy", d.conditions, "derived_disc");
        first_condition(d.conditions, d.when_option, d.when_value);
        d.patch = join(p.package_dir, patch);
        std::error_code ec;
        // The overload with an error code returns false when the path cannot be examined, so that
        // too is reported as a missing asset. The declared hash is not compared with the file's
        // content here.
        if (!fs::is_regular_file(d.patch, ec)) fail("derived_disc patch asset is missing: " + d.patch);
        p.derived_discs.push_back(d);
    }
}

// Enforces that a feature owning a host_only plugin contributes nothing that would need the other
// players to have it too. It compares entries across several lists, so it must run after the
// readers have filled them.
void close_host_only(ModPackage& p) {
    for (ModFeature& f : p.features) {
        bool owns_host_only = false;
        for (const ModPlugin& g : p.plugins) owns_host_only = owns_host_only || (g.feature == f.id && g.netplay_host_only);
        if (!owns_host_only) continue;
        bool ok = true;
        // From here on ok stays true only if no entry of this feature breaks the rule: one plugin
        // of another netplay kind, or a single patch, overlay or requirement, is enough to refuse
        // the package.
        for (const ModPlugin& g : p.plugins) ok = ok && (g.feature != f.id || g.netplay_host_only);
        for (const ModPatch& x : p.patches) ok = ok && x.feature != f.id;
        for (const ModOverlay& x : p.overlays) ok = ok && x.feature != f.id;
        for (const ModRequirement& x : p.requirements) ok = ok && x.feature != f.id;
        // Resources are the one other contribution allowed, and only as plain files that are not
        // input for the preparation step.
        for (const ModResource& x : p.resources) ok = ok && (x.feature != f.id || (x.format == "file" && !x.input_only));
        if (!ok)
            fail("feature " + f.id +
                 ": a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files");
        // Set only once the feature has passed, so the flag implies that the rule above holds.
        f.host_only = true;
    }
}

std::string read_text_file(const std::string& path) {
    int err = 0;
    std::optional<std::string> text = read_input_file(path, &err);
    if (!text) fail("cannot read " + path + ": " + input_file_error(err));
    // The text sits inside the optional, so without the move it would be copied on return.
    return std::move(*text);
}

}  // namespace

// Runs the readers in a fixed order, each relying on what earlier ones stored, and returns true
// only when the whole manifest has passed. On failure out may be partly filled, so callers must go
// by the result. The error pointer may be null if the message is not wanted.
bool ModPackageManager::read_manifest(const std::string& manifest_path, ModPackage& out, std::string* error) {
    // Clears what the caller's package held before, since the readers append to its lists and look
    // for duplicates in them.
    out = ModPackage{};
    try {
        const toml::value root = parse_toml_text(read_text_file(manifest_path), manifest_path);
        if (!root.is_table()) fail("manifest root is not a table");
        ModPackage& p = out;
        read_top_level(root, p);
        // Must be set before overlays and derived discs are read, because their file paths are
        // resolved against it.
        p.package_dir = fs::path(manifest_path).parent_path().string();
        // Checked before the section readers run, as they compare this number to decide which keys
        // a manifest may use.
        if (p.format_version < 1 || p.format_version > 13) fail("unsupported format_version");
        if (!is_valid_package_id(p.id)) fail("invalid package id");
        // The version names a folder under "installed": a pre-release part
        // holding a separator or control bytes is refused like a bad version.
        if (!parse_semantic_version(p.version).valid || !is_plain_folder_name(p.version))
            fail("invalid semantic version");
        if (p.name.empty()) fail("package name is empty");
        // rfind with start position 0 can match only at the beginning, so this is a test for the
        // prefix.
        if (p.resolver != "declarative" && p.resolver.rfind("builtin:", 0) != 0)
            fail("resolver must be declarative or builtin:<id>");
        if (p.save_compatibility != "shared" && p.save_compatibility != "isolated")
            fail("save_compatibility must be shared or isolated");
        // Read ahead of the resources, which refuse source inputs when no provider is named.
        p.prepare = len_str(root, "prepare");
        if (!p.prepare.empty() && (p.format_version < 9 || !is_valid_package_id(p.prepare)))
            fail("media preparation requires format_version 9 and a valid provider id");
        if (root.contains("target"))
            for (const toml::value& e : table_array(root, "target")) {
                ModTarget t;
                t.game_id = req_str(e, "game_id");
                t.exe_sha256 = opt_str(e, "exe_sha256");
                t.disc_sha256 = opt_str(e, "disc_sha256");
                if (t.game_id.empty()) fail("target game_id is empty");
                p.targets.push_back(t);
            }
        // Covers both a missing "target" key and an empty array.
        if (p.targets.empty()) fail("package has no [[target]] entries");
        if (root.contains("dependency"))
            for (const toml::value& e : table_array(root, "dependency")) {
                ModDependency d;
                d.id = req_str(e, "id");
                d.version = opt_str(e, "version", "*");
                if (!is_valid_package_id(d.id)) fail("invalid dependency id");
                p.dependencies.push_back(d);
            }
        if (root.contains("conflicts"))
            for (const std::string& c : toml::find<std::vector<std::string>>(root, "conflicts")) {
                if (!is_valid_package_id(c)) fail("invalid conflict id");
                p.conflicts.push_back(c);
            }
        // Taken from the document and not from p.features, which is never empty after
        // read_features because of the implicit feature.
        const bool explicit_features = root.contains("feature");
        // The order follows the references: options need features; resources, constraints, patches
        // and the rest need options; overlays also need resources; and close_host_only needs the
        // finished lists. Moving a call up would make valid references look unknown.
        read_features(root, p);
        read_options(root, p, explicit_features);
        read_resources(root, p, explicit_features);
        read_constraints(root, p);
        read_requirements(root, p, explicit_features);
        read_patches(root, p, explicit_features);
        read_overlays(root, p, explicit_features);
        read_plugins(root, p, explicit_features);
        read_derived_discs(root, p, explicit_features);
        close_host_only(p);
        return true;
    } catch (const std::exception& e) {
        // Messages of the TOML library and of the standard library arrive here too, so they get
        // the same path prefix as the rules broken in this reader.
        if (error) *error = manifest_path + ": " + e.what();
        return false;
    }
}

}  // namespace KestrelixV4

// The catalog's read-only entries: packages with their versions, options
// and choices, every listed feature with its options, the pending plan's
// problems that name it, and its resources with whether their paths are
// usable. None changes the selection, the last error or a file.
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <utility>

#include "hdtex/pack/pack_validate.h"
#include "modhost/catalog/catalog_api.h"
#include "modhost/catalog/catalog_internal.h"
#include "modhost/hooks/feature_settings.h"
#include "mods/selection/selection.h"
#include "state/plugins/title_profile.h"

using namespace KestrelixV4;
using namespace catalog_detail;

namespace {

// Texture game id + "\n" + path -> (usable, status line).
std::map<std::string, std::pair<bool, std::string>>& resource_cache() {
    // Built on first use and kept for the life of the process. Failed checks are cached as well as
    // good ones, and entries leave only through mod_catalog_clear_resource_cache.
    static std::map<std::string, std::pair<bool, std::string>> cache;
    return cache;
}

// The index-th catalog id in ascending order, or null.
const std::string* catalog_id_at(const ModPackageManager& m, int index) {
    // The index is tested before the iterator moves, since advancing a map iterator past the end
    // is undefined. The walk is linear in the index.
    if (index < 0 || static_cast<size_t>(index) >= m.catalog.size()) return nullptr;
    auto it = m.catalog.begin();
    std::advance(it, index);
    return &it->first;
}

// Returns the one version of the package that find_package picks, the same one version_info
// reports as active; null when there is none.
const ModPackage* package_for(const char* package_id) {
    return find_package(session().manager, package_id);
}

// Serves both the package and the feature record, which share the links and link_count fields. The
// record must already be zeroed, because unused link slots are not written.
template <typename Record>
void put_links(Record* out, const ModPackage& p) {
    int n = 0;
    for (const ModAuthorLink& link : p.links) {
        // The records hold eight links, so a package with ten shows its first eight and link_count
        // is 8.
        if (n == 8) break;
        put(out->links[n].label, link.name);
        put(out->links[n].url, link.url);
        n++;
    }
    out->link_count = n;
}

// A feature counts as in use when it is switched on itself or when another feature's requirement
// turns it on. The removable flags rely on both, so a package that is needed only as a dependency
// is not offered for removal.
bool package_in_use(const ModPackage& p) {
    const ModPackageManager& m = session().manager;
    for (const ModFeature& f : p.features)
        if (is_feature_enabled(m, p.id, f.id) || feature_enabled_by_requirement(m, p.id, f.id)) return true;
    return false;
}

// The stored value if the user has set one, else the option's default. Package options read the
// selection directly, whereas feature options go through describe_feature_option.
std::string package_option_current_value(const ModPackage& p, const ModOption& o) {
    const ModSelection& sel = selection_of(session().manager.selections, p.id);
    const auto at = sel.values.find(o.id);
    return at != sel.values.end() ? at->second : o.default_value;
}

// Keeps the package's order, which makes a position in this list the index that
// feature_option_info takes. The pointers refer into the package and last only as long as the
// loaded catalog does.
std::vector<const ModOption*> feature_options(const ModPackage& p, const std::string& feature_id) {
    std::vector<const ModOption*> out;
    for (const ModOption& o : p.options)
        if (o.feature == feature_id) out.push_back(&o);
    return out;
}

// The option that disables this one is on ("true" exactly), read the way
// the record's own value is read.
template <typename ValueOf>
bool option_disabled(const ModPackage& p, const ModOption& o, ValueOf value_of) {
    // The disabling option is looked up within the same feature only. If the id names no such
    // option the result is false, so the option stays editable.
    if (o.disabled_by.empty()) return false;
    for (const ModOption& other : p.options)
        if (other.feature == o.feature && other.id == o.disabled_by) return value_of(other) == "true";
    return false;
}

// Zeroing the record first clears the padding as well as the tail of every text field. The caller
// works out the value and the disabled flag, because package and feature options read their values
// differently.
void fill_option(VesperLauncherCModOption* out, const ModOption& o, const std::string& value, bool disabled) {
    std::memset(out, 0, sizeof *out);
    put(out->id, o.id);
    put(out->label, o.label);
    put(out->description, o.description);
    put(out->group, o.group);
    put(out->value, value);
    put(out->default_value, o.default_value);
    // A kind outside 0 to 4 is reported as 2, an integer: 3 stays 3, while 7 or -1 becomes 2.
    out->kind = o.kind >= 0 && o.kind <= 4 ? o.kind : 2;
    out->min = o.min;
    out->max = o.max;
    out->step = o.step;
    out->choice_count = static_cast<int32_t>(o.choices.size());
    out->disabled = disabled ? 1 : 0;
    out->slider = o.slider ? 1 : 0;
    out->allow_wheel = o.allow_wheel ? 1 : 0;
    out->display_divisor = o.display_divisor;
}

bool fill_choice(VesperLauncherCModChoice* out, const ModOption* o, int index) {
    // A negative index becomes a huge size_t and fails the same test as one past the end. The
    // record is left untouched on failure.
    if (o == nullptr || static_cast<size_t>(index) >= o->choices.size()) return false;
    std::memset(out, 0, sizeof *out);
    put(out->value, o->choices[index].value);
    put(out->label, o->choices[index].label);
    return true;
}

// Only the profile's settings feature is admitted while the profile filter
// is on.
bool feature_listed(const ModPackage& p, const ModFeature& f) {
    const TitleNetplayProfile* profile = title_profile();
    // Without a profile, with the filter off, or with a profile that names no settings feature,
    // every feature is admitted.
    if (profile == nullptr || !catalog_profile_filter() || profile->settings_package == nullptr ||
        profile->settings_feature == nullptr)
        return true;
    return p.id == profile->settings_package && f.id == profile->settings_feature;
}

// Visits the listed features in catalog order until `visit` returns true.
template <typename Visit>
void walk_features(Visit visit) {
    // feature_count and feature_detail both go through this walk, so the indexes of one match the
    // count of the other as long as the catalog and the filter stay the same. The hidden mark is
    // not consulted here: such features are counted and reported with their hidden field set.
    const ModPackageManager& m = session().manager;
    for (const auto& entry : m.catalog) {
        const ModPackage* p = find_package(m, entry.first);
        if (p == nullptr) continue;
        for (const ModFeature& f : p->features)
            if (feature_listed(*p, f) && visit(*p, f)) return;
    }
}

// A problem belongs to both ends of a requirement: the feature that has it and the feature it asks
// for.
bool names_feature(const RequirementIssue& issue, const std::string& package_id, const std::string& feature_id) {
    return (issue.package == package_id && issue.feature == feature_id) ||
           (issue.required_package == package_id && issue.required_feature == feature_id);
}

const RequirementIssue* problem_at(const std::string& package_id, const std::string& feature_id, int index) {
    // The index is decremented only for problems that name the feature, because && skips it
    // otherwise. If the problems at positions 0 and 3 match, index 1 passes over 0 and returns 3.
    // The pointer refers into the pending plan and does not outlive the next commit_edit.
    for (const RequirementIssue& issue : session().pending_plan.problems)
        if (names_feature(issue, package_id, feature_id) && index-- == 0) return &issue;
    return nullptr;
}

// resource_count and resource_detail both use this list, so their indexes agree. Hidden resources,
// and those for which feature_resource_state gives false, take no index.
std::vector<const ModResource*> listed_resources(const ModPackage& p, const std::string& feature_id) {
    std::vector<const ModResource*> out;
    for (const ModResource& r : p.resources)
        if (r.feature == feature_id && !r.hidden && feature_resource_state(session().manager, p.id, feature_id, r.id))
            out.push_back(&r);
    return out;
}

bool path_usable(const std::string& path, const std::string& format) {
    // Tests only that the path exists and is of the right type, not that it can be read. stat
    // follows symbolic links, so a link to a folder passes as a folder; for any format other than
    // the two folder names the path must be a regular file.
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    if (format == "folder" || format == "directory") return S_ISDIR(st.st_mode);
    return S_ISREG(st.st_mode);
}

// ---- Entries ----

int package_count(void*) { return static_cast<int>(session().manager.catalog.size()); }

// The index runs over catalog ids, one per package however many versions it has. A failed call
// returns 0 before the record is zeroed, so the caller must not read it.
int package_info(void*, int index, VesperLauncherCModPackage* out) {
    if (out == nullptr || index < 0) return 0;
    const std::string* id = catalog_id_at(session().manager, index);
    const ModPackage* p = id ? package_for(id->c_str()) : nullptr;
    if (p == nullptr) return 0;
    std::memset(out, 0, sizeof *out);
    put(out->id, p->id);
    put(out->version, p->version);
    put(out->name, p->name);
    put(out->author, p->author);
    put_links(out, *p);
    put(out->description, p->description);
    put(out->license, p->license);
    put(out->source_name, p->source_name);
    put(out->source_url, p->source_url);
    // Counts only features switched on directly; one that runs merely because another requires it
    // does not set this flag, although it does block removal below.
    for (const ModFeature& f : p->features)
        if (is_feature_enabled(session().manager, p->id, f.id)) out->any_feature_enabled = 1;
    out->option_count = static_cast<int32_t>(p->options.size());
    out->removable = !package_in_use(*p) && p->source == 1 ? 1 : 0;
    return 1;
}

// The index runs over all the package's options, whatever feature they belong to, matching
// option_count in the package record.
int package_option_info(void*, const char* package_id, int index, VesperLauncherCModOption* out) {
    if (package_id == nullptr || out == nullptr || index < 0) return 0;
    const ModPackage* p = package_for(package_id);
    if (p == nullptr || static_cast<size_t>(index) >= p->options.size()) return 0;
    const ModOption& o = p->options[index];
    auto value_of = [&](const ModOption& x) { return package_option_current_value(*p, x); };
    fill_option(out, o, value_of(o), option_disabled(*p, o, value_of));
    return 1;
}

int package_option_choice(void*, const char* package_id, const char* option_id, int index,
                          VesperLauncherCModChoice* out) {
    if (package_id == nullptr || option_id == nullptr || out == nullptr || index < 0) return 0;
    const ModPackage* p = package_for(package_id);
    if (p == nullptr) return 0;
    // Matched on the option id alone across the whole package, so the first option with that id
    // answers; option_choice also compares the feature.
    for (const ModOption& o : p->options)
        if (o.id == option_id) return fill_choice(out, &o, index) ? 1 : 0;
    return 0;
}

int version_count(void*, const char* package_id) {
    if (package_id == nullptr) return 0;
    const auto at = session().manager.catalog.find(package_id);
    return at == session().manager.catalog.end() ? 0 : static_cast<int>(at->second.size());
}

// Versions come in the order of the catalog's inner container, and index must stay below
// version_count for the same package.
int version_info(void*, const char* package_id, int index, VesperLauncherCModVersion* out) {
    if (package_id == nullptr || out == nullptr || index < 0) return 0;
    const ModPackageManager& m = session().manager;
    const auto at = m.catalog.find(package_id);
    if (at == m.catalog.end() || static_cast<size_t>(index) >= at->second.size()) return 0;
    auto it = at->second.begin();
    std::advance(it, index);
    const ModPackage* in_force = find_package(m, package_id);
    std::memset(out, 0, sizeof *out);
    put(out->version, it->first);
    const bool active = in_force != nullptr && in_force->version == it->first;
    out->active = active ? 1 : 0;
    // Only the active version is held back by use. With source 1, an active version that is in use
    // gives 0, and an older one of the same package gives 1. The test of active also guards
    // in_force, which may be null only when active is false.
    out->removable = it->second.source == 1 && !(active && package_in_use(*in_force)) ? 1 : 0;
    return 1;
}

int feature_count(void*) {
    int n = 0;
    // Returning false keeps the walk going to the end, so every listed feature is counted.
    walk_features([&](const ModPackage&, const ModFeature&) {
        n++;
        return false;
    });
    return n;
}

int feature_detail(void*, int index, VesperLauncherCModFeature* out) {
    if (out == nullptr || index < 0) return 0;
    int at = 0;
    bool filled = false;
    walk_features([&](const ModPackage& p, const ModFeature& f) {
        // Counts listed features until the wanted one comes up: for index 2 the first two return
        // false, and the third fills the record and returns true to stop the walk. If the walk
        // ends sooner, filled stays false and the entry answers 0.
        if (at++ != index) return false;
        std::memset(out, 0, sizeof *out);
        put(out->id, f.id);
        put(out->package_id, p.id);
        put(out->package_version, p.version);
        put(out->package_name, p.name);
        put(out->name, f.name);
        // A feature without an author of its own shows the package's.
        put(out->author, f.author.empty() ? p.author : f.author);
        put_links(out, p);
        put(out->description, f.description);
        put(out->source_name, p.source_name);
        put(out->source_url, p.source_url);
        put(out->group, f.group);
        // The record has room for one message, so it carries the first problem; the rest are read
        // through feature_problem_info.
        if (const RequirementIssue* issue = problem_at(p.id, f.id, 0)) {
            put(out->problem, issue->message);
            out->has_problem = 1;
        }
        const ModPackageManager& m = session().manager;
        out->enabled = is_feature_enabled(m, p.id, f.id) ? 1 : 0;
        out->option_count = static_cast<int32_t>(feature_options(p, f.id).size());
        out->hidden = f.hidden ? 1 : 0;
        // An unknown channel number is shown as 0, stable.
        out->channel = f.channel >= 0 && f.channel < 3 ? f.channel : 0;
        out->quick = m.quick_mod_enabled(p.id, f.id) ? 1 : 0;
        // Set either by the feature's own mark or by a warning recorded for it in this program's
        // feature settings.
        out->vsync_off = f.vsync_off || vsync_warning_given(p.id.c_str(), f.id.c_str()) ? 1 : 0;
        filled = true;
        return true;
    });
    return filled ? 1 : 0;
}

int feature_option_info(void*, const char* package_id, const char* feature_id, int index,
                        VesperLauncherCModOption* out) {
    if (package_id == nullptr || feature_id == nullptr || out == nullptr || index < 0) return 0;
    const ModPackage* p = package_for(package_id);
    if (p == nullptr) return 0;
    // The index counts within this feature's options, not the package's: if the package lists
    // options of features A, B, A, then index 1 for A is the third one.
    const std::vector<const ModOption*> options = feature_options(*p, feature_id);
    if (static_cast<size_t>(index) >= options.size()) return 0;
    // The same reader supplies the option's own value and that of the option which may disable it,
    // so the two cannot disagree about where values come from.
    auto value_of = [&](const ModOption& x) {
        return describe_feature_option(session().manager, package_id, feature_id, x.id);
    };
    fill_option(out, *options[index], value_of(*options[index]), option_disabled(*p, *options[index], value_of));
    return 1;
}

int option_choice(void*, const char* package_id, const char* feature_id, const char* option_id, int index,
                  VesperLauncherCModChoice* out) {
    if (package_id == nullptr || feature_id == nullptr || option_id == nullptr || out == nullptr || index < 0)
        return 0;
    const ModPackage* p = package_for(package_id);
    if (p == nullptr) return 0;
    for (const ModOption& o : p->options)
        if (o.feature == feature_id && o.id == option_id) return fill_choice(out, &o, index) ? 1 : 0;
    return 0;
}

// Uses the same match as problem_at, so indexes from 0 to this count minus one all find a problem
// while the pending plan is unchanged.
int feature_problem_count(void*, const char* package_id, const char* feature_id) {
    if (package_id == nullptr || feature_id == nullptr) return 0;
    session();
    int n = 0;
    for (const RequirementIssue& issue : session().pending_plan.problems)
        if (names_feature(issue, package_id, feature_id)) n++;
    return n;
}

int feature_problem_info(void*, const char* package_id, const char* feature_id, int index,
                         VesperLauncherCModNotice* out) {
    if (package_id == nullptr || feature_id == nullptr || out == nullptr || index < 0) return 0;
    const RequirementIssue* issue = problem_at(package_id, feature_id, index);
    if (issue == nullptr) return 0;
    std::memset(out, 0, sizeof *out);
    out->kind = 2;
    put(out->key, issue->key);
    put(out->message, issue->message);
    // The record names the other end of the requirement. If A/x requires B/y, asking about A/x
    // gives B and y, and asking about B/y gives A and x.
    const bool own = issue->package == package_id && issue->feature == feature_id;
    put(out->other_package, own ? issue->required_package : issue->package);
    put(out->other_feature, own ? issue->required_feature : issue->feature);
    return 1;
}

int resource_count(void*, const char* package_id, const char* feature_id) {
    if (package_id == nullptr || feature_id == nullptr) return 0;
    const ModPackage* p = package_for(package_id);
    return p == nullptr ? 0 : static_cast<int>(listed_resources(*p, feature_id).size());
}

int resource_detail(void*, const char* package_id, const char* feature_id, int index,
                    VesperLauncherCModResource* out) {
    if (package_id == nullptr || feature_id == nullptr || out == nullptr || index < 0) return 0;
    const ModPackage* p = package_for(package_id);
    if (p == nullptr) return 0;
    const std::vector<const ModResource*> listed = listed_resources(*p, feature_id);
    if (static_cast<size_t>(index) >= listed.size()) return 0;
    const ModResource& r = *listed[index];
    const std::string path = effective_resource_path(session().manager, package_id, feature_id, r.id);
    std::memset(out, 0, sizeof *out);
    put(out->id, r.id);
    put(out->label, r.label);
    put(out->description, r.description);
    put(out->path, path);
    bool usable = path_usable(path, r.format);
    // For a plain resource the state follows from the path alone; both it and usable are replaced
    // below when the resource is a texture pack.
    std::string state = path.empty() ? "Not selected" : usable ? "Selected" : "Selected path is missing";
    if (!r.texture_game_id.empty()) {
        const std::string target = texture_pack_target(r.texture_game_id);
        // The target is part of the key because the same folder may suit one game and not another.
        // A newline keeps the two parts apart.
        const std::string key = target + "\n" + path;
        auto at = resource_cache().find(key);
        // resource_detail can be asked for the same record repeatedly, so the pack check runs only
        // on a miss and its result and message are kept together. An empty path goes through it
        // too, so the check supplies that text as well.
        if (at == resource_cache().end()) {
            static char folder[4096], message[1024];
            folder[0] = message[0] = 0;
            const bool ok =
                hdtex_status_text(path.c_str(), target.c_str(), folder, sizeof folder, message, sizeof message) != 0;
            at = resource_cache().emplace(key, std::make_pair(ok, std::string(message))).first;
        }
        usable = at->second.first;
        state = at->second.second;
    }
    put(out->state, state);
    put(out->file_patterns, r.file_patterns);
    put(out->file_description, r.file_description);
    out->required = r.required ? 1 : 0;
    out->usable = usable ? 1 : 0;
    put(out->format, r.format);
    return 1;
}

}  // namespace

// Called by mod_catalog_select_resource; the cache itself is local to this file, so other files
// can reach it only through here.
void mod_catalog_clear_resource_cache() { resource_cache().clear(); }

// Entries of the other files.
int mod_catalog_install(void*, const char*);
int mod_catalog_remove_version(void*, const char*, const char*);
int mod_catalog_enable_package(void*, const char*, int);
int mod_catalog_select_version(void*, const char*, const char*);
int mod_catalog_set_package_option(void*, const char*, const char*, const char*);
int mod_catalog_set_feature_enabled(void*, const char*, const char*, int);
int mod_catalog_set_feature_option(void*, const char*, const char*, const char*, const char*);
int mod_catalog_select_resource(void*, const char*, const char*, const char*, const char*);
int mod_catalog_set_quick_mod(void*, const char*, const char*, int);
int mod_catalog_check_content(void*, const char*);
int mod_catalog_prepare_netplay(void*, const char*);

namespace {

// The pointer refers into the session's string and may dangle once the error text is next changed,
// so copy the text before calling an edit.
const char* mod_catalog_last_error(void*) { return session().last_error.c_str(); }

// The initialisers are positional and must follow the struct's field order exactly. Several
// entries share a signature, such as package_count and feature_count, so swapping those would
// still compile and pass the layout checks. A null marks an entry that is not offered, except
// set_quick_mod, which mod_catalog_api fills in.
VesperLauncherCModProvider table = {
    nullptr, package_count, package_info, package_option_info, package_option_choice, version_count, version_info,
    mod_catalog_install, mod_catalog_remove_version, mod_catalog_enable_package, mod_catalog_select_version,
    mod_catalog_set_package_option, mod_catalog_check_content, mod_catalog_last_error, feature_count, feature_detail,
    feature_option_info, option_choice, mod_catalog_set_feature_enabled, mod_catalog_set_feature_option,
    feature_problem_count, feature_problem_info, nullptr, nullptr, mod_catalog_prepare_netplay, resource_count,
    resource_detail, mod_catalog_select_resource, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr,
    nullptr};

}  // namespace

VesperLauncherCModProvider* mod_catalog_api() {
    // Written on every call with the same value, so repeated calls are harmless. Code that used
    // the table without coming through here would find this entry null.
    table.set_quick_mod = mod_catalog_set_quick_mod;
    return &table;
}

void set_mod_session_flag(int value) {
    session();
    // The flag is only handed on in the table; the entries here do not read it.
    table.hide_hidden_features = value;
}

// A null text clears the error.
void mod_catalog_set_error(const char* text) { session().last_error = text != nullptr ? text : ""; }

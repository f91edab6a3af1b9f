/*
 * Turns panel actions into calls on the mod catalog, a table of function pointers that may be null
 * and that take the catalog's own user pointer. Switching a feature on passes the readiness test,
 * then asks for its missing required resources one picker at a time, each accepted answer starting
 * the search for the next. Refusals end up in the model's status text. Browse descriptions are
 * kept apart from the catalog, in one static list keyed by provider, package, feature and option.
 */
#include "launcher/panels/mods/mod_access.h"

#include <cstdio>
#include <cstring>
#include <list>

#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/panels/panel_draw.h"

namespace {

// One stored description. An empty feature_id marks an option of the package itself. The keys hold
// 95 characters and a terminator; cache_keys_ok refuses longer ones, so two long ids cannot be cut
// down to the same key.
struct BrowseEntry {
    const VesperLauncherCModProvider* provider;
    char package_id[96];
    char feature_id[96];
    char option_key[96];
    ModOptionBrowse browse;
};

// A list keeps its elements in place, so a pointer from find_entry stays good when other entries
// are added.
std::list<BrowseEntry>& browse_cache() {
    static std::list<BrowseEntry> cache;
    return cache;
}

char version_text[128];

// Looks for the terminator inside the array only, so an unterminated text is found without reading
// past its end.
bool ends_within(const char* text, size_t width) { return std::memchr(text, 0, width) != nullptr; }

// The four keys of a cache entry are acceptable.
bool cache_keys_ok(const VesperLauncherCModProvider* provider, const char* package_id, const char* feature_id,
                   const char* option_key) {
    // Package id and option key must be non-empty, while the feature id may be null or empty.
    // Every limit leaves room for the terminator in a 96-byte field.
    if (provider == nullptr || package_id == nullptr || package_id[0] == 0 || std::strlen(package_id) >= 96)
        return false;
    if (feature_id != nullptr && std::strlen(feature_id) >= 96) return false;
    return option_key != nullptr && option_key[0] != 0 && std::strlen(option_key) <= 95;
}

// A null feature id and an empty one find the same entry. The other two texts go straight to
// strcmp, so callers run cache_keys_ok first.
BrowseEntry* find_entry(const VesperLauncherCModProvider* provider, const char* package_id, const char* feature_id,
                        const char* option_key) {
    const char* feature = feature_id != nullptr ? feature_id : "";
    for (BrowseEntry& e : browse_cache())
        if (e.provider == provider && std::strcmp(e.package_id, package_id) == 0 &&
            std::strcmp(e.feature_id, feature) == 0 && std::strcmp(e.option_key, option_key) == 0)
            return &e;
    return nullptr;
}

const VesperLauncherCModProvider* catalog_of(const LauncherModel* m) {
    return m != nullptr ? m->mod_provider : nullptr;
}

void companion_recheck(LauncherModel* m) {
    if (m->bios_required && m->host != nullptr && m->host->check_companion != nullptr) companion_check(m);
}

}  // namespace

// A visible feature is ready whatever its enabled field says. A hidden one is ready only while it
// is enabled and the hide flag is clear; a null provider counts as a clear flag.
bool mod_provider_ready(const VesperLauncherCModProvider* provider, const VesperLauncherCModFeature* feature) {
    if (feature == nullptr) return false;
    if (!feature->hidden) return true;
    if (provider == nullptr || provider->hide_hidden_features == 0) return feature->enabled != 0;
    return false;
}

bool mod_feature_session_locked(const VesperLauncherCModProvider* provider, const VesperLauncherCModFeature* feature) {
    return provider != nullptr && feature != nullptr && feature->hidden && provider->hide_hidden_features != 0;
}

// Counts the features that pass mod_provider_ready, so a visible feature adds to the total even
// when its enabled field is 0. Entries whose detail call returns 0 are skipped.
int mod_provider_count_enabled(const VesperLauncherCModProvider* provider) {
    if (provider == nullptr || provider->feature_count == nullptr || provider->feature_detail == nullptr) return 0;
    const int n = provider->feature_count(provider->user);
    int count = 0;
    for (int i = 0; i < n; i++) {
        VesperLauncherCModFeature f;
        std::memset(&f, 0, sizeof f);
        if (provider->feature_detail(provider->user, i, &f) != 0 && mod_provider_ready(provider, &f)) count++;
    }
    return count;
}

// Refuses a package only when the hide flag is set and all its reported features are hidden. Two
// hidden features give false, one hidden and one visible give true, and a package with no reported
// feature is allowed because any stays false.
bool mod_package_allowed(const VesperLauncherCModProvider* provider, const char* package_id) {
    if (provider == nullptr || provider->feature_count == nullptr || package_id == nullptr ||
        provider->feature_detail == nullptr || provider->hide_hidden_features == 0)
        return true;
    const int n = provider->feature_count(provider->user);
    bool any = false;
    for (int i = 0; i < n; i++) {
        VesperLauncherCModFeature f;
        std::memset(&f, 0, sizeof f);
        if (provider->feature_detail(provider->user, i, &f) == 0 || std::strcmp(f.package_id, package_id) != 0)
            continue;
        if (!f.hidden) return true;
        any = true;
    }
    return !any;
}

// Gives the same answer as mod_provider_ready for a feature that exists, so a listed feature is
// also a ready one.
bool mod_feature_listed(const VesperLauncherCModProvider* provider, const VesperLauncherCModFeature& feature) {
    if (!feature.hidden) return true;
    return feature.enabled != 0 && (provider == nullptr || provider->hide_hidden_features == 0);
}

// An empty or null feature id sends the change to the package setter. The value may have at most
// 127 characters. False covers refused arguments, a missing table entry and the provider's own
// refusal alike.
bool mod_provider_set_option(const VesperLauncherCModProvider* provider, const char* package_id,
                             const char* feature_id, const char* option_key, const char* value) {
    if (provider == nullptr || package_id == nullptr || option_key == nullptr || value == nullptr ||
        std::strlen(value) >= 128)
        return false;
    if (feature_id != nullptr && feature_id[0] != 0) {
        if (provider->set_feature_option == nullptr) return false;
        return provider->set_feature_option(provider->user, package_id, feature_id, option_key, value) != 0;
    }
    if (provider->set_package_option == nullptr) return false;
    return provider->set_package_option(provider->user, package_id, option_key, value) != 0;
}

// Adds or replaces a description, or removes it when browse is null; removing one that is not
// there still succeeds. All checks come before the first change, so a refused call leaves the
// cache as it was. With 128 entries stored a new key is refused, but an existing one can still be
// replaced.
bool mod_provider_cache_option(const VesperLauncherCModProvider* provider, const char* package_id,
                               const char* feature_id, const char* option_key, const ModOptionBrowse* browse) {
    if (!cache_keys_ok(provider, package_id, feature_id, option_key)) return false;
    if (browse != nullptr) {
        // The count has to be checked before the loop, which uses it to index the eight patterns.
        if (browse->pattern_count < 0 || browse->pattern_count > 8 ||
            !ends_within(browse->filter_label, sizeof browse->filter_label))
            return false;
        for (int i = 0; i < browse->pattern_count; i++)
            if (!ends_within(browse->patterns[i], 64) || browse->patterns[i][0] == 0) return false;
    }
    BrowseEntry* e = find_entry(provider, package_id, feature_id, option_key);
    if (browse == nullptr) {
        if (e != nullptr)
            browse_cache().remove_if([e](const BrowseEntry& x) { return &x == e; });
        return true;
    }
    if (e == nullptr) {
        if (browse_cache().size() >= 128) return false;
        BrowseEntry fresh;
        std::memset(&fresh, 0, sizeof fresh);
        fresh.provider = provider;
        std::snprintf(fresh.package_id, sizeof fresh.package_id, "%s", package_id);
        std::snprintf(fresh.feature_id, sizeof fresh.feature_id, "%s", feature_id != nullptr ? feature_id : "");
        std::snprintf(fresh.option_key, sizeof fresh.option_key, "%s", option_key);
        browse_cache().push_back(fresh);
        e = &browse_cache().back();
    }
    // Cleared first so that patterns from an earlier, longer description do not remain behind the
    // new count.
    std::memset(&e->browse, 0, sizeof e->browse);
    std::snprintf(e->browse.filter_label, sizeof e->browse.filter_label, "%s", browse->filter_label);
    e->browse.pattern_count = browse->pattern_count;
    for (int i = 0; i < browse->pattern_count; i++)
        std::snprintf(e->browse.patterns[i], sizeof e->browse.patterns[i], "%s", browse->patterns[i]);
    return true;
}

// The output is zeroed before any check, so the caller gets an empty description on failure.
// Passing null for it just asks whether an entry exists.
bool mod_provider_option_cached(const VesperLauncherCModProvider* provider, const char* package_id,
                                const char* feature_id, const char* option_key, ModOptionBrowse* out) {
    if (out != nullptr) std::memset(out, 0, sizeof *out);
    if (!cache_keys_ok(provider, package_id, feature_id, option_key)) return false;
    const BrowseEntry* e = find_entry(provider, package_id, feature_id, option_key);
    if (e == nullptr) return false;
    if (out != nullptr) *out = e->browse;
    return true;
}

// The provider's address is part of the key, so entries left behind would match another table
// later placed at the same address.
void mod_provider_cache_drop(const VesperLauncherCModProvider* provider) {
    browse_cache().remove_if([provider](const BrowseEntry& e) { return e.provider == provider; });
}

// Null is stored as an empty text and anything past 127 characters is cut. The returned pointer is
// the shared buffer, so a later call changes the text seen through it.
const char* set_launcher_version(const char* text) {
    std::snprintf(version_text, sizeof version_text, "%s", text != nullptr ? text : "");
    return version_text;
}

const char* launcher_version() { return version_text; }

const char* launcher_str_or_empty(const char* text) { return text != nullptr ? text : ""; }

const char* launcher_default_language() { return "en"; }

// Kind 2 passes with any flag and kind 1 with none; other kinds depend on the flag, so (0, 1) is
// true and (1, 1) is false.
bool mod_option_kind_check(int kind, int flag) { return kind == 2 || (kind != 1 && flag != 0); }

// Falls back to the fixed line when the catalog has no error function or returns a null or empty
// text.
void report_mod_failure(LauncherModel* m) {
    if (m == nullptr) return;
    const VesperLauncherCModProvider* p = catalog_of(m);
    const char* text = p != nullptr && p->last_error != nullptr ? p->last_error(p->user) : nullptr;
    std::snprintf(m->status_text, sizeof m->status_text, "%s",
                  text != nullptr && text[0] != 0 ? text : kModOperationFailed);
}

void set_mod_feature_enabled(LauncherModel* m, const VesperLauncherCModFeature* f, bool on) {
    if (m == nullptr) return;
    const VesperLauncherCModProvider* p = catalog_of(m);
    if (p == nullptr) {
        std::snprintf(m->status_text, sizeof m->status_text, "%s", kModOperationFailed);
        return;
    }
    // The order of the tests matters: mod_provider_ready refuses a null feature before its ids are
    // read. It also refuses a hidden feature that is not enabled, so such a feature cannot be
    // switched on here.
    const bool ok = p->set_feature_enabled != nullptr && launcher_content_ready(m) && mod_provider_ready(p, f) &&
                    p->set_feature_enabled(p->user, f->package_id, f->id, on ? 1 : 0) != 0;
    if (!ok) report_mod_failure(m);
    if (ok && on) prompt_missing_mod_resources(m, f->package_id, f->id, 0);
    // Runs after a refused switch as well as after a successful one.
    companion_recheck(m);
}

// Compares group, name, package id and id in turn, and the first difference decides. The
// comparison is by bytes, so "Zed" sorts before "alpha". Equal entries give false, as a sort
// predicate must.
bool mod_feature_order(const ModFeatureEntry& a, const ModFeatureEntry& b) {
    const char* ka[] = {a.feature.group, a.feature.name, a.feature.package_id, a.feature.id};
    const char* kb[] = {b.feature.group, b.feature.name, b.feature.package_id, b.feature.id};
    for (int i = 0; i < 4; i++) {
        const int c = std::strcmp(ka[i], kb[i]);
        if (c != 0) return c < 0;
    }
    return false;
}

bool resource_is_folder(const VesperLauncherCModResource& r) {
    return std::strcmp(r.format, "directory") == 0 || std::strcmp(r.format, "folder") == 0;
}

// Opens a picker for the first required resource at or after start that has no path, then returns;
// the answer resumes at the next index. If resource 0 has a path and 1 has none, the picker is for
// 1 and an accepted file continues at 2. A cancel ends the chain with a hint in the status text; a
// refusal or a started import ends it without one.
void prompt_missing_mod_resources(LauncherModel* m, const std::string& package_id, const std::string& feature_id,
                                  int start) {
    const VesperLauncherCModProvider* p = catalog_of(m);
    if (p == nullptr || p->resource_count == nullptr || p->resource_detail == nullptr || p->select_resource == nullptr)
        return;
    const int n = p->resource_count(p->user, package_id.c_str(), feature_id.c_str());
    for (int i = start; i < n; i++) {
        VesperLauncherCModResource r;
        std::memset(&r, 0, sizeof r);
        if (p->resource_detail(p->user, package_id.c_str(), feature_id.c_str(), i, &r) == 0 || !r.required ||
            r.path[0] != 0)
            continue;
        // The callback runs after r is gone, so it carries copies. The model is held by plain
        // pointer and must outlive the open picker.
        const std::string label = r.label;
        pick_mod_feature_resource(m, package_id, feature_id, r,
                                  [m, package_id, feature_id, i, label](const char* path, bool ok) {
                                      if (ok) {
                                          prompt_missing_mod_resources(m, package_id, feature_id, i + 1);
                                      } else if (path == nullptr) {
                                          std::snprintf(m->status_text, sizeof m->status_text,
                                                        "%s not selected. Select it under Files before PLAY.",
                                                        label.c_str());
                                      }
                                  });
        return;
    }
}

// Reports the outcome through done, which may be empty: (null, false) for a cancel, (path, true)
// for an accepted path, (path, false) for a refusal or a started import. Without select_resource
// it returns and done is not called.
void pick_mod_feature_resource(LauncherModel* m, const std::string& package_id, const std::string& feature_id,
                               const VesperLauncherCModResource& r, std::function<void(const char*, bool)> done) {
    const VesperLauncherCModProvider* p = catalog_of(m);
    if (p == nullptr || p->select_resource == nullptr) return;
    std::vector<std::string> patterns;
    const std::string list = r.file_patterns;
    size_t from = 0;
    // Splits at commas and skips empty pieces: "*.bin,,*.cue" gives two patterns. After the last
    // piece from is one past the size, which ends the loop, so an empty list gives no patterns.
    while (from <= list.size()) {
        size_t comma = list.find(',', from);
        if (comma == std::string::npos) comma = list.size();
        if (comma > from) patterns.push_back(list.substr(from, comma - from));
        from = comma + 1;
    }
    const std::string resource_id = r.id, label = r.label;
    // A resource the catalog imports from the game's content starts the
    // import job with the chosen file; any other pick is a path choice.
    const bool import = r.content_import != 0 && p->import_content != nullptr;
    // Everything is captured by value because r belongs to the caller and may be gone when the
    // picker answers.
    auto completion = [m, p, package_id, feature_id, resource_id, label, done, import](const char* path) {
        if (path == nullptr) {
            if (done) done(nullptr, false);
            return;
        }
        if (import) {
            start_content_import(m, package_id.c_str(), feature_id.c_str(), resource_id.c_str(), path);
            // Passes false because no path has been selected at this point, which also keeps the
            // prompt chain from moving on.
            if (done) done(path, false);
            return;
        }
        if (p->select_resource(p->user, package_id.c_str(), feature_id.c_str(), resource_id.c_str(), path) != 0) {
            std::snprintf(m->status_text, sizeof m->status_text, "%s verified. Changes apply on PLAY.", label.c_str());
            if (done) done(path, true);
        } else {
            report_mod_failure(m);
            if (done) done(path, false);
        }
    };
    if (resource_is_folder(r))
        request_folder_picker(m, r.label, completion);
    else
        request_file_picker(m, r.label, patterns, r.file_description[0] != 0 ? r.file_description : nullptr,
                            completion);
}

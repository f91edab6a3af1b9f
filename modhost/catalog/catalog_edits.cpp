// The catalog's edits: install, remove, switch, choose versions, options
// and resource paths. Each runs the package manager's own operation, saves
// the selection through state.toml's writer (temporary file and rename),
// resolves the pending plan again so the launcher sees the consequences at
// once, and leaves the reason of a refusal in the last error text. The plan
// a play session runs with is committed only by the content check.
#include <cstring>

#include "mods/content/content.h"
#include "hdtex/pack/pack_validate.h"
#include "modhost/catalog/catalog_api.h"
#include "modhost/catalog/catalog_internal.h"
#include "mods/selection/selection.h"

using namespace KestrelixV4;

namespace catalog_detail {

// Always returns false, so a caller can store the reason and leave in one statement; refuse wraps
// it for the entries that answer with an int.
bool fail(std::string error) {
    session().last_error = std::move(error);
    return false;
}

// Saves first and resolves second: when the write fails, the pending plan stays as it was and the
// write error becomes the last error. The change already made to the selection in memory is not
// rolled back here.
bool commit_edit(SessionPlan& s, std::string& error) {
    if (!s.manager.write_mod_state(&error)) return fail(error);
    ModPlan plan;
    // Until a disc path is known there is nothing to resolve against, so the default-constructed
    // plan replaces the pending one and the features show no problems.
    if (!s.disc_image_path.empty()) plan = s.manager.resolve(s.game_id, s.image_fingerprint, s.disc_fingerprint, true);
    session_plan_move(s.pending_plan, plan);
    s.last_error.clear();
    return true;
}

}  // namespace catalog_detail

using namespace catalog_detail;

namespace {

// The operation's result, then the commit tail.
int finish(bool operation_ok, std::string& error) {
    // The callers pass the operation's result and its error string in one call. That works because
    // error is bound by reference and read only in this body, after the operation has run and
    // filled it.
    SessionPlan& s = session();
    if (!operation_ok) return refuse(error);
    return commit_edit(s, error) ? 1 : 0;
}

// An implicit feature has no switch or option values of its own here: the two feature edits below
// send its changes to the package-level operations instead. An unknown package or feature counts
// as not implicit.
bool implicit_feature(const char* package_id, const char* feature_id) {
    const ModFeature* f = session().manager.feature_of_package(package_id, feature_id);
    return f != nullptr && f->implicit;
}

}  // namespace

bool mod_set_feature_enabled(const char* package_id, const char* feature_id, bool on) {
    // A null id returns false without touching the last error, so an older text may still stand
    // there.
    if (package_id == nullptr || feature_id == nullptr) return false;
    SessionPlan& s = session();
    std::string error;
    const ModPackage* p = find_package(s.manager, package_id);
    // Texture resources are checked only when switching on, and before the selection changes, so a
    // refusal leaves nothing to undo. Switching off skips the check, which lets a feature with a
    // broken pack still be disabled. An unknown package skips it too and is left to the operation
    // below.
    if (on && p != nullptr && !validate_texture_pack_resources(*p, feature_id, &error, false)) return fail(error);
    const bool ok = implicit_feature(package_id, feature_id)
                        ? enable_mod_package(s.manager, package_id, on, &error)
                        : set_feature_enabled_checked(s.manager, package_id, feature_id, on, &error);
    if (!ok) return fail(error);
    return commit_edit(s, error);
}

bool mod_set_feature_option(const char* package_id, const char* feature_id, const char* option_id,
                            const char* value) {
    if (package_id == nullptr || feature_id == nullptr || option_id == nullptr || value == nullptr) return false;
    SessionPlan& s = session();
    std::string error;
    bool ok;
    if (implicit_feature(package_id, feature_id)) {
        ok = set_package_option(s.manager, package_id, option_id, value, &error);
    } else {
        // Only turning "replacements" on, with exactly "true", needs usable packs. Each texture
        // resource of the feature is tested at its effective path, and the first that fails
        // refuses the edit before the option is stored.
        if (std::strcmp(option_id, "replacements") == 0 && std::strcmp(value, "true") == 0) {
            if (const ModPackage* p = find_package(s.manager, package_id)) {
                for (const ModResource& r : p->resources) {
                    if (r.feature != feature_id || r.texture_game_id.empty()) continue;
                    const std::string path = effective_resource_path(s.manager, package_id, feature_id, r.id);
                    // Static buffers keep about 5 KB off the stack. They are shared between calls,
                    // which holds only while edits stay on one thread; both are emptied first so
                    // that no text of an earlier check is left over.
                    static char folder[4096], message[1024];
                    folder[0] = message[0] = 0;
                    const std::string target = texture_pack_target(r.texture_game_id);
                    if (hdtex_status_text(path.c_str(), target.c_str(), folder, sizeof folder, message,
                                          sizeof message) == 0)
                        return fail(message);
                }
            }
        }
        ok = set_feature_option(s.manager, package_id, feature_id, option_id, value, &error);
    }
    if (!ok) return fail(error);
    return commit_edit(s, error);
}

int mod_catalog_install(void*, const char* archive_path) {
    if (archive_path == nullptr) return 0;
    SessionPlan& s = session();
    std::string id, version, error;
    // The chain stops at the first failure. The catalog is reloaded before the selection so that
    // the version just unpacked is among those it can pick; if a later step fails, this function
    // does not take the installed files away again.
    const bool ok = s.manager.install_package_archive(archive_path, &id, &version, &error) &&
                    s.manager.load_package_catalog(&error) && select_package_version(s.manager, id, version, &error);
    return finish(ok, error);
}

int mod_catalog_remove_version(void*, const char* package_id, const char* version) {
    if (package_id == nullptr || version == nullptr) return 0;
    std::string error;
    return finish(remove_package_version(session().manager, package_id, version, &error), error);
}

int mod_catalog_enable_package(void*, const char* package_id, int enabled) {
    if (package_id == nullptr) return 0;
    std::string error;
    return finish(enable_mod_package(session().manager, package_id, enabled != 0, &error), error);
}

int mod_catalog_select_version(void*, const char* package_id, const char* version) {
    if (package_id == nullptr || version == nullptr) return 0;
    std::string error;
    return finish(select_package_version(session().manager, package_id, version, &error), error);
}

int mod_catalog_set_package_option(void*, const char* package_id, const char* option_id, const char* value) {
    if (package_id == nullptr || option_id == nullptr || value == nullptr) return 0;
    std::string error;
    return finish(set_package_option(session().manager, package_id, option_id, value, &error), error);
}

int mod_catalog_set_feature_enabled(void*, const char* package_id, const char* feature_id, int enabled) {
    return mod_set_feature_enabled(package_id, feature_id, enabled != 0) ? 1 : 0;
}

int mod_catalog_set_feature_option(void*, const char* package_id, const char* feature_id, const char* option_id,
                                   const char* value) {
    return mod_set_feature_option(package_id, feature_id, option_id, value) ? 1 : 0;
}

int mod_catalog_select_resource(void*, const char* package_id, const char* feature_id, const char* resource_id,
                                const char* path) {
    if (package_id == nullptr || feature_id == nullptr || resource_id == nullptr || path == nullptr) return 0;
    SessionPlan& s = session();
    std::string chosen = path;
    // An empty path skips the pack check and goes straight to the selection, as does a package
    // that is not found.
    const ModPackage* p = find_package(s.manager, package_id);
    if (p != nullptr && !chosen.empty()) {
        for (const ModResource& r : p->resources) {
            if (r.feature != feature_id || r.id != resource_id || r.texture_game_id.empty()) continue;
            // Cached status lines are dropped before the new path is tested, so the next
            // resource_detail call tests the pack again even if this choice is refused.
            mod_catalog_clear_resource_cache();
            // With replacements switched off the path is stored as given, unchecked;
            // mod_set_feature_option checks it when they are switched on.
            if (describe_feature_option(s.manager, package_id, feature_id, "replacements") == "false") continue;
            static char folder[4096], message[1024];
            folder[0] = message[0] = 0;
            const std::string target = texture_pack_target(r.texture_game_id);
            const int found =
                hdtex_status_text(chosen.c_str(), target.c_str(), folder, sizeof folder, message, sizeof message);
            if (found == 0) return refuse(message);
            // The folder reported by the check is stored in place of the path the user picked, so
            // the selection names the pack's own folder.
            chosen = folder;
        }
    }
    std::string error;
    return finish(select_feature_resource(s.manager, package_id, feature_id, resource_id, chosen, &error), error);
}

int mod_catalog_set_quick_mod(void*, const char* package_id, const char* feature_id, int in_list) {
    if (package_id == nullptr || feature_id == nullptr) return 0;
    std::string error;
    // Does not pass through finish: the pending plan is not resolved again after a change to the
    // quick list.
    if (session().manager.set_quick_mod(package_id, feature_id, in_list != 0, &error)) return 1;
    return refuse(error);
}

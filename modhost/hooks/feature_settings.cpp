// Feature settings: reads, live changes and the vsync notice.
#include "modhost/hooks/feature_settings.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "gte/neighbours.h"
#include "modhost/hooks/mod_context.h"
#include "modhost/hooks/session_view.h"

namespace {

// Answers plugins' questions about option values and resource paths, and pushes option changes
// into them while a session runs. Two tables hold the state: native functions by plugin id, and
// live values by package, feature and option. A read tries the live table first and falls back to
// the session view's option_value. apply_live_feature_option writes the live table, calls the
// feature's native functions and undoes the write unless one accepts it. Lookups need a committed
// session view, and the current-plugin reads also need a plugin context, which each native call
// here gets from ModContextScope.
std::map<std::string, NativeFeatureFunction>& native_functions() {
    static std::map<std::string, NativeFeatureFunction> table;
    return table;
}

std::map<std::string, std::string>& live_options() {
    static std::map<std::string, std::string> table;
    return table;
}

// The separator keeps the parts apart: without it "ab" + "c" and "a" + "bc" would share a key.
// None of the three pointers may be null.
std::string live_key(const char* package, const char* feature, const char* option) {
    std::string k(package);
    k += '\x1F';
    k += feature;
    k += '\x1F';
    k += option;
    return k;
}

// Needs a positive size, since a negative one would turn huge in the cast. Seven characters need a
// size of 8 for the NUL. On failure nothing is written, so the caller's cleared buffer stays
// empty.
bool copy_out(const std::string& value, char* out, int size) {
    if (value.empty() || value.size() + 1 > static_cast<size_t>(size)) return false;
    std::memcpy(out, value.c_str(), value.size() + 1);
    return true;
}

void clear_out(char* out, int size) {
    if (out != nullptr && size > 0) out[0] = '\0';
}

bool has_native(const std::string& plugin_id) { return native_functions().count(plugin_id) != 0; }

}  // namespace

extern "C" {

int register_native_function(const char* name, NativeFeatureFunction function) {
    if (name == nullptr || name[0] == '\0' || function == nullptr) return 0;
    // The name has to equal a plugin_id of the session view, because that is what the lookups
    // search by.
    native_functions()[name] = function;
    return 1;
}

bool mod_setting_text(const char* package, const char* feature, const char* option, char* out, int size) {
    // Clearing comes before the argument checks, so every failure with a usable buffer leaves an
    // empty string.
    clear_out(out, size);
    if (out == nullptr || package == nullptr || feature == nullptr || option == nullptr || size <= 0) return false;
    const ModSessionView& view = mod_session_view();
    if (!view.committed) return false;
    const auto& live = live_options();
    auto it = live.find(live_key(package, feature, option));
    std::string value;
    // A live entry wins even when its text is empty: the read then fails and does not fall back to
    // the session value.
    if (it != live.end())
        value = it->second;
    else if (view.option_value)
        value = view.option_value(package, feature, option);
    return copy_out(value, out, size);
}

bool current_plugin_option_text(const char* option, char* out, int size) {
    clear_out(out, size);
    const RuntimePlugin* p = current_mod_plugin();
    if (p == nullptr) return false;
    return mod_setting_text(p->package_id.c_str(), p->feature_id.c_str(), option, out, size);
}

bool current_plugin_resource_path(const char* resource, char* out, int size) {
    clear_out(out, size);
    const RuntimePlugin* p = current_mod_plugin();
    const ModSessionView& view = mod_session_view();
    if (resource == nullptr || out == nullptr || size <= 0 || resource[0] == '\0' || p == nullptr || !view.committed)
        return false;
    // The first match decides: if its path is empty or too long the call fails without looking
    // further.
    for (const RuntimeResource& r : view.resources)
        if (r.package_id == p->package_id && r.feature_id == p->feature_id && r.resource_id == resource)
            return copy_out(r.path, out, size);
    return false;
}

bool plugin_has_native_function(const char* package, const char* feature) {
    const ModSessionView& view = mod_session_view();
    if (package == nullptr || feature == nullptr || !view.committed) return false;
    for (const RuntimePlugin& p : view.plugins)
        if (p.package_id == package && p.feature_id == feature && has_native(p.plugin_id)) return true;
    return false;
}

bool plugin_is_host_only(const char* package, const char* feature) {
    const ModSessionView& view = mod_session_view();
    if (package == nullptr || feature == nullptr || !view.committed) return false;
    // One matching plugin that is not host-only settles the answer as false. A feature without any
    // plugin in the view is false too, hence the flag.
    bool seen = false;
    for (const RuntimePlugin& p : view.plugins) {
        if (p.package_id != package || p.feature_id != feature) continue;
        if (!p.netplay_host_only) return false;
        seen = true;
    }
    return seen;
}

int apply_live_feature_option(const char* package, const char* feature, const char* option, const char* value) {
    if (package == nullptr || feature == nullptr || option == nullptr || value == nullptr) return 0;
    const ModSessionView& view = mod_session_view();
    // This test precedes the plan check, so netplay gives -1 even for a feature without a native
    // function. An unset feature_host_only callback counts as a refusal.
    if (netplay_active() && !(view.feature_host_only && view.feature_host_only(package, feature))) return -1;
    if (!view.committed || !plugin_has_native_function(package, feature)) return 0;

    const std::string key = live_key(package, feature, option);
    auto& live = live_options();
    // Empty optional means there was no live entry, which differs from an entry holding an empty
    // text; undoing must restore the right one.
    std::optional<std::string> before;
    if (auto it = live.find(key); it != live.end()) before = it->second;
    // Stored before the calls, so a native function that reads the option back already gets the
    // new value.
    live[key] = value;

    int result = 0;
    try {
        for (const RuntimePlugin& p : view.plugins) {
            if (p.package_id != package || p.feature_id != feature) continue;
            auto f = native_functions().find(p.plugin_id);
            if (f == native_functions().end()) continue;
            ModContextScope scope(&p, nullptr);
            // The loop goes on after a success so that each plugin of the feature hears of the
            // change. With results 0 and 1 the outcome is 1 and the new value stays.
            if (f->second(option, value) != 0) result = 1;
        }
    } catch (...) {
        // The change did not take: the reads see the earlier value again.
        if (before) live[key] = *before; else live.erase(key);
        throw;
    }
    if (result == 1) return 1;
    if (before)
        live[key] = *before;
    else
        live.erase(key);
    return 0;
}

namespace {
std::set<std::string>& vsync_warned() {
    static std::set<std::string> warned;
    return warned;
}
}  // namespace

bool vsync_warning_given(const char* package, const char* feature) {
    if (package == nullptr || feature == nullptr) return false;
    return vsync_warned().count(std::string(package) + "/" + feature) != 0;
}

void check_vsync_feature_declared() {
    std::set<std::string>& warned = vsync_warned();
    const RuntimePlugin* p = current_mod_plugin();
    if (p == nullptr || p->package_id.empty() || p->feature_id.empty()) return;
    const std::string key = p->package_id + "/" + p->feature_id;
    // The key is recorded before the manifest is looked at, so vsync_warning_given also turns true
    // for features that declare the setting and print nothing.
    if (!warned.insert(key).second) return;
    const ModSessionView& view = mod_session_view();
    if (view.feature_declares_vsync_off && view.feature_declares_vsync_off(p->package_id, p->feature_id)) return;
    std::printf("kestrelix: mod %s forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; "
                "the launcher can show that only from now on, not before the first session\n",
                key.c_str());
}
}

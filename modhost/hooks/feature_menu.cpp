// The host's menu entry points for mod features.
#include "modhost/hooks/feature_menu.h"

#include <string>

#include "host/neighbours.h"
#include "modhost/hooks/feature_settings.h"

namespace {

ModFeatureEditor editor;

// The menu sets an option and then asks for it to apply live: the change to
// apply is the last one set for that feature.
struct LastChange {
    std::string package, feature, option, value;
} last;

}  // namespace

void set_mod_feature_editor(const ModFeatureEditor& e) { editor = e; }

bool mod_feature_netplay_allowed(const char* package, const char* feature) {
    return plugin_is_host_only(package, feature);
}

bool mod_feature_applies_live(const char* package, const char* feature) {
    return plugin_has_native_function(package, feature);
}

bool mod_feature_set(const char* package, const char* feature, const char* option, const char* value) {
    if (package == nullptr || feature == nullptr || option == nullptr || value == nullptr) return false;
    last = {package, feature, option, value};
    return editor.set_option != nullptr && editor.set_option(package, feature, option, value);
}

void mod_feature_apply_live(const char* package, const char* feature) {
    if (package == nullptr || feature == nullptr || last.package != package || last.feature != feature) return;
    apply_live_feature_option(last.package.c_str(), last.feature.c_str(), last.option.c_str(), last.value.c_str());
}

bool mod_feature_toggle(const char* package, const char* feature, bool enabled) {
    if (package == nullptr || feature == nullptr) return false;
    return editor.set_enabled != nullptr && editor.set_enabled(package, feature, enabled);
}

void save_mod_feature_state() {
    if (editor.save_state != nullptr) editor.save_state();
}

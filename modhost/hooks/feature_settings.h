// Option values of the running plugins' features, live option changes
// through the plugins' native functions, and the one-time vsync warning.
// Main thread only.
#pragma once

#include <cstddef>

using NativeFeatureFunction = int (*)(const char* option, const char* value);

extern "C" {
// 1 stored (a later registration replaces), 0 for an empty name or null function.
int register_native_function(const char* name, NativeFeatureFunction function);
// The option's text, live value first; false (buffer empty) when no plan is
// committed, the value is empty or it does not fit with its NUL.
bool mod_setting_text(const char* package, const char* feature, const char* option, char* out, int size);
bool current_plugin_option_text(const char* option, char* out, int size);
bool current_plugin_resource_path(const char* resource, char* out, int size);
// 1 applied, 0 not applied (the live value is put back), -1 refused in netplay.
int apply_live_feature_option(const char* package, const char* feature, const char* option, const char* value);
bool plugin_has_native_function(const char* package, const char* feature);
bool plugin_is_host_only(const char* package, const char* feature);
void check_vsync_feature_declared();
// The feature switched vsync off while it ran earlier in this process.
bool vsync_warning_given(const char* package, const char* feature);
}

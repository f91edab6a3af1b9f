// Title plugins: code a title build carries beside the emulated game, with
// state of its own that travels in save-state section 22. The registry keeps
// them sorted by name; the set's hash is part of a save state's identity, so
// a state only loads where the same plugins are active.
#pragma once

#include <cstddef>
#include <cstdint>

struct TitlePluginCallbacks {
    uint32_t state_id;                                      // non-zero
    uint32_t (*size)();                                     // bytes of state to save
    int (*save)(uint8_t* out, uint32_t size);               // non-zero on success
    int (*load)(const uint8_t* state, uint32_t size);       // non-zero on success
    void (*after_load)(const uint8_t* state, uint32_t size);  // after a whole image was loaded
    int (*veto)();                                          // optional: 0 forbids snapshots
};

inline constexpr uint32_t kTitlePluginMax = 64;
inline constexpr uint32_t kTitlePluginSectionMagic = 0x504E534Du;   // "MSNP"
inline constexpr uint32_t kTitlePluginSectionMax = 16u << 20;

bool title_plugin_register_stateful(const char* name, const TitlePluginCallbacks* callbacks);
// A load-only plugin: never saved; with a state id (at most eight such) it
// takes the state an image carries under its name.
bool title_plugin_register_loader(const char* name, int (*veto)(), uint32_t state_id,
                                  int (*load)(const uint8_t* state, uint32_t size));
// A callback run after every state load with its hooks on (each distinct
// callback once); names follow the plugin rules and are unique.
using TitleRestoreCallback = void (*)(const uint8_t* image, size_t size);
bool title_plugin_register_state(const char* name, TitleRestoreCallback callback);
void title_plugins_on_state_loaded(const uint8_t* image, size_t size);
// Empties the registry and the restore callbacks (the mod runtime's reset).
void title_plugins_clear();

bool title_plugins_allow_snapshot();
uint32_t title_plugins_state_count();
// FNV-1a over the enabled plugins' names (with the NUL) and state ids; 0
// without plugins, never 0 otherwise.
uint32_t title_plugins_hash();
bool title_plugins_check_profile(uint32_t stored_hash);
// Builds section 22 into a new malloc'ed buffer; true with no section when
// no plugin keeps state.
bool title_plugins_save_state(uint8_t** section, size_t* size);
bool title_plugins_parse_state(const uint8_t* section, size_t size);
bool title_plugins_load_state(const uint8_t* section, size_t size);
void title_plugins_frame(const uint8_t* section, size_t size);

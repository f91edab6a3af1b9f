// The runtime's own enhancements offered as mod package features: thirteen
// native plugins with ids beginning "psx.", registered in one list in a fixed
// order. Their activations turn the feature's options into runtime switches,
// partly through the session policy setters and partly into one record the
// host copies and applies. Main thread only.
#pragma once

#include <cstdint>

struct BuiltinFeatureSettings {
    int32_t crt_set, crt_screen_model, crt_scanlines, crt_scanline_strength;
    int32_t filtering_set, smoothing, texture_filtering, fmv_filtering, dithering;
    int32_t enhanced_audio_set;
    int32_t rewind_set, rewind_buffer, rewind_interval;
    int32_t resolution_set, resolution, resolution_minimum, supersample_permille, dynamic_resolution;
    int32_t postfx_set, antialiasing, bloom, bloom_strength, shader;
    char shader_path[4096];
};

// What the psx.hd-textures activation asks of the HD-texture services.
struct HdTextureRequest {
    bool requested = false;
    bool replacements = false, dump = false;
    char resource_id[8] = "pack";
};
const HdTextureRequest& hd_texture_request();

// Registers the thirteen features (and the four live-update functions) in
// their fixed order; runs once, before main(), and again only in tests after
// the registry was cleared.
void register_builtin_features();

// Zeroes the record (host session start, before activations).
void clear_feature_snapshot();
const BuiltinFeatureSettings& builtin_feature_settings();

void set_presentation_refresh_hook(void (*hook)());
bool refresh_presentation();
void set_resolution_refresh_hook(bool (*hook)());
bool refresh_resolution();

// The resolution presets by name (exact) and the option parsers, for tests.
bool resolution_preset(const char* name, bool ignore_case, int32_t* value);
int32_t parse_supersample_permille(const char* text);

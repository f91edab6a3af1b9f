// Host enhancement settings: the internal-resolution words and the
// supersample factor, the integer internal scale computed from them, and the
// built-in feature options (CRT filter, image filtering, enhanced audio,
// rewind, internal resolution, post-processing) merged over the game's own
// video settings at start-up and applied again whenever they change.
#pragma once

#include <cstdint>
#include <string>

struct SDL_Window;

// Resolution codes: 0 not set, -101..-132 a multiple 1x..32x, 1 native,
// -1 match the display, -2 auto (dynamic), 2..8640 output lines.
struct InternalResolutionPreset {
    const char* key;
    const char* label;
    int32_t code;
};
inline constexpr int kInternalResolutionPresetCount = 41;
extern const InternalResolutionPreset internal_resolution_presets[kInternalResolutionPresetCount];

bool parse_internal_resolution(const char* text, int32_t* out_code);
// Thousandths in 1000..4000; 0 when refused.
int32_t parse_supersample(const char* text);

// The built-in features' options as the mod services keep them; -1 means
// the option is not set unless noted.
struct BuiltinFeatureSnapshot {
    struct {
        int32_t enabled, screen_model, scanlines, scanline_strength;
    } crt;
    struct {
        int32_t enabled, smoothing, texture_filtering, fmv_filtering, dithering;
    } image;
    struct {
        int32_t enabled;
    } audio;
    struct {
        int32_t enabled, buffer, interval;
    } rewind;
    struct {
        int32_t enabled;
        int32_t resolution;   // resolution code, 0 = not set
        int32_t minimum;      // 0 = not set
        int32_t supersample;  // thousandths, 0 or less = not set
        int32_t dynamic;      // 0 not set, 1 off, 2 on
    } resolution;
    struct {
        int32_t enabled, antialiasing, bloom, bloom_strength, shader;
        char shader_name[4096];
    } post;
};
void copy_feature_snapshot(BuiltinFeatureSnapshot* out);  // modhost

// The process-wide video state of the host (main thread).
struct HostVideoState {
    int32_t configured_resolution = 0;
    bool configured_dynamic = false;
    int32_t configured_minimum = 720;
    int32_t configured_supersample = 1000;
    int32_t base_scale = 1;
    int32_t session_resolution = 0;
    bool dynamic = false;
    int32_t supersample = 1000;
    int32_t dynamic_minimum = 720;  // the pair handed to the dynamic-resolution governor
    int32_t dynamic_supersample = 1000;
    bool forced_supersample = false;
    int32_t resolution_override = 0;  // PSX_INTERNAL_RESOLUTION, 0 none
    int32_t internal_scale = 1;
    int32_t reference_lines = 240;
    int32_t match_display_max_lines = 0;
    int32_t supersample_disable_at_lines = 0;
    int32_t renderer = 1;  // 1 OpenGL, else software
    bool live_change_possible = false;
    bool relaunch_needed = false;  // a live change was refused
};
HostVideoState& host_video();

// The picture settings the features override.
struct HostPictureSettings {
    bool scanlines = false;
    float scanline_strength = 0.5f;
    int32_t screen_model = 0;
    bool present_smoothing = false;
    int32_t texture_filter = 0;
    int32_t texture_filter_override = -1;  // negative: none in force
    int32_t fmv_filter = 0;
    int32_t dithering = 1;
    bool enhanced_audio = false;
    int32_t aa_mode = 0;
    int32_t aa_mode_env = -1;  // PSX_AA_MODE as start-up kept it
    float bloom = 0;
    std::string shader;
    bool rewind = false;
    int32_t rewind_buffer = 50;
    int32_t rewind_interval = 15;
};
HostPictureSettings& host_picture();

void apply_resolution_feature();
// `window` may be null (the primary display is used).
int32_t effective_supersample(SDL_Window* window);
int32_t display_lines_for_window(SDL_Window* window);
// The scale rule on given display heights (display_lines: D of the request;
// primary_height: the primary display's pixel height, 0 unknown).
int32_t compute_internal_scale(const HostVideoState& v, int32_t title_resolution, int32_t display_lines,
                               int32_t primary_height);
void host_update_internal_scale(int32_t display_lines);
void log_host_enhancements();
void apply_enhancement_features_live();
bool apply_resolution_feature_live();
// A new resolution request while the game runs: the internal scale is
// recomputed for the window's display and the renderer's surfaces rebuilt
// at it; when that is not possible the scale in force stays and a relaunch
// is needed. True when the new scale took effect.
bool apply_internal_scale_change(int32_t resolution, bool dynamic, int32_t supersample);
// Start-up in its fixed order: the game's video settings as the configured
// values, the resolution feature, PSX_INTERNAL_RESOLUTION, PSX_DYNRES_MIN and
// PSX_SUPERSAMPLE, the supersample line, the internal scale, the other
// features, and the two live callbacks registered with the mod services.
struct GameRuntimeOptions;
void host_enhancements_startup(const GameRuntimeOptions& video, int renderer);
// Once the renderer and the window exist: the picture settings applied.
void host_enhancements_apply();

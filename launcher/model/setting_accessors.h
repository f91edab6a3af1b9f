// Every change a launcher panel makes to a setting goes through these
// operations: they keep each value of the model's settings inside its set,
// step through a setting's choices in a fixed order (a value outside the
// set jumps to a named one) and give the label of the current choice.
// Formatted labels live in one buffer per operation until its next call.
// "Null-safe" operations accept a null model. UI thread only.
#pragma once

#include <cstdint>

struct LauncherModel;

// Display.
int cycle_window_scale(LauncherModel* m);
void set_window_scale(LauncherModel* m, int value);  // null-safe
const char* window_scale_label(const LauncherModel* m);
int cycle_window_width(LauncherModel* m);
const char* window_size_label(const LauncherModel* m);
int cycle_fullscreen(LauncherModel* m);
void set_fullscreen(LauncherModel* m, int value);  // null-safe
int toggle_fullscreen(LauncherModel* m);
const char* fullscreen_label(const LauncherModel* m);
void toggle_linear_filter(LauncherModel* m);
void cycle_scaling_filter(LauncherModel* m);
const char* scaling_filter_label(const LauncherModel* m);  // null-safe
void toggle_affine_smoothing(LauncherModel* m);
void toggle_frame_blending(LauncherModel* m);
void set_run_ahead(LauncherModel* m, int value);
void toggle_widescreen(LauncherModel* m);
void toggle_adaptive_aspect(LauncherModel* m);
void cycle_aspect(LauncherModel* m);              // null-safe
const char* aspect_label(const LauncherModel* m);  // null-safe
void cycle_aspect_ratio(LauncherModel* m);
const char* aspect_ratio_label(const LauncherModel* m);
bool aspect_allowed(const LauncherModel* m, int value);
void cycle_screen_layout(LauncherModel* m);               // null-safe
const char* screen_layout_label(const LauncherModel* m);  // null-safe
void adjust_cells(LauncherModel* m, int delta);
const char* cells_label(const LauncherModel* m);
int cycle_supersampling(LauncherModel* m);
const char* supersampling_label(const LauncherModel* m);
int cycle_antialiasing(LauncherModel* m);  // returns the old value
const char* antialiasing_label(const LauncherModel* m);
int cycle_texture_filter(LauncherModel* m);
const char* texture_filter_label(const LauncherModel* m);
int valid_texture_filter(const LauncherModel* m, int id);  // null-safe
void cycle_fmv_filter(LauncherModel* m);
const char* fmv_filter_label(const LauncherModel* m);  // null-safe
void launcher_set_shader_preset(LauncherModel* m, const char* path);  // null-safe
void clear_shader_preset(LauncherModel* m);                           // null-safe
int screen_model_choice_count(const LauncherModel* m);
void cycle_screen_model(LauncherModel* m);
const char* screen_model_name(const LauncherModel* m, int index);
void set_screen_model(LauncherModel* m, int index);  // null-safe
const char* screen_model_label(const LauncherModel* m);
void toggle_scanlines(LauncherModel* m);                     // null-safe
void set_scanline_strength(LauncherModel* m, int value);     // null-safe
int scanline_strength_value(const LauncherModel* m);         // null-safe
void toggle_frame_interpolation(LauncherModel* m);
int cycle_presentation_target(LauncherModel* m);
const char* presentation_target_label(const LauncherModel* m);
void toggle_hq_spu(LauncherModel* m);
void toggle_skip_fmvs(LauncherModel* m);
int toggle_fmv_option_b(LauncherModel* m);
void toggle_rewind(LauncherModel* m);                       // null-safe
void cycle_rewind_buffer(LauncherModel* m);                 // null-safe
const char* rewind_buffer_label(const LauncherModel* m);    // null-safe
void cycle_rewind_interval(LauncherModel* m);               // null-safe
const char* rewind_interval_label(const LauncherModel* m);  // null-safe
void set_vsync_mode(LauncherModel* m, int value);           // null-safe
void cycle_vsync_mode(LauncherModel* m);                    // null-safe
void toggle_vsync(LauncherModel* m);                        // null-safe
const char* vsync_label(const LauncherModel* m);            // null-safe

// Renderer and internal resolution.
int renderer_choice_count(const LauncherModel* m);                  // null-safe
bool display_capability_with_list(const LauncherModel* m);          // null-safe
const char* renderer_label(const LauncherModel* m, int index);      // null-safe
const char* current_renderer_label(const LauncherModel* m);
const char* renderer_name_text(const LauncherModel* m);             // null-safe
const char* renderer_note_text(const LauncherModel* m);             // null-safe
void cycle_renderer(LauncherModel* m);                              // null-safe
void select_renderer(LauncherModel* m, int index);                  // null-safe
void select_renderer_by_name(LauncherModel* m, const char* name);   // null-safe
void resolve_renderer(LauncherModel* m);                            // null-safe
bool render_thread_row(const LauncherModel* m);                     // null-safe
bool render_thread_on(const LauncherModel* m);                      // null-safe
bool internal_resolution_row(const LauncherModel* m);               // null-safe
int internal_resolution_choice_count(const LauncherModel* m);       // null-safe
const char* internal_resolution_label(const LauncherModel* m, int index);  // null-safe
int internal_resolution_index(const LauncherModel* m);              // null-safe
const char* internal_resolution_current_label(const LauncherModel* m);  // null-safe
void select_internal_resolution(LauncherModel* m, int index);       // null-safe
const char* internal_resolution_hint_text(const LauncherModel* m);  // null-safe
void validate_internal_resolution(LauncherModel* m);                // null-safe

// Audio, language, deadzone and the other consoles' rows.
int cycle_sample_rate(LauncherModel* m);
const char* sample_rate_label(const LauncherModel* m);
void adjust_volume(LauncherModel* m, int delta);
void set_audio_device(LauncherModel* m, const char* name);
const char* audio_device_label(const LauncherModel* m);
void cycle_language(LauncherModel* m);
const char* language_label(const LauncherModel* m);
int cycle_deadzone(LauncherModel* m);
const char* deadzone_label(const LauncherModel* m);
void toggle_msu1_music(LauncherModel* m);
void set_msu1_folder(LauncherModel* m, const char* path);
void set_solar_zip(LauncherModel* m, const char* text);
void set_solar_country(LauncherModel* m, const char* text);
void set_solar_fixed(LauncherModel* m, int flag);
void set_solar_level(LauncherModel* m, int value);
void set_solar_full_sun(LauncherModel* m, int value);
void toggle_integer_scaling(LauncherModel* m);
void toggle_hd_textures(LauncherModel* m);
void set_hd_texture_folder(LauncherModel* m, const char* path);
void toggle_light_gun_mouse(LauncherModel* m);
void toggle_light_gun_crosshair(LauncherModel* m);
bool virtual_stylus_available_flag(const LauncherModel* m);  // null-safe
bool virtual_stylus_on(const LauncherModel* m);              // null-safe
void toggle_virtual_stylus(LauncherModel* m);                // null-safe
void msu1_offer_skip(LauncherModel* m);

// Players and multitap.
int launcher_player_count(const LauncherModel* m);        // null-safe (1)
int launcher_local_player_count(const LauncherModel* m);  // null-safe (0)
bool launcher_needs_multitap(const LauncherModel* m);     // null-safe
bool launcher_multitap_on(const LauncherModel* m);        // null-safe
void toggle_multitap(LauncherModel* m);                   // null-safe
bool launcher_multitap_applicable(const LauncherModel* m);  // null-safe
bool multitap_analog_on(const LauncherModel* m);            // null-safe
void toggle_multitap_analog(LauncherModel* m);              // null-safe

// Memory-card slots (0 or 1).
uint16_t card_blocks_used(const LauncherModel* m, int slot);  // null-safe (0)
int card_slot_limit(const LauncherModel* m, int n);
void toggle_card_enabled(LauncherModel* m, int slot);
void set_card_path(LauncherModel* m, int slot, const char* path);
void create_card(LauncherModel* m, int slot, const char* path);
void inspect_card_slot(LauncherModel* m, int slot);

// Restore Defaults and Skip launcher.
bool has_initial_settings_flag(const LauncherModel* m);  // null-safe
void restore_defaults_request(LauncherModel* m);         // null-safe
void restore_defaults_apply(LauncherModel* m);           // null-safe
void restore_defaults_cancel(LauncherModel* m);          // null-safe
void reset_player_bindings(LauncherModel* m, int player);  // null-safe
void reset_host_shortcuts(LauncherModel* m);               // null-safe
void skip_launcher_request(LauncherModel* m);
void skip_launcher_confirm_yes(LauncherModel* m);
void skip_launcher_confirm_no(LauncherModel* m);

// Names.
const char* hotkey_name(int index);
const char* generic_button_name(int index);

// The labels of a cycle setting for a drop-down: the cycle is run on a
// copy of the model until a label repeats (at most 64); visit gets each.
using ChoiceCycleFn = void (*)(LauncherModel* m);
using ChoiceLabelFn = const char* (*)(const LauncherModel* m);
using ChoiceVisitFn = void (*)(const char* label, void* context);
int launcher_enumerate_choices(const LauncherModel* m, ChoiceCycleFn cycle, ChoiceLabelFn label, ChoiceVisitFn visit,
                               void* context);

// One row per mod option, picked by the option's kind, that hands a changed
// value straight to the catalog; the binding button with its capture, the
// text option with its optional Browse, the integer option with its
// per-widget edit state; and the two small editors the mods page owns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modhost/catalog/catalog_api.h"

struct LauncherModel;

void draw_mod_option_row(LauncherModel* model, const VesperLauncherCModFeature* feature,
                         const VesperLauncherCModOption* option);
bool draw_binding_button(const VesperLauncherCModOption* option, char* out);
bool draw_mod_text_option(LauncherModel* model, const char* package_id, const char* feature_id,
                          const VesperLauncherCModOption* option, char* out, size_t size);
bool draw_mod_integer_option(const VesperLauncherCModOption* option, char* out, bool low_latency);
// The audio-buffer slider of the low-latency audio mod over 20..180 ms in
// 5 ms steps, with its reset to 70 ms; true when the value changed.
bool draw_audio_buffer_slider(const char* id, int* value);
const char* audio_buffer_quality(int value);
// The low-latency audio mod's block of the audio controls.
void draw_audio_mod_block(LauncherModel* model);

// The label and control layout of choice, text and integer rows; returns
// the control's width.
float mod_option_label(const char* label);

// The text editor: bit 0 changed, bit 8 (256) Browse pressed.
int mod_text_option_edit(const char* current, char* out, size_t out_size, bool with_browse);
bool mod_integer_option_edit(int64_t* value, int64_t minimum, int64_t maximum, int64_t step, bool slider,
                             int64_t scale);
// The decimals a slider shows for a scale: 1, plus one for each division by
// 10 while the scale is 20 or more.
int mod_slider_decimals(int64_t scale);
// The slot captions of a binding value ("key:4" -> the key's name, ...).
const char* mod_binding_caption(const char* code, char* buffer, size_t size);
// The committed integer: clamped, then lowered onto the step grid.
int64_t mod_integer_commit(int64_t value, int64_t minimum, int64_t maximum, int64_t step);
// The value text as a number: the minimum when it does not read, clamped.
int64_t mod_integer_value(const char* text, int64_t minimum, int64_t maximum);

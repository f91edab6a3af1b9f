// The fennick module: the native module of one target game linked into the
// program. It hands the launcher's in-game menu to the runtime, crops that
// game's letterboxed display, limits how far its projection opens on wide
// displays, and offers the option as the plugin fennick.widescreen.
#pragma once

#include <cstdint>

struct DisplayGeometry;
struct DisplayCrop;

// Registers the menu provider, the two display hooks and the plugin; runs
// once from the program's registration list, after the built-in features.
void register_fennick_module();

// "1.125", "9/8", "9:8" and the like, between 1 and 1.25 inclusive, reduced;
// false (nothing written) otherwise.
bool parse_fov_ratio(const char* text, uint32_t* num, uint32_t* den);
// The stored opening ratio (9/8 until the plugin reads its option).
void fennick_fov_ratio(uint32_t* num, uint32_t* den);

int native_aspect_hook(uint32_t num, uint32_t den, uint32_t* out_num, uint32_t* out_den);
int native_crop_hook(const DisplayGeometry* geometry, DisplayCrop* crop);
// Tests: forget the cached crop switch so VIDOVURADOVER_NO_CROP is read again.
void fennick_forget_crop_switch();

// The SNES runner's config.ini as the launcher edits it: each player's
// gamepad layout in [GamepadMap] and saved per-pad profiles in
// [Controller.<guid>], every change one line through the section-aware key
// setter.
#pragma once

#include <cstddef>
#include <string>

constexpr int kSnesLayoutNames = 12;
constexpr int kSnesPlayers = 8;

// The file every operation below uses (null or "": "config.ini").
void snes_set_config_path(const char* path);
const char* snes_config_path();

// 1 when [Controller.<guid>] holds a non-empty value of the key.
int snes_profile_read_key(const char* guid, const char* key, char* out, size_t out_size);
// Player indexes 0-7; layout positions 0 up, 1 down, 2 left, 3 right,
// 4 select, 5 start, 6 a, 7 b, 8 x, 9 y, 10 l, 11 r.
void snes_gamepad_layout_read(int player, std::string names[kSnesLayoutNames]);
void snes_gamepad_layout_write(int player, const std::string names[kSnesLayoutNames]);
// The layout in the launcher's control order (up, down, left, right, a, b,
// x, y, l, r, start, select), as labels.
void snes_gamepad_layout_labels(int player, std::string labels[kSnesLayoutNames]);
void snes_gamepad_reset(int player);
// A captured input (kind 0 none, 1 button, 2 axis) for control 0-11 in the
// launcher's order; false when the input cannot be bound (then nothing
// changes).
bool snes_gamepad_set_input(int player, int control, int kind, int index, int direction);
std::string snes_button_label(const std::string& name);
// Profiles of a pad (GUID): the player's layout, deadzone and name stored;
// a custom name; forgetting empties the values and keeps the keys.
void snes_profile_save(const char* guid, int player, int deadzone, const char* name);
void snes_profile_rename(const char* guid, const char* name);
void snes_profile_forget(const char* guid);
// Puts a layout text as it stands (a saved profile's "Controls") under the
// player's layout key.
void snes_gamepad_layout_write_text(int player, const char* text);

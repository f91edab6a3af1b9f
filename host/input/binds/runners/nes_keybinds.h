// The NES runner's keybinds.ini as the launcher edits it: four players'
// keys, the Zapper options and a free camera's keys in one file, created
// with a documented default text when missing; single lines are edited with
// the section-aware key setter.
#pragma once

#include <cstdint>

constexpr int kNesPlayers = 4;
constexpr int kNesControls = 8;
constexpr int kNesCameraActions = 12;

// path null: "keybinds.ini". Players 0-3, controls 0-7 (up, down, left,
// right, a, b, start, select), camera actions 0-11.
void read_nes_keybinds(const char* path);
uint32_t nes_key_get(const char* path, int player, int control);
void nes_key_set(const char* path, int player, int control, uint32_t code);
void nes_keys_reset_player(const char* path, int player);
uint32_t nes_camera_key_get(const char* path, int action);
void nes_camera_key_set(const char* path, int action, uint32_t code);
void nes_camera_reset(const char* path);
void nes_zapper_flags(const char* path, bool* mouse, bool* crosshair);
void nes_zapper_store(const char* path, bool mouse, bool crosshair);

// The launcher's copy of keybinds.ini for the PlayStation: five players, 24
// controls, a primary and an alternate key each, in the format the game's
// own keybinds reader takes. Loaded on first use and kept for the process;
// every set rewrites the file (through a temporary file).
#pragma once

#include <cstdint>

constexpr int kPsxKeybindPlayers = 5;
constexpr int kPsxKeybindControls = 24;

// Players 0-4 and controls 0-23 here; path null: "keybinds.ini".
void read_psx_keyboard_keybinds(const char* path);
void write_psx_keyboard_keybinds(const char* path);
uint32_t psx_keybind_get(const char* path, int player, int control, int slot);
uint32_t psx_keybind_get_primary(const char* path, int player, int control);
void psx_keybind_set(const char* path, int player, int control, int slot, uint32_t code);
void psx_keybind_set_primary(const char* path, int player, int control, uint32_t code);
void psx_keybinds_save(const char* path);
void psx_keybinds_reset_player(const char* path, int player);
// The control's key name in the file ("up", "triangle", ...).
const char* psx_keybind_control_name(int control);

// The shared "Controller Keybinds" file (keybinds.ini) of the consoles that
// have no keyboard format of their own: up to eight players of sixteen keys,
// created with a documented default text when missing and rewritten (through
// a temporary file) after every change; and the SNES button word of a
// keyboard state for the runner that reads these keys.
#pragma once

#include <cstdint>

constexpr int kControllerKeybindRows = 16;
constexpr int kControllerKeybindPlayers = 8;

// Loads keybinds.ini in the folder of the reference path (none: the
// current folder); a missing file is written from the current tables.
void read_controller_keybinds(const char* reference_path);
void write_controller_keybinds();
void controller_keybinds_save();
// Players 2-8 address their own keys; any other number player 1.
uint32_t controller_keybind_get(int player, int row);
void controller_keybind_set(int player, int row, uint32_t code);
void controller_keybinds_reset_player(int player);
const uint32_t* controller_keybinds_player1();
int controller_keybinds_row_count();
const char* controller_keybinds_row_name(int row);
// Bits in the SNES report's order shifted down by four: r, l, x, a, right,
// left, down, up, start, select, y, b from bit 0.
uint16_t controller_snes_buttons(const uint8_t* keyboard_state, int player);

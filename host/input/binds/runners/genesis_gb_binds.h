// Bindings two runners keep inside their own settings files, of which the
// launcher edits only its lines: the Genesis runner's settings.ini (one
// [input.p<n>] section per player, a key and a pad binding per control) and
// the Game Boy runner's runtime_prefs.ini (two keys for each of player 1's
// eight controls among its other preferences).
#pragma once

#include <cstdint>

constexpr int kGenesisPlayers = 4;
constexpr int kGenesisControls = 12;
constexpr int kGbControls = 8;

// Genesis: players 0-3, controls 0-11; path null: "settings.ini".
void read_genesis_settings(const char* path);
uint32_t genesis_key_get(const char* path, int player, int control);
// kind 0 none, 1 button, 2 axis; sign -1 or +1 for an axis, else 0.
void genesis_pad_get(const char* path, int player, int control, int* kind, int* index, int* sign);
void genesis_key_set(const char* path, int player, int control, uint32_t code);
void genesis_pad_set(const char* path, int player, int control, int kind, int index, int direction);
void genesis_reset_player(const char* path, int player);
void write_genesis_player(const char* path, int player);
const char* genesis_control_name(int control);

// Game Boy: controls 0-7, slots 0-1; path null: "runtime_prefs.ini".
void read_gb_prefs(const char* path);
uint32_t gb_key_get(const char* path, int control, int slot);
uint32_t gb_key_get_primary(const char* path, int control);
// Takes the key away from every other control and slot first; codes of 512
// and above (mouse buttons) are refused.
void gb_key_set(const char* path, int control, int slot, uint32_t code);
void gb_key_set_primary(const char* path, int control, uint32_t code);
void gb_keys_reset(const char* path);
void write_gb_prefs(const char* path);

// The launcher's binding model: the one interface through which the
// controls page and the capture routing read and change a system's
// bindings without knowing its files. For the PlayStation the keyboard
// lives in keybinds.ini and the pads in input.ini beside it (both the
// game's own formats); the other consoles' runners each keep their own
// files (console_bindings.h). Every change is written at once. When the host
// keeps another console's bindings itself, the captured codes stay in the
// launcher's settings record.
#pragma once

#include <cstdint>

struct LauncherModel;

// Label tables of one player: keyboard, keyboard alternate, gamepad,
// gamepad alternate.
constexpr int kBindingLabelKeyboard = 0;
constexpr int kBindingLabelKeyboardAlt = 1;
constexpr int kBindingLabelPad = 2;
constexpr int kBindingLabelPadAlt = 3;

// Loads the current system's files (config path: the [KeyMap] hotkeys;
// bindings path: the keybinds file; null or "" for the default names) and
// fills every label. Called once when the launcher window opens.
void load_bindings_for_system(LauncherModel* m, const char* config_path, const char* bindings_path);
void bindings_refresh_labels(LauncherModel* m, int player);
void bindings_refresh_all(LauncherModel* m);

// Players 1-8. Key codes: 0 unbound, SDL scancodes, 513-517 mouse buttons.
void binding_set_key(LauncherModel* m, int player, int control, uint32_t code);
// Slot 0 primary, 1 alternate.
void binding_set_keyboard(LauncherModel* m, int player, int control, int slot, int32_t code);
// kind 0 none (unbinds), 1 button, 2 axis (direction < 0 the negative side).
void binding_set_gamepad(LauncherModel* m, int player, int control, int slot, int kind, int index, int direction);
void binding_set_pad_input(LauncherModel* m, int player, int control, int kind, int index, int direction);
void bindings_apply_reset(LauncherModel* m, int player);
// [KeyMap] hotkey 0-19 of the config file: SDL keycode and modifiers.
void hotkey_set(LauncherModel* m, int index, int32_t keycode, uint16_t modifiers);
// PlayStation runtime hotkeys 0-3 (Rewind, SaveStateMenu, Turbo, TurboToggle).
void psx_runtime_hotkey_set(LauncherModel* m, int index, int32_t scancode);

// The PlayStation players' pads: names for pads chosen earlier (at load),
// after a pick, and the pad list of input.ini for the input-source choice.
void psx_name_chosen_pads(LauncherModel* m);
void psx_pad_chosen(LauncherModel* m, int player_index);
void psx_pad_save_profile(LauncherModel* m, int player);
void psx_pad_rename(LauncherModel* m, int player, const char* name);
void psx_pad_forget(LauncherModel* m, int player);
void psx_keybinds_save_player(LauncherModel* m, int player);
// Each frame with the connected pads: gamepad players without a pad get one
// (a connected one nobody else uses, or a saved one), names follow the saved
// profiles and the connected pads.
struct LauncherGamepadInfo;
void psx_sync_pads(LauncherModel* m, const LauncherGamepadInfo* pads, int count);
// When the launcher ends to play or relaunch: every pad player's name,
// custom flag and deadzone saved into input.ini.
void psx_store_pad_profiles(LauncherModel* m, const LauncherGamepadInfo* pads, int count);
int psx_stored_pad_count();
int psx_stored_pad_at(int n, char* guid, int guid_size, char* label, int label_size);
int psx_stored_pad_custom(const char* guid);

// The files in use: the system's keyboard file (the keybinds file on the
// PlayStation), the input.ini beside it and the config file.
const char* binding_keybinds_path();
const char* binding_input_path();
const char* binding_config_path();

// The console of the model's profile (false without a model or profile).
bool system_is_snes(const LauncherModel* m);
bool system_is_n64(const LauncherModel* m);
bool system_is_genesis(const LauncherModel* m);
bool system_is_gameboy(const LauncherModel* m);  // "gb" or "gbc"
bool system_is_gba(const LauncherModel* m);
// Another console than the PlayStation whose host keeps the bindings in the
// settings record.
bool bindings_host_managed(const LauncherModel* m);
// The controller keybinds file's row of each control the page shows, and
// their count (10 for the Game Boy Advance, else 12).
const int* binding_rows_for_system(const LauncherModel* m, int* count);

// Input bindings: the 24 controls of the emulated pad bound to gamepad
// sources ("input.ini") and to keyboard keys and mouse buttons
// ("keybinds.ini"), and the queries the per-frame poll runs on them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/input/sdl_gamepad.h"

struct BindingSource {
    int32_t kind;    // 1 button, 2 axis positive, 3 axis negative
    int32_t index;   // SDL gamepad button or axis number
};

struct GamepadBindingRow {
    uint32_t mask;
    const char* name;
    std::vector<BindingSource> sources;
    uint32_t digital_mask;
};

constexpr int kPadControls = 24;
using BindingTable = GamepadBindingRow[kPadControls];

extern BindingTable gamepad_bindings;                       // the global table
extern std::map<std::string, std::vector<GamepadBindingRow>> device_bindings;
extern int32_t input_global_deadzone;

struct HostController;

std::string input_trim(const std::string& text);
std::vector<BindingSource> parse_binding_sources(const std::string& value);
void gamepad_binding_set_default(const char* name, const char* value);
const GamepadBindingRow* input_binding_lookup(const HostController& c);
bool source_active(Gamepad* g, const BindingSource& s, int32_t deadzone);
uint16_t input_buttons_from_bindings(const GamepadBindingRow* table, Gamepad* g, bool analog, int32_t deadzone,
                                     uint32_t reserved_buttons);
void input_axis_from_bindings(const GamepadBindingRow* table, const HostController& c, const char* neg_x,
                              const char* pos_x, const char* neg_y, const char* pos_y, uint8_t* x, uint8_t* y);
bool input_axis_pair(const GamepadBindingRow* table, const char* up, const char* down, const char* left,
                     const char* right, int x_axis, int y_axis);
int32_t effective_deadzone(const HostController& c);

// Files. The argument is the program path main() received.
void load_input_bindings(const char* program_path);
void keybind_load(const char* program_path);
void keybind_write();
void keybind_save();
// The default text written when input.ini is missing, and its comment block.
extern const char kDefaultInputIni[];
extern const char kInputIniHeader[];

// Keyboard keybinds: 5 player slots x 24 controls, primary and alternate key
// codes (0 unbound, 1-511 SDL scancodes, 513-517 mouse buttons 1-5).
constexpr int kKeybindSlots = 5;
uint16_t keyboard_pad_buttons(const uint8_t* keys, int slot);
bool keybind_control_active(const uint8_t* keys, int slot, int row);
void keybind_axes(const uint8_t* keys, int slot, uint8_t axes[4]);
bool keybind_dpad_active(const uint8_t* keys, int slot);
void keybind_frame_update(const uint8_t* keys, uint8_t out[512]);
int keybind_latch_set(int slot, int code);
void keybind_latch_clear(int slot, int code);
bool keybind_latch_get(int slot, int code);
int keybind_control_count();
const char* keybind_control_name(int row);
const char* keybind_control_label(int row);
int keybind_get_primary(int slot, int row);
int keybind_get_alternate(int slot, int row);
void keybind_set_primary(int slot, int row, int code);
void keybind_set_alternate(int slot, int row, int code);
void default_keybinds(int slot);
void keybind_override_set(int slot, const int codes[kPadControls]);
void keybind_overrides_clear();
int (*keybind_primary_table())[kPadControls];
int keybind_parse_key_name(const char* name);
// A keybinds.ini value: one key name, or two separated by a comma (the comma
// keys' own names read back as themselves).
void keybind_read_key_pair(const std::string& value, int& first, int& second);
std::string keybind_path();
// The mouse buttons SDL reports down (tests replace it; SDL_GetMouseState by default).
extern uint32_t (*keybind_mouse_state)();

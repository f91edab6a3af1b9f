// The local players: each one's input source (none, keyboard, a gamepad),
// pad type, stick deadzone and accessory slot; player 1's keyboard and
// mouse; and the binding capture through which the controller pages bind
// buttons, host shortcuts and named hotkeys, one input at a time.
#pragma once

#include <cstdint>

struct LauncherModel;

void model_set_player_source(LauncherModel* m, int player, int source, int32_t instance_id, const char* name,
                             const char* device);
int cycle_player_source(LauncherModel* m, int player);
const char* player_source_label(const LauncherModel* m, int player);
void set_keyboard_mouse(LauncherModel* m, int flag);
void set_pad_type(LauncherModel* m, int player, int type);
int pad_button_count(const LauncherModel* m, int player);
int adjust_player_deadzone(LauncherModel* m, int player, int delta);
void set_player_deadzone(LauncherModel* m, int player, int value);
float set_mouse_sensitivity(LauncherModel* m, float value);
void toggle_mouse_invert_x(LauncherModel* m);
void toggle_mouse_invert_y(LauncherModel* m);
void set_mouse_button(LauncherModel* m, int index, int value);
void set_gyro_sensitivity(LauncherModel* m, float value);

// Accessory slots of players 0..launcher_local_player_count - 1.
void accessory_set_cart(LauncherModel* m, int player, const char* path);
void accessory_remove_cart(LauncherModel* m, int player);
void accessory_set_save(LauncherModel* m, int player, const char* path);
bool accessory_inserted(const LauncherModel* m, int player);
void player_accessory_set(LauncherModel* m, int player);

// The binding capture.
void binding_capture_begin_key(LauncherModel* m, int index);
void binding_capture_begin_slot(LauncherModel* m, int index, int slot);
void binding_capture_begin_pad(LauncherModel* m, int index);
void binding_capture_begin(LauncherModel* m, int index, int pad);
void binding_capture_begin_sequence(LauncherModel* m);
void binding_capture_poll_pad(LauncherModel* m);
void binding_capture_set_key(LauncherModel* m, int code);
void binding_capture_apply(LauncherModel* m, int code);
int binding_capture_pad_code(const LauncherModel* m, int shortcut, int button);
void binding_capture_cancel(LauncherModel* m);
void binding_capture_begin_hotkey(LauncherModel* m, int index);
void hotkey_capture_clear(LauncherModel* m);
void keymap_capture_begin(LauncherModel* m, int index);
void keymap_capture_clear(LauncherModel* m);

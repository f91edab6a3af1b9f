// The binding setters the capture routing calls, and the two capture steps
// that follow a captured input: the players' keyboard and controller
// bindings (primary and alternate slot), the named hotkeys' labels and the
// assist table's keys, kept in the model's settings.
#pragma once

#include <cstdint>

struct LauncherModel;

// binding_set_keyboard and binding_set_gamepad are the binding model's.
#include "launcher/model/binding_model.h"

void set_primary_key_binding(LauncherModel* m, int player, int index, int32_t code);
// A named hotkey (0..19): its label becomes the modifiers and the key's
// name, "(unbound)" for key 0.
void set_hotkey_key(LauncherModel* m, int index, int32_t key, int32_t mods);
// The assist table's key of shortcut index (PlayStation profile only).
void keymap_shortcut_set(LauncherModel* m, int index, int32_t scancode);

// After a captured input: the next button of a "Map All Bindings"
// sequence, or the end of the capture.
void binding_capture_advance(LauncherModel* m);
// A controller input during a capture: kind 0 button, 1 axis. The assist
// table takes code b + 1 for button b and 100 + 2a (+1 positive) for axis
// a; a player's button takes the input itself. Then the capture advances.
void binding_capture_on_pad_event(LauncherModel* m, int kind, int number, int direction);

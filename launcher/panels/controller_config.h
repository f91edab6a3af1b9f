// The controller configuration panel: the selected player's input source,
// deadzone, pad profile and the binding grids with interactive capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct LauncherModel;
struct LauncherTheme;

void draw_controller_config(LauncherModel* m, const LauncherTheme* t);
// The text of a gamepad binding code: 0 or less unbound, 1..99 button + 1,
// 100..999 axis (100 + 2 x axis, odd positive), 1000 and above a chord of
// button bits.
void format_pad_binding(int32_t code, char* out, size_t out_size);
// SDL's button name with the PlayStation's words for five of them.
const char* pad_button_label(int button);
// The other controls of player `p` (0-based) bound to the same key text as
// `control`/`slot`, separated by ", "; empty when the key is bound once.
std::string controls_also_bound(const LauncherModel* m, int p, int control, int slot, const char* text);

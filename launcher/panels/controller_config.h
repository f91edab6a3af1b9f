// The controller configuration panel: the selected player's input source,
// deadzone, pad profile and the binding grids with interactive capture.
#pragma once

#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

void draw_controller_config(LauncherModel* m, const LauncherTheme* t);
// The text of a gamepad binding code: 0 or less unbound, 1..99 button + 1,
// 100..999 axis (100 + 2 x axis, odd positive), 1000 and above a chord of
// button bits.
void format_pad_binding(int32_t code, char* out, size_t out_size);
// SDL's button name with the PlayStation's words for five of them.
const char* pad_button_label(int button);

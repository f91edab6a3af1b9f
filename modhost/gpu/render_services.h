// Widescreen and display values for plugin code, passed through unchanged so
// that plugins depend only on this layer. Main thread only.
#pragma once

#include <cstdint>

extern "C" {
int32_t mod_ws_x_margin();
int32_t mod_ws_extra_per_side();
void mod_ws_set_margin_override(int on, int32_t margin);
int32_t mod_display_width();
int32_t mod_display_height();
}

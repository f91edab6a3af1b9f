// HD-texture switches and widescreen and display values for plugin code; the
// widescreen values pass through unchanged so that plugins depend only on
// this layer. Main thread only.
#pragma once

#include <cstdint>

extern "C" {
// Opens (or reopens) the HD texture session on the folder of the running
// plugin's resource `resource_id`: 1 opened, 0 failed (reported on stderr).
int set_hd_textures(const char* resource_id, int replacements, int dumping);
// 1 when a session is active and dumping was switched, 0 without a session.
int set_hd_texture_dumping(int on);
// The reload's result (non-zero success); a failure is reported on stderr.
int reload_hd_textures();

int32_t mod_ws_x_margin();
int32_t mod_ws_extra_per_side();
void mod_ws_set_margin_override(int on, int32_t margin);
int32_t mod_display_width();
int32_t mod_display_height();
}

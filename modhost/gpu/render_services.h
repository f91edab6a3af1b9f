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
// Packet tags, each naming the link word of a DMA list node; the widescreen
// engine checks the packet and returns 1 when it recorded the tag.
int mod_ws_tag_packet_anchor(uint32_t address, int32_t anchor);
int mod_ws_tag_packet_flag(uint32_t address, uint32_t flag);
void mod_ws_tag_packet_site(uint32_t address, int32_t value);
void mod_ws_tag_packet_site_alt(uint32_t address, int32_t value);
int mod_ws_tag_rectangle(uint32_t address);
int mod_ws_tag_flat_quad(uint32_t address);
int mod_ws_tag_quad_side(uint32_t address, uint32_t side);
int mod_ws_tag_quad_scale(uint32_t address, float scale);
// VRAM write recency: the switch (returns on as 0 or 1) and the query.
int mod_ws_track_vram_writes(int on);
bool mod_ws_vram_recently_written(int32_t x, int32_t y);
// The patch sites' margin: automatic (on) or 0 (off).
void mod_ws_set_auto_site_margin(int on);
int32_t mod_display_width();
int32_t mod_display_height();
}

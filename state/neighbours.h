// What save states and rewind call in other subsystems. One declaration per
// operation, with what its owner provides.
#pragma once

#include <cstdint>

// ---- Host session (host/) ----
const uint8_t* osd_glyph(unsigned char c);   // host: the OSD's 8x8 glyph ('?' outside 32..126)
uint64_t host_frame_counter();               // host: the count of host frames
void host_state_load_reset();                // host: frame state after a slot or rewind load
void host_movie_state_reset();               // host: movie detection and the held frame
void host_after_state_restage();             // host: after VRAM went back to the renderer

// ---- GTE (gte/) ----
void geomcap_unhook_all();                   // gte: every geometry capture and the GTE hook removed

// ---- Mod services (modhost/) ----
void reapply_mod_plan_after_restore();       // modhost: the session's mod plan again after a load

// What save states and rewind call in other subsystems. One declaration per
// operation, with what its owner provides.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Host session (host/) ----
const uint8_t* osd_glyph(unsigned char c);   // host: the OSD's 8x8 glyph ('?' outside 32..126)
uint64_t host_frame_counter();               // host: the count of host frames
void host_state_load_reset();                // host: frame state after a slot or rewind load
void host_movie_state_reset();               // host: movie detection and the held frame
void host_after_state_restage();             // host: after VRAM went back to the renderer

// ---- HD textures (hdtex/) ----
int hdtex_residency_save(uint8_t** out_bytes, size_t* out_size);  // hdtex: side-file image (malloc'd), 0 when none
int hdtex_residency_restore(const uint8_t* bytes, size_t size);   // hdtex: 1 when the residency was applied

// ---- GTE (gte/) ----
void geomcap_unhook_all();                   // gte: every geometry capture and the GTE hook removed

// ---- Mod services (modhost/) ----
void reapply_mod_plan_after_restore();       // modhost: the session's mod plan again after a load

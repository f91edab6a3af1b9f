// What save states and rewind call in other subsystems. One declaration per
// operation, with what its owner provides.
#pragma once

#include <cstdint>

// ---- Host session (host/) ----
const uint8_t* osd_glyph(unsigned char c);   // host: the OSD's 8x8 glyph ('?' outside 32..126)
uint64_t host_frame_counter();               // host: the count of host frames

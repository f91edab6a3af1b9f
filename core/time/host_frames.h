// The count of host frames (one a guest VBlank), which the machine's rings
// and records stamp their entries with. The host advances it once a frame
// and rewinds it on a reset; the machine only reads it.
#pragma once

#include <cstdint>

extern uint64_t host_frame_counter_value;  // the 64-bit count
extern uint32_t host_frame_number;         // its low 32 bits, published with it
uint64_t host_frame_counter();

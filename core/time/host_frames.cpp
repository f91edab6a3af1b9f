#include "core/time/host_frames.h"

uint64_t host_frame_counter_value = 0;
uint32_t host_frame_number = 0;

uint64_t host_frame_counter() { return host_frame_counter_value; }

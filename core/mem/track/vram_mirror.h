// Bookkeeping of the state writer's VRAM mirror: how the last refresh went,
// and a reset that makes the next refresh copy the whole image.
#pragma once

#include <cstdint>

uint32_t vram_mirror_dirty_rows();
bool vram_mirror_incr();
void vram_mirror_reset();

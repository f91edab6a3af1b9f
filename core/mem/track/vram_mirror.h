// Bookkeeping of the state writer's VRAM mirror: how the last refresh went,
// and a reset that makes the next refresh copy the whole image.
#pragma once

#include <cstdint>

extern uint32_t dirty_rows;       // rows of VRAM changed since the mirror's last refresh
extern bool incr;                 // the last refresh copied only those rows
extern bool vram_mirror_valid;    // the mirror holds the whole image

uint32_t vram_mirror_dirty_rows();
bool vram_mirror_incr();
void vram_mirror_reset();

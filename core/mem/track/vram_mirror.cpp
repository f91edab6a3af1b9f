#include "core/mem/track/vram_mirror.h"

// The save-state writer keeps them: rows of VRAM changed since the last
// image, whether the next image may be incremental, and whether its mirror
// of VRAM is current.
uint32_t dirty_rows = 0;
bool incr = false;
bool vram_mirror_valid = false;

uint32_t vram_mirror_dirty_rows() { return dirty_rows; }

bool vram_mirror_incr() { return incr; }

void vram_mirror_reset() {
    vram_mirror_valid = false;
    dirty_rows = 512;
    incr = false;
}

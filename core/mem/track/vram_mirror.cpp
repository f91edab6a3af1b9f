#include "core/mem/track/vram_mirror.h"

#include "core/neighbours.h"

uint32_t vram_mirror_dirty_rows() { return dirty_rows; }

bool vram_mirror_incr() { return incr; }

void vram_mirror_reset() {
    vram_mirror_valid = false;
    dirty_rows = 512;
    incr = false;
}

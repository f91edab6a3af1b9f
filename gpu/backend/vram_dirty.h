// One bit per VRAM row, so a mirror of VRAM can copy only the rows written
// since its last update. Off unless a consumer switches it on.
#pragma once

#include <cstdint>

struct VramDirtyState {
    int32_t tracking;
    uint64_t bitmap[8];
    uint8_t exact;
    int32_t verify;  // -1 not read yet
};
extern VramDirtyState vram_dirty;

bool vram_dirty_set_tracking(int on);
inline bool vram_dirty_tracking() { return vram_dirty.tracking != 0; }
// Callers mark a row only while tracking is on.
inline void vram_dirty_row(int y)
{
    const unsigned row = unsigned(y) & 0x1FF;
    vram_dirty.bitmap[row >> 6] |= uint64_t(1) << (row & 63);
}
void vram_dirty_rows(int y, int count);
void vram_dirty_mark_all();
void vram_dirty_rect(int x, int y, int w, int h);
void vram_dirty_resync();
bool vram_dirty_any();
int vram_dirty_count();
const uint64_t* vram_dirty_bitmap();
bool vram_dirty_verify_enabled();

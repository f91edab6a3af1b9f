// VRAM dirty-row bitmap.
#include "gpu/backend/vram_dirty.h"

#include <bit>
#include <cstdlib>

// Collects which of the 512 VRAM rows changed in one shared bitmap, beside an exact flag that says
// whether the bits alone can be relied on. Switching tracking on starts with every row dirty and
// exact at 0; after a full copy the consumer calls vram_dirty_resync, and from then on the bits
// hold only rows marked since.
VramDirtyState vram_dirty{0, {}, 0, -1};

namespace {

void set_all()
{
    for (auto& w : vram_dirty.bitmap) w = ~uint64_t(0);
    vram_dirty.exact = 0;
}

void mark_range(int y, int count)
{
    // Rows wrap at 512 in vram_dirty_row, so y = 510 with count 4 marks 510, 511, 0 and 1.
    for (int i = 0; i < count; ++i) vram_dirty_row(y + i);
}

}  // namespace

bool vram_dirty_set_tracking(int on)
{
    for (auto& w : vram_dirty.bitmap) w = on ? ~uint64_t(0) : 0;
    vram_dirty.tracking = on != 0;
    vram_dirty.exact = on ? 0 : 1;
    return on != 0;
}

void vram_dirty_rows(int y, int count)
{
    if (count <= 0 || !vram_dirty.tracking) return;
    if (count >= 512) {
        set_all();
        return;
    }
    mark_range(y, count);
}

void vram_dirty_mark_all()
{
    if (vram_dirty.tracking) set_all();
}

void vram_dirty_rect(int /*x*/, int y, int w, int h)
{
    if (h <= 0 || w <= 0 || !vram_dirty.tracking) return;
    if (h >= 512) {
        set_all();
        return;
    }
    mark_range(y, h);
}

void vram_dirty_resync()
{
    if (!vram_dirty.tracking) return;
    for (auto& w : vram_dirty.bitmap) w = 0;
    vram_dirty.exact = 1;
}

bool vram_dirty_any()
{
    // Without tracking or an exact bitmap a change cannot be ruled out, so the answer leans
    // towards copying.
    if (!vram_dirty.tracking || !vram_dirty.exact) return true;
    for (auto w : vram_dirty.bitmap)
        if (w) return true;
    return false;
}

int vram_dirty_count()
{
    if (!vram_dirty.tracking || !vram_dirty.exact) return 512;
    int n = 0;
    for (auto w : vram_dirty.bitmap) n += std::popcount(w);
    return n;
}

const uint64_t* vram_dirty_bitmap() { return vram_dirty.bitmap; }

bool vram_dirty_verify_enabled()
{
    if (vram_dirty.verify < 0) {
        const char* v = std::getenv("PSX_NET_VRAM_DIRTY_VERIFY");
        vram_dirty.verify = (v && v[0] != '\0' && v[0] != '0') ? 1 : 0;
    }
    return vram_dirty.verify == 1;
}

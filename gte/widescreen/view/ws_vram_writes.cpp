// Per-pixel VRAM write recency for mods: while switched on, every rectangle
// the renderer backend writes (draws clipped to the drawing area, fills,
// copies, uploads, single pixels) stamps its pixels with the frame, so a mod
// can tell a picture the game refreshes from one left standing. The stamps
// (2 MiB) exist only while tracking is on.
#include <algorithm>
#include <memory>

#include "gte/widescreen/widescreen.h"

namespace {

constexpr int kVramW = 1024, kVramH = 512;
// A stamp is the frame + 1 (0: never written since tracking began).
std::unique_ptr<uint32_t[]> stamps;

}  // namespace

bool ws_vram_tracking_on = false;

int ws_set_vram_write_tracking(int on)
{
    if (on != 0 && !stamps) stamps = std::make_unique<uint32_t[]>(size_t(kVramW) * kVramH);
    if (on == 0) stamps.reset();
    ws_vram_tracking_on = on != 0;
    return on != 0 ? 1 : 0;
}

void ws_note_vram_write(int x, int y, int w, int h)
{
    if (!stamps || w <= 0 || h <= 0) return;
    // VRAM wraps at its edges, as the GPU's own writes do.
    w = std::min(w, kVramW);
    h = std::min(h, kVramH);
    const uint32_t stamp = ws_frame() + 1;
    for (int j = 0; j < h; ++j) {
        uint32_t* row = stamps.get() + size_t((y + j) & (kVramH - 1)) * kVramW;
        const int x0 = x & (kVramW - 1);
        const int first = std::min(w, kVramW - x0);
        std::fill(row + x0, row + x0 + first, stamp);
        std::fill(row, row + (w - first), stamp);
    }
}

bool ws_vram_recently_written(int x, int y)
{
    if (!stamps || x < 0 || y < 0 || x >= kVramW || y >= kVramH) return false;
    const uint32_t s = stamps[size_t(y) * kVramW + size_t(x)];
    return s != 0 && ws_frame() - (s - 1) < 8;
}

// The write journal of a render pass as the OpenGL renderer's write guard
// uses it: while a pass is open (render_pass_active, its rectangle in
// render_pass_region) a VRAM write outside the rectangle is saved first so
// the pass's close can put it back; 64 saved regions at most, the 64th
// covering all of VRAM.
#include <algorithm>
#include <cstring>
#include <vector>

#include "render_gl/neighbours.h"

bool render_pass_active = false;
RenderPassRegion render_pass_region{0, 0, 1024, 512, 1};

namespace {

struct SavedArea {
    int32_t x, y, w, h;
    std::vector<uint16_t> pixels;
};
std::vector<SavedArea> saved;

bool inside(int32_t x, int32_t y, int32_t w, int32_t h, int32_t ox, int32_t oy, int32_t ow, int32_t oh) {
    return x >= ox && y >= oy && x + w <= ox + ow && y + h <= oy + oh;
}

}  // namespace

int32_t rpass_classify_write(int32_t px, int32_t py, int32_t pw, int32_t ph, int32_t vram_w, int32_t vram_h,
                             int32_t save_allowed, int32_t rect[4]) {
    const int32_t x0 = std::max(rect[0], 0), y0 = std::max(rect[1], 0);
    const int32_t x1 = std::min(rect[0] + rect[2], vram_w), y1 = std::min(rect[1] + rect[3], vram_h);
    if (x1 <= x0 || y1 <= y0) return 0;
    rect[0] = x0;
    rect[1] = y0;
    rect[2] = x1 - x0;
    rect[3] = y1 - y0;
    if (inside(rect[0], rect[1], rect[2], rect[3], px, py, pw, ph)) return 0;
    for (const SavedArea& a : saved)
        if (inside(rect[0], rect[1], rect[2], rect[3], a.x, a.y, a.w, a.h)) return 0;
    if (!save_allowed || saved.size() >= 64) return 2;
    if (saved.size() == 63) {
        rect[0] = rect[1] = 0;
        rect[2] = vram_w;
        rect[3] = vram_h;
    }
    return 1;
}

int32_t rpass_save_area(const uint16_t* vram, int32_t row_length, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (saved.size() >= 64 || !vram || w <= 0 || h <= 0) return -1;
    SavedArea a{x, y, w, h, std::vector<uint16_t>(size_t(w) * h)};
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(a.pixels.data() + size_t(r) * w, vram + size_t(y + r) * row_length + x, size_t(w) * 2);
    saved.push_back(std::move(a));
    return int32_t(saved.size()) - 1;
}

void rpass_release_areas() { saved.clear(); }

void rpass_restore_areas(uint16_t* vram, int32_t row_length) {
    if (vram)
        for (size_t i = saved.size(); i-- > 0;) {
            const SavedArea& a = saved[i];
            for (int32_t r = 0; r < a.h; ++r)
                std::memcpy(vram + size_t(a.y + r) * row_length + a.x, a.pixels.data() + size_t(r) * a.w,
                            size_t(a.w) * 2);
        }
    saved.clear();
}


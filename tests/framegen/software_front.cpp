/*
 * Runs passes against the real VRAM by saving it all at the open and writing it all back at the
 * close. A close that keeps its result first copies the pass rectangle into that eye's back image
 * and sets the eye's bit in staged. Publishing and reading back both refuse until the two eyes are
 * staged. All of this state sits in one object, so only one pass can be open at a time.
 */
#include "framegen/software_front.h"

#include <cstring>

#include "gpu/backend/backend.h"

namespace fgtest {
namespace {

SoftwareFront front;

// Refuses a nested open, since a second snapshot would overwrite the first with half-drawn VRAM.
int begin(int x, int y, int w, int h) {
    if (front.open) return 0;
    front.backup.resize(1024 * 512);
    gpu_backend_vram_transfer_out(0, 0, 1024, 512, front.backup.data());
    front.rect[0] = x;
    front.rect[1] = y;
    front.rect[2] = w;
    front.rect[3] = h;
    front.open = true;
    return 1;
}

void end_restore() {
    gpu_backend_upload_plain(0, 0, 1024, 512, front.backup.data());
    front.open = false;
}

// Widens 5-bit channels by shifting, so white 0x7FFF becomes 0xFFF8F8F8, with 248 rather than 255
// per channel. Bit 15 is dropped.
uint32_t rgba(uint16_t p) {
    const uint32_t r = (p & 31) << 3, g = ((p >> 5) & 31) << 3, b = ((p >> 10) & 31) << 3;
    return r | g << 8 | b << 16 | 0xFF000000u;
}

const PassRendererOps ops = {
    [](int) { return front.code; },
    [](int x, int y, int w, int h, int, int, int) { return begin(x, y, w, h); },
    [](int x, int y, int w, int h, int) { return begin(x, y, w, h); },
    [](int x, int y, int w, int h) { return begin(x, y, w, h); },
    [](int x, int y, int w, int h, int) { return begin(x, y, w, h); },
    [](uint32_t, int) {
        if (!front.open) return 0;
        end_restore();
        return 1;
    },
    [](int eye, int keep) {
        if (!front.open) return 0;
        if (keep) {
            std::vector<uint16_t>& img = front.back[eye & 1];
            img.resize(size_t(front.rect[2]) * front.rect[3]);
            // Must come before end_restore, which overwrites the drawn pixels.
            gpu_backend_vram_transfer_out(front.rect[0], front.rect[1], front.rect[2], front.rect[3], img.data());
            // Eye 0 sets 1 and eye 1 sets 2, so 3 means both are present.
            front.staged |= 1 << (eye & 1);
        }
        end_restore();
        return 1;
    },
    [](int) {
        if (!front.open) return 0;
        end_restore();
        return 1;
    },
    [](RenderPassGlDiag* out) { *out = RenderPassGlDiag{}; },
    [] { return front.leaks; },
    [] { return front.vram_ok; },
    [] { return front.open ? 1 : 0; },
    [] { front.staged = 0; },
    [](uint64_t id, uint64_t, const int32_t view[2][3]) {
        if (front.staged != 3) return 0;
        front.front[0] = front.back[0];
        front.front[1] = front.back[1];
        front.published_id = id;
        std::memcpy(front.eye_view, view, sizeof front.eye_view);
        return 1;
    },
    [](int w, int h, uint8_t* out) {
        if (front.staged != 3) return 0;
        for (int eye = 0; eye < 2; ++eye)
            for (int i = 0; i < w * h; ++i) {
                const uint32_t c = rgba(front.back[eye][size_t(i)]);
                // The eyes follow each other: at 320 x 240, eye 1 starts at byte 307200.
                std::memcpy(out + (size_t(eye) * w * h + size_t(i)) * 4, &c, 4);
            }
        return 1;
    },
    [] {
        front.staged = 0;
        front.published_id = 0;
    },
    [] { return front.published_id; },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

SoftwareFront& software_front() { return front; }
void software_front_install() {
    // Clears whatever an earlier test left behind.
    front = SoftwareFront{};
    pass_renderer_install(&ops);
}
void software_front_remove() { pass_renderer_install(nullptr); }

}  // namespace fgtest

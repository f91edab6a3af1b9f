// Single screen positions: the screen-x correction of 2D coordinates, the
// backdrop x adjustment of scrolling layers with its ring, and the map of
// where the GTE projected vertices recently.
#include <algorithm>
#include <vector>

#include "core/cpu/interp_neighbours.h"
#include "gte/widescreen/widescreen.h"

namespace {

// A power of two, so the slot index stays continuous when the 32-bit sequence number wraps.
constexpr uint32_t kRingSize = 512;

// backdrop_mode is -2 for a shift worked out from the margin, -1 for bounds opened fully, and
// otherwise a fixed number of pixels. ring_seq counts all entries written and is reduced only when
// used as an index.
struct Position {
    int32_t backdrop_mode;
    WsBackdropRingEntry ring[kRingSize];
    uint32_t ring_seq;
    int32_t map_on;
    std::vector<uint16_t> map;  // 512 x 1024, allocated when switched on
};

Position pos{};

// The local view's x and half width, or 0 and the display width (320 when 0).
void view(int32_t* vx, int32_t* vw)
{
    WsLocalView lv;
    if (ws_local_view_query(&lv)) {
        *vx = lv.x;
        *vw = lv.half_width;
        return;
    }
    *vx = 0;
    const int32_t w = ws_display_width();
    *vw = w ? w : 320;
}

}  // namespace

int32_t ws_screen_x_correct(int32_t value)
{
    const int32_t x = int16_t(value & 0xFFFF);
    int32_t vx, vw;
    if (!ws_native_wide_present_active()) {
        int32_t sn, sd;
        ws_squash(&sn, &sd);
        if (sn == sd || ws_present_native_43()) return x;
        view(&vx, &vw);
        const int32_t centre = vx + vw / 2, d = x - centre;
        // Scales the distance from the centre by sn / sd, rounding half away from zero. With sn =
        // 3, sd = 4 and a centre of 160, x = 260 has d = 100, which becomes 75 and gives 235.
        return centre + (d * sn + (d < 0 ? -sd / 2 : sd / 2)) / sd;
    }
    view(&vx, &vw);
    const int32_t e2 = ws_nw_extra();
    const int32_t centre = vx + vw / 2, d = x - centre;
    // Here the distance grows: with vw = 320 and e2 = 106, d = 100 becomes 133.
    return centre + int32_t((int64_t(vw + e2) * d + (d < 0 ? -vw / 2 : vw / 2)) / vw);
}

bool ws_backdrop_x_active() { return ws_auto_backdrop() && ws_native_wide_present_active(); }

void ws_set_backdrop_margin_mode(int on) { pos.backdrop_mode = on ? -2 : 0; }
void ws_set_backdrop_margin_value(int32_t mode) { pos.backdrop_mode = mode; }
int32_t ws_backdrop_margin_mode() { return pos.backdrop_mode; }

int32_t ws_backdrop_x_adjust(int32_t a, int right, int32_t c)
{
    const bool from_interpreter = ws_clip_bound_in_progress;
    // The flag is cleared before the early return, so it cannot carry over and suppress the log
    // entry of a later call.
    ws_clip_bound_in_progress = false;
    if (!ws_backdrop_x_active()) return a;
    int32_t result;
    if (pos.backdrop_mode == -2) {
        const int64_t m = ws_x_margin();
        int32_t vx, w;
        view(&vx, &w);
        const int64_t mag = c < 0 ? -int64_t(c) : c;
        int64_t g = 0;
        // The shift is the margin times the scroll magnitude over the width, rounded up: m = 53, c
        // = 160 and w = 320 give 26.5, so 27. A magnitude of 0 shifts nothing.
        if (c != 0 && m > 0 && w > 0) g = std::min<int64_t>((m * mag + w - 1) / w, 16383);
        result = int32_t(std::clamp<int64_t>(right ? a + g : a - g, 0, 32767));
    } else if (pos.backdrop_mode == -1) {
        result = right ? 32767 : 0;
    } else {
        result = right ? a + pos.backdrop_mode : a - pos.backdrop_mode;
    }
    if (!from_interpreter)
        ws_backdrop_ring_log(0, right ? 2 : 1, uint32_t(c < 0 ? -c : c), a, result, 0, 0, 0, 0, 0);
    return result;
}

void ws_backdrop_ring_log(uint32_t pc, int kind, uint32_t magnitude, int32_t before, int32_t after, int32_t ext,
                          int32_t cam, int32_t cnt, uint32_t base, uint32_t display_list)
{
    WsBackdropRingEntry& e = pos.ring[pos.ring_seq % kRingSize];
    e = {ws_frame(), pc, kind, magnitude, int16_t(before), int16_t(after), ext, cam, cnt, base, display_list};
    ++pos.ring_seq;
}

// Returns the total written, not the number held. The newest entry is at (total - 1) % 512, and
// the pointer refers to the live ring, which later logging overwrites.
uint32_t ws_backdrop_ring_read(const WsBackdropRingEntry** entries)
{
    if (entries) *entries = pos.ring;
    return pos.ring_seq;
}

void ws_set_gte_position_map(int on)
{
    // Switching off keeps the buffer and its marks, and switching on again does not clear them.
    pos.map_on = on != 0;
    if (pos.map_on && pos.map.empty()) pos.map.assign(512 * 1024, 0);
}

void ws_note_gte_position(int32_t x, int32_t y)
{
    if (!pos.map_on || !ws_configured() || ws_present_native_43()) return;
    // The XOR flips the top bit of x and of y, so signed positions run in order from x = -512, y =
    // -256 at index 0. ws_gte_position_recent has to use the same mapping.
    const uint32_t i = ((uint32_t(y & 511) << 10) | uint32_t(x & 1023)) ^ 0x40200u;
    // Bit 15 marks the cell as written; without it a frame number whose low bits are 0 would look
    // like an empty cell.
    pos.map[i] = uint16_t(ws_frame() | 0x8000u);
}

int ws_gte_position_recent(int32_t x, int32_t y)
{
    if (!pos.map_on) return 0;
    const uint16_t d = pos.map[((uint32_t(y & 511) << 10) | uint32_t(x & 1023)) ^ 0x40200u];
    // Only the low 15 bits of the frame are compared. A mark from frame 100 counts as recent up to
    // frame 108.
    return d != 0 && ((ws_frame() - d) & 0x7FFF) < 9;
}

// The native-wide surface and the view anchor: tells the renderer backend
// how wide the surface behind the guest's display area is and which buffer
// the drawing goes to, and, for scrolling 2D games, shares the extra width
// between the two sides so that nothing beyond a level's ends shows.
#include <algorithm>

#include "core/mem/bus.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gte/widescreen/widescreen.h"

namespace {

// A single static record carries the view between calls. ws_view_update reads the camera and level
// bounds, divides twice the per-side extra width into left, right and padding, and stamps the
// result with the frame. ws_view_current hands that result out while the stamp is recent, and an
// even split otherwise. A margin override puts its own view in the record and blocks updates while
// it is on. ws_configure_backend does not use the view: it compares the drawing area with the
// displayed buffers to pick the wide surface.
struct View {
    uint32_t camera, lo, hi, enable;  // guest addresses of the anchor's sources
    int32_t bounds_on, bounds_lo, bounds_hi;
    int32_t override_on, override_shift;
    WsView current;
    int64_t frame;  // -1: none
    // A wide surface was configured or selected: switching off must undo it.
    int32_t backend_touched;
};

View view{0, 0, 0, 0, 0, 0, 0, 0, 0, {}, -1, 0};

int32_t per_side() { return ws_native_wide_present_active() ? ws_nw_extra_per_side() : 0; }

WsView symmetric(int32_t a) { return WsView{a, a, 0, {0, 0}}; }

bool sources_set() { return view.camera && view.lo && view.hi && view.enable; }

// Accepts a view stamped in this frame or the one before, so a reader that runs before the frame's
// update still gets the last view.
bool fresh()
{
    const int64_t f = ws_frame();
    return view.frame >= 0 && (f - view.frame == 0 || f - view.frame == 1);
}

// The first range includes its end, as the drawing area does; the second excludes it.
bool overlaps(int32_t l0, int32_t r0, int32_t l1, int32_t r1) { return r0 >= l1 && l0 < r1; }

}  // namespace

void ws_configure_backend()
{
    if (!ws_native_wide_present_active()) {
        if (view.backend_touched) {
            gpu_backend_wide_params(0, 0, 0, 0);
            gpu_backend_wide_deselect();
            view.backend_touched = 0;
        }
        return;
    }
    view.backend_touched = 1;
    gpu_backend_wide_configure(ws_local_view_width(), ws_nw_extra_per_side());
    const GpuState& s = gpu_state;
    DisplayGeometry g;
    gpu_display_geometry(&g);
    WsLocalView lv;
    if (ws_local_view_query(&lv) && g.visible_height > 0) {
        if (overlaps(s.draw_area_left, s.draw_area_right, lv.x, lv.x + lv.half_width) &&
            s.draw_area_bottom >= s.draw_area_top) {
            gpu_backend_wide_select(lv.x);
            return;
        }
    } else if (!ws_local_view_enabled()) {
        const int32_t w = ws_display_width();
        if (!g.is_24bit && !g.disabled && w > 0 && g.visible_height > 0 &&
            overlaps(s.draw_area_left, s.draw_area_right, g.display_x, g.display_x + w) &&
            overlaps(s.draw_area_top, s.draw_area_bottom, g.display_y, g.display_y + g.visible_height)) {
            gpu_backend_wide_select(g.display_x);
            return;
        }
        // A drawing area off screen may still be a buffer that was shown earlier, so its left edge
        // is matched against up to four recorded display starts.
        const GpuDisplayTrackers& t = gpu_display_trackers;
        for (int i = 0; i < std::clamp(int(t.display_start_count), 0, 4); ++i)
            if (int32_t(t.display_start_history[i]) == s.draw_area_left) {
                gpu_backend_wide_select(s.draw_area_left);
                return;
            }
    }
    gpu_backend_wide_deselect();
}

bool ws_view_anchor_source() { return view.override_on || view.camera != 0; }

int ws_view_anchor()
{
    if (!(view.override_on || sources_set()) || !ws_native_wide_present_active()) return 0;
    WsLocalView lv;
    int32_t w = ws_local_view_query(&lv) ? lv.half_width : ws_display_width();
    if (w == 0) w = 320;
    // A width of 0 counts as 320; above 384 there is no anchor and views stay symmetric.
    return w <= 384;
}

void ws_view_update()
{
    if (view.override_on || !ws_view_anchor()) return;
    const int32_t a = per_side();
    int32_t c, d;
    // Configured bounds replace the guest's, but all four guest addresses must still be set for
    // the anchor to hold.
    if (view.bounds_on && view.bounds_hi >= view.bounds_lo) {
        c = view.bounds_lo;
        d = view.bounds_hi;
    } else {
        c = int16_t(bus_read16(view.lo));
        d = int16_t(bus_read16(view.hi));
    }
    const int32_t e = int16_t(bus_read16(view.camera));
    WsView v;
    if (d < e || e < c || a <= 0 || d < c) {
        v = symmetric(a);
    } else {
        const int32_t room = e - c;
        // The right side takes its own share plus what the left cannot use. With a = 53, c = 0, d
        // = 1000, e = 20: room 20, o 86, right 86, left 20, shift -33.
        const int32_t o = 2 * a - std::min(room, a);
        v.right = std::min(d - e, o);
        const int32_t r = 2 * a - v.right;
        v.left = std::min(room, r);
        // Only a level too short for both sides leaves padding. With d = 50 instead, right is 30,
        // r 76, left 20, padding 28 and 28, shift -5.
        v.padding[0] = (r - v.left) / 2;
        v.padding[1] = r - v.left - v.padding[0];
        v.shift = v.left + v.padding[0] - a;
    }
    if (bus_read8(view.enable) == 0) v = symmetric(a);
    view.current = v;
    view.frame = ws_frame();
}

WsView ws_view_current()
{
    if (ws_view_anchor() && fresh()) return view.current;
    return symmetric(per_side());
}

void ws_set_nw_margin_override(int on, int32_t shift)
{
    if (on) {
        const int32_t b = ws_nw_extra_per_side();
        shift = std::max(shift, -b);
        const int32_t s = std::min(shift, b);
        view.override_on = 1;
        view.override_shift = s;
        view.current = WsView{b + s, b - s, s, {0, 0}};
        // ws_view_update does not renew this stamp during an override, so the caller must repeat
        // the call to keep the view fresh.
        view.frame = ws_frame();
        gpu_backend_wide_params(ws_view_anchor(), s, 0, 0);
        return;
    }
    // With a camera address set, the next ws_view_update replaces the override's view, so nothing
    // is dropped here.
    if (view.override_on && view.camera == 0) {
        view.frame = -1;
        gpu_backend_wide_params(0, 0, 0, 0);
    }
    view.override_on = 0;
}

void ws_set_view_anchor_addresses(uint32_t camera, uint32_t lo, uint32_t hi, uint32_t enable)
{
    view.camera = camera;
    view.lo = lo;
    view.hi = hi;
    view.enable = enable;
    view.override_on = 0;
    view.current = WsView{};
    view.frame = -1;
    gpu_backend_wide_params(0, 0, 0, 0);
}

void ws_set_view_bounds(int on, int32_t lo, int32_t hi)
{
    view.bounds_on = on != 0;
    view.bounds_lo = lo;
    view.bounds_hi = hi;
}

void ws_view_reset()
{
    // Kept across the reset so that ws_configure_backend can still undo a surface set up earlier.
    const int32_t touched = view.backend_touched;
    view = View{0, 0, 0, 0, 0, 0, 0, 0, 0, {}, -1, touched};
}

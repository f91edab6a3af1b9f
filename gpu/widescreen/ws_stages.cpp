// Widescreen stages of the GPU core: the per-packet pre-pass (the primitive
// census, phase and overhang bookkeeping, the native-wide backdrop
// evaluation); the squash stages of the projection mode, which
// squeeze 2D elements (UI groups found by the display-list walk, HUD
// rectangles) back about an anchor so that they keep their shape once the
// presenter stretches the picture to the wider screen; and the native-wide
// stages that let drawing reach the wide surface's margins, extend
// full-screen rectangles over them and move HUD packets to its edges.
// Nothing here runs while widescreen is off.
#include "gpu/widescreen/ws_stages.h"

#include <algorithm>
#include <cmath>

#include "core/mem/regions.h"
#include "gpu/ports/gpu.h"
#include "gpu/record/gpu_probes.h"
#include "gpu/ports/packet_tags.h"
#include "gpu/widescreen/ws_backdrop.h"
#include "gte/widescreen/widescreen.h"

namespace {

struct Squash {
    int32_t sn, sd;
};

// The squash pair while the projection mode squeezes this frame; 1:1 otherwise.
Squash squash_now()
{
    Squash q{1, 1};
    if (ws_mode() != kWsProjection) return q;
    ws_squash(&q.sn, &q.sd);
    if (q.sn == q.sd || ws_present_native_43()) return {1, 1};
    return q;
}

int32_t squash(int32_t x, int32_t a, const Squash& q)
{
    const int32_t d = x - a;
    return a + (d * q.sn + (d < 0 ? -q.sd / 2 : q.sd / 2)) / q.sd;
}

int32_t squash_width(int32_t w, const Squash& q) { return std::max(1, (w * q.sn + q.sd / 2) / q.sd); }

// Width and height of the picture the stages work on.
int32_t picture_width()
{
    const int32_t w = ws_display_width();
    return w ? w : 320;
}

int32_t picture_height()
{
    DisplayGeometry g;
    gpu_display_geometry(&g);
    return g.visible_height ? g.visible_height : 240;
}


// The UI item the display-list walk found for this packet, when the packet
// is still the one it saw.
const WsUiItem* group_for_packet()
{
    uint32_t src;
    if (!ws_auto_ui() || !ws_packet_source(&src)) return nullptr;
    const uint32_t r = bus_dma_address_resolve(src).offset;
    const WsUiItem* it = ws_ui_item_for(r);
    if (!it) return nullptr;
    const uint32_t n = uint32_t(std::max(gpu_state.gp0_words_needed, 0));
    if (it->count != n || it->hash != ws_packet_hash(gpu_state.gp0_cmd_buf, std::min<uint32_t>(n, 16))) {
        ws_ui_invalidate(r, 1);
        return nullptr;
    }
    ws_ui_count_transform();
    return it;
}

void squash_about_group(int* xs, int* ys, int n, const WsUiItem& g, const Squash& q)
{
    const double s = ws_sprite_scale();
    for (int i = 0; i < n; ++i) {
        xs[i] = squash(xs[i], g.anchor_x, q);
        if (s < 1.0) ys[i] = g.anchor_y + int(std::lround((ys[i] - g.anchor_y) * s));
    }
}

uint32_t overhang_frame = 0xFFFFFFFFu, overhang_count = 0, overhang_prev = 0;

}  // namespace

double ws_sprite_scale()
{
    if (!ws_sprite_scaling() || ws_mode() == kWsNativeWide) return 1.0;
    int32_t sn, sd;
    ws_squash(&sn, &sd);
    if (sd <= 0) return 1.0;
    const double q = sn * (4.0 / 3.0) / sd;
    return q >= 1.0 ? 1.0 : std::sqrt(q);
}

int32_t ws_hud_anchor_x(int32_t x, int32_t w)
{
    const int32_t W = picture_width(), bx = 0;
    const int64_t d = 6 * int64_t(x) + 3 * int64_t(w) - 6 * int64_t(bx);
    if (d < 2 * int64_t(W)) return bx;
    if (d > 4 * int64_t(W)) return bx + W;
    return bx + W / 2;
}

namespace {

// The x range of a polygon packet's 3 or 4 vertices (11-bit signed x).
void polygon_x_range(int opcode, const uint32_t* w, int* xmin, int* xmax)
{
    const int n = (opcode & 0x08) ? 4 : 3;
    const int stride = 1 + ((opcode >> 2) & 1) + ((opcode >> 4) & 1);
    *xmin = INT32_MAX;
    *xmax = INT32_MIN;
    for (int i = 0; i < n; ++i) {
        const int x = int32_t(w[1 + i * stride] << 21) >> 21;
        *xmin = std::min(*xmin, x);
        *xmax = std::max(*xmax, x);
    }
}

// One record of the primitive census: the packet's first vertex, the x range
// of a polygon's vertices, the drawing area's left edge.
void census_record(int opcode, const uint32_t* w)
{
    WsCensusRow row{};
    row.frame = ws_frame();
    uint32_t src = 0;
    row.src_addr = ws_packet_source(&src) ? src : 0;
    int x = 0, y = 0;
    gpu_decode_vertex(w[1], &x, &y);
    int xmin = x, xmax = x;
    if ((opcode & 0x60) == 0x20) polygon_x_range(opcode, w, &xmin, &xmax);
    row.x = int16_t(x);
    row.y = int16_t(y);
    row.xmin = int16_t(xmin);
    row.xmax = int16_t(xmax);
    row.base_x = int16_t(gpu_state.draw_area_left);
    row.opcode = uint8_t(opcode);
    row.tagged = ws_packet_is_tagged() ? 1 : 0;
    ws_census_append(row);
}

}  // namespace

void ws_gpu_prepass(int opcode)
{
    if (opcode < 0x20 || opcode > 0x7F) return;
    const uint32_t* w = gpu_state.gp0_cmd_buf;
    if (ws_census_enabled()) census_record(opcode, w);
    if (ws_mode() == kWsOff) return;
    ws_clear_margins_per_frame();
    ws_note_draw_opcode(opcode);
    const bool tagged = ws_packet_is_tagged();
    if (ws_mode() == kWsNativeWide)
        ws_backdrop_packet(opcode, w, tagged, ws_packet_class(), ws_wide_buffer_packet() != 0);
    if ((opcode & 0x60) != 0x20 || tagged) return;
    // Polygons reaching far beyond the 4:3 picture are a sign of a 3D scene.
    int xmin = 0, xmax = 0;
    polygon_x_range(opcode, w, &xmin, &xmax);
    const int width = picture_width();
    if (xmin >= -24 && xmax <= width + 24) return;
    WsFrameHistory& h = ws_frame_history();
    const uint32_t f = ws_frame();
    if (f == overhang_frame) {
        if (++overhang_count == 4 && h.last_ovh_frame != f) {
            if (h.last_ovh_frame == f - 1) h.prev_ovh_frame = f;
            h.last_ovh_frame = f;
        }
    } else {
        overhang_prev = overhang_frame == f - 1 ? overhang_count : 0;
        overhang_frame = f;
        overhang_count = 1;
    }
    h.ovh_prims = overhang_count;
}

bool ws_squash_vertices(int* xs, int* ys, int n)
{
    const Squash q = squash_now();
    if (q.sn == q.sd || ws_packet_is_tagged()) return false;
    const WsUiItem* g = group_for_packet();
    if (!g) return false;
    squash_about_group(xs, ys, n, *g, q);
    return true;
}

bool ws_squash_quad_vertices(int* xs, int* ys)
{
    const Squash q = squash_now();
    if (q.sn == q.sd) return false;
    if (!quad_is_axis_rect(xs, ys)) return ws_squash_vertices(xs, ys, 4);
    if (ws_packet_is_tagged()) return false;
    const int x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const int y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    const int W = picture_width(), H = picture_height();
    if ((x0 <= 0 && x1 >= W && y0 <= 0 && y1 >= H) || (x1 - x0 > W / 2 && y1 - y0 > H / 4)) return false;
    const WsUiItem* g = group_for_packet();
    if (!g) return false;
    squash_about_group(xs, ys, 4, *g, q);
    return true;
}

bool ws_squash_rect(int* x, int* y, int* w, int* h)
{
    const Squash q = squash_now();
    if (q.sn == q.sd) return false;
    const int W = picture_width(), H = picture_height();
    if (ws_packet_is_tagged()) return true;  // handled: tagged packets stay as drawn
    if ((*x <= 0 && *x + *w >= W && *y <= 0 && *y + *h >= H) || (*w > W / 2 && *h > H / 4)) return true;
    const WsUiItem* g = group_for_packet();
    if (!g) return false;
    const int right = squash(*x + *w, g->anchor_x, q);
    *x = squash(*x, g->anchor_x, q);
    *w = std::max(1, right - *x);
    const double s = ws_sprite_scale();
    if (s < 1.0) {
        const int bottom = g->anchor_y + int(std::lround((*y + *h - g->anchor_y) * s));
        *y = g->anchor_y + int(std::lround((*y - g->anchor_y) * s));
        *h = std::max(1, bottom - *y);
    }
    return true;
}

void ws_squash_rect_x(int* x, int* y, int* w, int* h)
{
    const Squash q = squash_now();
    if (q.sn == q.sd) return;
    if (ws_squash_rect(x, y, w, h)) return;
    if (!ws_hud_sprt_squash()) return;
    const int32_t anchor = ws_hud_anchor_x(*x, *w);
    *x = squash(*x, anchor, q);
    *w = squash_width(*w, q);
}

int32_t ws_nw_draw_area_extra()
{
    if (ws_mode() != kWsNativeWide || !ws_native_wide_present_active()) return 0;
    const int32_t e = ws_nw_extra_per_side();
    if (e <= 0) return 0;
    const GpuState& s = gpu_state;
    DisplayGeometry g;
    gpu_display_geometry(&g);
    const int32_t w = ws_display_width();
    if (!g.is_24bit && !g.disabled && s.draw_area_right >= g.display_x && s.draw_area_left < g.display_x + w &&
        s.draw_area_bottom >= g.display_y && s.draw_area_top < g.display_y + g.visible_height)
        return e;
    const GpuDisplayTrackers& t = gpu_display_trackers;
    for (int i = 0; i < std::clamp(int(t.display_start_count), 0, 4); ++i)
        if (int32_t(t.display_start_history[i]) == s.draw_area_left) return e;
    return 0;
}

void ws_nw_draw_columns(int* left, int* right)
{
    const int32_t e = ws_nw_draw_area_extra();
    if (e <= 0) return;
    // Both margins of the wide surface lie beside the drawing area.
    const int l = *left;
    *left = std::min(*left, l - e);
    *right = std::max(*right, l + e + picture_width() - 1);
}

int32_t ws_nw_shift_x(int32_t x, int32_t w)
{
    if (ws_mode() != kWsNativeWide || !ws_native_wide_present_active()) return 0;
    if (ws_wide_packet_buffer.size != 0 && ws_packet_flagged()) return 0;
    const int32_t e = ws_nw_extra_per_side();
    if (e <= 0) return 0;
    if (const int side = ws_packet_side()) {
        // An anchored view moves the picture by its shift: the edges stay put.
        const int32_t anchor = ws_view_anchor() ? ws_view_current().shift : 0;
        return e * side - anchor;
    }
    uint32_t src = 0;
    const bool hud = (ws_packet_source(&src) && ws_in_hud_range(src)) || ws_nw_hud_anchor();
    if (!hud) return 0;
    const int32_t W = picture_width();
    const int64_t d = 6 * int64_t(x) + 3 * int64_t(w);
    if (d < 2 * int64_t(W)) return -e;
    if (d > 4 * int64_t(W)) return e;
    return 0;
}

void ws_nw_shift_vertices(int* xs, int n)
{
    if (ws_mode() != kWsNativeWide) return;
    const int x0 = *std::min_element(xs, xs + n), x1 = *std::max_element(xs, xs + n);
    const int32_t shift = ws_nw_shift_x(x0, x1 - x0);
    for (int i = 0; i < n; ++i) xs[i] += shift;
}

bool ws_nw_widen_fullscreen_rect(int* x, int* y, int* w, int* h)
{
    if (ws_mode() != kWsNativeWide || !ws_native_wide_present_active()) return false;
    const int32_t e = ws_nw_extra_per_side();
    // The picture is the local player's half of a split display when there is one.
    const int W = ws_projected_width(), H = picture_height(), bx = 0;
    if (e <= 0 || *x > bx || *y > 0 || *x + *w < bx + W || *y + *h < H) return false;
    *x -= e;
    *w += 2 * e;
    return true;
}

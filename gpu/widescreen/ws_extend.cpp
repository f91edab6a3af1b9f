// The native-wide picture extension. The guest draws a 4:3 picture; the wide
// surface has E extra columns on each side of it. These stages fill those
// columns from what the guest draws: quads that reach across the picture are
// stretched over them, hinted backdrops, bars and panels continue into them
// in their colour or edge texel, hinted tile runs repeat into them, hinted
// framebuffer copies carry the margins along, and a split-screen divider is
// drawn on the plain surface so it stays in the middle of the wide picture.
// The margins exist only on the host: nothing here touches guest-visible
// VRAM outside the drawing area or charges drawing time.
#include "gpu/widescreen/ws_extend.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/mem/bus.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/ports/packet_tags.h"
#include "gpu/widescreen/ws_stages.h"
#include "gte/widescreen/widescreen.h"
#include "gte/widescreen/packets/ws_hints.h"

namespace {

bool nw_on() { return ws_mode() == kWsNativeWide && ws_native_wide_present_active(); }

int32_t picture_width() { return ws_projected_width(); }

int32_t picture_height()
{
    DisplayGeometry g;
    gpu_display_geometry(&g);
    return g.visible_height ? g.visible_height : 240;
}

uint16_t reduce15(uint32_t c)
{
    return uint16_t(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10));
}

void set_blend(uint32_t command) { gpu_backend_set_blend(int((command >> 25) & 1), gpu_state.semi_transparency); }

// The packet being drawn came from guest RAM at a word address.
bool packet_in_ram()
{
    uint32_t src;
    return ws_packet_source(&src) && (src & 3) == 0 && (src & 0x1FFFFFFFu) < bus_ram_size();
}

// The hint of the packet being drawn, when it was given for a packet of the
// same length.
bool hint_same_length(int kind, WsPacketHint* h)
{
    return ws_hint_for_packet(kind, h) && int(h->length) == gpu_state.gp0_words_needed;
}

bool is_display_start(int32_t x)
{
    const GpuDisplayTrackers& t = gpu_display_trackers;
    for (int i = 0; i < std::clamp(int(t.display_start_count), 0, 4); ++i)
        if (int32_t(t.display_start_history[i]) == x) return true;
    return false;
}

// Corners laid out as a rectangle: x0 = x2, x1 = x3, y0 = y1, y2 = y3.
bool rect_layout(const int* xs, const int* ys)
{
    return xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3];
}

struct Box {
    int32_t x, y, w, h;
};

void draw_flat_pieces(const Box* pieces, int n, uint32_t command)
{
    if (n == 0) return;
    set_blend(command);
    const int32_t dx = gpu_state.draw_offset_x, dy = gpu_state.draw_offset_y;
    for (int i = 0; i < n; ++i)
        gpu_backend_flat_rect(pieces[i].x + dx, pieces[i].y + dy, pieces[i].w, pieces[i].h, reduce15(command));
}

}  // namespace

bool ws_nw_edge_stretch(int* xs, int* ys)
{
    if (!ws_edge_stretch() || !nw_on() || ws_packet_is_tagged()) return false;
    const int32_t E = ws_nw_extra_per_side(), W = picture_width();
    if (E < 1 || W <= 0) return false;
    const int x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const int y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    if (x0 > 24 || x1 < W - 24 || y1 - y0 <= 63) return false;
    for (int i = 0; i < 4; ++i) {
        const bool side = std::abs(xs[i] - x0) <= 24 || std::abs(xs[i] - x1) <= 24;
        const bool edge = std::abs(ys[i] - y0) <= 24 || std::abs(ys[i] - y1) <= 24;
        if (!side || !edge) return false;
    }
    const int64_t c = W / 2;
    for (int i = 0; i < 4; ++i) {
        const int64_t d = xs[i] - c;
        xs[i] = int(c + (d * (W + 2 * E) + (d < 0 ? -W / 2 : W / 2)) / W);
    }
    return true;
}

bool ws_quad_scale(int* xs, int* ys)
{
    if (!nw_on()) return false;
    WsPacketHint h;
    if (!hint_same_length(kWsHintQuadScale, &h)) return false;
    const uint32_t n = uint32_t(gpu_state.gp0_words_needed);
    if (h.hash != ws_packet_hash(gpu_state.gp0_cmd_buf, std::min<uint32_t>(n, 16))) return false;
    const double m = h.factor;
    if (!std::isfinite(m) || m < 1.0 || m > 64.0) return false;
    const double cx = picture_width() / 2, cy = picture_height() / 2;
    for (int i = 0; i < 4; ++i) {
        xs[i] = int(std::llround((xs[i] - cx) * m + cx));
        ys[i] = int(std::llround((ys[i] - cy) * m + cy));
    }
    return true;
}

bool ws_centre_divider_check(int x0, int y0, int x1, int y1, uint32_t colour, int semi)
{
    if (ws_mode() != kWsNativeWide || ws_present_native_43() || colour != 0 || semi) return false;
    WsLocalView lv;
    if (!ws_local_view_query(&lv)) return false;  // no split picture, no divider
    DisplayGeometry g;
    gpu_display_geometry(&g);
    const int32_t centre = g.display_x + ws_display_width() / 2, dx = gpu_state.draw_offset_x;
    return x0 + dx >= centre - 1 && centre + 1 >= x1 + dx && x0 < x1 && y0 <= 0 && y1 >= g.visible_height;
}

int ws_packet_backdrop_class(int length)
{
    if (!ws_hint_backdrop_flag() || ws_mode() != kWsNativeWide || ws_present_native_43()) return 0;
    WsPacketHint h;
    if (!ws_hint_for_packet(kWsHintBackdropClass, &h) || int(h.length) != length) return 0;
    return h.value < 0 ? 1 : h.value == 0 ? 3 : 2;
}

int ws_split_rect_pieces(int32_t d, int32_t e, int32_t a, int32_t b, WsRectPiece out[2])
{
    int n = 0;
    const int64_t end = int64_t(d) + e, range_end = int64_t(a) + b;
    const int64_t l = std::max<int64_t>(d, a), r = std::min(end, range_end);
    if (r > l) out[n++] = {int32_t(l), int32_t(r - l)};
    const int64_t after = std::max<int64_t>(d, range_end);
    if (end > after) out[n++] = {int32_t(after), int32_t(end - after)};
    return n;
}

bool ws_nw_backdrop_pieces(const int* xs, const int* ys, const WsQuadSource& q)
{
    if (!nw_on() || !rect_layout(xs, ys)) return false;
    const int32_t l = std::min(xs[0], xs[1]), r = std::max(xs[0], xs[1]);
    const int32_t t = std::min(ys[0], ys[2]), b = std::max(ys[0], ys[2]);
    if (r <= l || b <= t) return false;
    const int cls = ws_packet_backdrop_class(gpu_state.gp0_words_needed);
    if (cls == 0) return false;
    const int32_t E = ws_nw_extra_per_side(), W = picture_width();
    if (E <= 0 || W <= 0) return true;
    if (l <= 0 && r >= W && t <= 0 && b >= picture_height()) return true;  // nothing beside it
    Box pieces[2];
    int n = 0;
    if (l <= 0 && (cls & 1) && -E < l) pieces[n++] = {-E, t, l + E, b - t};
    if ((cls & 2) && r >= W && r < W + E) pieces[n++] = {r, t, W + E - r, b - t};
    if (!q.textured) {
        draw_flat_pieces(pieces, n, q.command);
        return true;
    }
    if (n == 0) return true;
    // The quad's first texel, stretched over the piece.
    const uint32_t c = q.command;
    gpu_backend_set_color(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF), int((c >> 24) & 1));
    set_blend(c);
    const int32_t dx = gpu_state.draw_offset_x, dy = gpu_state.draw_offset_y;
    for (int i = 0; i < n; ++i)
        gpu_backend_textured_rect_ex(pieces[i].x + dx, pieces[i].y + dy, pieces[i].w, pieces[i].h, q.u0, q.v0, q.u0,
                                     q.v0, q.clut_x, q.clut_y, q.tpage);
    return true;
}

void ws_nw_full_width_pieces(const int* xs, const int* ys, uint32_t command)
{
    if (!nw_on() || gpu_state.gp0_words_needed != 5) return;
    WsPacketHint h;
    if (!hint_same_length(kWsHintFullWidth, &h)) return;
    const int32_t E = ws_nw_draw_area_extra(), W = picture_width(), H = picture_height();
    if (E <= 0) return;
    Box pieces[2];
    int n = 0;
    const int32_t l = std::min(xs[0], xs[1]), r = std::max(xs[0], xs[1]);
    const int32_t y0 = ys[0], y2 = ys[2];
    const bool top = y0 <= 0 && y2 < H, bottom = y0 > 0 && y2 >= H;
    if (rect_layout(xs, ys) && y0 < y2 && l <= 0 && r >= W && (top || bottom)) {
        // A bar along the top or the bottom of the picture.
        if (-E < l) pieces[n++] = {-E, y0, l + E, y2 - y0};
        if (r < W + E) pieces[n++] = {r, y0, W + E - r, y2 - y0};
    } else if (ys[0] == 0 && ys[2] == H && ys[3] == H) {
        // A panel over the whole height at one side.
        if (xs[0] == xs[2] && xs[0] <= 0 && xs[0] < xs[1] && xs[0] < xs[3] && -E < xs[0])
            pieces[n++] = {-E, 0, xs[0] + E, H};
        else if (xs[1] == xs[3] && xs[0] < xs[1] && xs[2] < xs[1] && xs[1] >= W && xs[1] < W + E)
            pieces[n++] = {xs[1], 0, W + E - xs[1], H};
    }
    draw_flat_pieces(pieces, n, command);
}

void ws_nw_margin_clear_rect(int32_t y, int32_t h)
{
    if (!nw_on() || h == 0 || !packet_in_ram()) return;
    WsPacketHint hint;
    if (!hint_same_length(kWsHintMarginClear, &hint)) return;
    const GpuState& s = gpu_state;
    DisplayGeometry g;
    gpu_display_geometry(&g);
    WsLocalView lv;
    int32_t column;
    const int32_t dw = ws_display_width();
    if (ws_local_view_query(&lv) && lv.half_width > 0 && g.visible_height > 0 && s.draw_area_right >= lv.x &&
        s.draw_area_left < lv.x + lv.half_width && s.draw_area_bottom >= s.draw_area_top) {
        column = lv.x;
    } else if (!ws_local_view_enabled() && !g.is_24bit && !g.disabled && dw > 0 && s.draw_area_right >= g.display_x &&
               s.draw_area_left < g.display_x + dw && s.draw_area_bottom >= g.display_y &&
               s.draw_area_top < g.display_y + g.visible_height) {
        column = g.display_x;
    } else if (is_display_start(s.draw_area_left)) {
        column = s.draw_area_left;
    } else {
        return;
    }
    const int32_t y0 = std::max(s.draw_area_top, y + s.draw_offset_y);
    const int32_t y1 = std::min(y + s.draw_offset_y + h, s.draw_area_bottom + 1);
    if (y0 < y1) gpu_backend_wide_clear_margins(column, y0, y1 - y0, 0, 3);
}

int32_t ws_tile_period(int32_t x, int32_t u, int32_t w)
{
    const int32_t E = ws_nw_extra_per_side();
    if (!nw_on() || E <= 0 || !packet_in_ram()) return 0;
    const GpuState& s = gpu_state;
    const int32_t W = picture_width();
    if (s.draw_area_right - s.draw_area_left + 1 != W) return 0;
    WsPacketHint h;
    if (!ws_hint_for_packet(kWsHintTilePeriod, &h)) return 0;
    const int32_t p = h.value;
    if (w < 1 || w > 256 || u + w > 256 || x < -8192 || x > 8192 || E > 2048 || W >= 1024 ||
        s.draw_area_left >= 1024 || p <= 0 || p > 4096)
        return 0;
    return p;
}

namespace {

constexpr int kMaxPieces = 128;

// Texture span of the columns [px, px + pw) of a rectangle drawn at x with
// its first texel column u (stepping down when mirrored).
void texture_span(int32_t x, int u, int32_t px, int32_t pw, int* u0, int* u1)
{
    const int off = px - x;
    if (gpu_state.rect_flip_x) {
        *u0 = u - off;
        *u1 = *u0 - pw;
    } else {
        *u0 = u + off;
        *u1 = *u0 + pw;
    }
}

// Copies of a hinted tile run into both margins: tile positions repeat the
// rectangle every p columns; the parts of each copy inside a margin are drawn.
void tile_into_margins(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                       uint16_t tpage, int32_t p)
{
    const GpuState& s = gpu_state;
    const int32_t E = ws_nw_extra_per_side(), W = picture_width(), left = s.draw_area_left;
    const int32_t margins[2][2] = {{left - E, E}, {left + W, E}};
    // Tile k covers [x + k p, x + k p + w); only k whose tile reaches
    // [left - E, left + W + E) can touch a margin.
    const auto floor_div = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    const int64_t k_lo = floor_div(int64_t(left) - E - w - x, p) + 1;
    const int64_t k_hi = floor_div(int64_t(left) + W + E - 1 - x, p);
    const int v1 = s.rect_flip_y ? v - h : v + h;
    int positions = 0, pieces = 0;
    for (int64_t k = k_lo; k <= k_hi && positions < kMaxPieces && pieces < kMaxPieces; ++k) {
        if (k == 0) continue;  // the rectangle itself
        ++positions;
        const int32_t tx = int32_t(x + k * p);
        for (const auto& m : margins) {
            WsRectPiece part[2];
            if (ws_split_rect_pieces(tx, w, m[0], m[1], part) == 0 || part[0].x >= m[0] + m[1]) continue;
            int u0, u1;
            texture_span(tx, u, part[0].x, part[0].w, &u0, &u1);
            gpu_backend_textured_rect_ex(part[0].x, y, part[0].w, h, u0, v, u1, v1, clut_x, clut_y, tpage);
            if (++pieces == kMaxPieces) break;
        }
    }
}

// A rectangle that copies a displayed buffer (15-bit texture page over a
// display start s): where it reaches an edge of the picture, the copy goes on
// into that margin from the source buffer's wide surface.
void copy_into_margins(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, uint32_t command)
{
    const GpuState& s = gpu_state;
    if (s.texpage_colors < 2) return;  // 15-bit (depth 3 samples as 15-bit too)
    const int32_t E = ws_nw_extra_per_side(), W = picture_width(), left = s.draw_area_left;
    const int32_t column = s.texpage_x * 64 + u;
    const GpuDisplayTrackers& t = gpu_display_trackers;
    int32_t key = -1;
    for (int i = 0; i < std::clamp(int(t.display_start_count), 0, 4) && key < 0; ++i) {
        const int32_t start = int32_t(t.display_start_history[i]);
        if (start <= column && column < start + W) key = start;
    }
    if (key < 0) return;
    const int mode = (command >> 25) & 1 ? s.semi_transparency : -1;
    const int r = int(command & 0xFF), g = int((command >> 8) & 0xFF), b = int((command >> 16) & 0xFF);
    const int raw = int((command >> 24) & 1);
    const int src_y = s.texpage_y * 256 + v;
    // The extension beyond each end of the rectangle that touches an edge.
    const int32_t ext[2][2] = {{x - E, x <= left ? E : 0}, {x + w, x + w >= left + W ? E : 0}};
    const int32_t margins[2][2] = {{left - E, E}, {left + W, E}};
    for (int side = 0; side < 2; ++side) {
        if (ext[side][1] <= 0) continue;
        WsRectPiece part[2];
        if (ws_split_rect_pieces(ext[side][0], ext[side][1], margins[side][0], margins[side][1], part) == 0 ||
            part[0].x >= margins[side][0] + margins[side][1])
            continue;
        gpu_backend_wide_local_copy(key, column + (part[0].x - x), src_y, part[0].x, y, part[0].w, h, r, g, b, raw,
                                    mode);
    }
}

}  // namespace

void ws_nw_after_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, uint16_t clut_x,
                               uint16_t clut_y, uint16_t tpage, uint32_t command)
{
    if (!nw_on() || ws_nw_extra_per_side() <= 0 || !packet_in_ram()) return;
    const GpuState& s = gpu_state;
    if (s.draw_area_right - s.draw_area_left + 1 != picture_width()) return;
    if (const int32_t p = ws_tile_period(x, u, w)) tile_into_margins(x, y, w, h, u, v, clut_x, clut_y, tpage, p);
    if (ws_hint_for_packet(kWsHintFramebufferCopy, nullptr)) copy_into_margins(x, y, w, h, u, v, command);
}

// GP0 packet execution: decodes a complete packet and drives the renderer
// backend (polygons, lines, rectangles, fills, copies, transfers and the
// drawing environment E1-E6).
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gpu/backend/backend.h"
#include "gpu/gpu_hooks.h"
#include "gpu/ports/gpu.h"
#include "gpu/ports/gpu_internal.h"
#include "gpu/record/gpu_probes.h"
#include "gpu/backend/pgxp_feed.h"
#include "gpu/ports/packet_tags.h"
#include "gpu/widescreen/ws_extend.h"
#include "gpu/widescreen/ws_stages.h"
#include "gte/widescreen/widescreen.h"

GpuDrawOffsetStats gpu_draw_offset_stats{0x7FFFFFFF, int32_t(0x80000001), 0, 0, 0, 0};

namespace {

uint32_t last_packet_frame = 0;
bool shaded_polygon_this_frame = false;
uint32_t shaded_polygon_frame = 0;

inline const uint32_t* cmd() { return gpu_state.gp0_cmd_buf; }

inline uint16_t reduce15(uint32_t c)
{
    return uint16_t(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10));
}

inline int sign_extend11(uint32_t v) { return int32_t(v << 21) >> 21; }

[[noreturn]] void unimplemented(int opcode)
{
    char text[96];
    std::snprintf(text, sizeof text, "GPU GP0 unimplemented command 0x%02X (word 0x%08X)", unsigned(opcode),
                  unsigned(cmd()[0]));
    gpu_fatal_halt(text);
}

// Copies a polygon's texture page attribute into the drawing environment:
// bits 0-8 as E1 has them, and bit 11 (texture disable) where GP1(09h)
// allows it; bits 9-10 and 12-13 leave E1's settings alone.
void apply_polygon_texpage(uint32_t tpage)
{
    GpuState& s = gpu_state;
    s.texpage_x = tpage & 0xF;
    s.texpage_y = (tpage >> 4) & 1;
    s.semi_transparency = (tpage >> 5) & 3;
    s.texpage_colors = (tpage >> 7) & 3;
    if (s.texture_disable_allowed) s.texture_disable = int32_t((tpage >> 11) & 1);
}

uint16_t rect_texpage()
{
    const GpuState& s = gpu_state;
    return uint16_t(s.texpage_x | s.texpage_y << 4 | s.semi_transparency << 5 | s.texpage_colors << 7);
}

void set_texture_colour(uint32_t w0)
{
    gpu_backend_set_color(int(w0 & 0xFF), int((w0 >> 8) & 0xFF), int((w0 >> 16) & 0xFF), int((w0 >> 24) & 1));
}

void set_blend(uint32_t w0) { gpu_backend_set_blend(int((w0 >> 25) & 1), gpu_state.semi_transparency); }

// Whether a primitive's pixels read what is behind them (blending, mask test).
bool reads_back(uint32_t w0) { return ((w0 >> 25) & 1) || gpu_state.check_mask_bit; }

// A split-screen divider goes to the plain surface only, so it stays in the
// middle of the wide picture.
template <typename Draw>
void draw_divider(Draw draw)
{
    gpu_backend_wide_deselect();
    gpu_backend_set_blend(0, gpu_state.semi_transparency);
    draw();
    ws_configure_backend();
}

// Pixels of a rectangle inside the drawing area.
uint64_t clipped_pixels(int x, int y, int w, int h)
{
    const GpuState& s = gpu_state;
    const int x0 = std::max(x, int(s.draw_area_left)), x1 = std::min(x + w - 1, int(s.draw_area_right));
    const int y0 = std::max(y, int(s.draw_area_top)), y1 = std::min(y + h - 1, int(s.draw_area_bottom));
    return x1 < x0 || y1 < y0 ? 0 : uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1);
}

// Pixels and rows of a triangle inside the drawing area: the area of the
// triangle cut to the area's edges (at most 7 corners), and the rows it
// spans there.
struct Coverage {
    uint64_t pixels;
    uint32_t rows;
};
Coverage triangle_coverage(const int* xs, const int* ys, int a, int b, int c)
{
    const GpuState& s = gpu_state;
    // The common case, a triangle inside the area, loses nothing to the
    // cuts: its doubled area is an exact integer, as the doubles below find
    // it (the products of 17-bit coordinates are exact in a double).
    const int tx[3] = {xs[a], xs[b], xs[c]}, ty[3] = {ys[a], ys[b], ys[c]};
    // Inside when its bounding box is: one test of the box's four sides,
    // where a test per corner was a branch each.
    const int box_left = std::min({tx[0], tx[1], tx[2]}), box_right = std::max({tx[0], tx[1], tx[2]});
    const int box_top = std::min({ty[0], ty[1], ty[2]}), box_bottom = std::max({ty[0], ty[1], ty[2]});
    const bool within = (box_left >= s.draw_area_left) & (box_right <= s.draw_area_right + 1) &
                        (box_top >= s.draw_area_top) & (box_bottom <= s.draw_area_bottom + 1);
    if (within) {
        int64_t twice = 0;
        for (int i = 0; i < 3; ++i) {
            const int j = i + 1 < 3 ? i + 1 : 0;
            twice += int64_t(tx[i]) * ty[j] - int64_t(tx[j]) * ty[i];
        }
        return {uint64_t((twice < 0 ? -twice : twice) / 2), uint32_t(box_bottom - box_top)};
    }
    struct P {
        double x, y;
    };
    P poly[8] = {{double(xs[a]), double(ys[a])}, {double(xs[b]), double(ys[b])}, {double(xs[c]), double(ys[c])}};
    int n = 3;
    // Keeps the part where `side` of a point is >= 0, one edge at a time.
    auto cut = [&](auto side) {
        // An edge with every corner on its inner side keeps them all: the
        // common case, a triangle inside the area.
        bool inside = true;
        for (int i = 0; i < n; ++i) inside = inside && side(poly[i]) >= 0;
        if (inside) return;
        P out[8];
        int m = 0;
        for (int i = 0; i < n && m < 8; ++i) {
            const P p = poly[i], q = poly[i + 1 < n ? i + 1 : 0];
            const double sp = side(p), sq = side(q);
            if (sp >= 0) out[m++] = p;
            if ((sp < 0) != (sq < 0) && m < 8) {
                const double t = sp / (sp - sq);
                out[m++] = {p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)};
            }
        }
        n = m;
        std::copy(out, out + m, poly);
    };
    const double left = s.draw_area_left, right = s.draw_area_right + 1.0;
    const double top = s.draw_area_top, bottom = s.draw_area_bottom + 1.0;
    cut([&](P p) { return p.x - left; });
    cut([&](P p) { return right - p.x; });
    cut([&](P p) { return p.y - top; });
    cut([&](P p) { return bottom - p.y; });
    if (n < 3) return {0, 0};
    double twice = 0, y0 = poly[0].y, y1 = poly[0].y;
    for (int i = 0; i < n; ++i) {
        const P p = poly[i], q = poly[i + 1 < n ? i + 1 : 0];
        twice += p.x * q.y - q.x * p.y;
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return {uint64_t(std::abs(twice) / 2), uint32_t(y1 - y0)};
}

// gpu_prim_oversize_check: the size test inline, for the polygons that
// pass it (nearly all), and the rescue of an oversize one out of line.
[[gnu::noinline]] int oversize_rescue(const int* xs, const int* ys, int i, int j)
{
    // Native-wide projection correction may still draw it from the precise
    // positions of its vertex words (a polygon's vertex k sits at word
    // 1 + k x stride, the stride counting the colour and texture words).
    const uint32_t op = gpu_state.gp0_cmd_buf[0] >> 24;
    if ((op & 0xE0) != 0x20) return 1;
    const int stride = 1 + int((op >> 2) & 1) + int((op >> 4) & 1);
    const int idx[3] = {1 + i * stride, 1 + stride, 1 + j * stride};
    const int txs[3] = {xs[i], xs[1], xs[j]}, tys[3] = {ys[i], ys[1], ys[j]};
    return gpu_pgxp_oversize_rescue(idx, txs, tys) ? 0 : 1;
}

[[gnu::always_inline]] inline int oversize_check(const int* xs, const int* ys, int i, int j)
{
    const int x_min = std::min({xs[i], xs[1], xs[j]}), x_max = std::max({xs[i], xs[1], xs[j]});
    const int y_min = std::min({ys[i], ys[1], ys[j]}), y_max = std::max({ys[i], ys[1], ys[j]});
    if (x_max - x_min <= 1023 && y_max - y_min < 512) return 0;
    return oversize_rescue(xs, ys, i, j);
}

[[gnu::always_inline]] inline bool outside_draw_area(const int* xs, const int* ys, int n)
{
    int x_min = xs[0], x_max = xs[0], y_min = ys[0], y_max = ys[0];
    for (int i = 1; i < n; ++i) {
        x_min = std::min(x_min, xs[i]);
        x_max = std::max(x_max, xs[i]);
        y_min = std::min(y_min, ys[i]);
        y_max = std::max(y_max, ys[i]);
    }
    const GpuState& s = gpu_state;
    int left = s.draw_area_left, right = s.draw_area_right;
    if (ws_mode() == kWsNativeWide) ws_nw_draw_columns(&left, &right);
    return x_max < left || x_min > right || y_max < s.draw_area_top || y_min > s.draw_area_bottom;
}

// Word indexes of a polygon's vertices, colours and texture coordinates.
struct PolyLayout {
    int xy[4];
    int col[4];  // -1: the flat colour of word 0
    int uv[4];   // -1: untextured
};

// The layouts of the eight polygon kinds (opcode bits 2-4: textured, quad,
// shaded), per vertex [colour (shaded, except vertex 0)] xy [uv].
struct PolyLayouts {
    PolyLayout kind[8];
    constexpr PolyLayouts() : kind{}
    {
        for (int k = 0; k < 8; ++k) {
            const bool has_uv = k & 1, quad = k & 2, shaded = k & 4;
            PolyLayout& L = kind[k];
            int idx = 1;
            for (int i = 0; i < (quad ? 4 : 3); ++i) {
                if (shaded && i > 0)
                    L.col[i] = idx++;
                else
                    L.col[i] = shaded ? 0 : -1;
                L.xy[i] = idx++;
                L.uv[i] = has_uv ? idx++ : -1;
            }
        }
    }
};
constexpr PolyLayouts kPolyLayouts;

// With perspective correction on, a textured quad whose four vertices all
// carry PGXP perspective data stays two triangles instead of a rectangle.
bool quad_keeps_perspective(const PolyLayout& L)
{
    if (!pgxp_geometry_correction_value() && !pgxp_texture_correction_value()) return false;
    const uint32_t addr = gpu_state.gp0_cmd_source_addr;
    if (addr == 0xFFFFFFFF || (addr & 0x1FFFFFFF) == 0x1F801810) return false;
    const uint32_t* w = cmd();
    for (int i = 0; i < 4; ++i) {
        int x, y;
        gpu_decode_vertex(w[L.xy[i]], &x, &y);
        if (pgxp_classify_vertex(addr + 4 * uint32_t(L.xy[i]), w[L.xy[i]], x, y) != 2) return false;
    }
    return true;
}

void draw_polygon(int opcode)
{
    // A textured polygon may go to the renderer in homogeneous coordinates.
    if ((opcode & 0x04) && gpu_vr_projective_packet()) return;
    const uint32_t* w = cmd();
    const bool quad = opcode & 0x08;
    const bool has_uv = opcode & 0x04;
    const bool shaded = opcode & 0x10;
    const int n = quad ? 4 : 3;
    const PolyLayout& L = kPolyLayouts.kind[(opcode >> 2) & 7];
    // With widescreen off, each widescreen stage below leaves the vertices
    // as they are and draws nothing of its own: one test of the mode here
    // in place of the calls that would each find it off.
    const bool wide = ws_mode() != kWsOff;

    int xs[4], ys[4], us[4] = {}, vs[4] = {};
    for (int i = 0; i < n; ++i) {
        gpu_decode_vertex(w[L.xy[i]], &xs[i], &ys[i]);
        if (has_uv) {
            us[i] = int(w[L.uv[i]] & 0xFF);
            vs[i] = int((w[L.uv[i]] >> 8) & 0xFF);
        }
    }
    uint16_t clut_x = 0, clut_y = 0, tpage = 0;
    if (has_uv) {
        clut_x = uint16_t(((w[L.uv[0]] >> 16) & 0x3F) * 16);
        clut_y = uint16_t((w[L.uv[0]] >> 22) & 0x1FF);
        tpage = uint16_t((w[L.uv[1]] >> 16) & 0x1FF);
        apply_polygon_texpage(w[L.uv[1]] >> 16);
    }
    // With textures disabled (GP1 09h, E1 bit 11) a textured polygon is drawn
    // in its colours alone; a flat one in the colour of its command word.
    const bool textured = has_uv && !gpu_state.texture_disable;

    if (wide && quad && !has_uv && !shaded && xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3] &&
        ws_centre_divider_check(xs[0], ys[0], xs[1], ys[2], reduce15(w[0]), int((w[0] >> 25) & 1))) {
        const int x = xs[0] + gpu_state.draw_offset_x, y = ys[0] + gpu_state.draw_offset_y;
        gpu_timing_draw(GpuPrim::Polygon, clipped_pixels(x, y, xs[1] - xs[0], ys[2] - ys[0]), 0, false,
                        reads_back(w[0]));
        draw_divider([&] { gpu_backend_flat_rect(x, y, xs[1] - xs[0], ys[2] - ys[0], reduce15(w[0])); });
        return;
    }

    // Triangle A (0, 1, 2) and, for quads, B (2, 1, 3).
    static constexpr int kTri[2][3] = {{0, 1, 2}, {2, 1, 3}};
    bool draw_tri[2];
    draw_tri[0] = oversize_check(xs, ys, 0, 2) == 0;
    draw_tri[1] = quad && oversize_check(xs, ys, 2, 3) == 0;
    if (!draw_tri[0] && !draw_tri[1]) return;
    if (wide && quad) {
        // Native-wide: a hinted quad may be scaled, or continued into the
        // margins by pieces beside it (the quad itself is drawn as usual).
        const bool scaled = !has_uv && ws_quad_scale(xs, ys);
        bool pieces = false;
        if (!scaled && !shaded) {
            const WsQuadSource q{w[0], textured, us[0], vs[0], clut_x, clut_y, tpage};
            pieces = ws_nw_backdrop_pieces(xs, ys, q);
            if (!has_uv) ws_nw_full_width_pieces(xs, ys, w[0]);
        }
        if (!scaled && !pieces) ws_squash_quad_vertices(xs, ys);
        if (!has_uv && !shaded && quad_is_axis_rect(xs, ys)) {
            // A flat quad over the whole picture becomes one rectangle over
            // the wide surface's margins too.
            int x = std::min({xs[0], xs[1], xs[2], xs[3]}), y = std::min({ys[0], ys[1], ys[2], ys[3]});
            int rw = std::max({xs[0], xs[1], xs[2], xs[3]}) - x, rh = std::max({ys[0], ys[1], ys[2], ys[3]}) - y;
            if (ws_nw_widen_fullscreen_rect(&x, &y, &rw, &rh)) {
                x += gpu_state.draw_offset_x;
                y += gpu_state.draw_offset_y;
                gpu_timing_draw(GpuPrim::Polygon, clipped_pixels(x, y, rw, rh), 0, false, reads_back(w[0]));
                set_blend(w[0]);
                gpu_backend_flat_rect(x, y, rw, rh, reduce15(w[0]));
                return;
            }
        }
        if (!scaled && !(pieces && has_uv)) {
            if (!(has_uv && shaded)) ws_nw_edge_stretch(xs, ys);
            ws_nw_shift_vertices(xs, 4);
        }
    } else if (wide) {
        ws_squash_vertices(xs, ys, 3);
    }

    for (int i = 0; i < n; ++i) {
        xs[i] += gpu_state.draw_offset_x;
        ys[i] += gpu_state.draw_offset_y;
    }
    if (outside_draw_area(xs, ys, n)) return;
    for (int t = 0; t < (quad ? 2 : 1); ++t) {
        if (!draw_tri[t]) continue;
        const Coverage cover = triangle_coverage(xs, ys, kTri[t][0], kTri[t][1], kTri[t][2]);
        gpu_timing_draw(GpuPrim::Polygon, cover.pixels, cover.rows, textured, reads_back(w[0]));
    }
    if (textured) set_texture_colour(w[0]);
    set_blend(w[0]);

    if (quad && !textured && !shaded && (w[0] & (1u << 25)) && quad_is_axis_rect(xs, ys)) {
        const int x0 = std::min({xs[0], xs[1], xs[2], xs[3]}), x1 = std::max({xs[0], xs[1], xs[2], xs[3]});
        const int y0 = std::min({ys[0], ys[1], ys[2], ys[3]}), y1 = std::max({ys[0], ys[1], ys[2], ys[3]});
        if (x1 > x0 && y1 > y0) {
            gpu_backend_flat_rect(x0, y0, x1 - x0, y1 - y0, reduce15(w[0]));
            return;
        }
    }
    if (quad && shaded && !textured) {
        const uint32_t colours[4] = {w[L.col[0]], w[L.col[1]], w[L.col[2]], w[L.col[3]]};
        quad_capture_offer(xs, ys, colours);
    }
    // The rectangle shortcut holds for unshaded quads only: a shaded one
    // blends a colour per vertex across the texture. A modulated quad is
    // dithered like any textured polygon while dithering is on, which
    // rectangles never are, so it stays two triangles then.
    const bool dithered = gpu_state.dither_enabled && !((w[0] >> 24) & 1);
    if (quad && textured && !shaded && !dithered && !quad_keeps_perspective(L) && xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3] &&
        xs[0] != xs[1] && ys[0] != ys[2] && us[0] == us[2] && us[1] == us[3] && vs[0] == vs[1] &&
        vs[2] == vs[3]) {
        // Left/top edge first. Only a quad that maps one texel to a pixel
        // is a plain sprite: a scaled or mirrored one rounds each texel
        // coordinate to nearest across its triangles, which stay.
        const bool flip_x = xs[1] < xs[0], flip_y = ys[2] < ys[0];
        const int x = std::min(xs[0], xs[1]), y = std::min(ys[0], ys[2]);
        const int rw = std::abs(xs[1] - xs[0]), rh = std::abs(ys[2] - ys[0]);
        const int u0 = flip_x ? us[1] : us[0], u1 = flip_x ? us[0] : us[1];
        const int v0 = flip_y ? vs[2] : vs[0], v1 = flip_y ? vs[0] : vs[2];
        if (u1 - u0 == rw && v1 - v0 == rh) {
            gpu_backend_textured_rect(x, y, rw, rh, u0, v0, clut_x, clut_y, tpage);
            return;
        }
    }

    const int raw = int((w[0] >> 24) & 1);
    for (int t = 0; t < (quad ? 2 : 1); ++t) {
        if (!draw_tri[t]) continue;
        const int a = kTri[t][0], b = kTri[t][1], c = kTri[t][2];
        const int txs[3] = {xs[a], xs[b], xs[c]}, tys[3] = {ys[a], ys[b], ys[c]};
        gpu_pgxp_push_vertices(L.xy[a], L.xy[b], L.xy[c], txs, tys);
        if (textured) gpu_pgxp_push_w(L.xy[a], L.xy[b], L.xy[c], true);
        if (!textured && !shaded) {
            gpu_backend_flat_triangle(xs[a], ys[a], xs[b], ys[b], xs[c], ys[c], reduce15(w[0]));
        } else if (!textured) {
            gpu_backend_gouraud_triangle(xs[a], ys[a], w[L.col[a]] & 0xFFFFFF, xs[b], ys[b],
                                         w[L.col[b]] & 0xFFFFFF, xs[c], ys[c], w[L.col[c]] & 0xFFFFFF);
        } else if (!shaded) {
            gpu_backend_textured_triangle(xs[a], ys[a], us[a], vs[a], xs[b], ys[b], us[b], vs[b], xs[c], ys[c],
                                          us[c], vs[c], clut_x, clut_y, tpage);
        } else {
            const uint32_t bank = gpu_state.gp0_words_needed == 9 && gpu_mod_hooks
                                      ? gpu_mod_hooks->packet_bank_tag(gpu_state.gp0_cmd_source_addr, w, 9)
                                      : 0;
            // A mod's tagged triangle samples its texture bank, which only
            // the OpenGL renderer holds; elsewhere it is not drawn.
            if (bank != 0 && (gpu_backend_kind() != 1 || gpu_renderer_hooks->select_texture_bank(bank) == 0)) return;
            float factors[3], coords[6];
            const bool trailer =
                bank != 0 && gpu_mod_hooks->read_tagged_packet(gpu_state.gp0_cmd_source_addr, factors, coords);
            if (trailer) {
                int32_t fixed[6];
                for (int i = 0; i < 6; ++i)
                    fixed[i] = static_cast<int32_t>(
                        (coords[i] + float(i % 2 == 0 ? gpu_state.draw_offset_x : gpu_state.draw_offset_y)) *
                        65536.0f);
                gpu_backend_set_precise_xy(1, fixed[0], fixed[1], fixed[2], fixed[3], fixed[4], fixed[5]);
                gpu_backend_set_precise_w(1, factors[0], factors[1], factors[2]);
            }
            gpu_backend_shaded_textured_triangle(
                xs[a], ys[a], us[a], vs[a], w[L.col[a]] & 0xFFFFFF, xs[b], ys[b], us[b], vs[b],
                w[L.col[b]] & 0xFFFFFF, xs[c], ys[c], us[c], vs[c], w[L.col[c]] & 0xFFFFFF, clut_x, clut_y, tpage,
                raw);
            if (trailer) {
                gpu_backend_set_precise_xy(0, 0, 0, 0, 0, 0, 0);
                gpu_backend_set_precise_w(0, 0, 0, 0);
            }
            if (bank != 0) gpu_renderer_hooks->select_texture_bank(0);
        }
    }
}

void draw_line(int opcode)
{
    const uint32_t* w = cmd();
    const bool shaded = opcode & 0x10;
    int xs[2], ys[2];
    gpu_decode_vertex(w[1], &xs[0], &ys[0]);
    gpu_decode_vertex(w[shaded ? 3 : 2], &xs[1], &ys[1]);
    if (std::abs(xs[1] - xs[0]) > 1023 || std::abs(ys[1] - ys[0]) > 511) return;
    if (!shaded && xs[0] == xs[1] &&
        ws_centre_divider_check(xs[0], std::min(ys[0], ys[1]), xs[0] + 1, std::max(ys[0], ys[1]), reduce15(w[0]),
                                int((w[0] >> 25) & 1))) {
        const int dx = gpu_state.draw_offset_x, dy = gpu_state.draw_offset_y;
        gpu_timing_draw(GpuPrim::Line, uint64_t(std::abs(ys[1] - ys[0])) + 1, 0, false, reads_back(w[0]));
        draw_divider([&] { gpu_backend_flat_line(xs[0] + dx, ys[0] + dy, xs[1] + dx, ys[1] + dy, reduce15(w[0])); });
        return;
    }
    for (int i = 0; i < 2; ++i) {
        xs[i] += gpu_state.draw_offset_x;
        ys[i] += gpu_state.draw_offset_y;
    }
    if (gpu_prim_outside_draw_area(xs, ys, 2)) return;
    gpu_timing_draw(GpuPrim::Line, uint64_t(std::max(std::abs(xs[1] - xs[0]), std::abs(ys[1] - ys[0]))) + 1, 0, false,
                    reads_back(w[0]));
    set_blend(w[0]);
    // A flat line is dithered while dithering is on, as a shaded one is:
    // it goes as a shaded line of one colour.
    if (shaded || gpu_state.dither_enabled)
        gpu_backend_gouraud_line(xs[0], ys[0], w[0] & 0xFFFFFF, xs[1], ys[1], w[shaded ? 2 : 0] & 0xFFFFFF);
    else
        gpu_backend_flat_line(xs[0], ys[0], xs[1], ys[1], reduce15(w[0]));
}

void draw_rect(int opcode)
{
    const uint32_t* w = cmd();
    const bool textured = opcode & 0x04;
    int x, y;
    gpu_decode_vertex(w[1], &x, &y);
    int rw, rh;
    switch ((opcode >> 3) & 3) {
    case 0:
        // The size word holds a 10-bit width and a 9-bit height (at most
        // 1023 x 511); the bits above are not part of it.
        rw = int(w[textured ? 3 : 2] & 0x3FF);
        rh = int((w[textured ? 3 : 2] >> 16) & 0x1FF);
        break;
    case 1:
        rw = rh = 1;
        break;
    case 2:
        rw = rh = 8;
        break;
    default:
        rw = rh = 16;
        break;
    }
    const bool variable = ((opcode >> 3) & 3) == 0;
    if (!textured && variable &&
        ws_centre_divider_check(x, y, x + rw, y + rh, reduce15(w[0]), int((w[0] >> 25) & 1))) {
        const int dx = x + gpu_state.draw_offset_x, dy = y + gpu_state.draw_offset_y;
        gpu_timing_draw(GpuPrim::Rect, clipped_pixels(dx, dy, rw, rh), 0, false, reads_back(w[0]));
        draw_divider([&] { gpu_backend_flat_rect(dx, dy, rw, rh, reduce15(w[0])); });
        return;
    }
    if (!textured && variable) ws_nw_widen_fullscreen_rect(&x, &y, &rw, &rh);
    if (textured && variable) ws_nw_margin_clear_rect(y, rh);
    const int rw0 = rw, rh0 = rh;
    // A 16 x 16 sprite of the wide packet buffer was placed by whoever built
    // the buffer: the squash leaves it alone.
    const uint32_t wide_record = textured && ((opcode >> 3) & 3) == 3 ? ws_wide_buffer_packet() : 0;
    if (wide_record == 0) ws_squash_rect_x(&x, &y, &rw, &rh);
    x += gpu_state.draw_offset_x;
    y += gpu_state.draw_offset_y;
    const GpuState& s = gpu_state;
    const bool one_by_one = textured && ((opcode >> 3) & 3) == 1;
    int left = s.draw_area_left, right = s.draw_area_right;
    ws_nw_draw_columns(&left, &right);
    if (!one_by_one && (x + rw <= left || x > right || y + rh <= s.draw_area_top || y > s.draw_area_bottom))
        return;
    if (rw < 1 || rh < 1) return;
    const bool sampled = textured && !s.texture_disable;
    gpu_timing_draw(GpuPrim::Rect, clipped_pixels(x, y, rw, rh), 0, sampled, reads_back(w[0]));
    if (sampled) set_texture_colour(w[0]);
    set_blend(w[0]);
    if (!sampled) {
        gpu_backend_flat_rect(x, y, rw, rh, reduce15(w[0]));
        return;
    }
    // An x-flipped rectangle starts from the odd texel of the pair its u
    // names: the console sets bit 0 of u before stepping it down.
    const int u = int(w[2] & 0xFF) | (s.rect_flip_x ? 1 : 0), v = int((w[2] >> 8) & 0xFF);
    const uint16_t clut_x = uint16_t(((w[2] >> 16) & 0x3F) * 16), clut_y = uint16_t((w[2] >> 22) & 0x1FF);
    // The wide buffer's sprite: the high half of its trailer's parameter
    // word may name a texture bank, which only the OpenGL renderer holds
    // (elsewhere, or when it cannot be selected, the sprite is not drawn);
    // bit 31 of its marker word mirrors it.
    const uint32_t bank = wide_record != 0 ? bus_read32(wide_record + 16) >> 16 : 0;
    if (bank != 0 && (gpu_backend_kind() != 1 || gpu_renderer_hooks->select_texture_bank_live_clut(bank) == 0))
        return;
    if (wide_record != 0 && (bus_read32(wide_record + 28) & 0x80000000u) != 0) {
        const int u0 = int(w[2] & 0xFF);
        gpu_backend_textured_rect_ex(x, y, rw, rh, u0 + 15, v, u0 - 1, v + rh, clut_x, clut_y, rect_texpage());
    } else if (rw != rw0 || rh != rh0) {
        // A squashed sprite keeps all its texels, drawn narrower.
        const int u1 = s.rect_flip_x ? u - rw0 : u + rw0, v1 = s.rect_flip_y ? v - rh0 : v + rh0;
        gpu_backend_textured_rect_ex(x, y, rw, rh, u, v, u1, v1, clut_x, clut_y, rect_texpage());
    } else if (s.rect_flip_x || s.rect_flip_y) {
        // A flipped rectangle steps its texture coordinate down from (u, v)
        // one texel per pixel instead of up.
        const int u1 = s.rect_flip_x ? u - rw : u + rw, v1 = s.rect_flip_y ? v - rh : v + rh;
        gpu_backend_textured_rect_ex(x, y, rw, rh, u, v, u1, v1, clut_x, clut_y, rect_texpage());
    } else {
        gpu_backend_textured_rect(x, y, rw, rh, u, v, clut_x, clut_y, rect_texpage());
    }
    if (bank != 0) gpu_renderer_hooks->select_texture_bank(0);
    if (variable) ws_nw_after_textured_rect(x, y, rw, rh, u, v, clut_x, clut_y, rect_texpage(), w[0]);
}

void vram_copy()
{
    const uint32_t* w = cmd();
    const int sx = int(w[1] & 0x3FF), sy = int((w[1] >> 16) & 0x1FF);
    const int dx = int(w[2] & 0x3FF), dy = int((w[2] >> 16) & 0x1FF);
    int cw = int(w[3] & 0x3FF), ch = int((w[3] >> 16) & 0x1FF);
    if (cw == 0) cw = 1024;
    if (ch == 0) ch = 512;
    gpu_timing_copy(uint32_t(cw), uint32_t(ch));
    gpu_backend_copy(sx, sy, dx, dy, cw, ch);
}

void transfer_rect(uint16_t& x, uint16_t& y, uint16_t& w, uint16_t& h)
{
    const uint32_t* c = cmd();
    x = uint16_t(c[1] & 0x3FF);
    y = uint16_t((c[1] >> 16) & 0x1FF);
    w = uint16_t(c[2] & 0x3FF);
    h = uint16_t((c[2] >> 16) & 0x1FF);
    if (w == 0) w = 1024;
    if (h == 0) h = 512;
}

void upload_start()
{
    GpuState& s = gpu_state;
    transfer_rect(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h);
    gpu_backend_upload_begin(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h);
    upload_log_open(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h);
    s.vram_write_col = s.vram_write_row = 0;
    s.vram_write_remaining = (int32_t(s.vram_write_w) * s.vram_write_h + 1) / 2;
    gpu_timing_upload_begin();
    s.gp0_state = kGp0Upload;
}

void readback_start()
{
    GpuState& s = gpu_state;
    transfer_rect(s.vram_read_x, s.vram_read_y, s.vram_read_w, s.vram_read_h);
    readback_log_open(s.vram_read_x, s.vram_read_y, s.vram_read_w, s.vram_read_h);
    s.vram_read_col = s.vram_read_row = 0;
    s.vram_read_active = 1;
}

void environment(int opcode)
{
    GpuState& s = gpu_state;
    const uint32_t w = cmd()[0];
    switch (opcode) {
    case 0xE1:
        gpu_set_texpage(w);
        break;
    case 0xE2:
        s.texture_window_value = int32_t(w & 0xFFFFF);
        gpu_backend_set_texture_window(w & 0xFFFFF);
        break;
    case 0xE3:
        gpu_set_draw_area_top_left(w);
        break;
    case 0xE4:
        gpu_set_draw_area_bottom_right(w);
        break;
    case 0xE5:
        gpu_set_draw_offset(w);
        break;
    case 0xE6:
        s.set_mask_bit = w & 1;
        s.check_mask_bit = (w >> 1) & 1;
        gpu_backend_set_mask(s.set_mask_bit, s.check_mask_bit);
        break;
    default:
        break;
    }
}

}  // namespace

int gpu_prim_oversize_check(const int* xs, const int* ys, int i, int j) { return oversize_check(xs, ys, i, j); }

bool gpu_prim_outside_draw_area(const int* xs, const int* ys, int n) { return outside_draw_area(xs, ys, n); }

void gpu_set_texpage(uint32_t w)
{
    GpuState& s = gpu_state;
    s.texpage_x = w & 0xF;
    s.texpage_y = (w >> 4) & 1;
    s.semi_transparency = (w >> 5) & 3;
    s.texpage_colors = (w >> 7) & 3;
    s.dither_enabled = (w >> 9) & 1;
    gpu_backend_set_dither(s.dither_enabled);
    s.draw_to_display = (w >> 10) & 1;
    // Bit 11 disables textures only where GP1 09h allowed it.
    s.texture_disable = s.texture_disable_allowed ? int32_t((w >> 11) & 1) : 0;
    s.rect_flip_x = (w >> 12) & 1;
    s.rect_flip_y = (w >> 13) & 1;
}

void gpu_set_draw_area_top_left(uint32_t w)
{
    GpuState& s = gpu_state;
    s.draw_area_left = w & 0x3FF;
    s.draw_area_top = (w >> 10) & 0x3FF;
    gpu_split_note_draw_area();
    gpu_backend_set_draw_area(s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom);
    ws_configure_backend();
    gpu_timeline_note(3, uint32_t(s.draw_area_left), uint32_t(s.draw_area_top));
}

void gpu_set_draw_area_bottom_right(uint32_t w)
{
    GpuState& s = gpu_state;
    s.draw_area_right = w & 0x3FF;
    s.draw_area_bottom = (w >> 10) & 0x3FF;
    gpu_split_note_draw_area();
    gpu_backend_set_draw_area(s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom);
    ws_configure_backend();
}

void gpu_set_draw_offset(uint32_t w)
{
    GpuState& s = gpu_state;
    s.draw_offset_x = sign_extend11(w & 0x7FF);
    s.draw_offset_y = sign_extend11((w >> 11) & 0x7FF);
    GpuDrawOffsetStats& st = gpu_draw_offset_stats;
    st.frame_min = std::min(st.frame_min, s.draw_offset_y);
    st.frame_max = std::max(st.frame_max, s.draw_offset_y);
    st.frame_count++;
    gpu_backend_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
}

void gpu_fill_rect()
{
    const uint32_t* w = cmd();
    const int x = int(w[1] & 0x3F0), y = int((w[1] >> 16) & 0x1FF);
    const int fw = int(((w[2] & 0x3FF) + 15) & ~15u), fh = int((w[2] >> 16) & 0x1FF);
    gpu_timing_fill(uint32_t(fw), uint32_t(fh));
    gpu_backend_fill(x, y, fw, fh, reduce15(w[0]));
    gpu_timeline_note(9, w[1] & 0x1FF03F0, (w[2] & 0x1FF0000) | uint32_t(fw));
}

void gpu_draw_command(int opcode)
{
    if (opcode == 0x02) {
        gpu_fill_rect();
    } else if (opcode == 0x1F) {
        // Interrupt request: GPUSTAT bit 24 and IRQ1 until GP1(02h)
        // acknowledges it; while the flag stands there is no new edge.
        if (!gpu_state.irq1_flag) {
            gpu_state.irq1_flag = 1;
            irq_raise(1);
        }
    } else if (opcode == 0x01) {
        // Clear cache: of the console's caches only the CLUT's is modelled.
        gpu_backend_clear_cache();
    } else if (opcode < 0x20) {
        // no operation
    } else if (opcode < 0x80) {
        gpu_apply_interlace_rule();
        if (opcode < 0x40)
            draw_polygon(opcode);
        else if (opcode >= 0x60)
            draw_rect(opcode);
        else if ((opcode & 0x08) == 0)
            draw_line(opcode);
        else
            unimplemented(opcode);  // polylines never arrive here
    } else if (opcode < 0xA0) {
        vram_copy();
    } else if (opcode < 0xC0) {
        upload_start();
    } else if (opcode < 0xE0) {
        readback_start();
    } else {
        environment(opcode);
    }
}

void gpu_execute_packet()
{
    const int opcode = int(gpu_state.gp0_cmd_buf[0] >> 24);
    gpu_counters.opcodes[opcode]++;
    const uint32_t frame = dispatch_frame_number();
    if (frame != last_packet_frame) {
        shaded_polygon_this_frame = false;
        last_packet_frame = frame;
    }
    if (opcode >= 0x30 && opcode <= 0x3F) {
        shaded_polygon_this_frame = true;
        shaded_polygon_frame = frame;
    }
    if (opcode <= 0x01)
        gpu_counters.gp0_nop++;
    else if (opcode == 0x02)
        gpu_counters.gp0_fill++;
    else if (opcode >= 0x20 && opcode <= 0x7F)
        gpu_counters.gp0_draw++;
    else if (opcode >= 0x80 && opcode <= 0xDF)
        gpu_counters.gp0_copy++;
    else if (opcode >= 0xE1 && opcode <= 0xE6)
        gpu_counters.gp0_env++;
    ws_gpu_prepass(opcode);
    gpu_draw_command(opcode);
}
